#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "invocation/FrontmostApplication.h"

namespace Quillnest {

// The window properties that tell which application is in front, as the window manager
// publishes them (EWMH). An interface, so that the rules below are tested without an X server.
class ActiveWindowReading {
  public:
    using WindowId = std::uint64_t;

    virtual ~ActiveWindowReading() = default;
    // The root window's _NET_ACTIVE_WINDOW: absent when it is missing, 0 while no window is active.
    virtual std::optional<WindowId> activeWindow() = 0;
    // The window's _NET_WM_PID; absent when it is missing or unreadable.
    virtual std::optional<std::int32_t> processIdentifier(WindowId window) = 0;
    // The window's WM_CLASS as stored: instance name and class name, each ended by a NUL.
    virtual std::optional<std::string> windowClass(WindowId window) = 0;
};

// What stands in for another application's bundle identifier: the class name of WM_CLASS, or
// its instance name when the class name is empty; absent when both are.
std::optional<std::string> bundleIdentifierFromWindowClass(std::string_view windowClass);

// Turns changes of the active window into activations of applications: switching between two
// windows of one application is no activation, and neither is the moment without an active
// window that window managers publish between two windows.
class ActiveApplicationTracker {
  public:
    struct Activation {
        // Absent when the active window does not name its process.
        std::optional<FrontmostApplication> application;
    };

    // Starts from the application that is active now (which is no activation).
    explicit ActiveApplicationTracker(ActiveWindowReading& reader);

    // The application of the active window; absent when no window is active or the active window
    // does not name its process.
    std::optional<FrontmostApplication> frontmostApplication();

    // Call when _NET_ACTIVE_WINDOW may have changed: the activation to report, if any.
    std::optional<Activation> activeWindowChanged();

  private:
    // An application is known by its process; a window that names none stands for itself.
    using ApplicationKey =
        std::variant<std::monostate, std::int32_t, ActiveWindowReading::WindowId>;

    std::optional<FrontmostApplication> applicationOf(ActiveWindowReading::WindowId window);

    ActiveWindowReading& reader_;
    ApplicationKey active_;
};

}  // namespace Quillnest
