#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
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
// X hands a key whose combination a client has grabbed to that client, XTest's keys too, so a
// character whose key some client has grabbed (this program's own shortcut included) is typed on
// a key that nobody has grabbed: another key that types it, or a spare key bound to it. A grab is
// found by trying it: XGrabKey on the root window fails with BadAccess when another client holds
// the combination. Grabs on other windows than the root are not seen.
//
// Right before the keys of a key-down go out, the input focus is compared with the destination's:
// X types into whichever window has it.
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

    // The window that has the input focus now, and its top-level window (the root window's child
    // that holds it). The capture records it; every key-down compares it.
    std::optional<InputFocusWindow> inputFocusWindow();

    // Blocks until the keymap is as it was before the last source bound any key.
    void waitUntilKeymapRestored();

    // Puts back every key that typing bound, those of a source still in use included, and returns
    // once the keymap is as it was: the keys already typed keep their bindings until the target
    // had `kKeymapRestoreDelay` to read them, so this blocks for at most that long. For the end of
    // the program: once the event loop has stopped (after Quit, or SIGTERM, SIGINT or SIGHUP turned
    // into a quit), call it before the process exits, so no password character stays bound in the
    // server's keymap, where every client can read it. The destructor does the same; a source
    // still in use binds no more keys afterwards.
    void restoreKeymap();

    struct Connection;

    struct KeymapRestore;
    struct LiveSources;

  private:
    void restoreLater(KeymapRestore restore);

    std::shared_ptr<Connection> connection_;
    // The restoring thread's own: Xlib connections are not shared between threads here.
    std::shared_ptr<Connection> restoreConnection_;
    std::thread restorer_;
    // The sources in use, so that restoreKeymap() reaches their bindings.
    std::shared_ptr<LiveSources> live_;
};

}  // namespace Quillnest
