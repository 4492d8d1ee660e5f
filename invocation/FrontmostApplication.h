#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Observable.h"
#include "invocation/HandlerList.h"

namespace Quillnest {

// The application in front at one moment.
struct FrontmostApplication {
    std::int32_t processIdentifier = 0;
    // Absent when the application has none.
    std::optional<std::string> bundleIdentifier;

    bool operator==(const FrontmostApplication&) const = default;
};

// Which application is in front now; absent when none is.
using FrontmostApplicationQuery = std::function<std::optional<FrontmostApplication>()>;

// The desktop's frontmost application and the activations of applications.
class FrontmostApplicationProviding {
  public:
    // An application became active: its value, or absent when the desktop did not say which
    // application it is.
    using ActivationHandler = std::function<void(const std::optional<FrontmostApplication>&)>;

    virtual ~FrontmostApplicationProviding() = default;

    virtual std::optional<FrontmostApplication> frontmostApplication() = 0;

    // Calls the handler on the event loop each time another application becomes active, until
    // the subscription ends. A moment without any active window is not an activation.
    [[nodiscard]] virtual Subscription observeActivations(ActivationHandler handler) = 0;
};

// The subscribers of one source of activations.
using ActivationHandlers = HandlerList<const std::optional<FrontmostApplication>&>;

}  // namespace Quillnest
