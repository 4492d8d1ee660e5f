#pragma once

#include <functional>
#include <memory>

#include "base/Defaults.h"
#include "base/Executor.h"
#include "core/BiometricAuthentication.h"
#include "core/EntryCatalog.h"
#include "core/SecretStore.h"
#include "invocation/AccessibilityTrust.h"
#include "invocation/ApplicationActivation.h"
#include "invocation/DesktopOpening.h"
#include "invocation/GlobalShortcut.h"
#include "invocation/InvocationCoordinator.h"
#include "invocation/LoginItemService.h"
#include "invocation/RunningProgram.h"
#include "invocation/SessionInterruptions.h"

namespace Quillnest {

// Everything of the platform that the composition root builds on. The program takes the Linux
// bindings (makeSystemBindings); tests take fakes.
struct AppBindings {
    // The standard user-defaults domain.
    std::shared_ptr<UserDefaults> defaults;
    // Makes the metadata store; throws when its folder cannot be set up.
    std::function<std::shared_ptr<EntryCatalogStoring>()> makeCatalogStore;
    std::shared_ptr<SecretStoring> secretStore;
    std::shared_ptr<BiometricContextCreating> biometrics;
    std::shared_ptr<GlobalShortcutRegistering> shortcuts;
    std::shared_ptr<SessionInterruptionObserving> interruptions;
    std::shared_ptr<AccessibilityTrustProbing> trust;
    std::shared_ptr<ApplicationActivationObserving> activation;
    std::shared_ptr<DesktopOpening> desktop;
    std::shared_ptr<LoginItemSystemService> loginItems;
    RunningProgram program = RunningProgram::current();
    // The request's picker, typing, copy, capture and activations.
    InvocationCoordinator::Collaborators invocation;
    // The copy component among them, whose last copy is cleared before exit.
    std::shared_ptr<PasswordClipboard> clipboard;
    // Puts back every key that typing bound; run once the event loop has stopped.
    std::function<void()> restoreKeymap;
    // Whether the desktop has a tray for the status item now.
    std::function<bool()> trayHostAvailable;
    // Asks the event loop to end: "Quit Quillnest".
    std::function<void()> terminate;
    WallClock now = systemClock();
};

}  // namespace Quillnest
