/*
 * Turns a key code and its modifier flags into display text, a registration mask and a reason for
 * refusal. The two key lookups cover separate sets of codes: glyph() consults both, while
 * validationMessage() asks only the letter and digit table whether a key would type. Everything
 * reads constants and the object's own fields, so calls need no order and change nothing.
 */
#include "core/Hotkey.h"

#include <array>

namespace Quillnest {

namespace {

// Ordered by label, not by code, so findLabel() has to scan. Code 0 is a real key, A, and cannot
// serve as "no key". kCharacterKeys in the key table repeats these codes, so a change here belongs
// there too.
constexpr std::array<KeyLabel, 36> kUsKeyLabels{{
    {0, "A"},  {11, "B"}, {8, "C"},  {2, "D"},  {14, "E"}, {3, "F"},  {5, "G"},  {4, "H"},
    {34, "I"}, {38, "J"}, {40, "K"}, {37, "L"}, {46, "M"}, {45, "N"}, {31, "O"}, {35, "P"},
    {12, "Q"}, {15, "R"}, {1, "S"},  {17, "T"}, {32, "U"}, {9, "V"},  {13, "W"}, {7, "X"},
    {16, "Y"}, {6, "Z"},  {29, "0"}, {18, "1"}, {19, "2"}, {20, "3"}, {21, "4"}, {23, "5"},
    {22, "6"}, {26, "7"}, {28, "8"}, {25, "9"},
}};

const KeyLabel* findLabel(std::uint32_t keyCode) {
    for (const KeyLabel& key : kUsKeyLabels) {
        if (key.keyCode == keyCode) {
            return &key;
        }
    }
    return nullptr;
}

std::optional<std::string_view> specialGlyph(std::uint32_t keyCode) {
    switch (keyCode) {
        case 36:  // Return
        case 76:  // keypad Enter
            return "\u21A9";
        case 48:
            return "\u21E5";
        case 49:
            return "\u2423";
        case 51:
            return "\u232B";
        case 53:
            return "\u238B";
        case 123:
            return "\u2190";
        case 124:
            return "\u2192";
        case 125:
            return "\u2193";
        case 126:
            return "\u2191";
        default:
            return std::nullopt;
    }
}

constexpr std::uint32_t kKeyQ = 12;
constexpr std::uint32_t kKeyW = 13;
constexpr std::uint32_t kKeySpace = 49;

}  // namespace

std::span<const KeyLabel> Hotkey::usKeyLabels() {
    return kUsKeyLabels;
}

std::string Hotkey::glyph(std::uint32_t keyCode) {
    if (auto special = specialGlyph(keyCode)) {
        return std::string(*special);
    }
    if (const KeyLabel* key = findLabel(keyCode)) {
        return std::string(key->label);
    }
    // Reached by a code in neither table, such as 122 (F1).
    return "\u2022";
}

// Bits outside the four tests are dropped: command with shift, 0x120000, gives 0x300.
std::uint32_t Hotkey::carbonModifiers() const {
    std::uint32_t mask = 0;
    if (modifiers & Modifier::command) {
        mask |= 0x100;
    }
    if (modifiers & Modifier::shift) {
        mask |= 0x200;
    }
    if (modifiers & Modifier::option) {
        mask |= 0x800;
    }
    if (modifiers & Modifier::control) {
        mask |= 0x1000;
    }
    return mask;
}

std::string Hotkey::displayString() const {
    std::string text;
    if (modifiers & Modifier::control) {
        text += "\u2303";
    }
    if (modifiers & Modifier::option) {
        text += "\u2325";
    }
    if (modifiers & Modifier::shift) {
        text += "\u21E7";
    }
    if (modifiers & Modifier::command) {
        text += "\u2318";
    }
    return text + glyph(keyCode);
}

std::optional<std::string> Hotkey::validationMessage() const {
    // Masked first, because a stray bit outside the four would make the equality test below fail.
    const std::uint64_t held = modifiers & Modifier::all;
    // Shift alone still types a character, so it does not count here.
    if (findLabel(keyCode) &&
        (held & (Modifier::control | Modifier::option | Modifier::command)) == 0) {
        return "Add \u2318, \u2325, or \u2303 so the shortcut does not replace normal typing.";
    }
    // Equality, not a bit test: Command-Q is refused, while Command-Shift-Q passes.
    if (held == Modifier::command) {
        switch (keyCode) {
            case kKeyQ:
                return "\u2318Q is reserved.";
            case kKeyW:
                return "\u2318W is reserved.";
            case kKeySpace:
                return "\u2318Space is reserved.";
            default:
                break;
        }
    }
    return std::nullopt;
}

}  // namespace Quillnest
