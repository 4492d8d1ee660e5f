/*
 * Turns loosely typed stored values into valid preferences and passes later changes to subscribers
 * and the store. Both readers go through storedInteger, which filters by type, then apply their
 * own range checks and fall back to a default instead of reporting an error. A fallback is not
 * written back, so an unusable stored value stays until the matching setter replaces it.
 */
#include "core/Settings.h"

#include <limits>
#include <variant>

namespace Quillnest {

namespace {

// A stored value that is an integer number (signed or unsigned object), as a value that can hold
// either; text, reals and booleans are not.
struct StoredInteger {
    bool negative;
    std::uint64_t magnitude;
};

std::optional<StoredInteger> storedInteger(const std::optional<DefaultsValue>& value) {
    if (!value) {
        return std::nullopt;
    }
    if (const auto* number = std::get_if<std::int64_t>(&*value)) {
        // The magnitude of a negative number is not kept, so callers must test the flag before
        // using it: a stored -5 gives {true, 0}, which would otherwise pass for zero.
        if (*number < 0) {
            return StoredInteger{true, 0};
        }
        return StoredInteger{false, static_cast<std::uint64_t>(*number)};
    }
    if (const auto* number = std::get_if<std::uint64_t>(&*value)) {
        return StoredInteger{false, *number};
    }
    return std::nullopt;
}

BiometricReuseWindow readReuseWindow(const UserDefaults& defaults) {
    const auto stored = storedInteger(defaults.object(Settings::biometricReuseWindowSecondsKey));
    // The upper bound keeps the cast below from changing the value. In range is not enough: 300
    // gives fiveMinutes, while 45 matches no window and ends as thirtySeconds.
    if (stored && !stored->negative &&
        stored->magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        if (auto window =
                biometricReuseWindowFromRawValue(static_cast<std::int64_t>(stored->magnitude))) {
            return *window;
        }
    }
    return BiometricReuseWindow::thirtySeconds;
}

Hotkey readHotkey(const UserDefaults& defaults) {
    const auto keyCode = storedInteger(defaults.object(Settings::hotkeyKeyCodeKey));
    if (!keyCode) {
        return Hotkey::defaultShortcut();
    }
    const auto modifiers = storedInteger(defaults.object(Settings::hotkeyModifiersKey));
    // One bad half rejects the pair, so a stored key is never combined with default modifiers.
    // Without the 32-bit limit, a key code of 4294967296 would be narrowed to 0, a different key.
    if (!modifiers || keyCode->negative ||
        keyCode->magnitude > std::numeric_limits<std::uint32_t>::max() || modifiers->negative) {
        return Hotkey::defaultShortcut();
    }
    // Not checked against the shortcut rule: registration reports an unacceptable one.
    return Hotkey{static_cast<std::uint32_t>(keyCode->magnitude),
                  modifiers->magnitude & Modifier::all};
}

}  // namespace

std::string_view label(BiometricReuseWindow window) {
    switch (window) {
        case BiometricReuseWindow::thirtySeconds:
            return "30 seconds";
        case BiometricReuseWindow::oneMinute:
            return "1 minute";
        case BiometricReuseWindow::twoMinutes:
            return "2 minutes";
        case BiometricReuseWindow::fiveMinutes:
            return "5 minutes";
        case BiometricReuseWindow::tenMinutes:
            return "10 minutes";
        case BiometricReuseWindow::fifteenMinutes:
            return "15 minutes";
        case BiometricReuseWindow::thirtyMinutes:
            return "30 minutes";
    }
    return "";
}

std::optional<BiometricReuseWindow> biometricReuseWindowFromRawValue(std::int64_t value) {
    // A window missing from this array is not recognised here, so its saved value would load as
    // thirty seconds.
    for (BiometricReuseWindow window : allBiometricReuseWindows) {
        if (seconds(window) == value) {
            return window;
        }
    }
    return std::nullopt;
}

Settings::Settings(UserDefaults& defaults)
    : defaults_(defaults),
      hotkey_(readHotkey(defaults)),
      biometricReuseWindow_(readReuseWindow(defaults)),
      shortcutStatus_(ShortcutStatus::registered()) {}

void Settings::setHotkey(Hotkey hotkey) {
    hotkey_.set(hotkey);
    // Both keys are needed to restore the shortcut, since readHotkey returns the default if either
    // is absent.
    defaults_.setInteger(hotkeyKeyCodeKey, hotkey.keyCode);
    defaults_.setUnsigned(hotkeyModifiersKey, hotkey.modifiers);
}

void Settings::setBiometricReuseWindow(BiometricReuseWindow window) {
    biometricReuseWindow_.set(window);
    defaults_.setInteger(biometricReuseWindowSecondsKey, seconds(window));
}

void Settings::setShortcutStatus(ShortcutStatus status) {
    shortcutStatus_.set(std::move(status));
}

}  // namespace Quillnest
