/*
 * Pins the translation between the program's key codes, X11 keysyms and Qt keys, and between its
 * modifier bits and those of X11 and Qt. A hand-written list is compared with the table in both
 * directions; equal sizes plus a check for duplicate rows then show that the two hold the same
 * keys. Later tests cover what the list cannot: shifted symbols that lead to a key but are not its
 * main symbol, inputs with no key, and modifier bits that must be dropped.
 */
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "core/Hotkey.h"
#include "core/KeyTable.h"
#include "platform/x11/keys/X11KeyTable.h"

using namespace Quillnest;

namespace {

// One key with its unshifted keysym; name only labels a failure. keypad tells apart rows that
// share a Qt key: Qt::Key_5 stands for both code 23 and code 87. A new row in the table needs a
// matching row here, or the size check fails.
struct ExpectedKey {
    const char* name;
    std::uint32_t keyCode;
    std::uint32_t keysym;
    Qt::Key qtKey;
    bool keypad;
};

// Written out from the ANSI US layout and X11/keysymdef.h, independently of the table.
const ExpectedKey kExpected[] = {
    {"A", 0, 0x61, Qt::Key_A, false},
    {"S", 1, 0x73, Qt::Key_S, false},
    {"D", 2, 0x64, Qt::Key_D, false},
    {"F", 3, 0x66, Qt::Key_F, false},
    {"H", 4, 0x68, Qt::Key_H, false},
    {"G", 5, 0x67, Qt::Key_G, false},
    {"Z", 6, 0x7a, Qt::Key_Z, false},
    {"X", 7, 0x78, Qt::Key_X, false},
    {"C", 8, 0x63, Qt::Key_C, false},
    {"V", 9, 0x76, Qt::Key_V, false},
    {"B", 11, 0x62, Qt::Key_B, false},
    {"Q", 12, 0x71, Qt::Key_Q, false},
    {"W", 13, 0x77, Qt::Key_W, false},
    {"E", 14, 0x65, Qt::Key_E, false},
    {"R", 15, 0x72, Qt::Key_R, false},
    {"Y", 16, 0x79, Qt::Key_Y, false},
    {"T", 17, 0x74, Qt::Key_T, false},
    {"O", 31, 0x6f, Qt::Key_O, false},
    {"U", 32, 0x75, Qt::Key_U, false},
    {"I", 34, 0x69, Qt::Key_I, false},
    {"P", 35, 0x70, Qt::Key_P, false},
    {"L", 37, 0x6c, Qt::Key_L, false},
    {"J", 38, 0x6a, Qt::Key_J, false},
    {"K", 40, 0x6b, Qt::Key_K, false},
    {"N", 45, 0x6e, Qt::Key_N, false},
    {"M", 46, 0x6d, Qt::Key_M, false},
    {"1", 18, 0x31, Qt::Key_1, false},
    {"2", 19, 0x32, Qt::Key_2, false},
    {"3", 20, 0x33, Qt::Key_3, false},
    {"4", 21, 0x34, Qt::Key_4, false},
    {"5", 23, 0x35, Qt::Key_5, false},
    {"6", 22, 0x36, Qt::Key_6, false},
    {"7", 26, 0x37, Qt::Key_7, false},
    {"8", 28, 0x38, Qt::Key_8, false},
    {"9", 25, 0x39, Qt::Key_9, false},
    {"0", 29, 0x30, Qt::Key_0, false},
    {"equal", 24, 0x3d, Qt::Key_Equal, false},
    {"minus", 27, 0x2d, Qt::Key_Minus, false},
    {"right bracket", 30, 0x5d, Qt::Key_BracketRight, false},
    {"left bracket", 33, 0x5b, Qt::Key_BracketLeft, false},
    {"apostrophe", 39, 0x27, Qt::Key_Apostrophe, false},
    {"semicolon", 41, 0x3b, Qt::Key_Semicolon, false},
    {"backslash", 42, 0x5c, Qt::Key_Backslash, false},
    {"comma", 43, 0x2c, Qt::Key_Comma, false},
    {"slash", 44, 0x2f, Qt::Key_Slash, false},
    {"period", 47, 0x2e, Qt::Key_Period, false},
    {"grave", 50, 0x60, Qt::Key_QuoteLeft, false},
    {"Space", 49, 0x20, Qt::Key_Space, false},
    {"Return", 36, 0xff0d, Qt::Key_Return, false},
    {"Tab", 48, 0xff09, Qt::Key_Tab, false},
    {"Delete (backspace)", 51, 0xff08, Qt::Key_Backspace, false},
    {"Escape", 53, 0xff1b, Qt::Key_Escape, false},
    {"Forward Delete", 117, 0xffff, Qt::Key_Delete, false},
    {"Home", 115, 0xff50, Qt::Key_Home, false},
    {"End", 119, 0xff57, Qt::Key_End, false},
    {"Page Up", 116, 0xff55, Qt::Key_PageUp, false},
    {"Page Down", 121, 0xff56, Qt::Key_PageDown, false},
    {"Left", 123, 0xff51, Qt::Key_Left, false},
    {"Right", 124, 0xff53, Qt::Key_Right, false},
    {"Down", 125, 0xff54, Qt::Key_Down, false},
    {"Up", 126, 0xff52, Qt::Key_Up, false},
    {"F1", 122, 0xffbe, Qt::Key_F1, false},
    {"F2", 120, 0xffbf, Qt::Key_F2, false},
    {"F3", 99, 0xffc0, Qt::Key_F3, false},
    {"F4", 118, 0xffc1, Qt::Key_F4, false},
    {"F5", 96, 0xffc2, Qt::Key_F5, false},
    {"F6", 97, 0xffc3, Qt::Key_F6, false},
    {"F7", 98, 0xffc4, Qt::Key_F7, false},
    {"F8", 100, 0xffc5, Qt::Key_F8, false},
    {"F9", 101, 0xffc6, Qt::Key_F9, false},
    {"F10", 109, 0xffc7, Qt::Key_F10, false},
    {"F11", 103, 0xffc8, Qt::Key_F11, false},
    {"F12", 111, 0xffc9, Qt::Key_F12, false},
    {"F13", 105, 0xffca, Qt::Key_F13, false},
    {"F14", 107, 0xffcb, Qt::Key_F14, false},
    {"F15", 113, 0xffcc, Qt::Key_F15, false},
    {"F16", 106, 0xffcd, Qt::Key_F16, false},
    {"F17", 64, 0xffce, Qt::Key_F17, false},
    {"F18", 79, 0xffcf, Qt::Key_F18, false},
    {"F19", 80, 0xffd0, Qt::Key_F19, false},
    {"F20", 90, 0xffd1, Qt::Key_F20, false},
    {"keypad Enter", 76, 0xff8d, Qt::Key_Enter, true},
    {"keypad 0", 82, 0xffb0, Qt::Key_0, true},
    {"keypad 1", 83, 0xffb1, Qt::Key_1, true},
    {"keypad 2", 84, 0xffb2, Qt::Key_2, true},
    {"keypad 3", 85, 0xffb3, Qt::Key_3, true},
    {"keypad 4", 86, 0xffb4, Qt::Key_4, true},
    {"keypad 5", 87, 0xffb5, Qt::Key_5, true},
    {"keypad 6", 88, 0xffb6, Qt::Key_6, true},
    {"keypad 7", 89, 0xffb7, Qt::Key_7, true},
    {"keypad 8", 91, 0xffb8, Qt::Key_8, true},
    {"keypad 9", 92, 0xffb9, Qt::Key_9, true},
};

}  // namespace

