// The General pane over the real settings (in memory), the permissions manager and the login
// item service over fakes, on the offscreen platform: what it shows for each state, and what its
// controls write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <memory>

#include "base/Defaults.h"
#include "base/ManualExecutor.h"
#include "core/Settings.h"
#include "fakes/FakeDesktopServices.h"
#include "invocation/LoginItemService.h"
#include "invocation/PermissionsManager.h"
#include "settings/GeneralSettingsView.h"
#include "settings/HotkeyRecorderView.h"
#include "settings/SettingsComponents.h"

namespace Quillnest {
namespace {

using ::testing::ElementsAre;

class GeneralSettingsViewTest : public ::testing::Test {
  protected:
    void SetUp() override { trust->trusted = true; }

    GeneralSettingsView& make(LoginItemStatus status = LoginItemStatus::notRegistered) {
        system->current = status;
        loginItem = std::make_shared<LoginItemService>(system, activation);
        permissions = std::make_shared<PermissionsManager>(
            executor, PermissionsManager::Environment{
                          trust, activation, desktop,
                          RunningProgram{"/opt/Quillnest/quillnest", "org.quillnest.Quillnest"}});
        permissions->refresh();
        view = std::make_unique<GeneralSettingsView>(executor, settings, permissions, loginItem);
        view->resize(640, 900);
        view->show();
        return *view;
    }
    void runTasks() { executor.runUntilIdle(); }

    MemoryDefaults defaults;
    std::shared_ptr<Settings> settings = std::make_shared<Settings>(defaults);
    ManualExecutor executor;
    std::shared_ptr<FakeAccessibilityTrust> trust = std::make_shared<FakeAccessibilityTrust>();
    std::shared_ptr<FakeApplicationActivation> activation =
        std::make_shared<FakeApplicationActivation>();
    std::shared_ptr<FakeDesktopOpening> desktop = std::make_shared<FakeDesktopOpening>();
    std::shared_ptr<FakeLoginItemSystem> system = std::make_shared<FakeLoginItemSystem>();
    std::shared_ptr<LoginItemService> loginItem;
    std::shared_ptr<PermissionsManager> permissions;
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
        settings->setShortcutStatus(c.status);
        EXPECT_EQ(view->shortcutStatus()->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(view->shortcutStatus()->tone(), c.tone);
    }
}

TEST_F(GeneralSettingsViewTest, TheRecorderReadsAndWritesTheShortcutSetting) {
    make();
    const Hotkey chosen{35, Modifier::option | Modifier::command};
    settings->setHotkey(chosen);
    EXPECT_EQ(view->recorder()->hotkey(), chosen);
    QTest::mouseClick(view->recorder()->resetButton(), Qt::LeftButton);
    EXPECT_EQ(settings->hotkey(), Hotkey::defaultShortcut());
}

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
    system->holdChanges = true;
    QTest::mouseClick(view->launchAtLoginSwitch(), Qt::LeftButton);
    runTasks();
    // The switch moves only when the state does; meanwhile it is disabled.
    EXPECT_FALSE(view->launchAtLoginSwitch()->isChecked());
    EXPECT_FALSE(view->launchAtLoginSwitch()->isEnabled());

    system->answer("The disk is full.");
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
    EXPECT_THAT(system->requests, ElementsAre(true, true));
    EXPECT_FALSE(view->tryAgainButton()->isEnabled());  // busy again
    system->answer();
    runTasks();
    EXPECT_TRUE(view->launchAtLoginSwitch()->isChecked());
    EXPECT_FALSE(view->failureBlock()->isVisible());
}

TEST_F(GeneralSettingsViewTest, AFailureWhileApprovalIsRequiredShowsBothBlocksAndOpensLoginItems) {
    make(LoginItemStatus::requiresApproval);
    system->failWith = "boom";
    QTest::mouseClick(view->launchAtLoginSwitch(), Qt::LeftButton);  // asks to switch off
    runTasks();
    EXPECT_TRUE(view->approvalBlock()->isVisible());
    EXPECT_TRUE(view->failureBlock()->isVisible());
    EXPECT_EQ(view->failureStatus()->text(),
              QStringLiteral("Quillnest could not be removed from your login items. boom"));

    QTest::mouseClick(view->openLoginItemsButton(), Qt::LeftButton);
    QTest::mouseClick(view->failureOpenLoginItemsButton(), Qt::LeftButton);
    EXPECT_EQ(system->settingsOpened, 2);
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
    writes.clear();
    // As a user picks from the list: the same value again is written again.
    picker->setCurrentIndex(3);
    emit picker->activated(3);
    emit picker->activated(3);
    EXPECT_THAT(writes,
                ElementsAre(BiometricReuseWindow::fiveMinutes, BiometricReuseWindow::fiveMinutes));
    EXPECT_EQ(defaults.object(Settings::biometricReuseWindowSecondsKey),
              DefaultsValue(std::int64_t{300}));

    settings->setBiometricReuseWindow(BiometricReuseWindow::thirtyMinutes);
    EXPECT_EQ(picker->currentIndex(), 6);
}

TEST_F(GeneralSettingsViewTest, AccessibilityRowAndItsHelpFollowTheTrustState) {
    make();
    EXPECT_EQ(view->accessibilityStatus()->text(), QStringLiteral("Granted"));
    EXPECT_EQ(view->accessibilityStatus()->tone(), SettingsTone::positive);
    EXPECT_FALSE(view->accessibilityTroubleshooting()->isVisible());

    // Revoked while the window is open: the next poll shows it.
    trust->trusted = false;
    permissions->startPolling();
    EXPECT_EQ(view->accessibilityStatus()->text(), QStringLiteral("Not granted"));
    EXPECT_EQ(view->accessibilityStatus()->tone(), SettingsTone::caution);
    ASSERT_TRUE(view->accessibilityTroubleshooting()->isVisible());
    EXPECT_EQ(view->runningCopyPath()->text(), QStringLiteral("/opt/Quillnest/quillnest"));
    EXPECT_TRUE(view->runningCopyPath()->textInteractionFlags() & Qt::TextSelectableByMouse);

    QTest::mouseClick(view->openAccessibilitySettingsButton(), Qt::LeftButton);
    QTest::mouseClick(view->revealRunningCopyButton(), Qt::LeftButton);
    EXPECT_THAT(desktop->calls,
                ElementsAre("accessibility settings", "reveal /opt/Quillnest/quillnest"));
    QTest::mouseClick(view->grantAccessButton(), Qt::LeftButton);
    EXPECT_EQ(trust->requests, 1);
    EXPECT_EQ(view->accessibilityStatus()->text(), QStringLiteral("Granted"));
    EXPECT_FALSE(view->accessibilityTroubleshooting()->isVisible());
    permissions->stopPolling();
}

}  // namespace
}  // namespace Quillnest
