#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "base/Executor.h"
#include "base/Logger.h"
#include "core/Hotkey.h"
#include "invocation/GlobalShortcut.h"

namespace Quillnest {

// Through this the composition root connects a press of the shortcut to the request trigger.
class HotkeyInvocationSource {
  public:
    virtual ~HotkeyInvocationSource() = default;
    // Run on the main thread once per press; empty means a press does nothing.
    virtual void setOnFire(std::function<void()> onFire) = 0;
    virtual std::function<void()> onFire() const = 0;
};

// Presses of the one hot key the program registers carry this identifier ('qnst', 1).
inline constexpr HotKeyIdentifier kQuillnestHotKeyIdentifier{0x716E7374, 1};

// The press handler the manager installs. A plain function: it only reads the identifier and
// hands the press to the main executor, where the identifier is checked.
GlobalShortcutStatus quillnestHotkeyHandler(GlobalShortcutHandlerCall* next,
                                            const GlobalShortcutEvent* event, void* userData);

// Registers the one global shortcut and reports its presses through onFire.
class HotkeyManager final : public HotkeyInvocationSource {
  public:
    // `main` runs onFire; both references outlive the manager.
    HotkeyManager(GlobalShortcutRegistering& shortcuts, Executor& main);
    ~HotkeyManager() override;
    HotkeyManager(const HotkeyManager&) = delete;
    HotkeyManager& operator=(const HotkeyManager&) = delete;

    // Drops the current hot key first, so a rejected shortcut leaves none active. On the main
    // thread. (`register` is a C++ keyword.)
    ShortcutStatus registerHotkey(const Hotkey& hotkey);
    // Removes the hot key, then the press handler.
    void unregister();

    void setOnFire(std::function<void()> onFire) override;
    std::function<void()> onFire() const override;

  private:
    friend GlobalShortcutStatus quillnestHotkeyHandler(GlobalShortcutHandlerCall*,
                                                       const GlobalShortcutEvent*, void*);

    // What a pending press needs; shared with it so that it stays valid until it has run, even
    // if the manager is gone by then.
    struct FireTarget {
        std::function<void()> onFire;
    };

    void unregisterHotKey();
    void schedulePress(HotKeyIdentifier identifier);

    GlobalShortcutRegistering& shortcuts_;
    Executor& main_;
    Logger logger_{"Hotkey"};
    std::optional<GlobalShortcutRegistering::HotKeyRef> hotKeyRef_;
    std::optional<GlobalShortcutRegistering::HandlerRef> handlerRef_;
    std::shared_ptr<FireTarget> fireTarget_ = std::make_shared<FireTarget>();
};

}  // namespace Quillnest
