#pragma once

#include <functional>

#include "base/Observable.h"

namespace Quillnest {

// Why the user may no longer be at the computer: the session stopped being the active one, the
// computer is about to sleep, or the screen was locked.
enum class SessionInterruption { sessionResigned, willSleep, screenLocked };

inline const char* sessionInterruptionName(SessionInterruption interruption) {
    switch (interruption) {
        case SessionInterruption::sessionResigned:
            return "sessionResigned";
        case SessionInterruption::willSleep:
            return "willSleep";
        case SessionInterruption::screenLocked:
            return "screenLocked";
    }
    return "unknown";
}

// Watches the desktop for the moments after which no approval may stand and no request may go
// on. Handlers run on the main thread.
class SessionInterruptionObserving {
  public:
    using Handler = std::function<void(SessionInterruption)>;

    virtual ~SessionInterruptionObserving() = default;
    // Runs `handler` for every interruption until the subscription ends.
    [[nodiscard]] virtual Subscription observe(Handler handler) = 0;
};

}  // namespace Quillnest
