/*
 * Turns signals from two D-Bus connections into calls of one handler when the machine is about to
 * sleep, the screen locks or the session becomes inactive. Observing creates a Watch, whose
 * constructor connects signals and starts asynchronous lookups; what arrives later reaches the
 * handler through interrupt(). The logind session is sought by process identifier first and by
 * name second, and its lock and activity are followed only once it is found. Missing services are
 * logged and not reported to the caller. Ending the subscription deletes the Watch, and its
 * connections and pending replies go with it.
 */
#include "platform/session/DesktopSessionInterruptions.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPointer>

#include <unistd.h>

namespace Quillnest {

namespace {

// The logind names are used on the system bus and kScreenSaver on the session bus. kLogindSession
// is also the argument that selects the interface in a property read, and the filter for property
// signals.
const QString kLogind = "org.freedesktop.login1";
const QString kLogindPath = "/org/freedesktop/login1";
const QString kLogindManager = "org.freedesktop.login1.Manager";
const QString kLogindSession = "org.freedesktop.login1.Session";
const QString kProperties = "org.freedesktop.DBus.Properties";
const QString kScreenSaver = "org.freedesktop.ScreenSaver";

std::string errorText(const QDBusError& error) {
    return (error.name() + ": " + error.message()).toStdString();
}

}  // namespace

// One observation: the signal connections (QtDBus drops them when their receiver goes) and the
// handler. Lives until its subscription ends.
class DesktopSessionInterruptions::Watch final : public QObject {
    Q_OBJECT

  public:
    Watch(QDBusConnection systemBus, QDBusConnection sessionBus, std::uint32_t processIdentifier,
          Handler handler)
        : systemBus_(std::move(systemBus)),
          sessionBus_(std::move(sessionBus)),
          handler_(std::move(handler)) {
        // The parts do not depend on each other: without a system bus, the screen saver on the
        // session bus is still watched.
        watchSleep();
        findSession(processIdentifier);
        watchScreenSaver();
    }

  private slots:
    // logind sends this signal twice, with true before the sleep and with false after waking; only
    // the first is an interruption.
    void prepareForSleep(bool starting) {
        if (starting) {
            interrupt(SessionInterruption::willSleep);
        }
    }

    void sessionLocked() { interrupt(SessionInterruption::screenLocked); }

    // PropertiesChanged is shared by all interfaces of the session object, hence the filter. A
    // message may carry the new value of Active or merely list the name as invalidated, and then
    // the value has to be fetched.
    void sessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                  const QStringList& invalidated) {
        if (interface != kLogindSession) {
            return;
        }
        if (auto active = changed.find("Active"); active != changed.end()) {
            sessionActivity(active->toBool());
        } else if (invalidated.contains("Active")) {
            readSessionActivity();
        }
    }

    // A lock that is announced both here and by logind's Lock signal calls the handler twice with
    // screenLocked; nothing merges the two, so a handler must accept repeats.
    void screenSaverActiveChanged(bool active) {
        if (active) {
            interrupt(SessionInterruption::screenLocked);
        }
    }

  private:
    // Callers must make this their last step: once the handler has ended the watch, no member may
    // be touched.
    void interrupt(SessionInterruption interruption) {
        logger_.info("Session interruption: %{public}s", sessionInterruptionName(interruption));
        // A copy: the handler may end this watch.
        Handler handler = handler_;
        handler(interruption);
    }

    void watchSleep() {
        // Connected even when logind is not there yet: QtDBus follows the name's owner.
        systemBus_.connect(kLogind, kLogindPath, kLogindManager, "PrepareForSleep", this,
                           SLOT(prepareForSleep(bool)));
    }

