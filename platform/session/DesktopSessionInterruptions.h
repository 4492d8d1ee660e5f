#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <memory>

#include "base/Logger.h"
#include "invocation/SessionInterruptions.h"

namespace Quillnest {

// Session interruptions on a Linux desktop, over D-Bus:
// - logind's PrepareForSleep(true) on the system bus: the computer is about to sleep;
// - the Lock signal of our logind session, and its Active property turning false (another
//   session took the seat): the session is locked or no longer the user's;
// - org.freedesktop.ScreenSaver's ActiveChanged(true) on the session bus: the screen locked.
// Our session is the one logind reports for this process (else the one named by
// XDG_SESSION_ID). A service that is missing is logged once; the others still work, and a
// service that starts later is heard from too.
class DesktopSessionInterruptions final : public SessionInterruptionObserving {
  public:
    // The buses and the process whose session is watched; tests pass private buses.
    DesktopSessionInterruptions(QDBusConnection systemBus = QDBusConnection::systemBus(),
                                QDBusConnection sessionBus = QDBusConnection::sessionBus(),
                                std::uint32_t processIdentifier = currentProcess());
    ~DesktopSessionInterruptions() override;

    Subscription observe(Handler handler) override;

    static std::uint32_t currentProcess();

  private:
    class Watch;

    QDBusConnection systemBus_;
    QDBusConnection sessionBus_;
    std::uint32_t processIdentifier_;
};

}  // namespace Quillnest
