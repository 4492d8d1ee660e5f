#pragma once

// python-dbusmock's logind template on the private system bus, with one session ("c1") that
// GetSessionByPID reports for one process. Drives the signals the program listens to.

#include <QCoreApplication>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>

#include <unistd.h>

#include "integration/DBusMock.h"

namespace Quillnest {

class LogindMock {
  public:
    static constexpr const char* busName = "org.freedesktop.login1";
    static constexpr const char* managerPath = "/org/freedesktop/login1";
    static constexpr const char* managerInterface = "org.freedesktop.login1.Manager";
    static constexpr const char* sessionInterface = "org.freedesktop.login1.Session";

    // Session "c1" is found for every process.
    static constexpr std::uint32_t anyProcess = 0;

    // `sessionProcess`: the process logind finds session "c1" for (none: it knows no process).
    explicit LogindMock(std::optional<std::uint32_t> sessionProcess =
                            static_cast<std::uint32_t>(QCoreApplication::applicationPid()))
        : mock_(DBusMock::fromTemplate(true, busName, "logind")) {
        if (!mock_.started()) {
            return;
        }
        const QString path =
            mock_
                .call(managerPath, DBusMock::mockInterface, "AddSession",
                      {QString("c1"), QString("seat0"), static_cast<std::uint32_t>(getuid()),
                       QString("user"), true})
                .arguments()
                .value(0)
                .toString();
        sessionPath_ = path;
        // The template has no GetSessionByPID; logind answers NoSessionForPID for others.
        QString code;
        if (sessionProcess != anyProcess) {
            const QString known = sessionProcess ? QString::number(*sessionProcess) : QString("-1");
            code = "if args[0] != " + known +
                   ":\n    raise dbus.exceptions.DBusException('PID does not belong to any known "
                   "session', name='org.freedesktop.login1.NoSessionForPID')\n";
        }
        code += "ret = dbus.ObjectPath('" + path + "')\n";
        started_ =
            !path.isEmpty() && mock_.mock(managerPath, "AddMethod",
                                          {QString(managerInterface), QString("GetSessionByPID"),
                                           QString("u"), QString("o"), code});
    }

    bool started() const { return started_; }
    const QString& sessionPath() const { return sessionPath_; }

    bool prepareForSleep(bool starting) const {
        return mock_.emitSignal(managerPath, managerInterface, "PrepareForSleep", "b", {starting});
    }
    bool lockSession() const {
        return mock_.emitSignal(sessionPath_, sessionInterface, "Lock", "", {});
    }
    // Sets the session's Active property; the mock announces it with PropertiesChanged.
    bool setSessionActive(bool active) const {
        return mock_.mock(sessionPath_, "UpdateProperties",
                          {QString(sessionInterface), QVariantMap{{"Active", active}}});
    }

  private:
    DBusMock mock_;
    QString sessionPath_;
    bool started_ = false;
};

}  // namespace Quillnest