    void findSession(std::uint32_t processIdentifier) {
        if (!systemBus_.isConnected()) {
            logger_.info(
                "Session interruptions: no system bus (%{public}s); sleep and session locks are "
                "not observed",
                errorText(systemBus_.lastError()));
            return;
        }
        // The identifier has to stay a 32-bit unsigned value, because its C++ type decides the
        // D-Bus argument type and GetSessionByPID takes a UINT32.
        QDBusMessage call =
            QDBusMessage::createMethodCall(kLogind, kLogindPath, kLogindManager, "GetSessionByPID")
            << processIdentifier;
        // Asynchronous: the program's start never waits for logind.
        onReply(systemBus_.asyncCall(call), [this](const QDBusMessage& reply) {
            if (reply.type() == QDBusMessage::ReplyMessage) {
                watchSession(reply.arguments().value(0).value<QDBusObjectPath>().path());
                return;
            }
            // These two errors mean that nobody owns logind's name, so a second lookup by session
            // name would not help. Other errors go on to that lookup.
            const QString name = reply.errorName();
            if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
                name == "org.freedesktop.DBus.Error.NameHasNoOwner") {
                logger_.info(
                    "Session interruptions: logind is not available (%{public}s); sleep and "
                    "session locks are not observed",
                    (name + ": " + reply.errorMessage()).toStdString());
                return;
            }
            findSessionByName((name + ": " + reply.errorMessage()).toStdString());
        });
    }

    // Our process may sit outside any session (started by the user's service manager): then
    // the session the desktop names, or logind's "auto", the user's graphical session.
    void findSessionByName(std::string byProcessError) {
        QString sessionName = qEnvironmentVariable("XDG_SESSION_ID");
        if (sessionName.isEmpty()) {
            sessionName = "auto";
        }
        QDBusMessage call =
            QDBusMessage::createMethodCall(kLogind, kLogindPath, kLogindManager, "GetSession")
            << sessionName;
        onReply(systemBus_.asyncCall(call), [this, byProcessError](const QDBusMessage& reply) {
            if (reply.type() == QDBusMessage::ReplyMessage) {
                watchSession(reply.arguments().value(0).value<QDBusObjectPath>().path());
            } else {
                // Logs the error of the lookup by process identifier, not the one in this reply.
                logNoSession(byProcessError);
            }
        });
    }

    void logNoSession(const std::string& error) {
        logger_.info(
            "Session interruptions: no logind session for this process (%{public}s); session "
            "locks are not observed",
            error);
    }

    // Connects before it reads the current activity, so that a change between the two steps is not
    // missed. A watch gets here at most once, since the constructor starts a single lookup.
    void watchSession(const QString& path) {
        sessionPath_ = path;
        systemBus_.connect(kLogind, path, kLogindSession, "Lock", this, SLOT(sessionLocked()));
        systemBus_.connect(kLogind, path, kProperties, "PropertiesChanged", this,
                           SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
        logger_.info("Session interruptions: watching logind session %{public}s",
                     path.toStdString());
        readSessionActivity();
    }

    void readSessionActivity() {
        QDBusMessage call =
            QDBusMessage::createMethodCall(kLogind, sessionPath_, kProperties, "Get")
            << kLogindSession << QString("Active");
        // A failed read leaves sessionActive_ as it was and interrupts nothing.
        onReply(systemBus_.asyncCall(call), [this](const QDBusMessage& reply) {
            if (reply.type() == QDBusMessage::ReplyMessage) {
                sessionActivity(
                    reply.arguments().value(0).value<QDBusVariant>().variant().toBool());
            }
        });
    }

    // Only a change from active (or unknown) to inactive interrupts.
    void sessionActivity(bool active) {
        // Starting with no value, a first false interrupts, a second false does not, and true
        // followed by false interrupts again. The new state is stored before the call because the
        // handler may delete this object.
        const bool wasInactive = sessionActive_.has_value() && !*sessionActive_;
        sessionActive_ = active;
        if (!active && !wasInactive) {
            interrupt(SessionInterruption::sessionResigned);
        }
    }

    void watchScreenSaver() {
        // Any object path: the service's own is /org/freedesktop/ScreenSaver, some desktops
        // also send from /ScreenSaver.
        sessionBus_.connect(kScreenSaver, QString(), kScreenSaver, "ActiveChanged", this,
                            SLOT(screenSaverActiveChanged(bool)));
        if (!sessionBus_.isConnected()) {
            logNoScreenSaver();
            return;
        }
        // Asks the bus itself whether the name has an owner, which does not start the service. The
        // answer decides only the log line; the signal connection made above stays either way.
        QDBusMessage call =
            QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", "NameHasOwner")
            << kScreenSaver;
        onReply(sessionBus_.asyncCall(call), [this](const QDBusMessage& reply) {
            if (reply.type() != QDBusMessage::ReplyMessage ||
                !reply.arguments().value(0).toBool()) {
                logNoScreenSaver();
            }
        });
    }

    void logNoScreenSaver() {
        logger_.info(
            "Session interruptions: no screen saver service (org.freedesktop.ScreenSaver); "
            "screen locks are seen through logind only");
    }

    // Runs `done` with the reply, unless this watch has gone meanwhile.
    template <class F>
    void onReply(const QDBusPendingCall& call, F done) {
        // Being a child of this watch, the watcher is destroyed with it even if the reply never
        // came.
        auto* watcher = new QDBusPendingCallWatcher(call, this);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                         [watcher, done](QDBusPendingCallWatcher*) {
                             // Deferred, because the watcher is still emitting the signal that
                             // runs this function.
                             watcher->deleteLater();
                             done(watcher->reply());
                         });
    }

    QDBusConnection systemBus_;
    QDBusConnection sessionBus_;
    Handler handler_;
    Logger logger_{"Session"};
    // Empty until a session is found; later activity reads use it as their object path.
    QString sessionPath_;
    std::optional<bool> sessionActive_;
};

DesktopSessionInterruptions::DesktopSessionInterruptions(QDBusConnection systemBus,
                                                         QDBusConnection sessionBus,
                                                         std::uint32_t processIdentifier)
    : systemBus_(std::move(systemBus)),
      sessionBus_(std::move(sessionBus)),
      processIdentifier_(processIdentifier) {}

// Does not end observations: each Watch has its own copies of the connections and lives until its
// subscription's function runs.
DesktopSessionInterruptions::~DesktopSessionInterruptions() = default;

std::uint32_t DesktopSessionInterruptions::currentProcess() {
    return static_cast<std::uint32_t>(getpid());
}

Subscription DesktopSessionInterruptions::observe(Handler handler) {
    // The Watch has no parent, so the subscription's function is what deletes it. The QPointer
    // becomes null if the watch is already gone, and deleting null does nothing.
    QPointer<Watch> watch =
        new Watch(systemBus_, sessionBus_, processIdentifier_, std::move(handler));
    return Subscription([watch] { delete watch.data(); });
}

}  // namespace Quillnest

#include "DesktopSessionInterruptions.moc"
