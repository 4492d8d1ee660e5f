// The picker controller on the offscreen platform: keys and clicks through QTest, the settling
// of key focus in virtual time, placement, and exactly one outcome per request.
#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <chrono>
#include <ostream>

#include "base/Logger.h"
#include "base/ManualExecutor.h"
#include "fakes/FakePasswordPicker.h"
#include "fakes/FakePointerPresses.h"
#include "invocation/PasswordPicker.h"
#include "invocation/PasswordPickerPanel.h"

using namespace Quillnest;
using namespace std::chrono_literals;

namespace {

// One report from the picker, whichever of its three callbacks made it. A single list of these
// lets a test check both the order and the number of reports.
struct Outcome {
    enum class Kind { selection, dismissal, configure };
    Kind kind;
    Uuid invocationID;
    Uuid entryID;
    PasswordAction action = PasswordAction::type;
    // Read inside the callback. The expected outcomes hold false, which requires the picker to be
    // hidden before it reports.
    bool pickerVisible = false;  // when it was reported

    bool operator==(const Outcome&) const = default;
};

// GoogleTest finds this by argument lookup and uses it to print outcomes when a comparison fails.
void PrintTo(const Outcome& outcome, std::ostream* out) {
    // Indexed by the value of Kind, so the names must stay in the order of the enumerators.
    static const char* const kinds[] = {"selection", "dismissal", "configure"};
    *out << kinds[static_cast<int>(outcome.kind)] << "(" << outcome.invocationID.toString();
    if (outcome.kind == Outcome::Kind::selection) {
        *out << ", " << outcome.entryID.toString() << ", "
             << (outcome.action == PasswordAction::copy ? "copy" : "type");
    }
    *out << (outcome.pickerVisible ? ", while visible)" : ")");
}

struct Key {
    int key;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

// Drives a real picker with virtual timers, a wall clock of its own and a pointer position the
// test can set. open() starts a request, and the helpers below it act on it or build the outcome
// expected from it.
class PasswordPickerTest : public ::testing::Test {
  public:
    PasswordPickerTest() {
        picker.onSelection = [this](const Uuid& invocationID, const Uuid& entryID,
                                    PasswordAction action) {
            outcomes.push_back(
                {Outcome::Kind::selection, invocationID, entryID, action, picker.isVisible()});
        };
        picker.onDismiss = [this](const Uuid& invocationID) {
            outcomes.push_back(
                {Outcome::Kind::dismissal, invocationID, {}, {}, picker.isVisible()});
        };
        picker.onConfigure = [this] {
            outcomes.push_back({Outcome::Kind::configure, {}, {}, {}, picker.isVisible()});
        };
        // Another window of the program, active before the picker opens.
        other.resize(200, 100);
        // Gives the tests a second window that can take the key focus away from the panel or
        // receive clicks and keys.
        other.show();
        other.activateWindow();
        settle();
    }
    ~PasswordPickerTest() override {
        // Ends a request the test left open and runs what that makes due. This has to happen in
        // the destructor's body: the callbacks write to outcomes, which is destroyed before
        // picker.
        picker.dismiss(false);
        settle();
    }

