#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "invocation/KeyEventPosting.h"

namespace Quillnest {

// Key events over XTest on the X display, through an Xlib connection of its own.
//
// A key-down types the characters of its text into the window that has the input focus (X has
// no way to send to one process; the caller has just proven that the focused field is the
// target's). A character whose keysym the current keymap has is typed on its own key, with Shift
// when that level needs it; all the others of the text are bound at once, in one keymap change,
// to keys that have no symbols, and typed there. Caps Lock is released for the time of typing and
// locked again, and every key of ours is up again before the key-down returns, so no modifier of
// ours reaches the text. The key-up makes sure the server has handled every key.
//
// Applications re-read the keymap only once they handle the change notification, so the keymap
// is restored `kKeymapRestoreDelay` after the last key was typed: when the source is released,
// on every path.
class XTestKeyEvents final : public KeyEventPosting {
  public:
    static constexpr std::chrono::milliseconds kKeymapRestoreDelay{20};

    // Connects to the display named by DISPLAY. Without a display, XTest or XKB every source
    // request answers nothing and no modifier reads as held.
    XTestKeyEvents();
    ~XTestKeyEvents() override;
    XTestKeyEvents(const XTestKeyEvents&) = delete;
    XTestKeyEvents& operator=(const XTestKeyEvents&) = delete;

    bool isAvailable() const;

    // From the server's real key state: the held keys and the modifier map.
    std::uint64_t combinedSessionModifierFlags() override;
    std::unique_ptr<KeyEventSource> makePrivateEventSource() override;

    struct Connection;

  private:
    std::shared_ptr<Connection> connection_;
};

}  // namespace Quillnest
