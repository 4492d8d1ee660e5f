#pragma once

#include <memory>
#include <optional>

#include "invocation/FrontmostApplication.h"

namespace Quillnest {

// The frontmost application as the window manager publishes it: the process (_NET_WM_PID) and
// window class (WM_CLASS) of the root window's _NET_ACTIVE_WINDOW. Activations come from the
// PropertyNotify events of the root window, read from a connection of its own on the event loop.
//
// Without a display (or a window manager that publishes no active window) nothing is frontmost
// and no activation arrives.
class EwmhFrontmostApplication final : public FrontmostApplicationProviding {
  public:
    EwmhFrontmostApplication();
    ~EwmhFrontmostApplication() override;
    EwmhFrontmostApplication(const EwmhFrontmostApplication&) = delete;
    EwmhFrontmostApplication& operator=(const EwmhFrontmostApplication&) = delete;

    bool isConnected() const;

    std::optional<FrontmostApplication> frontmostApplication() override;
    Subscription observeActivations(ActivationHandler handler) override;

  private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace Quillnest
