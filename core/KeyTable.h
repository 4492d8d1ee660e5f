#pragma once

#include <Qt>
#include <cstdint>
#include <optional>
#include <span>

namespace Quillnest {

// The one translation between the program's virtual key codes and modifier bits (as stored in
// the settings and shown by Hotkey) and what Qt calls the same keys. Key codes are the ANSI US key
// positions. The X11 half (keysyms, modifier masks) is built on this table in platform/x11/keys.
struct KeyMapping {
    std::uint32_t keyCode;
    Qt::Key qtKey;  // the key Qt reports when no modifier changes it
    bool keypad;    // Qt reports the key with Qt::KeypadModifier
};

// Every key the table knows, one row per key code.
std::span<const KeyMapping> keyMappings();

// The key that types a Latin-1 character on the US layout, shifted ones included (upper-case
// letters, "!" for the 1 key, ...).
std::optional<std::uint32_t> keyCodeForUsCharacter(std::uint32_t character);

std::optional<Qt::Key> qtKeyForKeyCode(std::uint32_t keyCode);
// `isKeypad`: the event carried Qt::KeypadModifier (Qt reports keypad digits as Qt::Key_0 ... with
// that flag). A key that exists only once matches either way; shifted US symbols (Qt::Key_Exclam
// for Shift-1, Qt::Key_Backtab for Shift-Tab) give their key's code.
std::optional<std::uint32_t> keyCodeForQtKey(Qt::Key key, bool isKeypad);

// Command is the Ctrl key (Qt::ControlModifier), Control the Super key (Qt::MetaModifier),
// Option Alt, Shift Shift. Bits outside the four modifiers are dropped in both directions.
Qt::KeyboardModifiers qtModifiers(std::uint64_t modifiers);
std::uint64_t modifiersFromQt(Qt::KeyboardModifiers modifiers);

}  // namespace Quillnest
