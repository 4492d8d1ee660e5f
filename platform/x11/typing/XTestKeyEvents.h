#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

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
// Applications re-read the keymap only once they handle the change notification, and a busy one
// handles it late. So a spare key keeps its binding for `kKeymapRestoreDelay` after the last key
// was typed: when the source is released the keymap is put back by a thread of this object, on a
// connection of its own, once that time is over; a source that must rebind spare keys in the
// middle of a text asks for the same pause before its chunk (`delayBeforePosting`).
class XTestKeyEvents final : public KeyEventPosting {
  public:
    static constexpr std::chrono::milliseconds kKeymapRestoreDelay{500};

    // Connects to the display named by DISPLAY. Without a display, XTest or XKB every source
    // request answers nothing and no modifier reads as held.
    XTestKeyEvents();
    ~XTestKeyEvents() override;
    XTestKeyEvents(const XTestKeyEvents&) = delete;
    XTestKeyEvents& operator=(const XTestKeyEvents&) = delete;

    bool isAvailable() const;

    // From the server's real key state: the held keys and the modifier map.
    std::uint64_t combinedSessionModifierFlags() override;
    // Waits for the keymap restore of the last source, if one is pending, so a new source starts
    // from the keymap as it was. A source hands its restore to this object: it must be released
    // before this object is.
    std::unique_ptr<KeyEventSource> makePrivateEventSource() override;

    // Blocks until the keymap is as it was before the last source bound any key.
    void waitUntilKeymapRestored();

    struct Connection;

    struct KeymapRestore;

  private:
    void restoreLater(KeymapRestore restore);

    std::shared_ptr<Connection> connection_;
    // The restoring thread's own: Xlib connections are not shared between threads here.
    std::shared_ptr<Connection> restoreConnection_;
    std::thread restorer_;
};

}  // namespace Quillnest
