/*
 * Keeps installed handlers and registered hot keys in two maps and logs each call, including those
 * that fail. Installing or registering hands out a reference that the matching removal call needs.
 * press() goes to the handlers alone: it does not check that a registered hot key carries the
 * identifier.
 */
#include "fakes/FakeGlobalShortcut.h"

#include <cstdio>

namespace Quillnest {

GlobalShortcutStatus FakeGlobalShortcut::installPressHandler(GlobalShortcutPressHandler handler,
                                                             void* userData, HandlerRef& out) {
    calls_.push_back("install");
    // A scripted failure leaves `out` untouched and uses up no reference.
    if (installStatus != GlobalShortcutResult::ok) {
        return installStatus;
    }
    // Handlers and hot keys draw from one rising counter, so map order is the order of
    // installation.
    out = nextRef_++;
    handlers_.emplace(out, Handler{handler, userData});
    return GlobalShortcutResult::ok;
}

GlobalShortcutStatus FakeGlobalShortcut::removePressHandler(HandlerRef handler) {
    calls_.push_back("remove");
    // An unknown or already removed reference erases nothing and gives badParameter.
    return handlers_.erase(handler) == 1 ? GlobalShortcutResult::ok
                                         : GlobalShortcutResult::badParameter;
}

GlobalShortcutStatus FakeGlobalShortcut::registerHotKey(std::uint32_t keyCode,
                                                        std::uint32_t modifiers,
                                                        HotKeyIdentifier identifier,
                                                        HotKeyRef& out) {
    char call[48];
    // The longest text, with ten decimal and eight hex digits, takes 30 characters and fits the
    // buffer.
    std::snprintf(call, sizeof call, "register %u 0x%x", keyCode, modifiers);
    calls_.push_back(call);
    if (registerStatus != GlobalShortcutResult::ok) {
        return registerStatus;
    }
    out = nextRef_++;
    hotKeys_.emplace(out, RegisteredHotKey{keyCode, modifiers, identifier});
    return GlobalShortcutResult::ok;
}

GlobalShortcutStatus FakeGlobalShortcut::unregisterHotKey(HotKeyRef hotKey) {
    calls_.push_back("unregister");
    return hotKeys_.erase(hotKey) == 1 ? GlobalShortcutResult::ok
                                       : GlobalShortcutResult::badParameter;
}

std::vector<FakeGlobalShortcut::RegisteredHotKey> FakeGlobalShortcut::hotKeys() const {
    std::vector<RegisteredHotKey> keys;
    for (const auto& [ref, key] : hotKeys_) {
        keys.push_back(key);
    }
    return keys;
}

GlobalShortcutStatus FakeGlobalShortcut::press(std::optional<HotKeyIdentifier> identifier) {
    const GlobalShortcutEvent event(identifier);
    // Copied: a handler may remove itself.
    const auto handlers = handlers_;
    // Highest reference first means newest first: with handlers 1 and 3 and hot key 2, handler 3
    // is asked, then 1 if 3 returned eventNotHandled.
    for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
        const GlobalShortcutStatus status =
            it->second.function(nullptr, &event, it->second.userData);
        if (status != GlobalShortcutResult::eventNotHandled) {
            return status;
        }
    }
    return GlobalShortcutResult::eventNotHandled;
}

}  // namespace Quillnest