    void open(int count, bool canType) {
        // Keeps the entries and the identifier for selected() and dismissed(), which therefore
        // describe the latest open() only. Calling it while a request is open replaces that
        // request.
        entries = sampleEntries(count);
        invocationID = Uuid::random();
        picker.show(invocationID, entries, canType);
        settle();
    }
    // Runs what is due now: the executor's work and the window system's events.
    void settle() {
        // One pass of each, in this order: work that a window event queues on the executor waits
        // for the next settle() or elapse().
        executor.runUntilIdle();
        QCoreApplication::processEvents();
    }
    // Moves the wall clock and the executor's timers together, in small steps.
    void elapse(std::chrono::milliseconds duration) {
        // The wall clock moves before the timers of each step, so a check that fires sees the time
        // it fires at. One big jump would show the final time to every check on the way. A
        // duration that is no multiple of 10 ms is rounded up.
        for (auto passed = 0ms; passed < duration; passed += 10ms) {
            wallNow += 10ms;
            executor.advance(10ms);
            QCoreApplication::processEvents();
        }
    }
    void press(const Key& key) {
        // Sent straight to the panel, so the key arrives there whichever window has the focus.
        QTest::keyClick(&picker.panel(), static_cast<Qt::Key>(key.key), key.modifiers);
        settle();
    }
    void stealKeyFocus() {
        other.activateWindow();
        settle();
        // Makes sure the focus is really gone, since the focus tests would otherwise prove
        // nothing.
        ASSERT_FALSE(picker.panel().isKeyWindow());
    }

    // The index counts rows from zero in the entries of the latest open().
    Outcome selected(int index, PasswordAction action) const {
        return {Outcome::Kind::selection, invocationID, entries[static_cast<std::size_t>(index)].id,
                action, false};
    }
    // The empty braces give the entry and the action the same values as the dismissal callback
    // does, so the comparison of all fields holds.
    Outcome dismissed() const { return {Outcome::Kind::dismissal, invocationID, {}, {}, false}; }

