// The General pane in the settings window's fixture (the real settings in memory, the
// permissions manager and the login item service over fakes), on the offscreen platform: what it
// shows for each state, and what its controls write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <memory>

#include "core/Settings.h"
#include "fakes/FakeDesktopServices.h"
#include "invocation/LoginItemService.h"
#include "invocation/PermissionsManager.h"
#include "settings/GeneralSettingsView.h"
#include "settings/HotkeyRecorderView.h"
#include "settings/SettingsComponents.h"
#include "unit/SettingsFixture.h"

namespace Quillnest {
namespace {

using ::testing::ElementsAre;

class GeneralSettingsViewTest : public testing::SettingsFixture {
  protected:
    // Sets the fakes and refreshes the services before building the view, so the view starts from
    // the wanted state. Accessibility starts as trusted. A test may call this again, which
    // replaces the earlier view.
    GeneralSettingsView& make(LoginItemStatus status = LoginItemStatus::notRegistered) {
        loginSystem->current = status;
        loginItem->refresh();
        trust->trusted = true;
        permissions->refresh();
        view = std::make_unique<GeneralSettingsView>(model, settings, permissions, loginItem);
        view->resize(640, 900);
        // Needed for the visibility checks: a child widget counts as visible only when its window
        // is shown.
        view->show();
        return *view;
    }
    // A click on a login item control merely starts the request; its outcome reaches the view
    // after the queued tasks have run.
    void runTasks() { executor.runUntilIdle(); }

