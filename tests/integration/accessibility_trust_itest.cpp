// Accessibility trust on the headless desktop: the probe reads the real AT-SPI bus launcher and
// X server, turns false when org.a11y.Status IsEnabled is switched off, and the permissions
// manager switches it on again; a revocation while polling shows within a poll or two. Revealing
// the running copy goes to the file manager's ShowItems (a stand-in on the session bus), or with
// no file manager to the folder's handler.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

#include "base/Logger.h"
#include "base/QtExecutor.h"
#include "fakes/FakeDesktopServices.h"
#include "integration/DesktopEnvironment.h"
#include "invocation/PermissionsManager.h"
#include "platform/a11y/A11yTrustProbe.h"
#include "platform/desktop/DesktopOpener.h"

namespace Quillnest {
namespace {

using namespace std::chrono_literals;

// What another program (the desktop's settings) does to switch accessibility off or on.
void setIsEnabledElsewhere(bool enabled) {
    // Going through a separate process gives the change its own bus connection, so the probe under
    // test has to notice it from outside. The assertions here return from this helper only; the
    // calling test goes on after a failure.
    QProcess gdbus;
    gdbus.start("gdbus", {"call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                          "/org/a11y/bus", "--method", "org.freedesktop.DBus.Properties.Set",
                          "org.a11y.Status", "IsEnabled", enabled ? "<true>" : "<false>"});
    ASSERT_TRUE(gdbus.waitForFinished());
    ASSERT_EQ(gdbus.exitCode(), 0) << gdbus.readAllStandardError().toStdString();
}

// Reads the property through a separate process too, independently of the probe's own connection.
// A call that fails or times out prints no "true" and so reads as switched off, which makes this
// useful for confirming "on" but not "off".
bool isEnabledAsReadElsewhere() {
    QProcess gdbus;
    gdbus.start("gdbus", {"call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                          "/org/a11y/bus", "--method", "org.freedesktop.DBus.Properties.Get",
                          "org.a11y.Status", "IsEnabled"});
    gdbus.waitForFinished();
    return gdbus.readAllStandardOutput().contains("true");
}

// Pairs the real probe with fake activation and a fake desktop opener. The tests keep their
// managers as local variables, so these are gone before TearDown runs and before the executor is
// destroyed.
class AccessibilityTrustOnDesktopTest : public ::testing::Test {
  protected:
    // The setting lives on the session bus and outlasts the test. TearDown also runs after a
    // failed assertion, so a test that stops while accessibility is off does not leave it off for
    // the next one.
    void TearDown() override { setIsEnabledElsewhere(true); }

    // Hands out the fixture's own probe and desktop, so a test can query the very probe its
    // manager uses.
    PermissionsManager::Environment environment() {
        return {probe, std::make_shared<FakeApplicationActivation>(), desktop,
                RunningProgram::current()};
    }

