#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/SecureMemory.h"
#include "invocation/InputFocus.h"

namespace Quillnest {

// One synthesized keyboard event: a virtual key code, its half (down or up), modifier flags (our
// Shift, Control, Option and Command bits) and the text it carries as UTF-16 code units. The
// text is usually part of a password: the buffer is overwritten with zeros when the event goes
// away or gets another text.
class KeyEvent final {
  public:
    KeyEvent(std::uint16_t virtualKeyCode, bool keyDown)
        : virtualKeyCode_(virtualKeyCode), keyDown_(keyDown) {}
    KeyEvent(const KeyEvent&) = delete;
    KeyEvent& operator=(const KeyEvent&) = delete;
    ~KeyEvent() { wipe(); }

    std::uint16_t virtualKeyCode() const { return virtualKeyCode_; }
    bool isKeyDown() const { return keyDown_; }

    std::uint64_t flags() const { return flags_; }
    void setFlags(std::uint64_t flags) { flags_ = flags; }

    std::span<const char16_t> unicodeString() const { return units_; }
    void setUnicodeString(std::span<const char16_t> units) {
        wipe();
        units_.assign(units.begin(), units.end());
    }

  private:
    void wipe() noexcept { secureWipe(units_); }

    std::uint16_t virtualKeyCode_;
    bool keyDown_;
    std::uint64_t flags_ = 0;
    std::vector<char16_t> units_;
};

// Where the events of one posting go: the target's process and the input focus that the target had
// when it was captured (absent: not known).
struct KeyEventDestination {
    std::int32_t processIdentifier = 0;
    std::optional<InputFocusWindow> inputFocus;
};

enum class KeyEventPostResult {
    posted,
    // Nothing of the event was delivered.
    failed,
    // The input focus is no longer the destination's: nothing of the event was delivered.
    focusMoved,
};

// A source of keyboard events with a modifier and key state of its own, independent of the
// user's keyboard. Made for one posting and released when that posting ends.
class KeyEventSource {
  public:
    virtual ~KeyEventSource() = default;

    // Absent when the event cannot be made.
    virtual std::unique_ptr<KeyEvent> makeKeyEvent(std::uint16_t virtualKeyCode, bool keyDown) = 0;

    // How long the source needs before it can post `event`. The caller waits that long and checks
    // its target again before posting.
    virtual std::chrono::milliseconds delayBeforePosting(const KeyEvent&) {
        return std::chrono::milliseconds(0);
    }

    // Delivers the event to the destination's process only, not to the system-wide event stream.
    // Where key events go to the window with the input focus, that focus is compared with the
    // destination's right before the event goes out.
    virtual KeyEventPostResult postToProcess(const KeyEventDestination& destination,
                                             const KeyEvent& event) = 0;
};

// The keyboard-event services that typing uses.
class KeyEventPosting {
  public:
    virtual ~KeyEventPosting() = default;

    // The modifier keys held right now anywhere in the session, as our modifier bits (Shift
    // 0x20000, Control 0x40000, Option 0x80000, Command 0x100000; other bits may be set too).
    virtual std::uint64_t combinedSessionModifierFlags() = 0;

    // Absent when no source can be made.
    virtual std::unique_ptr<KeyEventSource> makePrivateEventSource() = 0;
};

}  // namespace Quillnest
