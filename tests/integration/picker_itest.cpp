// The picker on a real X server under a window manager: it takes key focus, real key presses and
// clicks reach it, a click in another application closes it at any time (seen through XInput 2),
// and screenshots of its states are saved as PNG files under the build folder (their paths are
// printed), the highlighted row in a light and a dark palette.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <chrono>
#include <iostream>

#include "base/QtExecutor.h"
#include "invocation/PasswordPicker.h"
#include "invocation/PasswordPickerPanel.h"
#include "platform/x11/pointer/XInputPointerPresses.h"
#include "support/ImageContrast.h"

// Last: Xlib defines macros (Bool, Status, None) that clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace Quillnest {
namespace {

using namespace std::chrono_literals;

constexpr int kWaitMs = 5000;

QString shotsFolder() {
    const QString folder = QDir::cleanPath(QStringLiteral(QUILLNEST_TEST_APPS_DIR) +
                                           QStringLiteral("/../picker-shots"));
    QDir().mkpath(folder);
    return folder;
}

void save(const QPixmap& pixmap, const QString& name) {
    const QString path = shotsFolder() + QLatin1Char('/') + name;
    ASSERT_FALSE(pixmap.isNull()) << name.toStdString();
    ASSERT_TRUE(pixmap.save(path, "PNG")) << path.toStdString();
    std::cout << "screenshot: " << path.toStdString() << std::endl;
}

std::vector<EntryMetadata> namedEntries() {
    return {{Uuid::random(), "Personal mail"},
            {Uuid::random(), "Bank (main account)"},
            {Uuid::random(), "Work VPN"}};
}

// Input as a user makes it: XTest events on the display, from a connection of our own.
class XInput {
  public:
    XInput() : display_(XOpenDisplay(nullptr)) {}
    ~XInput() {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }
    bool ok() const { return display_ != nullptr; }
    Display* display() const { return display_; }

    void key(KeySym symbol, KeySym modifier = 0) {
        const KeyCode code = XKeysymToKeycode(display_, symbol);
        const KeyCode modifierCode = modifier != 0 ? XKeysymToKeycode(display_, modifier) : 0;
        if (modifierCode != 0) {
            XTestFakeKeyEvent(display_, modifierCode, True, CurrentTime);
        }
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        if (modifierCode != 0) {
            XTestFakeKeyEvent(display_, modifierCode, False, CurrentTime);
        }
        XFlush(display_);
    }
    void click(const QPoint& global) {
        XTestFakeMotionEvent(display_, -1, global.x(), global.y(), CurrentTime);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XFlush(display_);
    }

  private:
    Display* display_;
};

// A window of another X client: clicking it is a click in another application.
class ForeignWindow {
  public:
    explicit ForeignWindow(Display* display, const QRect& frame) : display_(display) {
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), frame.x(), frame.y(),
                                      static_cast<unsigned>(frame.width()),
                                      static_cast<unsigned>(frame.height()), 0, 0, 0xFFFFFF);
        XSizeHints hints{};
        hints.flags = USPosition | USSize;
        hints.x = frame.x();
        hints.y = frame.y();
        hints.width = frame.width();
        hints.height = frame.height();
        XSetWMNormalHints(display_, window_, &hints);
        XMapRaised(display_, window_);
        XFlush(display_);
    }

    // Takes the input focus without a click, as a program that raises itself does. Only a
    // window on screen can take it: the window manager maps it in its own time.
    void takeInputFocus() {
        ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                XWindowAttributes attributes{};
                return XGetWindowAttributes(display_, window_, &attributes) != 0 &&
                       attributes.map_state == IsViewable;
            },
            kWaitMs));
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        XFlush(display_);
    }
    ~ForeignWindow() {
        XDestroyWindow(display_, window_);
        XFlush(display_);
    }

  private:
    Display* display_;
    Window window_;
};

class PickerOnDesktopTest : public ::testing::Test {
  public:
    PickerOnDesktopTest() {
        picker.onSelection = [this](const Uuid&, const Uuid& entryID, PasswordAction action) {
            selections.emplace_back(entryID, action);
        };
        picker.onDismiss = [this](const Uuid&) { ++dismissals; };
    }