// Goes from code to symbol and back, so a wrong value in either direction shows up. For A, code 0
// gives 0x61 and 0x61 gives 0; 0 is a real key code here, not a sign of a missing key.
TEST(KeyTableTest, EveryKeyTranslatesBothWaysForX11AndQt) {
    for (const ExpectedKey& key : kExpected) {
        SCOPED_TRACE(key.name);
        EXPECT_EQ(keysymForKeyCode(key.keyCode), key.keysym);
        EXPECT_EQ(keyCodeForKeysym(key.keysym), key.keyCode);
        EXPECT_EQ(qtKeyForKeyCode(key.keyCode), key.qtKey);
        // Only the way back from Qt needs the flag, since main and keypad digits share a Qt key
        // but not a keysym: 0x35 is the main 5, 0xffb5 the keypad one.
        EXPECT_EQ(keyCodeForQtKey(key.qtKey, key.keypad), key.keyCode);
    }
    // Equal sizes rule out an extra key only together with the next test, which shows that no code
    // occurs twice in the table.
    EXPECT_EQ(keyMappings().size(), std::size(kExpected))
        << "the table holds a key not tested here";
}

// Relies on insert().second being false when the value is already in the set, so a repeated row is
// reported with the key that repeats.
TEST(KeyTableTest, TableRowsAreDistinctAndCoverTheLabelledKeys) {
    std::set<std::uint32_t> codes;
    std::set<std::uint32_t> keysyms;
    std::set<std::pair<int, bool>> qtKeys;
    for (const KeyMapping& key : keyMappings()) {
        EXPECT_TRUE(codes.insert(key.keyCode).second) << key.keyCode;
        // A row without a keysym is entered as 0, so two such rows would count as duplicates.
        EXPECT_TRUE(keysyms.insert(keysymForKeyCode(key.keyCode).value_or(0)).second)
            << key.keyCode;
        // The flag has to be part of the entry: {Key_5, false} and {Key_5, true} are both valid
        // rows, and the Qt key alone would collide.
        EXPECT_TRUE(qtKeys.insert({key.qtKey, key.keypad}).second) << key.qtKey;
    }
    // Needs the full set of codes gathered above. The check runs one way: a label must have a
    // table row, but a table row may lack a label.
    for (const KeyLabel& label : Hotkey::usKeyLabels()) {
        EXPECT_TRUE(codes.count(label.keyCode)) << label.label;
    }
}

