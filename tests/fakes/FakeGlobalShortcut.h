#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "invocation/GlobalShortcut.h"

namespace Quillnest {

// Records every call in order and delivers presses to the installed handlers the way the
// window-system binding does (newest handler first, until one takes the press).
class FakeGlobalShortcut final : public GlobalShortcutRegistering {
  public:
    struct RegisteredHotKey {
        std::uint32_t keyCode;
        std::uint32_t modifiers;
        HotKeyIdentifier identifier;
    };

    GlobalShortcutStatus installPressHandler(GlobalShortcutPressHandler handler, void* userData,
                                             HandlerRef& out) override;
    GlobalShortcutStatus removePressHandler(HandlerRef handler) override;
    GlobalShortcutStatus registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                        HotKeyIdentifier identifier, HotKeyRef& out) override;
    GlobalShortcutStatus unregisterHotKey(HotKeyRef hotKey) override;

    // What the next calls return; ok by default.
    GlobalShortcutStatus installStatus = GlobalShortcutResult::ok;
    GlobalShortcutStatus registerStatus = GlobalShortcutResult::ok;

    // "install", "remove", "register 49 0x800", "unregister", in call order.
    const std::vector<std::string>& calls() const { return calls_; }
    void clearCalls() { calls_.clear(); }

    std::size_t handlerCount() const { return handlers_.size(); }
    // The hot keys registered now.
    std::vector<RegisteredHotKey> hotKeys() const;

    // Delivers a press carrying `identifier` (none: an event without one); the status of the
    // handler that took it, or eventNotHandled.
    GlobalShortcutStatus press(std::optional<HotKeyIdentifier> identifier);

  private:
    struct Handler {
        GlobalShortcutPressHandler function;
        void* userData;
    };
    std::map<HandlerRef, Handler> handlers_;
    std::map<HotKeyRef, RegisteredHotKey> hotKeys_;
    std::uint64_t nextRef_ = 1;
    std::vector<std::string> calls_;
};

}  // namespace Quillnest
