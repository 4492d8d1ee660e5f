#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/Defaults.h"
#include "base/Observable.h"
#include "core/Hotkey.h"

namespace Quillnest {

// How long one biometric approval is reused by later requests; the value is seconds.
enum class BiometricReuseWindow : std::int64_t {
    thirtySeconds = 30,
    oneMinute = 60,
    twoMinutes = 120,
    fiveMinutes = 300,
    tenMinutes = 600,
    fifteenMinutes = 900,
    thirtyMinutes = 1800,
};

// Every choice, in the order the General pane lists them.
inline constexpr std::array<BiometricReuseWindow, 7> allBiometricReuseWindows{
    BiometricReuseWindow::thirtySeconds, BiometricReuseWindow::oneMinute,
    BiometricReuseWindow::twoMinutes,    BiometricReuseWindow::fiveMinutes,
    BiometricReuseWindow::tenMinutes,    BiometricReuseWindow::fifteenMinutes,
    BiometricReuseWindow::thirtyMinutes,
};

constexpr std::int64_t seconds(BiometricReuseWindow window) {
    return static_cast<std::int64_t>(window);
}
// "30 seconds", "1 minute", ... "30 minutes".
std::string_view label(BiometricReuseWindow window);
// One of the seven numbers of seconds, else nothing.
std::optional<BiometricReuseWindow> biometricReuseWindowFromRawValue(std::int64_t seconds);

// The persisted preferences. Reads the store once at construction and writes each persisted
// value back on every assignment (also of an equal value). Main thread only.
class Settings {
  public:
    static constexpr const char* hotkeyKeyCodeKey = "settings.hotkeyKeyCode";
    static constexpr const char* hotkeyModifiersKey = "settings.hotkeyModifiers";
    static constexpr const char* biometricReuseWindowSecondsKey =
        "settings.biometricReuseWindowSeconds";

    // Reads the stored values, falling back to Option-Space and thirty seconds; writes nothing.
    // `defaults` must outlive the settings.
    explicit Settings(UserDefaults& defaults);
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    const Hotkey& hotkey() const { return hotkey_.value(); }
    BiometricReuseWindow biometricReuseWindow() const { return biometricReuseWindow_.value(); }
    const ShortcutStatus& shortcutStatus() const { return shortcutStatus_.value(); }

    // Subscribers see the new value first; then it is stored.
    void setHotkey(Hotkey hotkey);
    void setBiometricReuseWindow(BiometricReuseWindow window);
    // Not persisted.
    void setShortcutStatus(ShortcutStatus status);

    // Each hands the current value at once, then every assignment.
    [[nodiscard]] Subscription subscribeHotkey(Observable<Hotkey>::Handler handler) {
        return hotkey_.subscribe(std::move(handler));
    }
    [[nodiscard]] Subscription subscribeBiometricReuseWindow(
        Observable<BiometricReuseWindow>::Handler handler) {
        return biometricReuseWindow_.subscribe(std::move(handler));
    }
    [[nodiscard]] Subscription subscribeShortcutStatus(
        Observable<ShortcutStatus>::Handler handler) {
        return shortcutStatus_.subscribe(std::move(handler));
    }

  private:
    UserDefaults& defaults_;
    Observable<Hotkey> hotkey_;
    Observable<BiometricReuseWindow> biometricReuseWindow_;
    Observable<ShortcutStatus> shortcutStatus_;
};

}  // namespace Quillnest
