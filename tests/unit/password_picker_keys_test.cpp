// What a key press means to the picker, and the one-shot digit shortcuts of a session.
#include <gtest/gtest.h>

#include <QKeyEvent>

#include "core/Hotkey.h"
#include "invocation/PasswordPicker.h"

using namespace Quillnest;

namespace {

using Command = PasswordPickerKeyCommand;
using std::nullopt;

// Modifiers form a bit mask: rows below join flags with |, as in kCommand | Modifier::shift, so
// zero means that no modifier is held.
constexpr std::uint64_t kNone = 0;
constexpr std::uint64_t kCommand = Modifier::command;

// One call of the resolver taking raw key data, with its result. An empty expected value means the
// press is no picker command at all, which differs from dismiss().
struct ResolveCase {
    const char* name;
    std::uint32_t keyCode;
    // May be missing or empty, and both send the resolver to the key code: code 36 gives
    // selectHighlighted(false) with no characters and with "".
    std::optional<std::string> characters;
    std::uint64_t modifiers;
    std::optional<Command> expected;
};

// Characters win over key codes for digits: code 0 gives shortcut 7 with "7" and nothing with "a".
// Command turns a digit or Return into a copy, yet makes Escape and the arrows mean nothing. Shift
// or Option blocks a digit, even with Command held as well.
const ResolveCase kResolveCases[] = {
    {"digit 3", 20, "3", kNone, Command::selectShortcut(3, false)},
    {"command digit 3 forces copy", 20, "3", kCommand, Command::selectShortcut(3, true)},
    {"digit 0 resolves", 29, "0", kNone, Command::selectShortcut(0, false)},
    {"keypad digit by its characters", 84, "2", kNone, Command::selectShortcut(2, false)},
    {"a digit from any key code", 0, "7", kNone, Command::selectShortcut(7, false)},
    {"only the first character counts", 0, "4x", kNone, Command::selectShortcut(4, false)},
    {"a non-digit first character", 18, "x1", kNone, nullopt},
    {"shift digit", 18, "1", Modifier::shift, nullopt},
    {"option digit", 18, "1", Modifier::option, nullopt},
    {"command shift digit", 18, "1", kCommand | Modifier::shift, nullopt},
    {"return", 36, nullopt, kNone, Command::selectHighlighted(false)},
    {"command return forces copy", 36, nullopt, kCommand, Command::selectHighlighted(true)},
    {"keypad enter", 76, nullopt, kNone, Command::selectHighlighted(false)},
    {"command keypad enter", 76, nullopt, kCommand, Command::selectHighlighted(true)},
    {"option return", 36, nullopt, Modifier::option, nullopt},
    {"escape", 53, nullopt, kNone, Command::dismiss()},
    {"command escape", 53, nullopt, kCommand, nullopt},
    {"control escape", 53, nullopt, Modifier::control, nullopt},
    {"down arrow", 125, nullopt, kNone, Command::moveHighlight(+1)},
    {"up arrow", 126, nullopt, kNone, Command::moveHighlight(-1)},
    {"command down arrow", 125, nullopt, kCommand, nullopt},
    {"command up arrow", 126, nullopt, kCommand, nullopt},
    {"a letter", 0, "a", kNone, nullopt},
    {"tab", 48, nullopt, kNone, nullopt},
    {"empty characters fall back to the key code", 36, "", kNone,
     Command::selectHighlighted(false)},
};

TEST(PasswordPickerKeyCommandTest, ResolvesKeyCodesCharactersAndModifiers) {
    for (const ResolveCase& c : kResolveCases) {
        // Compares two optionals, so a row expecting nullopt fails if any command comes back.
        // EXPECT lets the remaining rows run, and the name tells which one broke.
        EXPECT_EQ(Command::resolve(c.keyCode, c.characters, c.modifiers), c.expected) << c.name;
    }
}

// The same idea for the resolver that takes a QKeyEvent. There is no field for the text, because
// the test gives every row the same one.
struct QtKeyCase {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    std::optional<Command> expected;
};

// Qt's view of the same keys: the Ctrl key is Command, Meta is Control, Alt is Option; the keypad
// flag never counts as a modifier.
const QtKeyCase kQtKeyCases[] = {
    {"3", Qt::Key_3, Qt::NoModifier, Command::selectShortcut(3, false)},
    {"ctrl 3", Qt::Key_3, Qt::ControlModifier, Command::selectShortcut(3, true)},
    {"keypad 3", Qt::Key_3, Qt::KeypadModifier, Command::selectShortcut(3, false)},
    {"ctrl keypad 3", Qt::Key_3, Qt::ControlModifier | Qt::KeypadModifier,
     Command::selectShortcut(3, true)},
    {"0", Qt::Key_0, Qt::NoModifier, Command::selectShortcut(0, false)},
    {"shift 1 (!)", Qt::Key_Exclam, Qt::ShiftModifier, nullopt},
    {"shift keypad 1", Qt::Key_1, Qt::ShiftModifier | Qt::KeypadModifier, nullopt},
    {"meta 1", Qt::Key_1, Qt::MetaModifier, nullopt},
    {"alt 1", Qt::Key_1, Qt::AltModifier, nullopt},
    {"return", Qt::Key_Return, Qt::NoModifier, Command::selectHighlighted(false)},
    {"ctrl return", Qt::Key_Return, Qt::ControlModifier, Command::selectHighlighted(true)},
    {"keypad enter", Qt::Key_Enter, Qt::KeypadModifier, Command::selectHighlighted(false)},
    {"alt return", Qt::Key_Return, Qt::AltModifier, nullopt},
    {"escape", Qt::Key_Escape, Qt::NoModifier, Command::dismiss()},
    {"meta escape", Qt::Key_Escape, Qt::MetaModifier, nullopt},
    {"ctrl escape", Qt::Key_Escape, Qt::ControlModifier, nullopt},
    {"down", Qt::Key_Down, Qt::NoModifier, Command::moveHighlight(+1)},
    {"up", Qt::Key_Up, Qt::NoModifier, Command::moveHighlight(-1)},
    // Keypad 8, 2, 1, 3 and 7 with Num Lock off: on the keypad only digits and Enter count.
    {"keypad up (8)", Qt::Key_Up, Qt::KeypadModifier, nullopt},
    {"keypad down (2)", Qt::Key_Down, Qt::KeypadModifier, nullopt},
    {"keypad end (1)", Qt::Key_End, Qt::KeypadModifier, nullopt},
    {"keypad page down (3)", Qt::Key_PageDown, Qt::KeypadModifier, nullopt},
    {"keypad home (7)", Qt::Key_Home, Qt::KeypadModifier, nullopt},
    {"ctrl down", Qt::Key_Down, Qt::ControlModifier, nullopt},
    {"letter a", Qt::Key_A, Qt::NoModifier, nullopt},
    {"space", Qt::Key_Space, Qt::NoModifier, nullopt},
    {"unknown key", Qt::Key_unknown, Qt::NoModifier, nullopt},
};

TEST(PasswordPickerKeyCommandTest, ResolvesQtKeyPresses) {
    for (const QtKeyCase& c : kQtKeyCases) {
        // Ctrl+digit may type a control character; the key decides, not the text.
        const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, QStringLiteral("\x1b"));
        // The event's text is an escape character in every row, so Key_3 can only give shortcut 3
        // through key(), and Key_A giving nothing shows that the text is not taken for a
        // dismissal.
        EXPECT_EQ(Command::resolve(event), c.expected) << c.name;
    }
}

