/*
 * Checks how Settings turns stored values into a shortcut and a reuse window, and how assignments
 * travel back to the store. The tests build a Settings on a MemoryDefaults and compare its values
 * with the raw stored objects and the count of writes. Loading replaces unusable values with
 * defaults without writing; assigning notifies subscribers first and stores afterwards, even if
 * nothing changed. A second Settings on the same defaults plays the part of a restart. The
 * shortcut status goes to subscribers but stays out of the store.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Settings.h"

using namespace Quillnest;

namespace {

// The names come from Settings itself, so the tests follow a renamed key and do not check its
// spelling.
const std::string kKeyCode = Settings::hotkeyKeyCodeKey;
const std::string kModifiers = Settings::hotkeyModifiersKey;
const std::string kReuse = Settings::biometricReuseWindowSecondsKey;

// The type held in the value matters as much as the number: 300 as an integer, a real or a text
// are three different cases below.
struct Stored {
    std::string key;
    DefaultsValue value;
};

// Seeds through the same set() that Settings' store offers, so these writes may show in
// writeCount(); a test that counts has to take its baseline afterwards.
MemoryDefaults defaultsWith(const std::vector<Stored>& values) {
    MemoryDefaults defaults;
    for (const Stored& stored : values) {
        defaults.set(stored.key, stored.value);
    }
    return defaults;
}

}  // namespace

TEST(BiometricReuseWindowTest, SevenChoicesInOrderWithTheirLabels) {
    struct Choice {
        BiometricReuseWindow window;
        std::int64_t seconds;
        const char* label;
    };
    const Choice expected[] = {
        {BiometricReuseWindow::thirtySeconds, 30, "30 seconds"},
        {BiometricReuseWindow::oneMinute, 60, "1 minute"},
        {BiometricReuseWindow::twoMinutes, 120, "2 minutes"},
        {BiometricReuseWindow::fiveMinutes, 300, "5 minutes"},
        {BiometricReuseWindow::tenMinutes, 600, "10 minutes"},
        {BiometricReuseWindow::fifteenMinutes, 900, "15 minutes"},
        {BiometricReuseWindow::thirtyMinutes, 1800, "30 minutes"},
    };
    // Fatal on purpose: the loop indexes the array by the expected length and would read past the
    // end of a shorter one.
    ASSERT_EQ(allBiometricReuseWindows.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].label);
        EXPECT_EQ(allBiometricReuseWindows[i], expected[i].window);
        EXPECT_EQ(seconds(expected[i].window), expected[i].seconds);
        EXPECT_EQ(label(expected[i].window), expected[i].label);
        // The way back from seconds must give the same choice, so a stored number survives a round
        // trip.
        EXPECT_EQ(biometricReuseWindowFromRawValue(expected[i].seconds), expected[i].window);
    }
    // Only exact values convert. 29 and 31 are not rounded to 30, 45 doesn't snap to a neighbour,
    // and 3600 isn't capped at 1800.
    for (std::int64_t other : {std::int64_t{0}, std::int64_t{-30}, std::int64_t{29},
                               std::int64_t{31}, std::int64_t{45}, std::int64_t{3600}, INT64_MIN}) {
        EXPECT_FALSE(biometricReuseWindowFromRawValue(other)) << other;
    }
}

TEST(SettingsTest, EmptyDefaultsGiveOptionSpaceThirtySecondsAndWriteNothing) {
    MemoryDefaults defaults;
    Settings settings(defaults);
    EXPECT_EQ(settings.hotkey(), Hotkey::defaultShortcut());
    // The option sign followed by the open box, the visible sign for a space.
    EXPECT_EQ(settings.hotkey().displayString(), "\u2325\u2423");
    EXPECT_EQ(settings.biometricReuseWindow(), BiometricReuseWindow::thirtySeconds);
    EXPECT_EQ(settings.shortcutStatus(), ShortcutStatus::registered());
    // Falling back to a default doesn't store it, so an untouched setting stays absent from the
    // defaults.
    EXPECT_EQ(defaults.writeCount(), 0u);
}

TEST(SettingsTest, StoredValuesAndTheirFallbacks) {
    const Hotkey fallback = Hotkey::defaultShortcut();
    const auto thirty = BiometricReuseWindow::thirtySeconds;
    const std::uint64_t cmdOptShift = Modifier::command | Modifier::option | Modifier::shift;
    // Each row checks both settings, so a bad value in one also shows that it leaves the other at
    // its own result.
    struct Case {
        const char* name;
        std::vector<Stored> stored;
        // The shortcut loads as a pair: key code 40 with unusable modifiers gives the whole
        // default, not 40 with default modifiers. The key code must fit 32 bits. 0xFFFFFFFF is
        // accepted, while 0x100000000 is refused; cut to 32 bits it would pass as key 0. Unknown
        // modifier bits are masked off and don't void the pair.
        Hotkey hotkey;
        // Signed and unsigned integers are both accepted if they name a choice. Texts, reals and
        // booleans are not converted: "300" and 300.0 give thirty seconds, although 300 is a valid
        // choice.
        BiometricReuseWindow window;
    };
    const Case cases[] = {
        {"reuse window 900",
         {{kReuse, std::int64_t{900}}},
         fallback,
         BiometricReuseWindow::fifteenMinutes},
        {"reuse window as an unsigned number",
         {{kReuse, std::uint64_t{600}}},
         fallback,
         BiometricReuseWindow::tenMinutes},
        {"reuse window 45", {{kReuse, std::int64_t{45}}}, fallback, thirty},
        {"reuse window as the text 300", {{kReuse, std::string("300")}}, fallback, thirty},
        {"reuse window as a real", {{kReuse, 300.0}}, fallback, thirty},
        {"reuse window as a boolean", {{kReuse, true}}, fallback, thirty},
        {"reuse window negative", {{kReuse, std::int64_t{-300}}}, fallback, thirty},
        {"stored shortcut",
         {{kKeyCode, std::int64_t{40}}, {kModifiers, std::uint64_t{Modifier::control}}},
         {40, Modifier::control},
         thirty},
        {"modifiers stored as a signed integer",
         {{kKeyCode, std::int64_t{40}}, {kModifiers, std::int64_t{Modifier::option}}},
         {40, Modifier::option},
         thirty},
        {"key code stored as an unsigned number",
         {{kKeyCode, std::uint64_t{36}}, {kModifiers, std::uint64_t{Modifier::command}}},
         {36, Modifier::command},
         thirty},
        {"key code only", {{kKeyCode, std::int64_t{40}}}, fallback, thirty},
        {"modifiers only", {{kModifiers, std::uint64_t{Modifier::command}}}, fallback, thirty},
        {"key code -1",
         {{kKeyCode, std::int64_t{-1}}, {kModifiers, std::uint64_t{Modifier::command}}},
         fallback,
         thirty},
        {"key code one above 32 bits",
         {{kKeyCode, std::int64_t{0x100000000}}, {kModifiers, std::uint64_t{Modifier::command}}},
         fallback,
         thirty},
        {"largest 32-bit key code",
         {{kKeyCode, std::int64_t{0xFFFFFFFF}}, {kModifiers, std::uint64_t{0}}},
         {0xFFFFFFFF, 0},
         thirty},
        {"key code as text",
         {{kKeyCode, std::string("40")}, {kModifiers, std::uint64_t{Modifier::command}}},
         fallback,
         thirty},
        {"modifiers as text",
         {{kKeyCode, std::int64_t{40}}, {kModifiers, std::string("1048576")}},
         fallback,
         thirty},
        {"negative modifiers",
         {{kKeyCode, std::int64_t{40}}, {kModifiers, std::int64_t{-1}}},
         fallback,
         thirty},
        {"extra modifier bits are dropped",
         {{kKeyCode, std::int64_t{0}}, {kModifiers, std::uint64_t{cmdOptShift | 0x10000 | 0x1}}},
         {0, cmdOptShift},
         thirty},
        {"bare A loads unchanged",
         {{kKeyCode, std::int64_t{0}}, {kModifiers, std::uint64_t{0}}},
         {0, 0},
         thirty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each case keeps one row's keys from completing the half-filled pair of
        // the next.
        MemoryDefaults defaults = defaultsWith(c.stored);
        // Taken after the seeding and before Settings is built, so that writes made while loading
        // would be counted.
        const std::size_t writesBefore = defaults.writeCount();
        Settings settings(defaults);
        EXPECT_EQ(settings.hotkey(), c.hotkey);
        EXPECT_EQ(settings.biometricReuseWindow(), c.window);
        EXPECT_EQ(defaults.writeCount(), writesBefore) << "reading must write nothing back";
    }
}

TEST(SettingsTest, StoredBareKeyIsLoadedEvenThoughItWouldNotRegister) {
    MemoryDefaults defaults =
        defaultsWith({{kKeyCode, std::int64_t{0}}, {kModifiers, std::uint64_t{0}}});
    Settings settings(defaults);
    // Key 0 without modifiers has a validation message, yet it was loaded as stored. Validity is
    // not a condition for loading, so code that uses the hotkey can meet an invalid one.
    EXPECT_TRUE(settings.hotkey().validationMessage());
}

TEST(SettingsTest, AssigningTheReuseWindowNotifiesThenStoresEveryTime) {
    MemoryDefaults defaults;
    Settings settings(defaults);
    std::vector<BiometricReuseWindow> seen;
    std::vector<bool> storedWhenNotified;
    // The callback runs at once with the current value, which is why thirty seconds comes first in
    // the list below. It captures locals by reference; they are declared earlier and so outlive
    // the subscription.
    auto subscription = settings.subscribeBiometricReuseWindow([&](const BiometricReuseWindow& w) {
        seen.push_back(w);
        // Notes whether the key exists at the moment of the call. It is absent on subscribing,
        // still absent during the first assignment, whose write comes later, and present during
        // the second, which sees the first one's 600.
        storedWhenNotified.push_back(defaults.object(kReuse).has_value());
    });
    settings.setBiometricReuseWindow(BiometricReuseWindow::tenMinutes);
    // The store holds the number of seconds as a signed integer, not the position of the choice.
    EXPECT_EQ(defaults.object(kReuse), DefaultsValue(std::int64_t{600}));
    // Assigning an equal value is not filtered out: it notifies again and brings the count to two
    // writes.
    settings.setBiometricReuseWindow(BiometricReuseWindow::tenMinutes);
    EXPECT_EQ(defaults.writeCount(), 2u);
    EXPECT_EQ(seen, (std::vector<BiometricReuseWindow>{BiometricReuseWindow::thirtySeconds,
                                                       BiometricReuseWindow::tenMinutes,
                                                       BiometricReuseWindow::tenMinutes}));
    // The first assignment reached the subscriber before it reached the store.
    EXPECT_EQ(storedWhenNotified, (std::vector<bool>{false, false, true}));

    // Shares nothing with the first object but the store, so the value can only have come from
    // there.
    Settings reloaded(defaults);
    EXPECT_EQ(reloaded.biometricReuseWindow(), BiometricReuseWindow::tenMinutes);
}

TEST(SettingsTest, AssigningTheHotkeyWritesBothKeysWithTheirTypes) {
    MemoryDefaults defaults;
    Settings settings(defaults);
    std::vector<Hotkey> seen;
    auto subscription = settings.subscribeHotkey([&](const Hotkey& h) { seen.push_back(h); });
    const Hotkey chosen{40, Modifier::command | Modifier::shift};
    settings.setHotkey(chosen);
    // The repeated assignment writes again: two keys times two assignments make the four writes
    // expected below.
    settings.setHotkey(chosen);
    // The key code is stored signed and the modifiers unsigned. Loading accepts either kind, so
    // only a look at the raw values can show a change of type.
    EXPECT_EQ(defaults.object(kKeyCode), DefaultsValue(std::int64_t{40}));
    EXPECT_EQ(defaults.object(kModifiers),
              DefaultsValue(std::uint64_t{Modifier::command | Modifier::shift}));
    EXPECT_EQ(defaults.writeCount(), 4u);
    // The default comes from subscribing, the two equal entries from the two assignments.
    EXPECT_EQ(seen, (std::vector<Hotkey>{Hotkey::defaultShortcut(), chosen, chosen}));

    Settings reloaded(defaults);
    EXPECT_EQ(reloaded.hotkey(), chosen);
}

TEST(SettingsTest, ShortcutStatusIsObservableButNotStored) {
    MemoryDefaults defaults;
    Settings settings(defaults);
    std::vector<ShortcutStatus> seen;
    auto subscription =
        settings.subscribeShortcutStatus([&](const ShortcutStatus& s) { seen.push_back(s); });
    settings.setShortcutStatus(ShortcutStatus::conflict("taken"));
    EXPECT_EQ(settings.shortcutStatus(), ShortcutStatus::conflict("taken"));
    EXPECT_EQ(seen, (std::vector<ShortcutStatus>{ShortcutStatus::registered(),
                                                 ShortcutStatus::conflict("taken")}));
    // With nothing written, the status can't outlast this object; a new Settings starts at
    // registered again.
    EXPECT_EQ(defaults.writeCount(), 0u);
}
