// The shortcut recorder driven with QTest key and mouse events on the offscreen platform, in a
// window that also has a menu shortcut (Ctrl+Q) and another control.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <vector>

#include "core/Hotkey.h"
#include "settings/HotkeyRecorderView.h"

namespace Quillnest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::uint32_t kKeyP = 35;
constexpr std::uint32_t kKeyEscape = 53;
constexpr const char* kAddModifier =
    "Add \u2318, \u2325, or \u2303 so the shortcut does not replace normal typing.";
constexpr const char* kHint = "Press a key combination. Esc cancels.";

class HotkeyRecorderViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto* layout = new QVBoxLayout(&window);
        recorder = new HotkeyRecorderView;
        other = new QLineEdit;
        layout->addWidget(recorder);
        layout->addWidget(other);
        quit = new QAction(&window);
        quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
        window.addAction(quit);
        QObject::connect(quit, &QAction::triggered, [this] { ++quits; });
        recorder->setOnHotkeyChange([this](const Hotkey& hotkey) {
            written.push_back(hotkey);
            recorder->setHotkey(hotkey);  // the setting's change comes back
        });
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    void startRecording() {
        QTest::mouseClick(recorder->recorderButton(), Qt::LeftButton);
        ASSERT_TRUE(recorder->isRecording());
    }
    // What a key press goes to: whatever has the focus, as on the desktop.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target =
            QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : &window;
        QTest::keyClick(target, key, modifiers);
    }
    QString title() const { return recorder->recorderButton()->text(); }
    QString message() const {
        return recorder->messageLabel()->isVisible() ? recorder->messageLabel()->text() : QString();
    }

    QWidget window;
    HotkeyRecorderView* recorder = nullptr;
    QLineEdit* other = nullptr;
    QAction* quit = nullptr;
    int quits = 0;
    std::vector<Hotkey> written;
};

TEST_F(HotkeyRecorderViewTest, ClickRecordsTheNextCombinationAndShowsIt) {
    EXPECT_EQ(title(), QString::fromUtf8("\u2325\u2423"));
    EXPECT_EQ(message(), QString());
    EXPECT_EQ(recorder->recorderButton()->accessibleName(), QStringLiteral("Keyboard shortcut"));
    EXPECT_GE(recorder->recorderButton()->width(), 118);

    startRecording();
    EXPECT_EQ(title(), QString::fromUtf8("Type shortcut…"));
    EXPECT_EQ(message(), kHint);

    // Option-Command-P: Alt and Ctrl here.
    press(Qt::Key_P, Qt::AltModifier | Qt::ControlModifier);
    EXPECT_THAT(written, ElementsAre(Hotkey{kKeyP, Modifier::option | Modifier::command}));
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(title(), QString::fromUtf8("\u2325\u2318P"));
    EXPECT_EQ(recorder->recorderButton()->accessibleDescription(), title());
    EXPECT_EQ(message(), QString());

    // Recording is over: a further press passes on and changes nothing.
    press(Qt::Key_L, Qt::AltModifier | Qt::ControlModifier);
    EXPECT_EQ(written.size(), 1u);
}