    ScopedLogCapture log;
    QtExecutor executor;
    std::shared_ptr<A11yTrustProbe> probe = std::make_shared<A11yTrustProbe>();
    std::shared_ptr<FakeDesktopOpening> desktop = std::make_shared<FakeDesktopOpening>();
};

TEST_F(AccessibilityTrustOnDesktopTest, SwitchedOffElsewhereIsDeniedAndARequestGrantsItAgain) {
    EXPECT_TRUE(probe->busReachable());
    EXPECT_TRUE(probe->xtestPresent());
    EXPECT_EQ(probe->isEnabled(), true);
    EXPECT_TRUE(probe->isTrusted());

    setIsEnabledElsewhere(false);
    EXPECT_EQ(probe->isEnabled(), false);
    EXPECT_FALSE(probe->isTrusted());

    // Created only after the switch-off, so the manager's first reading is already "denied" and
    // the log below starts with that line.
    PermissionsManager manager(executor, environment());
    manager.refresh();
    EXPECT_FALSE(manager.accessibilityGranted());
    manager.requestAccessibility();
    // No event loop runs between the request and this check: the grant has to show by the time
    // requestAccessibility returns. The next check proves that the property on the bus changed,
    // not just the manager's own state.
    EXPECT_TRUE(manager.accessibilityGranted());
    EXPECT_TRUE(isEnabledAsReadElsewhere());

    const std::string path = RunningProgram::current().executablePath->string();
    // The whole list is compared, so this also checks that the direct probe readings add no line
    // to the category and that each of the two states is logged once.
    EXPECT_EQ(log.messages("Accessibility"),
              (std::vector<std::string>{
                  "Accessibility trust is denied for " + path + " (org.quillnest.Quillnest)",
                  "Accessibility trust is granted for " + path + " (org.quillnest.Quillnest)"}));
}

TEST_F(AccessibilityTrustOnDesktopTest, ARevocationWhilePollingShowsWithinAPoll) {
    PermissionsManager manager(executor, environment());
    manager.startPolling();
    // Checked without running the event loop, so startPolling must have taken a first reading by
    // itself. It also makes sure the wait below sees a real change from granted to denied.
    ASSERT_TRUE(manager.accessibilityGranted());

    setIsEnabledElsewhere(false);
    // The helper blocks until gdbus has ended, so the 1500 ms count from after the change. Polling
    // can make progress only because this wait runs the event loop.
    EXPECT_TRUE(pumpEventsUntil([&] { return !manager.accessibilityGranted(); }, 1500ms));
    setIsEnabledElsewhere(true);
    EXPECT_TRUE(pumpEventsUntil([&] { return manager.accessibilityGranted(); }, 1500ms));
    manager.stopPolling();
}

TEST_F(AccessibilityTrustOnDesktopTest, RevealingTheRunningCopyAsksTheFileManagerToShowIt) {
    // A file manager stand-in that logs every call it gets.
    const QString calls = QDir::temp().filePath("quillnest-file-manager-calls.log");
    // A log left by an earlier run could already hold the call and the address, and the wait below
    // would then succeed at once.
    QFile::remove(calls);
    QProcess fileManager;
    fileManager.setProcessChannelMode(QProcess::ForwardedChannels);
    fileManager.start("/usr/bin/python3",
                      {"-m", "dbusmock", "-l", calls, "org.freedesktop.FileManager1",
                       "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1"});
    ASSERT_TRUE(pumpEventsUntil(
        [] {
            return QDBusConnection::sessionBus()
                .interface()
                ->isServiceRegistered("org.freedesktop.FileManager1")
                .value();
        },
        10s));
    QDBusMessage addMethod = QDBusMessage::createMethodCall(
        "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.DBus.Mock", "AddMethod");
    // "ass" is the D-Bus signature of the arguments: an array of strings, here the file addresses,
    // followed by one string.
    addMethod << QString("org.freedesktop.FileManager1") << QString("ShowItems") << QString("ass")
              << QString("") << QString("");
    // Waiting for the reply ensures that ShowItems exists before the reveal calls it.
    ASSERT_EQ(QDBusConnection::sessionBus().call(addMethod).type(), QDBusMessage::ReplyMessage);

    // Uses the real DesktopOpener instead of the fixture's fake, so the call really crosses the
    // session bus.
    PermissionsManager manager(executor,
                               {probe, std::make_shared<FakeApplicationActivation>(),
                                std::make_shared<DesktopOpener>(), RunningProgram::current()});
    manager.revealRunningApp();

    const QString url = QUrl::fromLocalFile(QString::fromStdString(
                                                RunningProgram::current().executablePath->string()))
                            .toString();
    QByteArray logged;
    // Rereads the log from its start on every poll, until it holds both the method name and the
    // executable's file address. The local `log` hides the fixture's log capture inside this
    // lambda.
    EXPECT_TRUE(pumpEventsUntil([&] {
        QFile log(calls);
        logged = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
        return logged.contains("ShowItems") && logged.contains(url.toUtf8());
    })) << logged.toStdString();
    fileManager.terminate();
    fileManager.waitForFinished();
}

TEST_F(AccessibilityTrustOnDesktopTest, WithoutAFileManagerRevealingOpensTheFolder) {
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const QString opened = temporary.filePath("opened");
    const QString opener = temporary.filePath("open-folder");
    QFile script(opener);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // printf '%s' writes the first argument without a newline, so the result can be compared
    // exactly.
    script.write(("#!/bin/sh\nprintf '%s' \"$1\" > '" + opened + "'\n").toUtf8());
    // Closing flushes the script and must come before it is run: Linux refuses to execute a file
    // that is still open for writing.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    DesktopOpener::Options options;
    options.folderOpener = opener;
    DesktopOpener desktopOpener(options);
    // The space checks that the folder arrives as one argument: split there, the script would
    // record "/opt/Quill" instead of "/opt/Quill nest/bin".
    desktopOpener.revealFile("/opt/Quill nest/bin/quillnest");
    QByteArray folder;
    EXPECT_TRUE(pumpEventsUntil([&] {
        QFile file(opened);
        folder = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        // The shell creates the output file before printf fills it, so the wait is for content and
        // not just for the file to exist.
        return !folder.isEmpty();
    }));
    EXPECT_EQ(folder, "/opt/Quill nest/bin");
}

}  // namespace
}  // namespace Quillnest
