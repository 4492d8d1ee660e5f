#pragma once

#include <cstdint>
#include <optional>

namespace Quillnest {

// The X11 half of the key table: the program's key codes as X keysyms, and its modifier bits as X
// modifier masks. Keysyms are the X11 numbers, written out so that the table needs no X11 header.
std::optional<std::uint32_t> keysymForKeyCode(std::uint32_t keyCode);
// Also takes the shifted keysyms of the US layout (upper-case letters, "!" for the 1 key, ...).
std::optional<std::uint32_t> keyCodeForKeysym(std::uint32_t keysym);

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

}  // namespace Quillnest
