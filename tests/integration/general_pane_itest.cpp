// The General pane on a real X server, over the real settings and the X11 global shortcut, wired
// as the program wires them (every new shortcut is registered and its status stored): a shortcut
// recorded with real key presses moves the grab, and a combination another X client holds shows
// the conflict in the status row. Screenshots of the pane's states, in a light and a dark
// palette, are saved under the build folder (their paths are printed).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QPalette>
#include <QProcess>
#include <QPushButton>
#include <QStyle>
#include <QTest>

#include <iostream>
#include <memory>

#include "app/HotkeyManager.h"
#include "base/Logger.h"
#include "base/QtExecutor.h"
#include "core/Settings.h"
#include "fakes/FakeDesktopServices.h"
#include "integration/DesktopEnvironment.h"
#include "invocation/LoginItemService.h"
#include "invocation/PermissionsManager.h"
#include "platform/x11/hotkey/X11GlobalShortcut.h"
#include "settings/GeneralSettingsView.h"
#include "settings/HotkeyRecorderView.h"
#include "settings/SettingsComponents.h"
#include "support/DarkPalette.h"
#include "unit/SettingsFixture.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace Quillnest {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kKeyJ = 38;
constexpr std::uint32_t kKeyK = 40;

void xdotool(const QStringList& arguments) {
    ASSERT_EQ(QProcess::execute("xdotool", arguments), 0) << arguments.join(' ').toStdString();
}

QString shotsFolder() {
    const QString folder = QDir::cleanPath(QStringLiteral(QUILLNEST_TEST_APPS_DIR) +
                                           QStringLiteral("/../general-pane-shots"));
    QDir().mkpath(folder);
    return folder;
}

// Another X client holding a key combination on the root window.
class OtherClient {
  public:
    OtherClient() : display_(XOpenDisplay(nullptr)) {}
    ~OtherClient() {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }
    bool grab(KeySym keysym, unsigned int mask) {
        XGrabKey(display_, XKeysymToKeycode(display_, keysym), mask, DefaultRootWindow(display_),
                 False, GrabModeAsync, GrabModeAsync);
        XSync(display_, False);
        return true;
    }

  private:
    Display* display_;
};

class GeneralPaneOnDesktopTest : public testing::SettingsFixture {
  protected:
    void SetUp() override {
        ASSERT_TRUE(shortcuts.isConnected());
        hotkeys.setOnFire([this] { ++fired; });
        // What the program does with every value of the setting.
        registration = settings->subscribeHotkey([this](const Hotkey& hotkey) {
            settings->setShortcutStatus(hotkeys.registerHotkey(hotkey));
        });
        trust->trusted = true;
        permissions->refresh();
        view = std::make_unique<GeneralSettingsView>(model, settings, permissions, loginItem);
        view->setWindowTitle(QStringLiteral("General"));
        view->resize(620, 860);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->activateWindow();
        ASSERT_TRUE(
            waitUntilFrontmost(static_cast<std::int32_t>(QCoreApplication::applicationPid())));
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    }
    void TearDown() override { hotkeys.unregister(); }

