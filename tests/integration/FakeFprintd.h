#pragma once

// The fake fprintd (tests/fprintd/fprintd.py under python-dbusmock) on the harness's stand-in
// system bus, for the integration tests of a *_sysbus_itest binary.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTest>
#include <functional>

#include "integration/DBusMock.h"

namespace Quillnest {

inline constexpr int kFakeFprintdTimeoutMs = 10000;

// The stand-in system bus of the harness.
inline QDBusConnection fakeFprintdBus() {
    static QDBusConnection bus = QDBusConnection::connectToBus(
        qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS"), "fprint-itest-system-bus");
    return bus;
}

inline bool waitForFprintd(const std::function<bool()>& condition) {
    QDeadlineTimer deadline(kFakeFprintdTimeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(5);
    }
    return true;
}

// The fake fprintd of one test, started with its parameters and stopped at the end.
class FakeFprintd {
  public:
    explicit FakeFprintd(QJsonObject parameters = {}) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(
            "/usr/bin/python3",
            {"-m", "dbusmock", "--system", "--template",
             QString(QUILLNEST_SOURCE_DIR) + "/tests/fprintd/fprintd.py", "-p",
             QString::fromUtf8(QJsonDocument(parameters).toJson(QJsonDocument::Compact))});
        started_ = process_.waitForStarted(kFakeFprintdTimeoutMs) && waitForFprintd([] {
                       return fakeFprintdBus()
                           .interface()
                           ->isServiceRegistered("net.reactivated.Fprint")
                           .value();
                   });
    }
    ~FakeFprintd() {
        process_.terminate();
        if (!process_.waitForFinished(kFakeFprintdTimeoutMs)) {
            process_.kill();
            process_.waitForFinished();
        }
        // The name must be gone before the next test starts its own daemon.
        waitForFprintd([] {
            return !fakeFprintdBus()
                        .interface()
                        ->isServiceRegistered("net.reactivated.Fprint")
                        .value();
        });
    }

    bool started() const { return started_; }

    QDBusMessage callMock(const QString& method, const QVariantList& arguments = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall("net.reactivated.Fprint",
                                                              "/net/reactivated/Fprint/Device/0",
                                                              "org.freedesktop.DBus.Mock", method);
        message.setArguments(arguments);
        return fakeFprintdBus().call(message, QDBus::Block, kFakeFprintdTimeoutMs);
    }
    bool isClaimed() { return callMock("IsClaimed").arguments().value(0).toBool(); }
    bool isVerifying() { return callMock("IsVerifying").arguments().value(0).toBool(); }

    // The names of the methods that use the reader, in order.
    QStringList readerCalls() { return calls({"Claim", "Release", "VerifyStart", "VerifyStop"}); }
    // How often the enrolled fingers were asked for (by availability queries).
    qsizetype enrolledFingerQueries() { return calls({"ListEnrolledFingers"}).size(); }

    // The names of the calls of `readerMethods` on the reader, in order.
    QStringList calls(const QStringList& readerMethods) {
        QStringList names = mockCallNames(callMock("GetCalls"));
        names.removeIf([&](const QString& name) { return !readerMethods.contains(name); });
        return names;
    }

  private:
    QProcess process_;
    bool started_ = false;
};

}  // namespace Quillnest
