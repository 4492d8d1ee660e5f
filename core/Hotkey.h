#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Quillnest {

// The program's modifier-flag bits. They are kept as they are stored in the user defaults; the
// platform layer translates them to the keys of the desktop (Command is the Ctrl key).
namespace Modifier {
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
// The four bits every operation looks at; other bits are ignored.
inline constexpr std::uint64_t all = shift | control | option | command;
}  // namespace Modifier

// One key of the US letter and digit rows and the label it shows.
struct KeyLabel {
    std::uint32_t keyCode;
    std::string_view label;
};

// A global shortcut: a virtual key code (a key position, not a character) and modifier flags.
struct Hotkey {
    std::uint32_t keyCode = 0;
    std::uint64_t modifiers = 0;

    // Option-Space, used whenever no valid shortcut is stored.
    static constexpr Hotkey defaultShortcut() { return Hotkey{49, Modifier::option}; }

    // The hot-key modifier mask: command 0x100, shift 0x200, option 0x800, control 0x1000.
    std::uint32_t carbonModifiers() const;
    // Modifier glyphs in the order ⌃⌥⇧⌘, then the key's glyph (UTF-8).
    std::string displayString() const;
    // Why the shortcut cannot be used, or nothing when it is acceptable.
    std::optional<std::string> validationMessage() const;

    // The special-key glyph, else the letter or digit label, else "•".
    static std::string glyph(std::uint32_t keyCode);
    // The 36 letter and digit keys of the ANSI US layout.
    static std::span<const KeyLabel> usKeyLabels();

    bool operator==(const Hotkey&) const = default;
};

// The outcome of registering a shortcut.
class ShortcutStatus {
  public:
    enum class Kind { invalid, conflict, registered };

    ShortcutStatus() = default;  // registered
    static ShortcutStatus invalid(std::string message) {
        return ShortcutStatus(Kind::invalid, std::move(message));
    }
    static ShortcutStatus conflict(std::string message) {
        return ShortcutStatus(Kind::conflict, std::move(message));
    }
    static ShortcutStatus registered() { return ShortcutStatus(); }

    Kind kind() const { return kind_; }
    bool isRegistered() const { return kind_ == Kind::registered; }
    // The reason for `invalid` and `conflict`; empty for `registered`.
    const std::string& message() const { return message_; }

    bool operator==(const ShortcutStatus&) const = default;

  private:
    ShortcutStatus(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    Kind kind_ = Kind::registered;
    std::string message_;
};

}  // namespace Quillnest
