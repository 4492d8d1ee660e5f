#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "app/AppBindings.h"
#include "app/AppCoordinating.h"
#include "app/HotkeyManager.h"
#include "app/StatusItemController.h"
#include "base/Executor.h"
#include "base/Observable.h"
#include "core/EntryCatalog.h"
#include "core/PasswordSettingsService.h"
#include "core/SecurePasswordService.h"
#include "core/Settings.h"
#include "invocation/InvocationCoordinator.h"
#include "invocation/LoginItemService.h"
#include "invocation/PermissionsManager.h"
#include "settings/SettingsViewModel.h"
#include "settings/SettingsWindowController.h"

namespace Quillnest {

// The composition root: builds every long-lived service once, in a fixed order, connects them,
// starts the subscriptions and observers when launching has finished and stops them at
// termination. Main thread only. Owned by std::shared_ptr (make it with create()): every
// callback it hands out holds it weakly.
class AppCoordinator final : public AppCoordinating,
                             public std::enable_shared_from_this<AppCoordinator> {
  public:
    static std::shared_ptr<AppCoordinator> create(Executor& main, AppBindings bindings);
    ~AppCoordinator() override;
    AppCoordinator(const AppCoordinator&) = delete;
    AppCoordinator& operator=(const AppCoordinator&) = delete;

    void start() override;
    void stop() override;
    void showSettings() override;
    void setSettingsWindowDecorator(std::function<void(QWidget&)> decorate) override;

    // What the composition built, for the program's tests.
    StatusItemController& statusItemController() const { return *statusItemController_; }
    Settings& settings() const { return *settings_; }
    HotkeyManager& hotkeyManager() const { return *hotkeyManager_; }
    const std::shared_ptr<EntryCatalogStoring>& catalogStore() const { return catalogStore_; }
    const std::shared_ptr<SecurePasswordService>& securePasswords() const {
        return securePasswords_;
    }
    PasswordSettingsService& passwordSettings() const { return *passwordSettings_; }
    PermissionsManager& permissions() const { return *permissions_; }
    LoginItemService& loginItem() const { return *loginItem_; }
    SettingsViewModel& settingsModel() const { return *settingsModel_; }
    // Null until the first showSettings().
    SettingsWindowController* settingsWindowController() const {
        return settingsWindowController_.get();
    }
    InvocationCoordinator& invocationCoordinator() const { return *invocationCoordinator_; }

    // The request trigger that the shortcut and "Show Password Picker" run.
    void trigger();

  private:
    // The four ways from the trigger into the services.
    struct AppInvocationRouter {
        std::function<bool()> refreshAccessibility;
        std::function<void()> requestAccessibility;
        std::function<void()> beginInvocation;
        std::function<void()> showSettings;
    };

    AppCoordinator(Executor& main, AppBindings bindings);
    AppInvocationRouter& invocationRouter();
    void wireConfigure();

    void handleInterruption();

    Executor& main_;
    AppBindings bindings_;
    std::unique_ptr<StatusItemController> statusItemController_;
    std::unique_ptr<HotkeyManager> hotkeyManager_;
    std::shared_ptr<Settings> settings_;
    std::shared_ptr<PermissionsManager> permissions_;
    std::shared_ptr<LoginItemService> loginItem_;
    std::shared_ptr<EntryCatalogStoring> catalogStore_;
    std::shared_ptr<SecurePasswordService> securePasswords_;
    std::shared_ptr<InvocationCoordinator> invocationCoordinator_;
    std::shared_ptr<PasswordSettingsService> passwordSettings_;
    std::shared_ptr<SettingsViewModel> settingsModel_;
    // Made on first use and kept.
    std::unique_ptr<SettingsWindowController> settingsWindowController_;
    std::vector<Subscription> cancellables_;
    Subscription interruptionObserver_;
    std::function<void(QWidget&)> decorateSettingsWindow_;
    std::optional<AppInvocationRouter> invocationRouter_;
};

}  // namespace Quillnest