    // A real click on the recorder, then real key presses.
    void record(const char* keys) {
        QPushButton* button = view->recorder()->recorderButton();
        const QPoint center = button->mapToGlobal(button->rect().center());
        xdotool(
            {"mousemove", QString::number(center.x()), QString::number(center.y()), "click", "1"});
        ASSERT_TRUE(pumpEventsUntil([&] { return view->recorder()->isRecording(); }));
        xdotool({"key", keys});
    }
    void expectPresses(const char* keys, int expected) {
        xdotool({"key", keys});
        EXPECT_TRUE(pumpEventsUntil([&] { return fired >= expected; }, 3s))
            << keys << " fired " << fired << " times, expected " << expected;
        pumpEventsFor(300ms);
        EXPECT_EQ(fired, expected) << keys;
    }
    void shoot(const QString& state) {
        for (const bool dark : {false, true}) {
            QApplication::setPalette(dark ? darkSettingsPalette()
                                          : QApplication::style()->standardPalette());
            pumpEventsFor(100ms);
            const QString path =
                shotsFolder() + QLatin1Char('/') + state +
                (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"));
            ASSERT_TRUE(view->grab().save(path, "PNG")) << path.toStdString();
            std::cout << "screenshot: " << path.toStdString() << std::endl;
        }
        QApplication::setPalette(QApplication::style()->standardPalette());
    }

    ScopedLogCapture log;
    // The shortcut's presses arrive through the event loop; the settings window's model runs on
    // the fixture's manual executor.
    QtExecutor mainLoop;
    X11GlobalShortcut shortcuts;
    HotkeyManager hotkeys{shortcuts, mainLoop};
    Subscription registration;
    int fired = 0;
    std::unique_ptr<GeneralSettingsView> view;
};

TEST_F(GeneralPaneOnDesktopTest, ARecordedShortcutReplacesTheGrabOfTheOldOne) {
    ASSERT_EQ(settings->shortcutStatus(), ShortcutStatus::registered());
    EXPECT_EQ(view->shortcutStatus()->text(), QStringLiteral("Shortcut registered"));
    expectPresses("alt+space", 1);
    shoot(QStringLiteral("registered"));

    record("ctrl+alt+k");
    ASSERT_TRUE(pumpEventsUntil([&] { return !view->recorder()->isRecording(); }));
    EXPECT_EQ(settings->hotkey(), (Hotkey{kKeyK, Modifier::option | Modifier::command}));
    EXPECT_EQ(view->recorder()->recorderButton()->text(), QString::fromUtf8("\u2325\u2318K"));
    EXPECT_EQ(settings->shortcutStatus(), ShortcutStatus::registered());
    EXPECT_EQ(view->shortcutStatus()->text(), QStringLiteral("Shortcut registered"));

    // The old combination is free again; the new one reaches the program.
    expectPresses("alt+space", 1);
    expectPresses("ctrl+alt+k", 2);
}

TEST_F(GeneralPaneOnDesktopTest, ACombinationAnotherClientHoldsShowsTheConflict) {
    // Held with Caps Lock on: a press without it still reaches the recorder, but the program
    // cannot take the combination in every lock state.
    OtherClient other;
    ASSERT_TRUE(other.grab(XK_j, ControlMask | Mod1Mask | LockMask));

    record("ctrl+alt+j");
    ASSERT_TRUE(pumpEventsUntil([&] { return !view->recorder()->isRecording(); }));
    EXPECT_EQ(settings->hotkey(), (Hotkey{kKeyJ, Modifier::option | Modifier::command}));
    const QString conflict =
        QString::fromUtf8("\u2325\u2318J is already in use. Choose another shortcut.");
    EXPECT_EQ(settings->shortcutStatus(), ShortcutStatus::conflict(conflict.toStdString()));
    EXPECT_EQ(view->shortcutStatus()->text(), conflict);
    EXPECT_EQ(view->shortcutStatus()->tone(), SettingsTone::caution);
    shoot(QStringLiteral("conflict"));
}

TEST_F(GeneralPaneOnDesktopTest, ScreenshotsOfALoginItemFailureAndDeniedTrust) {
    loginSystem->failWith =
        "The autostart entry “/home/user/.config/autostart/"
        "org.quillnest.Quillnest.desktop” starts “/usr/bin/quillnest”, not this "
        "copy of Quillnest. Change or remove that entry, then try again.";
    QCheckBox* launch = view->launchAtLoginSwitch();
    const QPoint center = launch->mapToGlobal(launch->rect().center());
    xdotool({"mousemove", QString::number(center.x()), QString::number(center.y()), "click", "1"});
    ASSERT_TRUE(pumpEventsUntil([&] {
        executor.runUntilIdle();
        return loginItem->failure().has_value();
    }));
    EXPECT_FALSE(launch->isChecked());
    EXPECT_TRUE(view->failureBlock()->isVisible());
    shoot(QStringLiteral("login-item-failure"));

    trust->trusted = false;
    permissions->refresh();
    EXPECT_TRUE(view->accessibilityTroubleshooting()->isVisible());
    shoot(QStringLiteral("trust-denied"));
}

}  // namespace
}  // namespace Quillnest
