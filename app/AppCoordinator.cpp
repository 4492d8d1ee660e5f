#include "app/AppCoordinator.h"

#include <exception>

#include "base/ErrorText.h"

namespace Quillnest {

namespace {

// The metadata store, or, when its folder cannot be set up, the stand-by store that fails every
// operation with the set-up error's text; the program starts either way.
std::shared_ptr<EntryCatalogStoring> makeCatalogStore(const AppBindings& bindings) {
    try {
        return bindings.makeCatalogStore();
    } catch (...) {
        return std::make_shared<UnavailableEntryRepository>(
            describeError(std::current_exception()));
    }
}

}  // namespace

// Ends a running request before a settings change asks for approval; holds the request's
// coordinator weakly, and returns at once once it is gone.
static PasswordSettingsService::CancelInvocation cancelHook(
    std::weak_ptr<InvocationCoordinator> invocations) {
    return [invocations]() -> Task<void> {
        if (std::shared_ptr<InvocationCoordinator> coordinator = invocations.lock()) {
            co_await coordinator->cancelAndWait();
        }
    };
}

std::shared_ptr<AppCoordinator> AppCoordinator::create(Executor& main, AppBindings bindings) {
    std::shared_ptr<AppCoordinator> coordinator(new AppCoordinator(main, std::move(bindings)));
    // What needs the coordinator's own weak reference, the last step of its construction.
    coordinator->wireConfigure();
    return coordinator;
}

AppCoordinator::AppCoordinator(Executor& main, AppBindings bindings)
    : main_(main), bindings_(std::move(bindings)) {
    statusItemController_ =
        std::make_unique<StatusItemController>(main_, bindings_.trayHostAvailable);
    hotkeyManager_ = std::make_unique<HotkeyManager>(*bindings_.shortcuts, main_);
    settings_ = std::make_shared<Settings>(*bindings_.defaults);
    permissions_ = std::make_shared<PermissionsManager>(
        main_, PermissionsManager::Environment{bindings_.trust, bindings_.activation,
                                               bindings_.desktop, bindings_.program});
    loginItem_ = std::make_shared<LoginItemService>(bindings_.loginItems, bindings_.activation);
    catalogStore_ = makeCatalogStore(bindings_);
    securePasswords_ = SecurePasswordService::create(main_, bindings_.biometrics,
                                                     bindings_.secretStore, bindings_.now);
    invocationCoordinator_ =
        InvocationCoordinator::create(main_, catalogStore_, securePasswords_, bindings_.invocation);
    passwordSettings_ = std::make_shared<PasswordSettingsService>(
        catalogStore_, securePasswords_, cancelHook(invocationCoordinator_));
    settingsModel_ = SettingsViewModel::create(main_, settings_, permissions_, loginItem_,
                                               passwordSettings_, securePasswords_);
}

void AppCoordinator::wireConfigure() {
    std::weak_ptr<AppCoordinator> weak = weak_from_this();
    invocationCoordinator_->onConfigure = [weak] {
        if (auto self = weak.lock()) {
            self->showSettings();
        }
    };
}

AppCoordinator::~AppCoordinator() = default;

void AppCoordinator::start() {
    std::weak_ptr<AppCoordinator> weak = weak_from_this();
    // One trigger for the shortcut and "Show Password Picker".
    auto trigger = [weak] {
        if (auto self = weak.lock()) {
            self->trigger();
        }
    };
    statusItemController_->setOnInvoke(trigger);
    hotkeyManager_->setOnFire(trigger);
    statusItemController_->setOnShowSettings([weak] {
        if (auto self = weak.lock()) {
            self->showSettings();
        }
    });
    // No updater here: the status item's "Check for Updates…" stays without effect.
    statusItemController_->setOnQuit(bindings_.terminate);
    statusItemController_->install();
    permissions_->beginMonitoring();
    loginItem_->beginMonitoring();
    cancellables_.push_back(settings_->subscribeHotkey([weak](const Hotkey& hotkey) {
        if (auto self = weak.lock()) {
            self->settings_->setShortcutStatus(self->hotkeyManager_->registerHotkey(hotkey));
        }
    }));
    cancellables_.push_back(
        settings_->subscribeBiometricReuseWindow([weak](BiometricReuseWindow window) {
            if (auto self = weak.lock()) {
                self->securePasswords_->setBiometricReuseWindow(
                    static_cast<double>(seconds(window)));
            }
        }));
    interruptionObserver_ = bindings_.interruptions->observe([weak](SessionInterruption) {
        if (auto self = weak.lock()) {
            self->handleInterruption();
        }
    });
}

AppCoordinator::AppInvocationRouter& AppCoordinator::invocationRouter() {
    if (invocationRouter_) {
        return *invocationRouter_;
    }
    // The coordinator owns the router, so the first three may refer to it plainly.
    auto refreshAccessibility = [this] {
        permissions_->refresh();
        return permissions_->accessibilityGranted();
    };
    auto requestAccessibility = [this] { permissions_->requestAccessibility(); };
    auto beginInvocation = [this] { invocationCoordinator_->begin(); };
    auto showSettings = [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->showSettings();
        }
    };
    invocationRouter_ = AppInvocationRouter{refreshAccessibility, requestAccessibility,
                                            beginInvocation, showSettings};
    return *invocationRouter_;
}

void AppCoordinator::trigger() {
    AppInvocationRouter& router = invocationRouter();
    if (router.refreshAccessibility()) {
        router.beginInvocation();
    } else {
        router.requestAccessibility();
        router.showSettings();
    }
}

void AppCoordinator::handleInterruption() {
    settingsModel_->clearTransientForms();
    invocationCoordinator_->cancel();
    securePasswords_->forgetReusableCredential();
}

void AppCoordinator::stop() {
    settingsModel_->clearTransientForms();
    invocationCoordinator_->cancel();
    hotkeyManager_->unregister();
    interruptionObserver_.reset();
    // Before the application object goes: Qt would hand a password still on the clipboard to a
    // clipboard manager at exit, and a key typing bound would stay readable in the X keymap.
    if (bindings_.clipboard) {
        bindings_.clipboard->clearBeforeExit();
    }
    if (bindings_.restoreKeymap) {
        bindings_.restoreKeymap();
    }
}

void AppCoordinator::showSettings() {
    if (!settingsWindowController_) {
        settingsWindowController_ =
            std::make_unique<SettingsWindowController>(settingsModel_, bindings_.activation);
        if (decorateSettingsWindow_) {
            decorateSettingsWindow_(*settingsWindowController_->window());
        }
    }
    settingsWindowController_->showWindow();
}

void AppCoordinator::setSettingsWindowDecorator(std::function<void(QWidget&)> decorate) {
    decorateSettingsWindow_ = std::move(decorate);
    if (settingsWindowController_ && decorateSettingsWindow_) {
        decorateSettingsWindow_(*settingsWindowController_->window());
    }
}

}  // namespace Quillnest
