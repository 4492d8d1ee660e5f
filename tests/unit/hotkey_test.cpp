/*
 * Checks the hotkey value type with a table in which each row pairs a key code and modifier bits
 * with the expected display text, Carbon mask and validation message. Separate tests pin the
 * default shortcut, compare the US key labels with the full set of letters and digits, and check
 * when two ShortcutStatus values are equal. Nothing is shared between the tests except constants.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "core/Hotkey.h"

using namespace Quillnest;

namespace {

constexpr std::uint64_t kShift = Modifier::shift;
constexpr std::uint64_t kControl = Modifier::control;
constexpr std::uint64_t kOption = Modifier::option;
constexpr std::uint64_t kCommand = Modifier::command;

// Expected for a letter or digit with no modifier or with shift alone; one of the three named
// modifiers is enough to avoid it.
const char* const kNeedsModifier =
    "Add \u2318, \u2325, or \u2303 so the shortcut does not replace normal typing.";

struct HotkeyCase {
    const char* name;
    Hotkey hotkey;
    // Modifiers appear in the fixed order ⌃⌥⇧⌘ before the key, whatever order the row combines
    // them in. A key without a known glyph shows as a bullet.
    std::string display;
    // The sum of 0x100 for Command, 0x200 for shift, 0x800 for Option and 0x1000 for Control. All
    // four give 0x1B00.
    std::uint32_t carbon;
    // Empty means the shortcut is accepted.
    std::optional<std::string> validation;
};

// The reserved shortcuts are Q, W and space with Command alone: adding shift to ⌘Q or Option to
// ⌘Space makes them acceptable. Space, Return, keypad Enter and F5 pass with no modifier, whereas
// letters and digits do not.
const HotkeyCase kCases[] = {
    {"option space (the default)", {49, kOption}, "\u2325\u2423", 0x800, std::nullopt},
    {"shift command A", {0, kShift | kCommand}, "\u21E7\u2318A", 0x300, std::nullopt},
    {"all four with Return",
     {36, kControl | kOption | kShift | kCommand},
     "\u2303\u2325\u21E7\u2318\u21A9",
     0x1B00,
     std::nullopt},
    {"command option control Z",
     {6, kCommand | kOption | kControl},
     "\u2303\u2325\u2318Z",
     0x1900,
     std::nullopt},
    {"shift A", {0, kShift}, "\u21E7A", 0x200, kNeedsModifier},
    {"bare digit 7", {26, 0}, "7", 0, kNeedsModifier},
    {"option A", {0, kOption}, "\u2325A", 0x800, std::nullopt},
    {"command A", {0, kCommand}, "\u2318A", 0x100, std::nullopt},
    {"control 0", {29, kControl}, "\u23030", 0x1000, std::nullopt},
    {"command Q", {12, kCommand}, "\u2318Q", 0x100, "\u2318Q is reserved."},
    {"command W", {13, kCommand}, "\u2318W", 0x100, "\u2318W is reserved."},
    {"command space", {49, kCommand}, "\u2318\u2423", 0x100, "\u2318Space is reserved."},
    {"shift command Q", {12, kShift | kCommand}, "\u21E7\u2318Q", 0x300, std::nullopt},
    {"option command space", {49, kOption | kCommand}, "\u2325\u2318\u2423", 0x900, std::nullopt},
    {"bare space", {49, 0}, "\u2423", 0, std::nullopt},
    {"bare F5", {96, 0}, "\u2022", 0, std::nullopt},
    {"bare Return", {36, 0}, "\u21A9", 0, std::nullopt},
    {"keypad Enter", {76, 0}, "\u21A9", 0, std::nullopt},
    {"key code 10 is in neither table", {10, kOption}, "\u2325\u2022", 0x800, std::nullopt},
    {"tab", {48, kControl}, "\u2303\u21E5", 0x1000, std::nullopt},
    {"delete", {51, kOption}, "\u2325\u232B", 0x800, std::nullopt},
    {"escape", {53, kOption}, "\u2325\u238B", 0x800, std::nullopt},
    {"arrows", {123, kCommand}, "\u2318\u2190", 0x100, std::nullopt},
    {"right arrow", {124, 0}, "\u2192", 0, std::nullopt},
    {"down arrow", {125, 0}, "\u2193", 0, std::nullopt},
    {"up arrow", {126, 0}, "\u2191", 0, std::nullopt},
    // Bits outside the four modifiers (caps lock 0x10000, numeric pad 0x200000) change nothing.
    {"extra bits are ignored", {0, kShift | 0x10000 | 0x200000}, "\u21E7A", 0x200, kNeedsModifier},
    {"extra bits do not hide command alone",
     {12, kCommand | 0x800000},
     "\u2318Q",
     0x100,
     "\u2318Q is reserved."},
};

}  // namespace

TEST(HotkeyTest, DisplayCarbonMaskAndValidationFollowTheTables) {
    for (const HotkeyCase& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.hotkey.displayString(), c.display);
        EXPECT_EQ(c.hotkey.carbonModifiers(), c.carbon);
        EXPECT_EQ(c.hotkey.validationMessage(), c.validation);
    }
}

TEST(HotkeyTest, DefaultShortcutIsOptionSpace) {
    EXPECT_EQ(Hotkey::defaultShortcut(), (Hotkey{49, Modifier::option}));
    EXPECT_NE(Hotkey::defaultShortcut(), (Hotkey{49, Modifier::command}));
}

TEST(HotkeyTest, LetterAndDigitLabelsCoverTheUsRows) {
    // 26 letters and 10 digits, so 36 labels.
    const std::string expected = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::set<std::string> labels;
    std::set<std::uint32_t> codes;
    for (const KeyLabel& key : Hotkey::usKeyLabels()) {
        labels.emplace(key.label);
        codes.insert(key.keyCode);
        // The lookup by key code must agree with the table it is checked against.
        EXPECT_EQ(Hotkey::glyph(key.keyCode), key.label);
        // Every letter or digit needs a modifier other than shift.
        EXPECT_TRUE((Hotkey{key.keyCode, Modifier::shift}.validationMessage()));
    }
    // Sets drop repeats, so 36 labels and 36 codes mean that no code serves two of the labels.
    // Together with the loop below, the labels are exactly the expected characters, with no
    // extras.
    EXPECT_EQ(labels.size(), expected.size());
    EXPECT_EQ(codes.size(), expected.size());
    for (char c : expected) {
        EXPECT_TRUE(labels.count(std::string(1, c))) << c;
    }
    // A few fixed points of the ANSI layout.
    EXPECT_EQ(Hotkey::glyph(0), "A");
    // Key codes do not follow the order of the characters, so a mix-up would still pass the counts
    // above; these values catch it.
    EXPECT_EQ(Hotkey::glyph(6), "Z");
    EXPECT_EQ(Hotkey::glyph(29), "0");
    EXPECT_EQ(Hotkey::glyph(25), "9");
}

TEST(ShortcutStatusTest, EqualWhenCaseAndTextAreEqual) {
    // A default-constructed status already means registered.
    EXPECT_EQ(ShortcutStatus(), ShortcutStatus::registered());
    EXPECT_TRUE(ShortcutStatus().isRegistered());
    EXPECT_EQ(ShortcutStatus::invalid("a"), ShortcutStatus::invalid("a"));
    EXPECT_NE(ShortcutStatus::invalid("a"), ShortcutStatus::invalid("b"));
    // The same text under a different kind is a different status.
    EXPECT_NE(ShortcutStatus::invalid("a"), ShortcutStatus::conflict("a"));
    EXPECT_EQ(ShortcutStatus::conflict("x").kind(), ShortcutStatus::Kind::conflict);
    EXPECT_EQ(ShortcutStatus::conflict("x").message(), "x");
}
