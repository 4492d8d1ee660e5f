#pragma once

// Starts tests/apps/target_app for an integration test and talks to it over its standard input
// and output (see target_app.cpp for the protocol). Every wait runs the Qt event loop, so the
// bindings of the test process (AT-SPI events, X11 notifiers) keep working while it waits.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

namespace Quillnest {

// Runs the event loop until `done` holds or the time is up; returns whether it holds.
inline bool pumpEventsUntil(const std::function<bool()>& done,
                            std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    QDeadlineTimer deadline(timeout);
    while (!done()) {
        if (deadline.hasExpired()) {
            return done();
        }
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Runs the event loop for this long, for tests that prove that something does not arrive.
inline void pumpEventsFor(std::chrono::milliseconds duration) {
    pumpEventsUntil([] { return false; }, duration);
}

// Whether the AT-SPI registry lists an application of this process.
inline bool isRegisteredWithAccessibility(std::int64_t processIdentifier) {
    QDBusReply<QString> address = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"));
    if (!address.isValid()) {
        return false;
    }
    const QString connectionName = "quillnest-target-app-probe";
    bool found = false;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address.value(), connectionName);
        QDBusMessage reply = bus.call(QDBusMessage::createMethodCall(
            "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
            "org.a11y.atspi.Accessible", "GetChildren"));
        // An array of (bus name, object path); read the bus names only.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            const QDBusArgument children = reply.arguments().first().value<QDBusArgument>();
            children.beginArray();
            while (!children.atEnd() && !found) {
                QString name;
                QDBusObjectPath path;
                children.beginStructure();
                children >> name >> path;
                children.endStructure();
                QDBusReply<uint> pid =
                    bus.call(QDBusMessage::createMethodCall(
                                 "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "GetConnectionUnixProcessID")
                             << name);
                found =
                    pid.isValid() && static_cast<std::int64_t>(pid.value()) == processIdentifier;
            }
            children.endArray();
        }
    }
    QDBusConnection::disconnectFromBus(connectionName);
    return found;
}

// Runs xdotool (the desktop's test tool for input and windows); true when it succeeded.
inline bool runXdotool(const QStringList& arguments) {
    QProcess xdotool;
    xdotool.start("xdotool", arguments);
    return xdotool.waitForFinished(10000) && xdotool.exitStatus() == QProcess::NormalExit &&
           xdotool.exitCode() == 0;
}

// A program that speaks target_app's protocol, or the part of it that it can.
struct TargetProgram {
    QString program;
    QStringList arguments;
    // Its window's title, as a pattern for xdotool.
    QString windowTitle = "^Quillnest Target$";
    // Turns one line of its output into a line of the protocol, or drops it (absent). Unset,
    // every line is one. A bare "ready" line stands for "ready" with the started process's id.
    std::function<std::optional<QString>(const QString&)> translateLine;
    // Read its standard error together with its output rather than passing it on.
    bool readErrors = false;
};

// tests/apps/target_app, with the focus in `focus` when it is given.
inline TargetProgram targetAppProgram(const QString& focus = {}) {
    TargetProgram target;
    target.program = QString(QUILLNEST_TEST_APPS_DIR) + "/target_app";
    if (!focus.isEmpty()) {
        target.arguments << "--focus" << focus;
    }
    return target;
}

class TargetApp {
  public:
    // Starts the application (with `--focus NAME` when `focus` is given) and waits until it is
    // ready and registered with AT-SPI. Check ready() before using it.
    explicit TargetApp(const QString& focus = {},
                       std::chrono::milliseconds timeout = std::chrono::seconds(15))
        : TargetApp(targetAppProgram(focus), timeout) {}

