// The global shortcut on a real X server: grabs taken by X11GlobalShortcut, presses typed by
// xdotool, and a second X client standing for another program that holds the same shortcut.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>
#include <QTest>

#include <memory>
#include <vector>

#include "app/HotkeyManager.h"
#include "base/Logger.h"
#include "base/QtExecutor.h"
#include "platform/x11/hotkey/X11GlobalShortcut.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace Quillnest {
namespace {

constexpr int kPressTimeoutMs = 3000;
// How long to wait for a press that must not come.
constexpr int kQuietMs = 300;

void xdotool(const QStringList& arguments) {
    ASSERT_EQ(QProcess::execute("xdotool", arguments), 0) << arguments.join(' ').toStdString();
}

// Another X client: what a program that holds a shortcut looks like to us.
class OtherClient {
  public:
    OtherClient() : display_(XOpenDisplay(nullptr)) {}
    ~OtherClient() {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }
    bool connected() const { return display_ != nullptr; }

    // Grabs the key on the root window; false when the server refuses (BadAccess).
    bool grab(KeySym keysym, unsigned int mask) {
        refused_ = false;
        XErrorHandler previous = XSetErrorHandler(&OtherClient::onError);
        XGrabKey(display_, XKeysymToKeycode(display_, keysym), mask, DefaultRootWindow(display_),
                 False, GrabModeAsync, GrabModeAsync);
        XSync(display_, False);
        XSetErrorHandler(previous);
        return !refused_;
    }
    void ungrab(KeySym keysym, unsigned int mask) {
        XUngrabKey(display_, XKeysymToKeycode(display_, keysym), mask, DefaultRootWindow(display_));
        XSync(display_, False);
    }

    // The keyboard's modifier and lock state as the server sees it.
    unsigned int modifierState() {
        Window root = 0, child = 0;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned int mask = 0;
        XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &x, &y,
                      &mask);
        return mask;
    }

  private:
    static int onError(Display*, XErrorEvent* error) {
        refused_ = refused_ || error->error_code == BadAccess;
        return 0;
    }
    static inline bool refused_ = false;
    Display* display_;
};

// The four variants a grab of Alt+`keysym` covers.
const unsigned int kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

class HotkeyIntegrationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(shortcuts.isConnected());
        ASSERT_TRUE(other.connected());
        manager->setOnFire([this] { ++fired; });
    }

    // Types `keys` and waits until onFire has run `expected` times in all, then a moment more
    // for a press too many.
    void pressAndExpect(const char* keys, int expected) {
        xdotool({"key", keys});
        EXPECT_TRUE(QTest::qWaitFor([&] { return fired >= expected; }, kPressTimeoutMs))
            << keys << ": onFire ran " << fired << " times, expected " << expected;
        QTest::qWait(kQuietMs);
        EXPECT_EQ(fired, expected) << keys;
    }

    // True when another client can take every variant of Alt+`keysym`, that is, we hold none.
    bool otherClientCanGrabAll(KeySym keysym) {
        bool all = true;
        for (unsigned int lock : kLockVariants) {
            all = other.grab(keysym, Mod1Mask | lock) && all;
            other.ungrab(keysym, Mod1Mask | lock);
        }
        return all;
    }

    QtExecutor executor;
    X11GlobalShortcut shortcuts;
    std::unique_ptr<HotkeyManager> manager = std::make_unique<HotkeyManager>(shortcuts, executor);
    OtherClient other;
    int fired = 0;
};

TEST_F(HotkeyIntegrationTest, EveryPressOfTheDefaultShortcutRunsOnFireOnce) {
    ASSERT_EQ(manager->registerHotkey(Hotkey::defaultShortcut()), ShortcutStatus::registered());
    for (int press = 1; press <= 3; ++press) {
        pressAndExpect("alt+space", press);
    }
    // Neither the bare key nor another modifier is the shortcut.
    pressAndExpect("space", 3);
    pressAndExpect("ctrl+space", 3);
}

