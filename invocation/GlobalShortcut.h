#pragma once

#include <cstdint>
#include <optional>

namespace Quillnest {

// Results of the global-shortcut calls: 0 is success, anything else a failure. The numbers are
// the ones the hot-key manager logs, so they stay stable.
using GlobalShortcutStatus = std::int32_t;

namespace GlobalShortcutResult {
inline constexpr GlobalShortcutStatus ok = 0;
// A handler that did not take the event; it goes on to the next handler.
inline constexpr GlobalShortcutStatus eventNotHandled = -9874;
// The event carries no hot-key identifier.
inline constexpr GlobalShortcutStatus parameterNotFound = -9870;
// Another program already holds the key combination.
inline constexpr GlobalShortcutStatus hotKeyExists = -9878;
// The key cannot be grabbed (no key on the keyboard for the key code).
inline constexpr GlobalShortcutStatus hotKeyInvalid = -9879;
// The window system cannot be reached.
inline constexpr GlobalShortcutStatus systemUnavailable = -9868;
// An unknown reference or a missing argument.
inline constexpr GlobalShortcutStatus badParameter = -50;
}  // namespace GlobalShortcutResult

// Names one registered hot key in the presses it produces.
struct HotKeyIdentifier {
    std::uint32_t signature = 0;  // a four-character code
    std::uint32_t id = 0;
    bool operator==(const HotKeyIdentifier&) const = default;
};

// One press of a registered hot key, as handed to the installed press handlers.
class GlobalShortcutEvent {
  public:
    explicit GlobalShortcutEvent(std::optional<HotKeyIdentifier> identifier)
        : identifier_(identifier) {}

    // Reads the identifier of the pressed hot key into `out`; parameterNotFound when the event
    // carries none.
    GlobalShortcutStatus hotKeyIdentifier(HotKeyIdentifier& out) const {
        if (!identifier_) {
            return GlobalShortcutResult::parameterNotFound;
        }
        out = *identifier_;
        return GlobalShortcutResult::ok;
    }

  private:
    std::optional<HotKeyIdentifier> identifier_;
};

// The rest of the handler chain (opaque). A handler passes a press on by returning
// eventNotHandled rather than by calling it.
struct GlobalShortcutHandlerCall;

// A plain function: it gets no captured state, only the user data given at installation.
// Returning eventNotHandled passes the press on to the handler installed before it.
using GlobalShortcutPressHandler = GlobalShortcutStatus (*)(GlobalShortcutHandlerCall* next,
                                                            const GlobalShortcutEvent* event,
                                                            void* userData);

// The system-wide shortcut service: press handlers (newest first) and hot keys, each identified
// by a reference handed out at registration. Everything, presses included, runs on the event
// loop's thread.
class GlobalShortcutRegistering {
  public:
    using HandlerRef = std::uint64_t;
    using HotKeyRef = std::uint64_t;

    virtual ~GlobalShortcutRegistering() = default;

    // Installs `handler` for hot-key presses; sets `out` only on success.
    virtual GlobalShortcutStatus installPressHandler(GlobalShortcutPressHandler handler,
                                                     void* userData, HandlerRef& out) = 0;
    virtual GlobalShortcutStatus removePressHandler(HandlerRef handler) = 0;

    // Registers a system-wide hot key: a virtual key code and the hot-key modifier mask
    // (command 0x100, shift 0x200, option 0x800, control 0x1000). Presses carry `identifier`.
    // Sets `out` only on success.
    virtual GlobalShortcutStatus registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                HotKeyIdentifier identifier, HotKeyRef& out) = 0;
    virtual GlobalShortcutStatus unregisterHotKey(HotKeyRef hotKey) = 0;
};

}  // namespace Quillnest