// Builds a session with fresh random ids, so entries can be told apart by id alone. Labels count
// from 1 while indexes count from 0: "entry 1" is entries[0].
PasswordPickerSession sessionOf(int entryCount, bool consumed = false) {
    PasswordPickerSession session;
    session.invocationID = Uuid::random();
    for (int i = 0; i < entryCount; ++i) {
        session.entries.push_back({Uuid::random(), "entry " + std::to_string(i + 1)});
    }
    // The first entry is highlighted, and an empty list has no highlight. The zero is wrapped in
    // an optional because a plain int and nullopt have no common type for the conditional.
    session.highlightedIndex = entryCount > 0 ? std::optional<int>(0) : nullopt;
    session.consumed = consumed;
    return session;
}

// Digit d names entries[d - 1], provided d is 1 to 9, the list is that long and the session is not
// yet consumed. With twelve entries digit 9 gives index 8, while 10 is refused although a tenth
// entry exists.
TEST(PasswordPickerSessionTest, ConsumeShortcutNamesEntriesOneToNineOnce) {
    struct Case {
        const char* name;
        int entryCount;
        bool consumed;
        int digit;
        std::optional<int> expectedEntry;  // index into the entries
    };
    const Case cases[] = {
        {"first", 3, false, 1, 0},
        {"last", 3, false, 3, 2},
        {"beyond the list", 2, false, 3, nullopt},
        {"digit 0", 3, false, 0, nullopt},
        {"negative", 3, false, -1, nullopt},
        {"nine of twelve", 12, false, 9, 8},
        {"ten is no digit", 12, false, 10, nullopt},
        {"consumed session", 3, true, 1, nullopt},
        {"no entries", 0, false, 1, nullopt},
    };
    for (const Case& c : cases) {
        PasswordPickerSession session = sessionOf(c.entryCount, c.consumed);
        // Copied before the call, since consumeShortcut changes the session in place and both
        // outcomes are judged against the earlier state.
        const PasswordPickerSession before = session;
        const std::optional<Uuid> entry = session.consumeShortcut(c.digit);
        if (c.expectedEntry.has_value()) {
            // ASSERT rather than EXPECT: the next line dereferences the optional, which is
            // undefined when it is empty.
            ASSERT_TRUE(entry.has_value()) << c.name;
            EXPECT_EQ(*entry, before.entries[static_cast<std::size_t>(*c.expectedEntry)].id)
                << c.name;
            // Expects the old session with only the consumed flag set. Comparing whole sessions
            // also catches a change to the entries, the highlight or the invocation id.
            PasswordPickerSession expected = before;
            expected.consumed = true;
            EXPECT_EQ(session, expected) << c.name;
            // The same digit was valid a moment ago, so only the consumed flag can refuse it now.
            EXPECT_EQ(session.consumeShortcut(c.digit), nullopt) << c.name << ", again";
        } else {
            EXPECT_EQ(entry, nullopt) << c.name;
            // A refused digit must not use up the session: after pressing 3 in a list of two, the
            // flag is still false and a valid digit can still be taken.
            EXPECT_EQ(session, before) << c.name << ": nothing changes";
        }
    }
}

}  // namespace
