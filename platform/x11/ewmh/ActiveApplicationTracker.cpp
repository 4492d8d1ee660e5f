/*
 * Works out which application is in front, and when that changes, from the properties an
 * ActiveWindowReading supplies. Both public queries read the active window afresh and resolve it
 * through applicationOf(), but only activeWindowChanged() compares the outcome with the key
 * remembered in active_ and updates it. The constructor runs that comparison once and drops its
 * result, which sets the starting point.
 */
#include "platform/x11/ewmh/ActiveApplicationTracker.h"

namespace Quillnest {

std::optional<std::string> bundleIdentifierFromWindowClass(std::string_view windowClass) {
    const std::size_t end = windowClass.find('\0');
    const std::string_view instance = windowClass.substr(0, end);
    std::string_view className;
    if (end != std::string_view::npos) {
        // For "term\0Term\0", end is 4 and the rest, "Term\0", is cut to "Term". When the only NUL
        // is the last character, end + 1 equals the size, which substr() accepts and answers with
        // an empty view.
        className = windowClass.substr(end + 1);
        className = className.substr(0, className.find('\0'));
    }
    if (!className.empty()) {
        return std::string(className);
    }
    if (!instance.empty()) {
        return std::string(instance);
    }
    return std::nullopt;
}

ActiveApplicationTracker::ActiveApplicationTracker(ActiveWindowReading& reader) : reader_(reader) {
    activeWindowChanged();
}

std::optional<FrontmostApplication> ActiveApplicationTracker::applicationOf(
    ActiveWindowReading::WindowId window) {
    const std::optional<std::int32_t> processIdentifier = reader_.processIdentifier(window);
    if (!processIdentifier) {
        return std::nullopt;
    }
    std::optional<std::string> bundleIdentifier;
    if (const std::optional<std::string> windowClass = reader_.windowClass(window)) {
        bundleIdentifier = bundleIdentifierFromWindowClass(*windowClass);
    }
    return FrontmostApplication{*processIdentifier, std::move(bundleIdentifier)};
}

std::optional<FrontmostApplication> ActiveApplicationTracker::frontmostApplication() {
    const std::optional<ActiveWindowReading::WindowId> window = reader_.activeWindow();
    if (!window || *window == 0) {
        return std::nullopt;
    }
    return applicationOf(*window);
}

std::optional<ActiveApplicationTracker::Activation>
ActiveApplicationTracker::activeWindowChanged() {
    const std::optional<ActiveWindowReading::WindowId> window = reader_.activeWindow();
    // active_ keeps its value here, so going from an application to no window and back gives an
    // equal key and no activation.
    if (!window || *window == 0) {
        return std::nullopt;
    }
    std::optional<FrontmostApplication> application = applicationOf(*window);
    // The variant also compares which alternative it holds, so process 42 and window 42 are
    // different keys.
    const ApplicationKey key =
        application ? ApplicationKey(application->processIdentifier) : ApplicationKey(*window);
    if (key == active_) {
        return std::nullopt;
    }
    active_ = key;
    return Activation{std::move(application)};
}

}  // namespace Quillnest