// Shifted symbols are accepted on the way in only: 0x41 and 0x61 both lead to code 0, while code 0
// gives back 0x61.
TEST(KeyTableTest, ShiftedAndKeypadVariantsFindTheirKey) {
    struct Alias {
        const char* name;
        std::uint32_t keysym;
        Qt::Key qtKey;
        bool keypad;
        std::uint32_t keyCode;
    };
    // Shift+Tab has a symbol of its own in both systems, ISO_Left_Tab and Key_Backtab, so it needs
    // an alias just as the shifted punctuation does.
    const Alias aliases[] = {
        {"upper-case A", 0x41, Qt::Key_A, false, 0},
        {"exclamation mark on 1", 0x21, Qt::Key_Exclam, false, 18},
        {"at sign on 2", 0x40, Qt::Key_At, false, 19},
        {"closing parenthesis on 0", 0x29, Qt::Key_ParenRight, false, 29},
        {"plus on equal", 0x2b, Qt::Key_Plus, false, 24},
        {"question mark on slash", 0x3f, Qt::Key_Question, false, 44},
        {"tilde on grave", 0x7e, Qt::Key_AsciiTilde, false, 50},
        {"double quote on apostrophe", 0x22, Qt::Key_QuoteDbl, false, 39},
        {"shift tab", 0xfe20, Qt::Key_Backtab, false, 48},
    };
    for (const Alias& alias : aliases) {
        SCOPED_TRACE(alias.name);
        EXPECT_EQ(keyCodeForKeysym(alias.keysym), alias.keyCode);
        EXPECT_EQ(keyCodeForQtKey(alias.qtKey, alias.keypad), alias.keyCode);
    }
    // The keypad flag picks between the two digit rows; a key that exists once ignores it.
    EXPECT_EQ(keyCodeForQtKey(Qt::Key_5, false), 23u);
    EXPECT_EQ(keyCodeForQtKey(Qt::Key_5, true), 87u);
    // Here and in the next line the flag is the opposite of the one in the list, and the key's
    // code must still come back.
    EXPECT_EQ(keyCodeForQtKey(Qt::Key_Enter, false), 76u);
    EXPECT_EQ(keyCodeForQtKey(Qt::Key_Return, true), 36u);

    // Code 10 has no row: the list goes from 9 to 11. An unknown code, keysym or Qt key must give
    // a result that tests false, not some other key.
    EXPECT_FALSE(keysymForKeyCode(10));
    EXPECT_FALSE(qtKeyForKeyCode(10));
    EXPECT_FALSE(keyCodeForKeysym(0xff61));  // XK_Print
    EXPECT_FALSE(keyCodeForQtKey(Qt::Key_Print, false));
}

// The program's control modifier goes to Super because its command modifier already takes Ctrl;
// sending both to Ctrl would leave the way back ambiguous.
TEST(KeyTableTest, ModifiersFollowTheCtrlIsCommandRule) {
    struct Case {
        const char* name;
        std::uint64_t ours;
        // Written as plain X11 mask bits: 1 is Shift, 4 Control, 8 Mod1 and 0x40 Mod4, so all four
        // together make 0x4d.
        std::uint32_t x;
        Qt::KeyboardModifiers qt;
    };
    const Case cases[] = {
        {"none", 0, 0, Qt::NoModifier},
        {"shift", Modifier::shift, 1, Qt::ShiftModifier},
        {"command is Ctrl", Modifier::command, 4, Qt::ControlModifier},
        {"option is Alt", Modifier::option, 8, Qt::AltModifier},
        {"control is Super", Modifier::control, 0x40, Qt::MetaModifier},
        {"all four", Modifier::all, 1 | 4 | 8 | 0x40,
         Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(xModifierMask(c.ours), c.x);
        EXPECT_EQ(modifiersFromXMask(c.x), c.ours);
        EXPECT_EQ(qtModifiers(c.ours), c.qt);
        EXPECT_EQ(modifiersFromQt(c.qt), c.ours);
    }
    // Runs through all 16 subsets, where the rows above cover only none, single modifiers and all
    // four. For example, bits = 5 gives 0xa0000, which is bits 17 and 19, and must come back
    // unchanged from either mask.
    for (std::uint64_t bits = 0; bits < 16; ++bits) {
        const std::uint64_t ours = bits << 17;  // every combination of the four modifier bits
        EXPECT_EQ(modifiersFromXMask(xModifierMask(ours)), ours);
        EXPECT_EQ(modifiersFromQt(qtModifiers(ours)), ours);
    }
    // Caps Lock, Num Lock, the keypad flag and bits outside the four modifiers are dropped.
    EXPECT_EQ(modifiersFromXMask(XModifierMask::lock | XModifierMask::mod2 | 8), Modifier::option);
    EXPECT_EQ(modifiersFromQt(Qt::KeypadModifier | Qt::ShiftModifier), Modifier::shift);
    // 0x10000 is bit 16 and 0x200000 is bit 21, one step outside the range 17 to 20 on either
    // side; only command comes through, as 4.
    EXPECT_EQ(xModifierMask(Modifier::command | 0x10000 | 0x200000), 4u);
    EXPECT_EQ(qtModifiers(0x10000), Qt::KeyboardModifiers());
}
