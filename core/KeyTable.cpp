/*
 * Builds one list of key mappings on first use and scans it to translate between key codes and Qt
 * keys. A key code occurs once in the list, but a Qt key may occur twice, as the digits do, and
 * then the keypad flag tells the rows apart. Shifted symbols stay outside the list and are tried
 * only after the plain keys fail. Modifier bits go through a separate table of pairs, read in
 * either direction.
 */
#include "core/KeyTable.h"

#include <array>
#include <vector>

#include "core/Hotkey.h"

namespace Quillnest {

namespace {

// Position gives the key: index 0 (code 122) becomes F1 and index 19 (code 90) becomes F20, so the
// order must not change.
constexpr std::array<std::uint32_t, 20> kFunctionKeyCodes{
    122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111, 105, 107, 113, 106, 64, 79, 80, 90};
// The index is the digit. The codes skip 90, which is F20 above, so 8 is 91 and not 90.
constexpr std::array<std::uint32_t, 10> kKeypadDigitCodes{82, 83, 84, 85, 86, 87, 88, 89, 91, 92};

// Keys that are one character: key code and that character (upper case is its Qt::Key).
struct CharacterKey {
    std::uint32_t keyCode;
    char character;
};
// Letters must stay lower case here: keyCodeForUsCharacter() folds its input to lower case before
// it searches.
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

// Qt numbers these keys by their upper-case ASCII character, so 'a' becomes 0x41, Qt::Key_A. The
// cast through unsigned char keeps a negative char from turning into a huge key value.
Qt::Key qtKeyOfCharacter(char c) {
    const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return static_cast<Qt::Key>(static_cast<unsigned char>(upper));
}

std::vector<KeyMapping> buildTable() {
    std::vector<KeyMapping> table;
    for (const CharacterKey& key : kCharacterKeys) {
        table.push_back({key.keyCode, qtKeyOfCharacter(key.character), false});
    }
    const KeyMapping named[] = {
        {36, Qt::Key_Return, false}, {48, Qt::Key_Tab, false},     {51, Qt::Key_Backspace, false},
        {53, Qt::Key_Escape, false}, {117, Qt::Key_Delete, false}, {115, Qt::Key_Home, false},
        {119, Qt::Key_End, false},   {116, Qt::Key_PageUp, false}, {121, Qt::Key_PageDown, false},
        {123, Qt::Key_Left, false},  {124, Qt::Key_Right, false},  {125, Qt::Key_Down, false},
        {126, Qt::Key_Up, false},    {76, Qt::Key_Enter, true},
    };
    table.insert(table.end(), std::begin(named), std::end(named));
    for (std::uint32_t i = 0; i < kFunctionKeyCodes.size(); ++i) {
        // Relies on Qt numbering its function keys consecutively from Qt::Key_F1.
        table.push_back({kFunctionKeyCodes[i], static_cast<Qt::Key>(Qt::Key_F1 + i), false});
    }
    for (std::uint32_t i = 0; i < kKeypadDigitCodes.size(); ++i) {
        // Gives the same Qt key as the main digit row: 82 and 29 both map to Qt::Key_0, and only
        // the true here separates them.
        table.push_back({kKeypadDigitCodes[i], static_cast<Qt::Key>(Qt::Key_0 + i), true});
    }
    return table;
}

const std::vector<KeyMapping>& table() {
    // Built once, on the first call, and never changed afterwards, so the row pointers and the
    // span handed out stay valid until the program's static objects are destroyed.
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

// Compares at full width, so a value above 255 matches nothing instead of being cut down to some
// character.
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
    Qt::KeyboardModifier qt;
};
// Each bit and each Qt flag appears in one row, so converting the four modifiers to Qt and back
// returns the same bits.
constexpr ModifierPair kModifiers[] = {
    {Modifier::shift, Qt::ShiftModifier},
    {Modifier::command, Qt::ControlModifier},
    {Modifier::option, Qt::AltModifier},
    {Modifier::control, Qt::MetaModifier},
};

}  // namespace

std::span<const KeyMapping> keyMappings() {
    return table();
}

// 'Q' is folded to 'q' and gives 12; '!' is not a plain character and gives 18 through the shifted
// table. A character in neither table gives nothing.
std::optional<std::uint32_t> keyCodeForUsCharacter(std::uint32_t character) {
    // Upper-case letters are the shifted level of the same key.
    const std::uint32_t unshifted =
        (character >= 'A' && character <= 'Z') ? character - 'A' + 'a' : character;
    for (const CharacterKey& key : kCharacterKeys) {
        if (static_cast<unsigned char>(key.character) == unshifted) {
            return key.keyCode;
        }
    }
    return shiftedCharacterKey(character);
}

std::optional<Qt::Key> qtKeyForKeyCode(std::uint32_t keyCode) {
    if (const KeyMapping* key = findByKeyCode(keyCode)) {
        return key->qtKey;
    }
    return std::nullopt;
}

// A row that agrees on the keypad flag wins at once: Qt::Key_5 gives 87 with the flag and 23
// without it.
std::optional<std::uint32_t> keyCodeForQtKey(Qt::Key qtKey, bool isKeypad) {
    const KeyMapping* other = nullptr;
    for (const KeyMapping& key : table()) {
        if (key.qtKey == qtKey) {
            if (key.keypad == isKeypad) {
                return key.keyCode;
            }
            // Remembers the first row that differs only in the flag, and keeps scanning for an
            // exact one. This lets Qt::Key_Left with the keypad flag still give 123.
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

Qt::KeyboardModifiers qtModifiers(std::uint64_t modifiers) {
    Qt::KeyboardModifiers result;
    for (const ModifierPair& pair : kModifiers) {
        if ((modifiers & pair.ours) != 0) {
            result |= pair.qt;
        }
    }
    return result;
}

// The keypad flag has no row here and is lost, so a caller that needs it for keyCodeForQtKey()
// must read it from the Qt flags itself.
std::uint64_t modifiersFromQt(Qt::KeyboardModifiers qt) {
    std::uint64_t result = 0;
    for (const ModifierPair& pair : kModifiers) {
        if (qt.testFlag(pair.qt)) {
            result |= pair.ours;
        }
    }
    return result;
}

}  // namespace Quillnest
