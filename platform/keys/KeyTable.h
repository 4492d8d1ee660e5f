#pragma once

#include <Qt>
#include <cstdint>
#include <optional>
#include <span>

namespace Quillnest {

// The one translation between the program's virtual key codes and modifier bits (as stored in
// the settings and shown by Hotkey) and what X11 and Qt call the same keys. Key codes are the
// ANSI US key positions; keysyms are the X11 numbers, written out so no X11 header is needed.
struct KeyMapping {
    std::uint32_t keyCode;
    std::uint32_t keysym;  // the unshifted keysym of the key
    Qt::Key qtKey;         // the key Qt reports when no modifier changes it
    bool keypad;           // Qt reports the key with Qt::KeypadModifier
};

// Every key the table knows, one row per key code.
std::span<const KeyMapping> keyMappings();

std::optional<std::uint32_t> keysymForKeyCode(std::uint32_t keyCode);
// Also takes the shifted keysyms of the US layout (upper-case letters, "!" for the 1 key, ...).
std::optional<std::uint32_t> keyCodeForKeysym(std::uint32_t keysym);

std::optional<Qt::Key> qtKeyForKeyCode(std::uint32_t keyCode);
// `isKeypad`: the event carried Qt::KeypadModifier (Qt reports keypad digits as Qt::Key_0 ... with
// that flag). A key that exists only once matches either way; shifted US symbols (Qt::Key_Exclam
// for Shift-1, Qt::Key_Backtab for Shift-Tab) give their key's code.
std::optional<std::uint32_t> keyCodeForQtKey(Qt::Key key, bool isKeypad);

// X11 modifier masks.
namespace XModifierMask {
inline constexpr std::uint32_t shift = 1;    // ShiftMask
inline constexpr std::uint32_t lock = 2;     // LockMask (Caps Lock)
inline constexpr std::uint32_t control = 4;  // ControlMask
inline constexpr std::uint32_t mod1 = 8;     // Mod1Mask (Alt)
inline constexpr std::uint32_t mod2 = 0x10;  // Mod2Mask (usually Num Lock)
inline constexpr std::uint32_t mod4 = 0x40;  // Mod4Mask (Super)
}  // namespace XModifierMask

// Command is the Ctrl key, Control the Super key, Option Alt, Shift Shift. Bits outside the four
// modifiers are dropped in both directions (Caps Lock and Num Lock among them).
std::uint32_t xModifierMask(std::uint64_t modifiers);
std::uint64_t modifiersFromXMask(std::uint32_t mask);

// Qt::ControlModifier is Command, Qt::MetaModifier Control, Qt::AltModifier Option.
Qt::KeyboardModifiers qtModifiers(std::uint64_t modifiers);
std::uint64_t modifiersFromQt(Qt::KeyboardModifiers modifiers);

}  // namespace Quillnest