TEST_F(HotkeyIntegrationTest, PressesArriveWithNumLockAndCapsLockOn) {
    ASSERT_TRUE(manager->registerHotkey(Hotkey::defaultShortcut()).isRegistered());
    struct LockCase {
        const char* keys;
        unsigned int mask;
    };
    const LockCase locks[] = {{"Num_Lock", Mod2Mask}, {"Caps_Lock", LockMask}};
    int expected = 0;
    for (const LockCase& lock : locks) {
        SCOPED_TRACE(lock.keys);
        xdotool({"key", lock.keys});
        ASSERT_TRUE(other.modifierState() & lock.mask) << "the lock did not switch on";
        pressAndExpect("alt+space", ++expected);
    }
    // Both on now; switch them off again for the tests that follow.
    xdotool({"key", "Num_Lock", "Caps_Lock"});
    EXPECT_EQ(other.modifierState() & (LockMask | Mod2Mask), 0u);
}

TEST_F(HotkeyIntegrationTest, ShortcutHeldByAnotherClientIsAConflict) {
    ScopedLogCapture capture;
    ASSERT_TRUE(other.grab(XK_space, Mod1Mask));

    EXPECT_EQ(manager->registerHotkey(Hotkey::defaultShortcut()),
              ShortcutStatus::conflict("⌥␣ is already in use. Choose another shortcut."));
    EXPECT_EQ(capture.messages("Hotkey"),
              std::vector<std::string>{"Shortcut registration failed with status -9878"});

    // The refused registration keeps none of the variants it could take.
    other.ungrab(XK_space, Mod1Mask);
    EXPECT_TRUE(otherClientCanGrabAll(XK_space));
    pressAndExpect("alt+space", 0);
}

TEST_F(HotkeyIntegrationTest, RegisteringAnotherShortcutMovesTheGrab) {
    ASSERT_TRUE(manager->registerHotkey(Hotkey::defaultShortcut()).isRegistered());
    pressAndExpect("alt+space", 1);

    const Hotkey optionK{40, Modifier::option};
    ASSERT_TRUE(manager->registerHotkey(optionK).isRegistered());
    EXPECT_TRUE(otherClientCanGrabAll(XK_space));
    pressAndExpect("alt+space", 1);
    pressAndExpect("alt+k", 2);

    // An invalid shortcut drops the grab too.
    EXPECT_EQ(manager->registerHotkey({40, 0}).kind(), ShortcutStatus::Kind::invalid);
    EXPECT_TRUE(otherClientCanGrabAll(XK_k));
    pressAndExpect("alt+k", 2);
}

TEST_F(HotkeyIntegrationTest, UnregisterAndDestructionReleaseTheGrab) {
    ASSERT_TRUE(manager->registerHotkey(Hotkey::defaultShortcut()).isRegistered());
    EXPECT_FALSE(otherClientCanGrabAll(XK_space));
    manager->unregister();
    EXPECT_TRUE(otherClientCanGrabAll(XK_space));
    pressAndExpect("alt+space", 0);

    ASSERT_TRUE(manager->registerHotkey(Hotkey::defaultShortcut()).isRegistered());
    manager.reset();
    EXPECT_TRUE(otherClientCanGrabAll(XK_space));
}

// The server repeats a held key; one long press is still one request.
TEST_F(HotkeyIntegrationTest, HoldingTheShortcutDownRunsOnFireOnce) {
    ASSERT_EQ(manager->registerHotkey(Hotkey::defaultShortcut()), ShortcutStatus::registered());
    xdotool({"keydown", "alt+space"});
    QTest::qWait(1200);  // well past the server's repeat delay
    xdotool({"keyup", "alt+space"});
    QTest::qWait(kQuietMs);
    EXPECT_EQ(fired, 1);
    pressAndExpect("alt+space", 2);
}

}  // namespace
}  // namespace Quillnest
