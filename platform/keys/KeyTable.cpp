/*
 * Builds one table of keys on first use and answers key lookups by searching it from the top.
 * Lookups by key code return the keysym or Qt key of the row; reverse lookups search the same
 * rows, then fall back to Shift-Tab and the shifted US symbols, which have no rows of their own.
 * Modifiers go through a separate table of pairs that one template reads in either direction. An
 * unknown key gives an empty result, while unknown modifier bits are dropped.
 */
#include "platform/keys/KeyTable.h"

#include <array>
#include <vector>

#include "app/Hotkey.h"

namespace Quillnest {

namespace {

// X11 keysym numbers of the keys below (X11/keysymdef.h names in the comments).
constexpr std::uint32_t kXkReturn = 0xff0d;       // XK_Return
constexpr std::uint32_t kXkTab = 0xff09;          // XK_Tab
constexpr std::uint32_t kXkLeftTab = 0xfe20;      // XK_ISO_Left_Tab (Shift-Tab)
constexpr std::uint32_t kXkBackSpace = 0xff08;    // XK_BackSpace
constexpr std::uint32_t kXkEscape = 0xff1b;       // XK_Escape
constexpr std::uint32_t kXkDelete = 0xffff;       // XK_Delete
constexpr std::uint32_t kXkHome = 0xff50;         // XK_Home
constexpr std::uint32_t kXkLeft = 0xff51;         // XK_Left
constexpr std::uint32_t kXkUp = 0xff52;           // XK_Up
constexpr std::uint32_t kXkRight = 0xff53;        // XK_Right
constexpr std::uint32_t kXkDown = 0xff54;         // XK_Down
constexpr std::uint32_t kXkPageUp = 0xff55;       // XK_Page_Up (XK_Prior)
constexpr std::uint32_t kXkPageDown = 0xff56;     // XK_Page_Down (XK_Next)
constexpr std::uint32_t kXkEnd = 0xff57;          // XK_End
constexpr std::uint32_t kXkKeypadEnter = 0xff8d;  // XK_KP_Enter
constexpr std::uint32_t kXkKeypad0 = 0xffb0;      // XK_KP_0 ... XK_KP_9 follow
constexpr std::uint32_t kXkF1 = 0xffbe;           // XK_F1 ... XK_F20 follow
// Latin-1 keys have the keysym of their character (XK_space 0x20, XK_a 0x61, XK_slash 0x2f).

constexpr std::array<std::uint32_t, 20> kFunctionKeyCodes{
    122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111, 105, 107, 113, 106, 64, 79, 80, 90};
// The index is the digit. The codes skip 90, which is F20 in the list above, so index 8 gives 91.
constexpr std::array<std::uint32_t, 10> kKeypadDigitCodes{82, 83, 84, 85, 86, 87, 88, 89, 91, 92};

// Keys that are one character: key code and that character (its keysym; upper case is its
// Qt::Key).
struct CharacterKey {
    // 0 is a real code, the "a" key, so it cannot stand for "no key"; the lookups return an
    // optional instead.
    std::uint32_t keyCode;
    char character;
};
// Letters must be in lower case: the character becomes the row's keysym, and keyCodeForKeysym()
// folds upper case to lower before it compares, so an upper-case row would never be found.
constexpr CharacterKey kCharacterKeys[] = {
    // Letters and digits: the keys of Hotkey's label table.
    {0, 'a'},
    {1, 's'},
    {2, 'd'},
    {3, 'f'},
    {4, 'h'},
    {5, 'g'},
    {6, 'z'},
    {7, 'x'},
    {8, 'c'},
    {9, 'v'},
    {11, 'b'},
    {12, 'q'},
    {13, 'w'},
    {14, 'e'},
    {15, 'r'},
    {16, 'y'},
    {17, 't'},
    {31, 'o'},
    {32, 'u'},
    {34, 'i'},
    {35, 'p'},
    {37, 'l'},
    {38, 'j'},
    {40, 'k'},
    {45, 'n'},
    {46, 'm'},
    {18, '1'},
    {19, '2'},
    {20, '3'},
    {21, '4'},
    {23, '5'},
    {22, '6'},
    {26, '7'},
    {28, '8'},
    {25, '9'},
    {29, '0'},
    // US punctuation.
    {24, '='},
    {27, '-'},
    {30, ']'},
    {33, '['},
    {39, '\''},
    {41, ';'},
    {42, '\\'},
    {43, ','},
    {44, '/'},
    {47, '.'},
    {50, '`'},
    {49, ' '},
};

// What Shift gives on the same keys of the US layout.
constexpr CharacterKey kShiftedCharacters[] = {
    {18, '!'}, {19, '@'}, {20, '#'}, {21, '$'}, {23, '%'}, {22, '^'}, {26, '&'},
    {28, '*'}, {25, '('}, {29, ')'}, {27, '_'}, {24, '+'}, {33, '{'}, {30, '}'},
    {42, '|'}, {41, ':'}, {39, '"'}, {43, '<'}, {47, '>'}, {44, '?'}, {50, '~'},
};

// Only a to z change: "a" (0x61) becomes 0x41, Qt::Key_A, while "/" stays 0x2f, Qt::Key_Slash.
Qt::Key qtKeyOfCharacter(char c) {
    const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return static_cast<Qt::Key>(static_cast<unsigned char>(upper));
}

// Key codes and keysyms must stay unique across all the groups added here, as the searches stop at
// the first row that fits.
std::vector<KeyMapping> buildTable() {
    std::vector<KeyMapping> table;
    for (const CharacterKey& key : kCharacterKeys) {
        table.push_back({key.keyCode, static_cast<unsigned char>(key.character),
                         qtKeyOfCharacter(key.character), false});
    }
    // Keys without a character of their own, so keysym and Qt key are spelled out. Keypad Enter
    // has its own Qt key, so it is never confused with Return.
    const KeyMapping named[] = {
        {36, kXkReturn, Qt::Key_Return, false},
        {48, kXkTab, Qt::Key_Tab, false},
        {51, kXkBackSpace, Qt::Key_Backspace, false},
        {53, kXkEscape, Qt::Key_Escape, false},
        {117, kXkDelete, Qt::Key_Delete, false},
        {115, kXkHome, Qt::Key_Home, false},
        {119, kXkEnd, Qt::Key_End, false},
        {116, kXkPageUp, Qt::Key_PageUp, false},
        {121, kXkPageDown, Qt::Key_PageDown, false},
        {123, kXkLeft, Qt::Key_Left, false},
        {124, kXkRight, Qt::Key_Right, false},
        {125, kXkDown, Qt::Key_Down, false},
        {126, kXkUp, Qt::Key_Up, false},
        {76, kXkKeypadEnter, Qt::Key_Enter, true},
    };
    table.insert(table.end(), std::begin(named), std::end(named));
    // Keysyms and Qt keys of the function keys run without gaps, the key codes do not: i = 4 gives
    // code 96, keysym 0xffc2 and Qt::Key_F5.
    for (std::uint32_t i = 0; i < kFunctionKeyCodes.size(); ++i) {
        table.push_back(
            {kFunctionKeyCodes[i], kXkF1 + i, static_cast<Qt::Key>(Qt::Key_F1 + i), false});
    }
    // These rows share their Qt key with the digits of the main row, and only the keypad flag
    // tells them apart: Qt::Key_8 is code 28 without it and 91 with it.
    for (std::uint32_t i = 0; i < kKeypadDigitCodes.size(); ++i) {
        table.push_back(
            {kKeypadDigitCodes[i], kXkKeypad0 + i, static_cast<Qt::Key>(Qt::Key_0 + i), true});
    }
    return table;
}

// Built once, by the first caller, and not changed afterwards, so the row pointers and the span
// given out stay valid.
const std::vector<KeyMapping>& table() {
    static const std::vector<KeyMapping> built = buildTable();
    return built;
}

const KeyMapping* findByKeyCode(std::uint32_t keyCode) {
    for (const KeyMapping& key : table()) {
        if (key.keyCode == keyCode) {
            return &key;
        }
    }
    return nullptr;
}

// Serves the reverse lookups only: "!" (0x21) gives 18, the code of the "1" key. The whole 32-bit
// number is compared, so a keysym such as 0xff0d cannot match by its low byte.
std::optional<std::uint32_t> shiftedCharacterKey(std::uint32_t character) {
    for (const CharacterKey& key : kShiftedCharacters) {
        if (static_cast<unsigned char>(key.character) == character) {
            return key.keyCode;
        }
    }
    return std::nullopt;
}

struct ModifierPair {
    std::uint64_t ours;
    std::uint32_t x;
    Qt::KeyboardModifier qt;
};
// A new modifier needs one row here; the four conversion functions all read this table.
constexpr ModifierPair kModifiers[] = {
    {Modifier::shift, XModifierMask::shift, Qt::ShiftModifier},
    {Modifier::command, XModifierMask::control, Qt::ControlModifier},
    {Modifier::option, XModifierMask::mod1, Qt::AltModifier},
    {Modifier::control, XModifierMask::mod4, Qt::MetaModifier},
};

// Collects the `field` of every modifier pair that `held` reports as set.
template <class Result, class Held, class Field>
Result translateModifiers(Held held, Field ModifierPair::*field) {
    // Starts as 0 or as an empty flag set. Result and Field are separate types because single
    // Qt::KeyboardModifier values are gathered into Qt::KeyboardModifiers.
    Result result{};
    for (const ModifierPair& pair : kModifiers) {
        if (held(pair)) {
            result |= pair.*field;
        }
    }
    return result;
}

}  // namespace

std::span<const KeyMapping> keyMappings() {
    return table();
}

std::optional<std::uint32_t> keysymForKeyCode(std::uint32_t keyCode) {
    if (const KeyMapping* key = findByKeyCode(keyCode)) {
        return key->keysym;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> keyCodeForKeysym(std::uint32_t keysym) {
    // Upper-case letters are the shifted level of the same key.
    const std::uint32_t unshifted = (keysym >= 'A' && keysym <= 'Z') ? keysym - 'A' + 'a' : keysym;
    // "A" (0x41) was folded to 0x61 and finds code 0 here. "!" has no row, falls through the loop
    // and gets 18 from the shifted symbols.
    for (const KeyMapping& key : table()) {
        if (key.keysym == unshifted) {
            return key.keyCode;
        }
    }
    // 48 is the Tab row of buildTable(); a change there must also be made here and in
    // keyCodeForQtKey().
    if (keysym == kXkLeftTab) {
        return 48;
    }
    return shiftedCharacterKey(keysym);
}

std::optional<Qt::Key> qtKeyForKeyCode(std::uint32_t keyCode) {
    if (const KeyMapping* key = findByKeyCode(keyCode)) {
        return key->qtKey;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> keyCodeForQtKey(Qt::Key qtKey, bool isKeypad) {
    // The first row with the right Qt key but the other keypad flag, used only when no row fits
    // both.
    const KeyMapping* other = nullptr;
    for (const KeyMapping& key : table()) {
        if (key.qtKey == qtKey) {
            // Qt::Key_8 with the keypad flag passes over code 28 and returns 91. Qt::Key_Left with
            // that flag has just the row 123, which is returned after the loop.
            if (key.keypad == isKeypad) {
                return key.keyCode;
            }
            other = other ? other : &key;
        }
    }
    if (other) {
        return other->keyCode;
    }
    if (qtKey == Qt::Key_Backtab) {
        return 48;
    }
    // Qt numbers the Latin-1 keys by their character.
    return shiftedCharacterKey(static_cast<std::uint32_t>(qtKey));
}

// Shift with Command gives 1 | 4 = 5.
std::uint32_t xModifierMask(std::uint64_t modifiers) {
    return translateModifiers<std::uint32_t>(
        [&](const ModifierPair& p) { return (modifiers & p.ours) != 0; }, &ModifierPair::x);
}

// A mask of 0x13 (Shift, Caps Lock, Num Lock) gives Modifier::shift alone.
std::uint64_t modifiersFromXMask(std::uint32_t mask) {
    return translateModifiers<std::uint64_t>(
        [&](const ModifierPair& p) { return (mask & p.x) != 0; }, &ModifierPair::ours);
}

Qt::KeyboardModifiers qtModifiers(std::uint64_t modifiers) {
    return translateModifiers<Qt::KeyboardModifiers>(
        [&](const ModifierPair& p) { return (modifiers & p.ours) != 0; }, &ModifierPair::qt);
}

// Qt::KeypadModifier has no pair and is lost here, so a caller that needs it for keyCodeForQtKey()
// must read it from the event.
std::uint64_t modifiersFromQt(Qt::KeyboardModifiers qt) {
    return translateModifiers<std::uint64_t>(
        [&](const ModifierPair& p) { return qt.testFlag(p.qt); }, &ModifierPair::ours);
}

}  // namespace Quillnest