    // The path of the running test program itself, which the pane has to display and hand to the
    // desktop when asked to reveal it.
    std::string runningCopy = RunningProgram::current().executablePath->string();
    std::unique_ptr<GeneralSettingsView> view;
};

TEST_F(GeneralSettingsViewTest, TheStatusRowShowsEachShortcutStatusInItsTone) {
    make();
    struct Case {
        ShortcutStatus status;
        const char* text;
        SettingsTone tone;
    };
    const Case cases[] = {
        {ShortcutStatus::registered(), "Shortcut registered", SettingsTone::positive},
        {ShortcutStatus::conflict("⌥␣ is already in use. Choose another shortcut."),
         "⌥␣ is already in use. Choose another shortcut.", SettingsTone::caution},
        {ShortcutStatus::invalid("Add ⌘, ⌥, or ⌃ so the shortcut does not replace normal typing."),
         "Add ⌘, ⌥, or ⌃ so the shortcut does not replace normal typing.", SettingsTone::caution},
    };
    for (const Case& c : cases) {
        // Changed while the view is already showing, so the row has to follow the settings by
        // itself.
        settings->setShortcutStatus(c.status);
        EXPECT_EQ(view->shortcutStatus()->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(view->shortcutStatus()->tone(), c.tone);
    }
}

// Covers both directions: a change in the settings appears in the recorder, and the recorder's
// reset button writes the default back to the settings.
TEST_F(GeneralSettingsViewTest, TheRecorderReadsAndWritesTheShortcutSetting) {
    make();
    const Hotkey chosen{35, Modifier::option | Modifier::command};
    settings->setHotkey(chosen);
    EXPECT_EQ(view->recorder()->hotkey(), chosen);
    QTest::mouseClick(view->recorder()->resetButton(), Qt::LeftButton);
    EXPECT_EQ(settings->hotkey(), Hotkey::defaultShortcut());
}

// The switch is on for requiresApproval as well as for enabled, with a block to say that approval
// is still due. For notFound it is off but stays enabled, so the user can still try.
TEST_F(GeneralSettingsViewTest, TheLoginSwitchAndItsBlocksFollowTheServiceState) {
    struct Case {
        LoginItemStatus status;
        bool on;
        bool approval;
        bool unavailable;
    };
    const Case cases[] = {
        {LoginItemStatus::enabled, true, false, false},
        {LoginItemStatus::notRegistered, false, false, false},
        {LoginItemStatus::requiresApproval, true, true, false},
        {LoginItemStatus::notFound, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        make(c.status);
        EXPECT_EQ(view->launchAtLoginSwitch()->isChecked(), c.on);
        EXPECT_TRUE(view->launchAtLoginSwitch()->isEnabled());
        EXPECT_EQ(view->approvalBlock()->isVisible(), c.approval);
        EXPECT_EQ(view->unavailableBlock()->isVisible(), c.unavailable);
        EXPECT_FALSE(view->failureBlock()->isVisible());
    }
    EXPECT_EQ(view->launchAtLoginSwitch()->accessibleName(), QStringLiteral("Launch at login"));
}

TEST_F(GeneralSettingsViewTest, AFailedEnableKeepsTheSwitchOffAndTryAgainRepeatsTheRequest) {
    make(LoginItemStatus::notRegistered);
    // Keeps the request open until answer() is called, which makes the busy state between click
    // and result observable.
    loginSystem->holdChanges = true;
    QTest::mouseClick(view->launchAtLoginSwitch(), Qt::LeftButton);
    runTasks();
    // The switch moves only when the state does; meanwhile it is disabled.
    EXPECT_FALSE(view->launchAtLoginSwitch()->isChecked());
    EXPECT_FALSE(view->launchAtLoginSwitch()->isEnabled());

    // An answer with a text is a failure and its text ends up in the message; the later answer
    // without one is a success.
    loginSystem->answer("The disk is full.");
    runTasks();
    EXPECT_FALSE(view->launchAtLoginSwitch()->isChecked());
    EXPECT_TRUE(view->launchAtLoginSwitch()->isEnabled());
    ASSERT_TRUE(view->failureBlock()->isVisible());
    EXPECT_EQ(
        view->failureStatus()->text(),
        QStringLiteral("Quillnest could not be added to your login items. The disk is full."));
    EXPECT_EQ(view->failureStatus()->tone(), SettingsTone::critical);

    QTest::mouseClick(view->tryAgainButton(), Qt::LeftButton);
    runTasks();
    // Both requests ask to enable: Try Again repeats what failed and does not toggle the switch.
    EXPECT_THAT(loginSystem->requests, ElementsAre(true, true));
    EXPECT_FALSE(view->tryAgainButton()->isEnabled());  // busy again
    loginSystem->answer();
    runTasks();
    EXPECT_TRUE(view->launchAtLoginSwitch()->isChecked());
    EXPECT_FALSE(view->failureBlock()->isVisible());
}

TEST_F(GeneralSettingsViewTest, AFailureWhileApprovalIsRequiredShowsBothBlocksAndOpensLoginItems) {
    make(LoginItemStatus::requiresApproval);
    // Fails the request without holding it. Since requiresApproval shows the switch as on, the
    // click asks for removal, and the failure leaves the state unchanged, so the approval block
    // stays beside the failure block.
    loginSystem->failWith = "boom";
    QTest::mouseClick(view->launchAtLoginSwitch(), Qt::LeftButton);  // asks to switch off
    runTasks();
    EXPECT_TRUE(view->approvalBlock()->isVisible());
    EXPECT_TRUE(view->failureBlock()->isVisible());
    EXPECT_EQ(view->failureStatus()->text(),
              QStringLiteral("Quillnest could not be removed from your login items. boom"));

    QTest::mouseClick(view->openLoginItemsButton(), Qt::LeftButton);
    QTest::mouseClick(view->failureOpenLoginItemsButton(), Qt::LeftButton);
    // One for each of the two buttons, which both lead to the same login items settings.
    EXPECT_EQ(loginSystem->settingsOpened, 2);
}

TEST_F(GeneralSettingsViewTest, EveryReuseChoiceIsWrittenAtOnce) {
    make();
    QComboBox* picker = view->reuseWindowPicker();
    QStringList labels;
    for (int i = 0; i < picker->count(); ++i) {
        labels << picker->itemText(i);
    }
    EXPECT_EQ(labels, (QStringList{"30 seconds", "1 minute", "2 minutes", "5 minutes", "10 minutes",
                                   "15 minutes", "30 minutes"}));

    std::vector<BiometricReuseWindow> writes;
    Subscription s = settings->subscribeBiometricReuseWindow(
        [&](BiometricReuseWindow window) { writes.push_back(window); });
    // Drops anything recorded while subscribing, so the list holds just the writes caused by the
    // picks below.
    writes.clear();
    // As a user picks from the list: the same value again is written again.
    picker->setCurrentIndex(3);
    // QComboBox emits activated() for a user's choice but not for setCurrentIndex(), so the test
    // emits it by hand. Two emissions give exactly two writes, so moving the index wrote nothing.
    emit picker->activated(3);
    emit picker->activated(3);
    EXPECT_THAT(writes,
                ElementsAre(BiometricReuseWindow::fiveMinutes, BiometricReuseWindow::fiveMinutes));
    // Stored as a number of seconds: index 3 is "5 minutes", and 5 × 60 = 300.
    EXPECT_EQ(defaults->object(Settings::biometricReuseWindowSecondsKey),
              DefaultsValue(std::int64_t{300}));

    settings->setBiometricReuseWindow(BiometricReuseWindow::thirtyMinutes);
    // A change made elsewhere moves the picker too; thirty minutes is the last of seven choices,
    // hence index 6.
    EXPECT_EQ(picker->currentIndex(), 6);
}

TEST_F(GeneralSettingsViewTest, AccessibilityRowAndItsHelpFollowTheTrustState) {
    make();
    EXPECT_EQ(view->accessibilityStatus()->text(), QStringLiteral("Granted"));
    EXPECT_EQ(view->accessibilityStatus()->tone(), SettingsTone::positive);
    EXPECT_FALSE(view->accessibilityTroubleshooting()->isVisible());

    // Revoked while the window is open: the next poll shows it.
    trust->trusted = false;
    // Nothing is run between this call and the checks, so the first poll has to happen at once and
    // not after an interval.
    permissions->startPolling();
    EXPECT_EQ(view->accessibilityStatus()->text(), QStringLiteral("Not granted"));
    EXPECT_EQ(view->accessibilityStatus()->tone(), SettingsTone::caution);
    ASSERT_TRUE(view->accessibilityTroubleshooting()->isVisible());
    EXPECT_EQ(view->runningCopyPath()->text(), QString::fromStdString(runningCopy));
    // Tests the single flag, since other interaction flags may be set along with it. The path can
    // then be selected and copied.
    EXPECT_TRUE(view->runningCopyPath()->textInteractionFlags() & Qt::TextSelectableByMouse);

    QTest::mouseClick(view->openAccessibilitySettingsButton(), Qt::LeftButton);
    QTest::mouseClick(view->revealRunningCopyButton(), Qt::LeftButton);
    EXPECT_THAT(desktop->calls, ElementsAre("accessibility settings", "reveal " + runningCopy));
    QTest::mouseClick(view->grantAccessButton(), Qt::LeftButton);
    EXPECT_EQ(trust->requests, 1);
    // The row changes right after the click, with no further poll triggered by the test, and the
    // help disappears with it.
    EXPECT_EQ(view->accessibilityStatus()->text(), QStringLiteral("Granted"));
    EXPECT_FALSE(view->accessibilityTroubleshooting()->isVisible());
    // Ends the polling started above, so it does not go on after the test's checks.
    permissions->stopPolling();
}

}  // namespace
}  // namespace Quillnest
