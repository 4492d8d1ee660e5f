#pragma once

#include <QWidget>

#include <memory>
#include <vector>

#include "base/Observable.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace Quillnest {

class HotkeyRecorderView;
class LoginItemService;
class PermissionsManager;
class Settings;
class SettingsCaption;
class SettingsStatusLabel;
class SettingsViewModel;

// The General pane: the shortcut and its registration status, launch at login, how long one
// fingerprint approval is reused, and the accessibility permission with help for getting it.
// It keeps no state of its own: every value it shows is read from the services it observes, and
// every change is written straight into them. Main thread only.
class GeneralSettingsView final : public QWidget {
  public:
    // The root view passes the services the model holds. The login-item changes run on the
    // model's executor.
    GeneralSettingsView(std::shared_ptr<SettingsViewModel> model,
                        std::shared_ptr<Settings> settings,
                        std::shared_ptr<PermissionsManager> permissions,
                        std::shared_ptr<LoginItemService> loginItem, QWidget* parent = nullptr);
    ~GeneralSettingsView() override;

    // The parts the tests and the screenshots look at.
    HotkeyRecorderView* recorder() const { return recorder_; }
    SettingsStatusLabel* shortcutStatus() const { return shortcutStatus_; }
    QCheckBox* launchAtLoginSwitch() const { return launchAtLogin_; }
    QWidget* approvalBlock() const { return approvalBlock_; }
    QWidget* unavailableBlock() const { return unavailableBlock_; }
    QWidget* failureBlock() const { return failureBlock_; }
    SettingsStatusLabel* failureStatus() const { return failureStatus_; }
    QPushButton* tryAgainButton() const { return tryAgain_; }
    QPushButton* openLoginItemsButton() const { return openLoginItems_; }
    QPushButton* failureOpenLoginItemsButton() const { return failureOpenLoginItems_; }
    QComboBox* reuseWindowPicker() const { return reuseWindow_; }
    SettingsStatusLabel* accessibilityStatus() const { return accessibilityStatus_; }
    QWidget* accessibilityTroubleshooting() const { return troubleshooting_; }
    QPushButton* grantAccessButton() const { return grantAccess_; }
    QPushButton* openAccessibilitySettingsButton() const { return openAccessibilitySettings_; }
    QLabel* runningCopyPath() const { return runningCopyPath_; }
    QPushButton* revealRunningCopyButton() const { return revealRunningCopy_; }

  private:
    QWidget* makeShortcutSection();
    QWidget* makeStartupSection();
    QWidget* makeReuseSection();
    QWidget* makePermissionsSection();
    void showShortcutStatus();
    void showLoginItem();
    void showAccessibility();
    void setLaunchAtLogin(bool enabled);

    std::shared_ptr<SettingsViewModel> model_;
    std::shared_ptr<Settings> settings_;
    std::shared_ptr<PermissionsManager> permissions_;
    std::shared_ptr<LoginItemService> loginItem_;
    std::vector<Subscription> subscriptions_;

    HotkeyRecorderView* recorder_ = nullptr;
    SettingsStatusLabel* shortcutStatus_ = nullptr;
    QCheckBox* launchAtLogin_ = nullptr;
    QWidget* approvalBlock_ = nullptr;
    QWidget* unavailableBlock_ = nullptr;
    QWidget* failureBlock_ = nullptr;
    SettingsStatusLabel* failureStatus_ = nullptr;
    QPushButton* tryAgain_ = nullptr;
    QPushButton* openLoginItems_ = nullptr;
    QPushButton* failureOpenLoginItems_ = nullptr;
    QComboBox* reuseWindow_ = nullptr;
    SettingsStatusLabel* accessibilityStatus_ = nullptr;
    QWidget* troubleshooting_ = nullptr;
    QPushButton* grantAccess_ = nullptr;
    QPushButton* openAccessibilitySettings_ = nullptr;
    QLabel* runningCopyPath_ = nullptr;
    QPushButton* revealRunningCopy_ = nullptr;
};

}  // namespace Quillnest
