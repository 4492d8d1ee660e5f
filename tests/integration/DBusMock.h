#pragma once

// python-dbusmock services for integration tests: a template (logind, the fake fprintd) or a
// bare object, on the session bus or on the private bus that stands in for the system bus.
// Started in the constructor, stopped (and its name gone) in the destructor.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <chrono>

#include "integration/TargetApp.h"

namespace Quillnest {

// The method names of a python-dbusmock GetCalls reply (a(tsav): time, name, arguments), in order.
inline QStringList mockCallNames(const QDBusMessage& getCallsReply) {
    QStringList names;
    const QDBusArgument calls = getCallsReply.arguments().value(0).value<QDBusArgument>();
    calls.beginArray();
    while (!calls.atEnd()) {
        quint64 time = 0;
        QString name;
        QVariantList arguments;
        calls.beginStructure();
        calls >> time >> name >> arguments;
        calls.endStructure();
        names << name;
    }
    calls.endArray();
    return names;
}

class DBusMock {
  public:
    static constexpr const char* mockInterface = "org.freedesktop.DBus.Mock";

    // Runs `python3 -m dbusmock ARGUMENTS` (with --system for the system bus) and waits until
    // `busName` has an owner.
    DBusMock(bool systemBus, QString busName, QStringList arguments)
        : systemBus_(systemBus), busName_(std::move(busName)) {
        QStringList all{"-m", "dbusmock"};
        if (systemBus_) {
            all << "--system";
        }
        all << arguments;
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Debian's interpreter: the first python3 on PATH may not import dbusmock.
        process_.start("/usr/bin/python3", all);
        started_ = process_.waitForStarted(5000) &&
                   pumpEventsUntil([this] { return hasOwner(); }, std::chrono::seconds(15));
    }

    // A python-dbusmock template with its parameters (a JSON object text, or empty).
    static DBusMock fromTemplate(bool systemBus, QString busName, const QString& templateName,
                                 const QString& parameters = {}) {
        QStringList arguments{"--template", templateName};
        if (!parameters.isEmpty()) {
            arguments << "-p" << parameters;
        }
        return DBusMock(systemBus, std::move(busName), arguments);
    }

    ~DBusMock() {
        if (process_.state() == QProcess::NotRunning) {
            return;
        }
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
        // The name must be gone before a next mock takes it.
        pumpEventsUntil([this] { return !hasOwner(); });
    }

    DBusMock(DBusMock&&) = delete;
    DBusMock& operator=(DBusMock&&) = delete;

    bool started() const { return started_; }
    QDBusConnection bus() const {
        return systemBus_ ? QDBusConnection::systemBus() : QDBusConnection::sessionBus();
    }

    QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                      const QVariantList& arguments = {}) const {
        QDBusMessage message = QDBusMessage::createMethodCall(busName_, path, interface, method);
        message.setArguments(arguments);
        return bus().call(message, QDBus::Block, 5000);
    }

    // Calls a method of the mock's own interface; true when it answered without an error.
    bool mock(const QString& path, const QString& method, const QVariantList& arguments) const {
        return call(path, mockInterface, method, arguments).type() == QDBusMessage::ReplyMessage;
    }

    // Sends a signal from `path`; each argument is wrapped in a variant as the mock wants.
    bool emitSignal(const QString& path, const QString& interface, const QString& name,
                    const QString& signature, const QVariantList& arguments) const {
        QVariantList wrapped;
        for (const QVariant& argument : arguments) {
            wrapped << QVariant::fromValue(QDBusVariant(argument));
        }
        return mock(path, "EmitSignal", {interface, name, signature, QVariant::fromValue(wrapped)});
    }

  private:
    bool hasOwner() const { return bus().interface()->isServiceRegistered(busName_).value(); }

    bool systemBus_;
    QString busName_;
    QProcess process_;
    bool started_ = false;
};

}  // namespace Quillnest
