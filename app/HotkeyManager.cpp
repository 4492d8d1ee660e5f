/*
 * Keeps at most one hot key registered and turns its presses into calls of onFire on the main
 * executor. registerHotkey() installs the press handler with the manager as its user data; the
 * handler passes each identifier to schedulePress(), which posts the check and the call.
 * hotKeyRef_ and handlerRef_ are set only after a success, so they tell what there is to undo.
 */
#include "app/HotkeyManager.h"

#include <utility>

namespace Quillnest {

GlobalShortcutStatus quillnestHotkeyHandler(GlobalShortcutHandlerCall* /*next*/,
                                            const GlobalShortcutEvent* event, void* userData) {
    if (event == nullptr || userData == nullptr) {
        return GlobalShortcutResult::eventNotHandled;
    }
    HotKeyIdentifier identifier;
    if (GlobalShortcutStatus status = event->hotKeyIdentifier(identifier);
        status != GlobalShortcutResult::ok) {
        return status;
    }
    static_cast<HotkeyManager*>(userData)->schedulePress(identifier);
    return GlobalShortcutResult::ok;
}

HotkeyManager::HotkeyManager(GlobalShortcutRegistering& shortcuts, Executor& main)
    : shortcuts_(shortcuts), main_(main) {}

HotkeyManager::~HotkeyManager() {
    // The installed handler holds a plain pointer to this manager, so it must be removed before
    // the manager goes.
    unregister();
}

ShortcutStatus HotkeyManager::registerHotkey(const Hotkey& hotkey) {
    unregisterHotKey();

    if (std::optional<std::string> message = hotkey.validationMessage()) {
        return ShortcutStatus::invalid(std::move(*message));
    }

    // The handler is installed once and kept across shortcut changes; after a failed install the
    // reference stays empty and the next call tries again.
    if (!handlerRef_) {
        GlobalShortcutRegistering::HandlerRef handler = 0;
        if (shortcuts_.installPressHandler(&quillnestHotkeyHandler, this, handler) !=
            GlobalShortcutResult::ok) {
            return ShortcutStatus::conflict("Quillnest could not install its shortcut handler.");
        }
        handlerRef_ = handler;
    }

    GlobalShortcutRegistering::HotKeyRef hotKey = 0;
    const GlobalShortcutStatus status = shortcuts_.registerHotKey(
        hotkey.keyCode, hotkey.carbonModifiers(), kQuillnestHotKeyIdentifier, hotKey);
    if (status == GlobalShortcutResult::ok) {
        hotKeyRef_ = hotKey;
        return ShortcutStatus::registered();
    }
    logger_.error("Shortcut registration failed with status %{public}d", status);
    return ShortcutStatus::conflict(hotkey.displayString() +
                                    " is already in use. Choose another shortcut.");
}

void HotkeyManager::unregister() {
    unregisterHotKey();
    if (handlerRef_) {
        // The reference is emptied before the call, so a second unregister(), such as the
        // destructor's, removes nothing twice.
        shortcuts_.removePressHandler(*std::exchange(handlerRef_, std::nullopt));
    }
}

void HotkeyManager::unregisterHotKey() {
    if (hotKeyRef_) {
        shortcuts_.unregisterHotKey(*std::exchange(hotKeyRef_, std::nullopt));
    }
}

void HotkeyManager::setOnFire(std::function<void()> onFire) {
    // Changes the shared target in place: a press already posted runs the callback set by the time
    // its turn comes.
    fireTarget_->onFire = std::move(onFire);
}

std::function<void()> HotkeyManager::onFire() const {
    return fireTarget_->onFire;
}

void HotkeyManager::schedulePress(HotKeyIdentifier identifier) {
    main_.post([target = fireTarget_, identifier] {
        if (identifier != kQuillnestHotKeyIdentifier) {
            return;
        }
        // A copy: the callback may replace itself while it runs.
        if (std::function<void()> onFire = target->onFire) {
            onFire();
        }
    });
}

}  // namespace Quillnest
