#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "base/Observable.h"

namespace Quillnest {

// The program's own "became active" notice: one of its windows took the focus. The permissions
// manager, the login item service and the settings window re-read what the user may have changed
// elsewhere meanwhile.
class ApplicationActivationObserving {
  public:
    virtual ~ApplicationActivationObserving() = default;
    // Calls the handler on the event loop each time the program becomes the active application,
    // until the subscription ends.
    [[nodiscard]] virtual Subscription observeBecameActive(std::function<void()> handler) = 0;
};

// Qt's application state turning active (a QGuiApplication must exist).
class QtApplicationActivation final : public ApplicationActivationObserving {
  public:
    Subscription observeBecameActive(std::function<void()> handler) override;
};

}  // namespace Quillnest