TEST_F(HotkeyRecorderViewTest, RefusedCombinationsShowWhyAndRecordingGoesOn) {
    startRecording();
    press(Qt::Key_A);
    EXPECT_EQ(message(), QString::fromUtf8(kAddModifier));
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_EQ(title(), QString::fromUtf8("Type shortcut…"));
    // Red: the critical tone, not the hint's dimmed colour.
    EXPECT_EQ(recorder->messageLabel()->palette().color(QPalette::WindowText).red() > 150, true);

    // Command-Q is refused and does not reach the window's Ctrl+Q.
    press(Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(message(), QString::fromUtf8("\u2318Q is reserved."));
    EXPECT_EQ(quits, 0);
    // A modifier pressed alone is no combination yet.
    press(Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_EQ(message(), QString::fromUtf8("\u2318Q is reserved."));
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_THAT(written, IsEmpty());

    // Escape ends recording; the refusal stays until a combination is accepted.
    press(Qt::Key_Escape);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(message(), QString::fromUtf8("\u2318Q is reserved."));
    startRecording();
    EXPECT_EQ(message(), QString::fromUtf8("\u2318Q is reserved."));
    press(Qt::Key_K, Qt::AltModifier);
    EXPECT_EQ(message(), QString());
    EXPECT_EQ(written.size(), 1u);

    // Outside recording the menu shortcut works as usual.
    press(Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
}

TEST_F(HotkeyRecorderViewTest, KeysThatNeedNoModifierAreTakenAndTabAndReturnDoNotAct) {
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        Hotkey stored;
    };
    const Case cases[] = {
        {Qt::Key_Space, Qt::NoModifier, {49, 0}},
        {Qt::Key_F5, Qt::NoModifier, {96, 0}},
        {Qt::Key_Tab, Qt::NoModifier, {48, 0}},
        {Qt::Key_Return, Qt::NoModifier, {36, 0}},
        // Escape with a modifier is a shortcut, not a cancel.
        {Qt::Key_Escape, Qt::ShiftModifier, {kKeyEscape, Modifier::shift}},
        // The keypad flag picks the keypad key and is not stored; Meta is Control here.
        {Qt::Key_5, Qt::KeypadModifier | Qt::MetaModifier, {87, Modifier::control}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.key));
        written.clear();
        startRecording();
        press(c.key, c.modifiers);
        EXPECT_THAT(written, ElementsAre(c.stored));
        // The button kept the focus: Tab did not move it, Return did not click it again.
        EXPECT_EQ(QApplication::focusWidget(), recorder->recorderButton());
        EXPECT_FALSE(recorder->isRecording());
    }
}

TEST_F(HotkeyRecorderViewTest, EscapeAloneCancelsWithoutAChange) {
    recorder->setHotkey({kKeyP, Modifier::command | Modifier::shift});
    startRecording();
    press(Qt::Key_Escape);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_NE(QApplication::focusWidget(), recorder->recorderButton());
    EXPECT_EQ(title(), QString::fromUtf8("\u21E7\u2318P"));
    EXPECT_EQ(message(), QString());
    EXPECT_THAT(written, IsEmpty());
}

TEST_F(HotkeyRecorderViewTest, ClickingAnotherControlEndsRecording) {
    startRecording();
    QTest::mouseClick(other, Qt::LeftButton);
    EXPECT_FALSE(recorder->isRecording());
    QTest::keyClick(other, Qt::Key_X);
    EXPECT_EQ(other->text(), QStringLiteral("x"));
    EXPECT_THAT(written, IsEmpty());
}

TEST_F(HotkeyRecorderViewTest, ResetIsOnlyOfferedAwayFromTheDefaultAndRestoresIt) {
    EXPECT_FALSE(recorder->resetButton()->isEnabled());
    recorder->setHotkey({49, Modifier::option | Modifier::shift});
    ASSERT_TRUE(recorder->resetButton()->isEnabled());
    QTest::mouseClick(recorder->resetButton(), Qt::LeftButton);
    EXPECT_THAT(written, ElementsAre(Hotkey::defaultShortcut()));
    EXPECT_FALSE(recorder->resetButton()->isEnabled());
}

TEST(HotkeyRecorderKeysTest, LockAndKeypadFlagsNeverReachTheStoredModifiers) {
    const QKeyEvent event(QEvent::KeyPress, Qt::Key_J,
                          Qt::ControlModifier | Qt::KeypadModifier | Qt::GroupSwitchModifier);
    EXPECT_EQ(HotkeyRecorderView::hotkeyForKeyEvent(event), (Hotkey{38, Modifier::command}));
    const QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_EQ(HotkeyRecorderView::hotkeyForKeyEvent(shift), std::nullopt);
}

}  // namespace
}  // namespace Quillnest
