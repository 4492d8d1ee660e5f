#include "app/AppCoordinator.h"

#include <exception>

namespace Quillnest {

namespace {

// The metadata store, or, when its folder cannot be set up, the stand-by store that fails every
// operation with the set-up error's text; the program starts either way.
std::shared_ptr<EntryCatalogStoring> makeCatalogStore(const AppBindings& bindings) {
    try {
        return bindings.makeCatalogStore();
    } catch (const std::exception& error) {
        return std::make_shared<UnavailableEntryRepository>(error.what());
    }
}

}  // namespace

std::shared_ptr<AppCoordinator> AppCoordinator::create(Executor& main, AppBindings bindings) {
    return std::shared_ptr<AppCoordinator>(new AppCoordinator(main, std::move(bindings)));
}

AppCoordinator::AppCoordinator(Executor& main, AppBindings bindings)
    : main_(main), bindings_(std::move(bindings)) {
    hotkeyManager_ = std::make_unique<HotkeyManager>(*bindings_.shortcuts, main_);
    settings_ = std::make_unique<Settings>(*bindings_.defaults);
    permissions_ = std::make_unique<PermissionsManager>(
        main_, PermissionsManager::Environment{bindings_.trust, bindings_.activation,
                                               bindings_.desktop, bindings_.program});
    loginItem_ = std::make_unique<LoginItemService>(bindings_.loginItems, bindings_.activation);
    catalogStore_ = makeCatalogStore(bindings_);
    securePasswords_ = SecurePasswordService::create(main_, bindings_.biometrics,
                                                     bindings_.secretStore, bindings_.now);
    passwordSettings_ = std::make_unique<PasswordSettingsService>(
        catalogStore_, securePasswords_, []() -> Task<void> { co_return; });
}

AppCoordinator::~AppCoordinator() = default;

void AppCoordinator::start() {
    std::weak_ptr<AppCoordinator> weak = weak_from_this();
    hotkeyManager_->setOnFire([weak] {
        if (auto self = weak.lock()) {
            self->trigger();
        }
    });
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
    if (!invocationRouter_) {
        // The coordinator owns the router, so the first three may refer to it plainly.
        std::weak_ptr<AppCoordinator> weak = weak_from_this();
        invocationRouter_ =
            AppInvocationRouter{[this] {
                                    permissions_->refresh();
                                    return permissions_->accessibilityGranted();
                                },
                                [this] { permissions_->requestAccessibility(); }, [] {},
                                [weak] {
                                    if (auto self = weak.lock()) {
                                        self->showSettings();
                                    }
                                }};
    }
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
    securePasswords_->cancelAll();
    securePasswords_->forgetReusableCredential();
}

void AppCoordinator::stop() {
    securePasswords_->cancelAll();
    hotkeyManager_->unregister();
    interruptionObserver_.reset();
}

void AppCoordinator::showSettings() {}

void AppCoordinator::setSettingsWindowDecorator(std::function<void(QWidget&)> decorate) {
    decorateSettingsWindow_ = std::move(decorate);
}

}  // namespace Quillnest