    void openAt(const QPoint& pointer, const std::vector<EntryMetadata>& list, bool canType) {
        QCursor::setPos(pointer);
        QTest::qWait(50);
        entries = list;
        picker.show(Uuid::random(), entries, canType);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker.panel(), kWaitMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return picker.panel().isKeyWindow(); }, kWaitMs))
            << "the panel never got key focus";
        QTest::qWait(100);  // let it paint
    }

    QtExecutor executor;
    std::shared_ptr<XInputPointerPresses> presses = std::make_shared<XInputPointerPresses>();
    PasswordPicker picker{executor, systemClock(), locatePointerOnScreen, presses};
    std::vector<EntryMetadata> entries;
    std::vector<std::pair<Uuid, PasswordAction>> selections;
    int dismissals = 0;
    XInput input;
};

TEST_F(PickerOnDesktopTest, ScreenshotsOfEachState) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QPoint pointer = screen->geometry().center();

    openAt(pointer, namedEntries(), true);
    const QRect frame = picker.panel().frameGeometry();
    EXPECT_EQ(frame.topLeft(), QPoint(pointer.x() - 160, pointer.y() + 12)) << "under the pointer";
    EXPECT_EQ(frame.size(), QSize(320, 128));
    save(picker.panel().grab(), QStringLiteral("picker-three-entries.png"));
    // What the display really shows there, the shape of the panel included.
    save(screen->grabWindow(0, frame.x() - 20, frame.y() - 20, frame.width() + 40,
                            frame.height() + 40),
         QStringLiteral("picker-three-entries-on-screen.png"));

    // The copy icon of the highlighted row sits on the window background, in either palette.
    const QPalette desktopPalette = QApplication::palette();
    QPalette dark(QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    for (const auto& [palette, name] :
         {std::pair{desktopPalette, QStringLiteral("picker-highlighted-row.png")},
          std::pair{dark, QStringLiteral("picker-highlighted-row-dark.png")}}) {
        SCOPED_TRACE(name.toStdString());
        QApplication::setPalette(palette);
        openAt(pointer, namedEntries(), true);
        input.key(XK_Down);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return picker.session() && picker.session()->highlightedIndex == 1; }, kWaitMs));
        QTest::qWait(100);
        const QPixmap shot = picker.panel().grab();
        save(shot, name);
        const PasswordPickerCopyButton* copy = picker.content().copyButtons()[1];
        const QRect icon(copy->mapTo(&picker.panel(), QPoint(0, 0)) * shot.devicePixelRatio(),
                         copy->size() * shot.devicePixelRatio());
        EXPECT_GE(strongestContrastInside(shot.toImage(), icon), 3.0);
    }
    QApplication::setPalette(desktopPalette);

    openAt(pointer, namedEntries(), false);
    ASSERT_NE(picker.content().hintLabel(), nullptr);
    save(picker.panel().grab(), QStringLiteral("picker-copy-only.png"));

    openAt(pointer, {}, true);
    ASSERT_NE(picker.content().configureButton(), nullptr);
    save(picker.panel().grab(), QStringLiteral("picker-empty.png"));

    picker.dismiss();
    EXPECT_TRUE(selections.empty());
}

TEST_F(PickerOnDesktopTest, RealKeysChooseAndCtrlCopies) {
    ASSERT_TRUE(input.ok());
    const QPoint pointer(300, 200);

    openAt(pointer, namedEntries(), true);
    // Keypad 2 and 8 with Num Lock off are the keypad's arrows: they move nothing.
    input.key(XK_KP_Down);
    input.key(XK_KP_Up);
    input.key(XK_KP_Down);
    QTest::qWait(100);
    ASSERT_TRUE(picker.session().has_value()) << "Num Lock is off in the test desktop";
    EXPECT_EQ(picker.session()->highlightedIndex, 0);
    input.key(XK_2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !selections.empty(); }, kWaitMs));
    EXPECT_EQ(selections.back(), std::make_pair(entries[1].id, PasswordAction::type));
    EXPECT_FALSE(picker.isVisible());

    openAt(pointer, namedEntries(), true);
    input.key(XK_KP_3);  // Num Lock may be off: KP_3 is then End, which means nothing
    input.key(XK_3, XK_Control_L);
    ASSERT_TRUE(QTest::qWaitFor([&] { return selections.size() == 2; }, kWaitMs));
    EXPECT_EQ(selections.back(), std::make_pair(entries[2].id, PasswordAction::copy));

    openAt(pointer, namedEntries(), true);
    input.key(XK_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dismissals == 1; }, kWaitMs));
    EXPECT_EQ(selections.size(), 2u);
}