    explicit TargetApp(TargetProgram target,
                       std::chrono::milliseconds timeout = std::chrono::seconds(15))
        : windowTitle_(target.windowTitle), translateLine_(std::move(target.translateLine)) {
        process_.setReadChannel(QProcess::StandardOutput);
        process_.setProcessChannelMode(target.readErrors ? QProcess::MergedChannels
                                                         : QProcess::ForwardedErrorChannel);
        process_.start(target.program, target.arguments);
        if (!process_.waitForStarted(static_cast<int>(timeout.count()))) {
            return;
        }
        QDeadlineTimer deadline(timeout);
        const std::optional<QString> line = readLineMatching(
            [](const QString& l) { return l == "ready" || l.startsWith("ready "); },
            std::chrono::milliseconds(deadline.remainingTime()));
        if (!line) {
            return;
        }
        pid_ = *line == "ready" ? process_.processId() : line->mid(6).toLongLong();
        ready_ = pumpEventsUntil([this] { return isRegisteredWithAccessibility(pid_); },
                                 std::chrono::milliseconds(deadline.remainingTime()));
    }

    ~TargetApp() {
        if (process_.state() != QProcess::NotRunning) {
            send("quit");
            process_.closeWriteChannel();
            if (!process_.waitForFinished(3000)) {
                process_.kill();
                process_.waitForFinished(3000);
            }
        }
    }

    TargetApp(const TargetApp&) = delete;
    TargetApp& operator=(const TargetApp&) = delete;

    bool ready() const { return ready_; }
    std::int32_t pid() const { return static_cast<std::int32_t>(pid_); }

    void send(const QString& command) {
        process_.write(command.toUtf8() + "\n");
        process_.waitForBytesWritten(1000);
    }

    // Moves the keyboard focus inside the application (no wait for the effect).
    void focus(const QString& name) { send("focus " + name); }

    // The next line of output, or absent when none came in time.
    std::optional<QString> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return readLineMatching([](const QString&) { return true; }, timeout);
    }

    // Reads lines until one matches; the others are kept in history().
    std::optional<QString> readLineMatching(const std::function<bool(const QString&)>& matches,
                                            std::chrono::milliseconds timeout) {
        std::optional<QString> found;
        pumpEventsUntil(
            [&] {
                while (!found && process_.canReadLine()) {
                    QString line = QString::fromUtf8(process_.readLine()).chopped(1);
                    if (translateLine_) {
                        std::optional<QString> translated = translateLine_(line);
                        if (!translated) {
                            continue;
                        }
                        line = std::move(*translated);
                    }
                    history_.push_back(line);
                    if (matches(line)) {
                        found = line;
                    }
                }
                return found.has_value() || process_.state() == QProcess::NotRunning;
            },
            timeout);
        return found;
    }

    // Every field's text, read from the application now ("first", "second", "password",
    // "notes"); empty when it did not answer.
    QMap<QString, QString> dump(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        send("dump");
        QMap<QString, QString> values;
        QDeadlineTimer deadline(timeout);
        while (std::optional<QString> line = readLineMatching(
                   [](const QString& l) { return l.startsWith("value ") || l == "end"; },
                   std::chrono::milliseconds(deadline.remainingTime()))) {
            if (*line == "end") {
                return values;
            }
            const QString rest = line->mid(6);
            const qsizetype space = rest.indexOf(' ');
            values.insert(rest.left(space), decodeJsonString(rest.mid(space + 1)));
        }
        return {};
    }

    // Waits until a "changed" line reports this text for the field.
    bool waitForText(const QString& name, const QString& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const QString expected = "changed " + name + " ";
        return readLineMatching(
                   [&](const QString& l) {
                       return l.startsWith(expected) &&
                              decodeJsonString(l.mid(expected.size())) == text;
                   },
                   timeout)
            .has_value();
    }

    // Makes the application's window the active one through the window manager, as a user's
    // click would; true once it is active.
    bool activate() {
        return runXdotool({"search", "--sync", "--all", "--onlyvisible", "--pid",
                           QString::number(pid_), "--name", windowTitle_, "windowactivate",
                           "--sync"});
    }

    // Every line read so far, in order.
    const std::deque<QString>& history() const { return history_; }

    static QString decodeJsonString(const QString& json) {
        const QJsonDocument document = QJsonDocument::fromJson(("[" + json + "]").toUtf8());
        return document.array().first().toString();
    }

  private:
    QString windowTitle_;
    std::function<std::optional<QString>(const QString&)> translateLine_;
    QProcess process_;
    std::int64_t pid_ = 0;
    bool ready_ = false;
    std::deque<QString> history_;
};

}  // namespace Quillnest
