#pragma once

// The field capture over the real bindings of the headless desktop (AT-SPI and the window
// manager's active window), for integration tests. One binding of each per test binary: they
// are made on first use and kept until the application object goes.

#include <QCoreApplication>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/Logger.h"
#include "integration/TargetApp.h"
#include "invocation/AXInsertionTarget.h"
#include "platform/atspi/AtspiAccessibility.h"
#include "platform/x11/ewmh/EwmhFrontmostApplication.h"
#include "platform/x11/typing/XTestKeyEvents.h"

namespace Quillnest {

struct DesktopBindings {
    std::shared_ptr<AtspiAccessibility> accessibility;
    std::shared_ptr<EwmhFrontmostApplication> frontmost;
    // Read for the input focus only.
    std::shared_ptr<XTestKeyEvents> keys;

    // Released with the application object: the frontmost source reads through a socket
    // notifier, which must not outlive the event loop.
    static DesktopBindings& shared() {
        static DesktopBindings bindings = [] {
            qAddPostRoutine([] {
                shared().accessibility.reset();
                shared().frontmost.reset();
                shared().keys.reset();
            });
            return DesktopBindings{std::make_shared<AtspiAccessibility>(),
                                   std::make_shared<EwmhFrontmostApplication>(),
                                   std::make_shared<XTestKeyEvents>()};
        }();
        return bindings;
    }
};

inline std::shared_ptr<AtspiAccessibility> desktopAccessibility() {
    return DesktopBindings::shared().accessibility;
}

inline std::shared_ptr<EwmhFrontmostApplication> desktopFrontmost() {
    return DesktopBindings::shared().frontmost;
}

// What the program's composition root gives the capture: the bindings, this process and the X
// input focus.
inline AXInsertionTarget::Environment desktopEnvironment() {
    std::shared_ptr<EwmhFrontmostApplication> frontmost = desktopFrontmost();
    std::shared_ptr<XTestKeyEvents> keys = DesktopBindings::shared().keys;
    return {desktopAccessibility(), [frontmost] { return frontmost->frontmostApplication(); },
            static_cast<std::int32_t>(QCoreApplication::applicationPid()),
            [keys] { return keys->inputFocusWindow(); }};
}

// Waits until the window manager has a window of this process in front.
inline bool waitUntilFrontmost(std::int32_t processIdentifier) {
    return pumpEventsUntil([processIdentifier] {
        std::optional<FrontmostApplication> front = desktopFrontmost()->frontmostApplication();
        return front && front->processIdentifier == processIdentifier;
    });
}

// Waits until the category has logged exactly this line.
inline bool waitForLogLine(const ScopedLogCapture& log, const std::string& category,
                           const std::string& line) {
    return pumpEventsUntil([&] {
        const std::vector<std::string> lines = log.messages(category);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    });
}

// Waits until a fresh capture finds a field that may receive text (the focus events of a move
// arrive a few milliseconds after it).
inline std::shared_ptr<AXInsertionTarget> waitForValidCapture() {
    std::shared_ptr<AXInsertionTarget> target;
    pumpEventsUntil([&] {
        target = AXInsertionTarget::capture(desktopEnvironment());
        return target != nullptr && target->validationError() == std::nullopt;
    });
    return target;
}

}  // namespace Quillnest