    // The picker uses the executor, and its two functions read wallNow and where, so all three are
    // declared before it: they are built first and destroyed after it.
    ManualExecutor executor;
    WallTime wallNow = WallTime(std::chrono::hours(480000));
    PointerOnScreen where{QPoint(400, 300), QRect(0, 0, 800, 600)};
    QWidget other;
    std::shared_ptr<FakePointerPresses> presses = std::make_shared<FakePointerPresses>();
    // Both functions read the fixture's fields when they are called, so a test can change where or
    // wallNow between two requests.
    PasswordPicker picker{executor, [this] { return wallNow; }, [this] { return where; }, presses};
    std::vector<Outcome> outcomes;
    std::vector<EntryMetadata> entries;
    Uuid invocationID;
};

TEST_F(PasswordPickerTest, ShowOpensASessionAndTheRenderedPanel) {
    struct Case {
        int count;
        bool canType;
        PasswordAction primaryAction;
        // None when there are no entries, as no row exists to highlight.
        std::optional<int> highlightedIndex;
    };
    const Case cases[] = {
        {3, true, PasswordAction::type, 0},
        {3, false, PasswordAction::copy, 0},
        {0, true, PasswordAction::type, std::nullopt},
    };
    for (const Case& c : cases) {
        open(c.count, c.canType);
        ASSERT_TRUE(picker.session().has_value());
        // The primary action follows from whether typing is possible: with it, a plain choice
        // types; without it, the same choice copies.
        EXPECT_EQ(*picker.session(), (PasswordPickerSession{invocationID, entries, c.primaryAction,
                                                            c.highlightedIndex, false}));
        EXPECT_TRUE(picker.isVisible());
        EXPECT_TRUE(picker.panel().isKeyWindow());
        EXPECT_EQ(picker.content().entryCount(), c.count);
        EXPECT_EQ(picker.content().canType(), c.canType);
        // The expected frame comes from the same two functions the picker should use, so this
        // checks how they are put together. The fixed numbers are in the frame tests further down.
        EXPECT_EQ(picker.panel().geometry(),
                  pickerPanelFrame(where.pointer, where.visibleFrame,
                                   pickerContentHeight(c.count, c.canType)));
    }
    EXPECT_TRUE(outcomes.empty()) << "a request that is replaced reports nothing";
}

TEST_F(PasswordPickerTest, KeysChooseMoveAndDismiss) {
    using P = PasswordAction;
    struct Case {
        const char* name;
        int count;
        bool canType;
        std::vector<Key> keys;
        // The selected row and its action; none: still open (or dismissed when `dismisses`).
        std::optional<std::pair<int, P>> selection;
        // Read only when no selection is expected. With neither set, the picker has to stay open
        // and report nothing.
        bool dismisses = false;
    };
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers keypad = Qt::KeypadModifier;
    // The case names use Mac key names: there Qt reports Command as ControlModifier and Control as
    // MetaModifier. Digits count from one and rows from zero, so digit 3 selects row 2. Arrows
    // stop at the ends: four times down in three rows goes 1, 2, 2, 2, and Return then selects row
    // 2. In the last two cases the first key already ends the request, so the second must not add
    // an outcome.
    const Case cases[] = {
        {"digit 3 of three", 3, true, {{Qt::Key_3}}, {{2, P::type}}},
        {"digit 3 of two", 2, true, {{Qt::Key_3}}, std::nullopt},
        {"command-3 copies although it can type", 3, true, {{Qt::Key_3, ctrl}}, {{2, P::copy}}},
        {"digit 0", 3, true, {{Qt::Key_0}}, std::nullopt},
        {"shift-1", 3, true, {{Qt::Key_Exclam, Qt::ShiftModifier}}, std::nullopt},
        {"option-return", 3, true, {{Qt::Key_Return, Qt::AltModifier}}, std::nullopt},
        {"control-escape", 3, true, {{Qt::Key_Escape, Qt::MetaModifier}}, std::nullopt},
        {"command-escape", 3, true, {{Qt::Key_Escape, ctrl}}, std::nullopt},
        {"command-arrows move nothing",
         3,
         true,
         {{Qt::Key_Down, ctrl}, {Qt::Key_Down, ctrl}, {Qt::Key_Return}},
         {{0, P::type}}},
        {"keypad 2", 3, true, {{Qt::Key_2, keypad}}, {{1, P::type}}},
        {"keypad enter", 3, true, {{Qt::Key_Down}, {Qt::Key_Enter, keypad}}, {{1, P::type}}},
        {"return", 3, true, {{Qt::Key_Return}}, {{0, P::type}}},
        {"command-return copies", 3, true, {{Qt::Key_Return, ctrl}}, {{0, P::copy}}},
        {"down twice", 3, true, {{Qt::Key_Down}, {Qt::Key_Down}, {Qt::Key_Return}}, {{2, P::type}}},
        {"down past the last row",
         3,
         true,
         {{Qt::Key_Down}, {Qt::Key_Down}, {Qt::Key_Down}, {Qt::Key_Down}, {Qt::Key_Return}},
         {{2, P::type}}},
        {"up on the first row", 3, true, {{Qt::Key_Up}, {Qt::Key_Return}}, {{0, P::type}}},
        {"down then up", 3, true, {{Qt::Key_Down}, {Qt::Key_Up}, {Qt::Key_Return}}, {{0, P::type}}},
        {"escape", 3, true, {{Qt::Key_Escape}}, std::nullopt, true},
        {"a letter", 3, true, {{Qt::Key_A}}, std::nullopt},
        {"copy-only digit", 3, false, {{Qt::Key_2}}, {{1, P::copy}}},
        {"copy-only return", 3, false, {{Qt::Key_Return}}, {{0, P::copy}}},
        {"ninth of ten", 10, true, {{Qt::Key_9}}, {{8, P::type}}},
        {"no entries: return, digits, arrows",
         0,
         true,
         {{Qt::Key_Return}, {Qt::Key_1}, {Qt::Key_Down}, {Qt::Key_Enter, keypad}},
         std::nullopt},
        {"no entries: escape", 0, true, {{Qt::Key_Escape}}, std::nullopt, true},
        {"a digit pressed twice", 3, true, {{Qt::Key_1}, {Qt::Key_1}}, {{0, P::type}}},
        {"return after a digit", 3, true, {{Qt::Key_2}, {Qt::Key_Return}}, {{1, P::type}}},
    };
    for (const Case& c : cases) {
        // The case before may have left its request open; open() replaces it without a report, so
        // the list stays empty until the keys are pressed.
        outcomes.clear();
        open(c.count, c.canType);
        for (const Key& key : c.keys) {
            press(key);
        }
        std::vector<Outcome> expected;
        if (c.selection.has_value()) {
            expected.push_back(selected(c.selection->first, c.selection->second));
        } else if (c.dismisses) {
            expected.push_back(dismissed());
        }
        EXPECT_EQ(outcomes, expected) << c.name;
        // From here to the end of the loop body this name hides the fixture's open().
        const bool open = !c.selection.has_value() && !c.dismisses;
        EXPECT_EQ(picker.isVisible(), open) << c.name;
        EXPECT_EQ(picker.session().has_value(), open) << c.name;
    }
}

TEST_F(PasswordPickerTest, ArrowsMoveTheHighlightAndKeepItInView) {
    where.visibleFrame = QRect(0, 0, 800, 300);  // the panel is capped at 276
    open(12, true);
    QScrollBar* scroller = picker.content().scrollView()->verticalScrollBar();
    EXPECT_EQ(scroller->value(), 0);
    // Eleven presses take the highlight from row 0 to row 11, the last of twelve.
    for (int i = 0; i < 11; ++i) {
        press({Qt::Key_Down});
    }
    EXPECT_EQ(picker.session()->highlightedIndex, 11);
    EXPECT_TRUE(picker.content().rowButtons()[11]->isPickerHighlighted());
    EXPECT_FALSE(picker.content().rowButtons()[0]->isPickerHighlighted());
    EXPECT_GT(scroller->value(), 0);
    // One more press has nowhere to go, so the index stays at 11.
    press({Qt::Key_Down});
    EXPECT_EQ(picker.session()->highlightedIndex, 11);
    // The highlight is applied again even when it did not move: scroll away and press again.
    scroller->setValue(0);
    // The index is still 11, so only a highlight that is applied again can bring the row back into
    // view.
    press({Qt::Key_Down});
    EXPECT_GT(scroller->value(), 0);
}

TEST_F(PasswordPickerTest, ClicksChooseWithThePrimaryActionOrCopy) {
    using P = PasswordAction;
    struct Case {
        const char* name;
        bool canType;
        bool onCopyButton;
        Qt::KeyboardModifiers modifiers;
        P action;
    };
    const Case cases[] = {
        {"row", true, false, Qt::NoModifier, P::type},
        {"row, copy only", false, false, Qt::NoModifier, P::copy},
        {"command-click on a row", true, false, Qt::ControlModifier, P::copy},
        {"copy button", true, true, Qt::NoModifier, P::copy},
    };
    for (const Case& c : cases) {
        outcomes.clear();
        open(3, c.canType);
        // Both targets belong to the second row, so one expected index serves all cases. The casts
        // give the two branches a common type.
        QWidget* target = c.onCopyButton ? static_cast<QWidget*>(picker.content().copyButtons()[1])
                                         : static_cast<QWidget*>(picker.content().rowButtons()[1]);
        QTest::mouseClick(target, Qt::LeftButton, c.modifiers);
        settle();
        EXPECT_EQ(outcomes, std::vector<Outcome>{selected(1, c.action)}) << c.name;
        EXPECT_FALSE(picker.isVisible()) << c.name;
    }
}

TEST_F(PasswordPickerTest, ADoubleClickSelectsOnce) {
    open(3, true);
    PasswordPickerRowButton* row = picker.content().rowButtons()[2];
    // The double click and the click after it send several presses, and the first full click
    // already ends the request. The row is still used after that, so its button must not be
    // destroyed at the moment of the selection.
    QTest::mouseDClick(row, Qt::LeftButton);
    QTest::mouseClick(row, Qt::LeftButton);
    settle();
    EXPECT_EQ(outcomes, std::vector<Outcome>{selected(2, PasswordAction::type)});
}

TEST_F(PasswordPickerTest, ConfigureClosesAndReportsConfigureWithoutDismissal) {
    open(0, false);
    // Stops the test here if there is no such button, as the next line uses the pointer.
    ASSERT_NE(picker.content().configureButton(), nullptr);
    QTest::mouseClick(picker.content().configureButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(outcomes, (std::vector<Outcome>{{Outcome::Kind::configure, {}, {}, {}, false}}));
    EXPECT_FALSE(picker.session().has_value());
    // The request ended with the configure report, so this finds nothing open and must stay
    // silent.
    picker.dismiss();
    EXPECT_EQ(outcomes.size(), 1u);
}

TEST_F(PasswordPickerTest, AClickInAnotherWindowDismissesAClickInThePanelDoesNot) {
    open(3, false);
    // Three places in the panel that choose nothing: the hint, a spot near the corner of the list
    // and the panel's own edge. None of them may count as a click outside.
    QTest::mouseClick(picker.content().hintLabel(), Qt::LeftButton);
    QTest::mouseClick(picker.content().documentView(), Qt::RightButton, {}, QPoint(2, 2));
    QTest::mouseClick(&picker.panel(), Qt::LeftButton, {}, QPoint(1, 1));
    settle();
    EXPECT_TRUE(outcomes.empty());
    EXPECT_TRUE(picker.isVisible());

    // This click is a Qt event in a window of the program itself, a different way in from the
    // presses fake used in the next test.
    QTest::mouseClick(&other, Qt::RightButton);
    settle();
    EXPECT_EQ(outcomes, std::vector<Outcome>{dismissed()});
    EXPECT_FALSE(picker.isVisible());
    QTest::mouseClick(&other, Qt::LeftButton);
    EXPECT_EQ(outcomes.size(), 1u) << "the monitor went with the request";
}

TEST_F(PasswordPickerTest, APressOutsideThePanelClosesItAtAnyTime) {
    struct Case {
        const char* name;
        int button;
        std::chrono::milliseconds after;
        // Another window has the key focus when the press comes.
        bool withoutKeyFocus;
    };
    // The times lie on both sides of the first second, in which lost key focus is taken back. A
    // press outside has to close the panel in either case, and also while another window has the
    // focus.
    const Case cases[] = {
        {"left, 100 ms after opening", 1, 100ms, false},
        {"right, after the first second", 3, 1500ms, false},
        {"left, while the panel does not have the key focus", 1, 100ms, true},
    };
    EXPECT_EQ(presses->observerCount(), 0u) << "observed only while a request is open";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        outcomes.clear();
        open(3, true);
        EXPECT_EQ(presses->observerCount(), 1u);
        elapse(c.after);
        if (c.withoutKeyFocus) {
            // The picker is still settling its focus at 100 ms, so losing it does not close the
            // panel before the press arrives.
            stealKeyFocus();
        }
        const QRect frame = picker.panel().frameGeometry();
        // 40 pixels past the bottom right corner in both directions, so the point lies outside the
        // panel on either axis.
        const QPoint outside = frame.bottomRight() + QPoint(40, 40);
        // Presses inside the frame, the corner pixel included, must not close it, whatever button
        // the outside cases use.
        presses->press(1, frame.center());
        presses->press(3, frame.topLeft());
        presses->press(2, outside);  // the middle button
        presses->press(4, outside);  // a step of the wheel
        EXPECT_TRUE(outcomes.empty());
        EXPECT_TRUE(picker.isVisible());

        presses->press(c.button, outside);
        // Checked without settle(): the press has to close the panel and report before it returns.
        EXPECT_EQ(outcomes, std::vector<Outcome>{dismissed()});
        EXPECT_FALSE(picker.isVisible());
        // The observer is gone already, so it is removed during the very notification it received.
        EXPECT_EQ(presses->observerCount(), 0u);
    }
    open(2, true);
    press({Qt::Key_1});
    EXPECT_EQ(presses->observerCount(), 0u) << "a selection ends the observation too";
}

TEST_F(PasswordPickerTest, KeysThatMeanSomethingAreSwallowedEverywhereWhileOpen) {
    QLineEdit field(&other);
    field.show();
    open(3, true);
    // The keys go to a field in another window, yet the picker takes those it knows. Digit 0 is
    // swallowed although it selects no row, and Down moves the highlight from row 0 to row 1.
    QTest::keyClick(&field, Qt::Key_0);
    QTest::keyClick(&field, Qt::Key_Down);
    QTest::keyClick(&field, Qt::Key_A);
    EXPECT_EQ(field.text(), QStringLiteral("a")) << "only the letter reaches the field";
    EXPECT_EQ(picker.session()->highlightedIndex, 1);
    QTest::keyClick(&field, Qt::Key_Escape);
    EXPECT_EQ(outcomes, std::vector<Outcome>{dismissed()});
    // The same key as the first one above, which now reaches the field because the request is
    // over.
    QTest::keyClick(&field, Qt::Key_0);
    EXPECT_EQ(field.text(), QStringLiteral("a0")) << "closed, the picker takes no key";
}

TEST_F(PasswordPickerTest, DismissReportsOnlyAnOpenRequest) {
    picker.dismiss();
    EXPECT_TRUE(outcomes.empty());
    open(2, true);
    picker.dismiss();
    EXPECT_EQ(outcomes, std::vector<Outcome>{dismissed()});
    EXPECT_FALSE(picker.isVisible());
    picker.dismiss();
    // With nothing open, the argument makes no difference: neither call may report.
    picker.dismiss(false);
    EXPECT_EQ(outcomes.size(), 1u);

    outcomes.clear();
    // No settle() follows, so this request is replaced before the work it queued has run. Its
    // identifier is not kept, and an outcome carrying it would fail the comparison below.
    picker.show(Uuid::random(), sampleEntries(2), true);
    open(2, true);  // replaces the request above silently
    press({Qt::Key_Escape});
    EXPECT_EQ(outcomes, std::vector<Outcome>{dismissed()});
}

TEST_F(PasswordPickerTest, PanelOpensUnderThePointerInsideTheVisibleFrame) {
    struct Case {
        const char* name;
        QPoint pointer;
        QRect visibleFrame;
        int count;
        QRect frame;
    };
    // The panel is 320 wide, centred on the pointer and 12 below it: 400 - 160 = 240 and 300 + 12
    // = 312. It is then moved inside the frame. In the bottom right corner that gives 800 - 320 =
    // 480 and 600 - 128 = 472. With twelve entries in 500, the height is capped at 420, so the top
    // moves up from 112 to 80. On the second screen 2000 - 160 = 1840 is moved right to 1920, and
    // 17 down to 30.
    const Case cases[] = {
        {"centre", {400, 300}, {0, 0, 800, 600}, 3, {240, 312, 320, 128}},
        {"bottom-right corner", {799, 599}, {0, 0, 800, 600}, 3, {480, 472, 320, 128}},
        {"top-left corner", {0, 0}, {0, 0, 800, 600}, 3, {0, 12, 320, 128}},
        {"twelve entries, 500 high", {400, 100}, {0, 0, 800, 500}, 12, {240, 80, 320, 420}},
        {"twelve entries, 300 high", {400, 100}, {0, 0, 800, 300}, 12, {240, 24, 320, 276}},
        {"second screen, bar on top", {2000, 5}, {1920, 30, 1280, 994}, 3, {1920, 30, 320, 128}},
    };
    for (const Case& c : cases) {
        where = {c.pointer, c.visibleFrame};
        open(c.count, true);
        EXPECT_EQ(picker.panel().geometry(), c.frame) << c.name;
        EXPECT_TRUE(c.visibleFrame.contains(picker.panel().geometry())) << c.name;
    }
}

TEST(PasswordPickerFrameTest, FrameRules) {
    struct Case {
        const char* name;
        QPoint pointer;
        QRect visibleFrame;
        int contentHeight;
        QRect frame;
    };
    // The height is at most 420 and at most the frame's height less 24, but not below 48. A frame
    // 40 high would allow 16, so 48 is used; the bottom edge would put the top at -8, and the top
    // edge wins with 0. In the frame 200 wide, x would be 150 - 160 = -10; the right edge at 300
    // gives 300 - 320 = -20, and the left edge does not correct it.
    const Case cases[] = {
        {"short list", {400, 300}, {0, 0, 800, 600}, 52, {240, 312, 320, 52}},
        {"the 420 cap", {400, 0}, {0, 0, 800, 1000}, 470, {240, 12, 320, 420}},
        {"visible height less 24", {400, 0}, {0, 0, 800, 300}, 470, {240, 12, 320, 276}},
        // Larger than the frame: the top and the right edge stay inside.
        {"frame lower than 48", {400, 20}, {0, 0, 800, 40}, 128, {240, 0, 320, 48}},
        {"frame narrower than the panel", {150, 10}, {100, 0, 200, 600}, 52, {-20, 22, 320, 52}},
        {"empty list in a frame 60 high", {10, 50}, {0, 0, 800, 60}, 48, {0, 12, 320, 48}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pickerPanelFrame(c.pointer, c.visibleFrame, c.contentHeight), c.frame) << c.name;
    }
}

TEST(PasswordPickerFrameTest, PointerAndScreenComeFromTheSystem) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QPoint inside = screen->geometry().center();
    QCursor::setPos(inside);
    const PointerOnScreen located = locatePointerOnScreen();
    // Compared with what the cursor reports and not with the requested point, so the check also
    // holds if the platform does not move the pointer exactly there.
    EXPECT_EQ(located.pointer, QCursor::pos());
    // The available geometry leaves out the space that the system keeps for its own bars.
    EXPECT_EQ(located.visibleFrame, screen->availableGeometry());
}

// ---- Key-focus settling ----------------------------------------------------------------------

TEST_F(PasswordPickerTest, LosingKeyFocusInTheFirstSecondIsUndone) {
    // Shared by both losses of focus below, so that it can show a single line for the two.
    ScopedLogCapture capture;
    open(3, true);
    ASSERT_TRUE(picker.panel().isKeyWindow());
    elapse(500ms);
    stealKeyFocus();
    EXPECT_TRUE(picker.isVisible()) << "the settling task takes the focus back";
    elapse(50ms);
    EXPECT_TRUE(picker.panel().isKeyWindow());
    // The second loss comes at 750 ms and is repaired by 800 ms, so both fall within the first
    // second.
    elapse(200ms);
    stealKeyFocus();
    elapse(50ms);
    EXPECT_TRUE(picker.panel().isKeyWindow());
    EXPECT_TRUE(outcomes.empty());
    EXPECT_EQ(capture.messages("Picker"),
              std::vector<std::string>{"Invocation " + invocationID.toString() +
                                       " picker restoring key focus"})
        << "logged once per request";
}

TEST_F(PasswordPickerTest, LosingKeyFocusAfterTheFirstSecondDismisses) {
    ScopedLogCapture capture;
    open(3, true);
    // Past the first second, so the settling has ended and the next loss of focus counts as
    // leaving the picker.
    elapse(1500ms);
    stealKeyFocus();
    // No time passes after the loss: the dismissal must not wait for a later check.
    EXPECT_EQ(outcomes, std::vector<Outcome>{dismissed()});
    EXPECT_FALSE(picker.isVisible());
    EXPECT_EQ(capture.messages("Picker"),
              std::vector<std::string>{"Picker dismissed: the panel resigned key focus"});
}

TEST_F(PasswordPickerTest, KeyFocusIsTakenBackAtMostTwentyTimes) {
    open(3, true);
    // The wall clock stands still, so only the attempt limit ends the settling.
    for (int attempt = 1; attempt <= 20; ++attempt) {
        stealKeyFocus();
        // Moves only the timers. elapse() would move wallNow as well and could end the settling by
        // time before the limit is reached.
        executor.advance(50ms);
        QCoreApplication::processEvents();
        ASSERT_TRUE(picker.panel().isKeyWindow()) << "attempt " << attempt;
    }
    EXPECT_TRUE(outcomes.empty());
    // The twenty attempts are used up, so this loss, the twenty-first, dismisses at once.
    stealKeyFocus();
    EXPECT_EQ(outcomes, std::vector<Outcome>{dismissed()});
}

TEST_F(PasswordPickerTest, SettlingChecksEveryFiftyMillisecondsForItsOwnRequestOnly) {
    ScopedLogCapture capture;
    open(3, true);
    const Uuid earlier = invocationID;
    // Replaces the first request while its settling task is still running. That task has to stop,
    // or it could act on the new request or log the earlier identifier.
    open(3, true);
    stealKeyFocus();
    // 40 ms is one step short of the check; the 10 ms that follow reach it.
    elapse(40ms);
    EXPECT_FALSE(picker.panel().isKeyWindow()) << "no check before 50 ms";
    elapse(10ms);
    EXPECT_TRUE(picker.panel().isKeyWindow());
    const auto lines = capture.messages("Picker");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Invocation " + invocationID.toString() + " picker restoring key focus");
    // Had the two identifiers been equal, the line above could not tell which request was logged.
    EXPECT_NE(earlier, invocationID);
}

TEST_F(PasswordPickerTest, TheSettlingTaskEndsWithTheRequestOrAfterASecond) {
    struct Case {
        const char* name;
        std::function<void(PasswordPickerTest&)> end;
    };
    const Case cases[] = {
        {"dismiss", [](PasswordPickerTest& t) { t.picker.dismiss(); }},
        {"selection", [](PasswordPickerTest& t) { t.press({Qt::Key_1}); }},
        {"escape", [](PasswordPickerTest& t) { t.press({Qt::Key_Escape}); }},
        {"one second", [](PasswordPickerTest& t) { t.elapse(1010ms); }},
    };
    for (const Case& c : cases) {
        open(3, true);
        // Exactly one timer belongs to an open request, the settling task's wait for its next
        // check.
        EXPECT_EQ(executor.pendingTimerCount(), 1u) << c.name;
        c.end(*this);
        // Lets a cancelled wait wake up and finish, so that its timer is no longer counted.
        settle();
        EXPECT_EQ(executor.pendingTimerCount(), 0u) << c.name;
    }
}

TEST_F(PasswordPickerTest, ThePanelClosingFindsNoRequestToReport) {
    open(3, true);
    // The settling is over by now, so a loss of focus would dismiss a request that was still open.
    // Only the selection having ended it first keeps a second outcome away.
    elapse(1500ms);
    press({Qt::Key_2});
    // Hiding the panel takes its key focus away after the selection was reported.
    settle();
    EXPECT_EQ(outcomes, std::vector<Outcome>{selected(1, PasswordAction::type)});
}

TEST_F(PasswordPickerTest, DestroyingThePickerEndsItsTask) {
    // Made without a source of presses and without callbacks, so only the settling task is left to
    // test.
    auto doomed = std::make_unique<PasswordPicker>(
        executor, [this] { return wallNow; }, [this] { return where; });
    doomed->show(Uuid::random(), sampleEntries(2), true);
    settle();
    // Destroyed with its request still open and the task waiting.
    doomed.reset();
    // Long enough for two checks at 50 ms each. A task that had survived would run here with its
    // picker already gone.
    elapse(100ms);
    EXPECT_EQ(executor.pendingTimerCount(), 0u);
}

}  // namespace