TEST_F(PickerOnDesktopTest, RealClicksChooseOrCloseThePicker) {
    ASSERT_TRUE(input.ok());
    openAt(QPoint(300, 200), namedEntries(), true);
    PasswordPickerRowButton* row = picker.content().rowButtons()[2];
    input.click(row->mapToGlobal(row->rect().center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !selections.empty(); }, kWaitMs));
    EXPECT_EQ(selections.back(), std::make_pair(entries[2].id, PasswordAction::type));

    // A click in another window of ours.
    QLabel own(QStringLiteral("another window"));
    own.setGeometry(700, 500, 200, 100);
    own.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&own, kWaitMs));
    openAt(QPoint(300, 200), namedEntries(), true);
    input.click(own.mapToGlobal(own.rect().center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dismissals == 1; }, kWaitMs));
    EXPECT_FALSE(picker.isVisible());
}

TEST_F(PickerOnDesktopTest, AClickInAnotherApplicationClosesThePickerAtAnyTime) {
    ASSERT_TRUE(input.ok());
    ASSERT_TRUE(presses->isAvailable());
    ForeignWindow foreign(input.display(), QRect(800, 100, 300, 200));
    QTest::qWait(200);
    // In the first second, when the picker takes key focus back, and after it.
    for (const int afterMs : {100, 1200}) {
        SCOPED_TRACE(afterMs);
        dismissals = 0;
        openAt(QPoint(300, 200), namedEntries(), true);
        QTest::qWait(afterMs);
        input.click(QPoint(950, 200));
        ASSERT_TRUE(QTest::qWaitFor([&] { return dismissals == 1; }, kWaitMs));
        EXPECT_FALSE(picker.isVisible());
        QTest::qWait(300);
        EXPECT_EQ(dismissals, 1) << "the focus that went with the click closes nothing more";
    }
    EXPECT_TRUE(selections.empty());
}

TEST_F(PickerOnDesktopTest, KeyFocusTakenWithoutAClickComesBackInTheFirstSecondOnly) {
    ASSERT_TRUE(input.ok());
    ForeignWindow foreign(input.display(), QRect(800, 100, 300, 200));
    QTest::qWait(200);
    openAt(QPoint(300, 200), namedEntries(), true);
    foreign.takeInputFocus();
    QTest::qWait(600);
    EXPECT_TRUE(picker.isVisible());
    EXPECT_TRUE(picker.panel().isKeyWindow()) << "focus was not taken back";
    input.key(XK_1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !selections.empty(); }, kWaitMs));
    EXPECT_EQ(selections.back(), std::make_pair(entries[0].id, PasswordAction::type));
    EXPECT_EQ(dismissals, 0);

    // After the first second losing key focus closes it, also when it was shown again before Qt
    // had seen the focus leave (then only the focus window tells that it is key).
    for (const bool reopened : {false, true}) {
        SCOPED_TRACE(reopened);
        dismissals = 0;
        openAt(QPoint(300, 200), namedEntries(), true);
        if (reopened) {
            input.key(XK_1);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !picker.isVisible(); }, kWaitMs));
            openAt(QPoint(300, 200), namedEntries(), true);
        }
        QTest::qWait(1200);
        foreign.takeInputFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return dismissals == 1; }, kWaitMs))
            << "the loss of key focus went unnoticed";
        EXPECT_FALSE(picker.isVisible());
    }
}

}  // namespace
}  // namespace Quillnest
