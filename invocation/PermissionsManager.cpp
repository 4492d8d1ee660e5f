/*
 * Probes the desktop's accessibility trust and publishes each answer through an observable.
 * Activation, the polling timer and an explicit request all end in refresh(), which logs changes
 * and then publishes. Polling is a chain of one-shot timers, each tick arming the next, so
 * pollingTimer_ holds the id of the pending tick. The settings and reveal calls only pass on to
 * the desktop object.
 */
#include "invocation/PermissionsManager.h"

#include <string>
#include <utility>

namespace Quillnest {

PermissionsManager::PermissionsManager(Executor& main, Environment environment)
    : main_(main), environment_(std::move(environment)) {}

PermissionsManager::~PermissionsManager() {
    stopPolling();
}

void PermissionsManager::refresh() {
    const bool trusted = environment_.trust->isTrusted();
    // The flag is needed because the stored value starts as false: without it a first answer of
    // "denied" would look unchanged and go unlogged.
    if (!hasLoggedTrustState_ || trusted != accessibilityGranted_.value()) {
        const RunningProgram& program = environment_.program;
        logger_.info("Accessibility trust is %{public}s for %{public}s (%{public}s)",
                     trusted ? "granted" : "denied",
                     program.executablePath ? program.executablePath->string()
                                            : std::string("an unknown executable"),
                     program.bundleIdentifier.value_or("no bundle identifier"));
        hasLoggedTrustState_ = true;
    }
    // Set after the comparison above, which needs the previous answer.
    accessibilityGranted_.set(trusted);
}

void PermissionsManager::beginMonitoring() {
    if (!observer_) {
        std::weak_ptr<PermissionsManager*> weak = self_;
        observer_ = environment_.activation->observeBecameActive([weak] {
            if (auto self = weak.lock()) {
                (*self)->refresh();
            }
        });
    }
    refresh();
}

void PermissionsManager::startPolling() {
    // A second chain would overwrite the first one's id, and stopPolling() could then cancel only
    // the newer.
    if (pollingTimer_) {
        return;
    }
    refresh();
    schedulePoll();
}

void PermissionsManager::schedulePoll() {
    std::weak_ptr<PermissionsManager*> weak = self_;
    pollingTimer_ = main_.scheduleAfter(pollingInterval, [weak] {
        if (auto self = weak.lock()) {
            PermissionsManager& manager = **self;
            // Re-armed first: a refresh that stops polling (an observer closing the window)
            // then cancels the next tick too.
            manager.schedulePoll();
            manager.refresh();
        }
    });
}

void PermissionsManager::stopPolling() {
    if (pollingTimer_) {
        main_.cancelTimer(*pollingTimer_);
        pollingTimer_.reset();
    }
}

void PermissionsManager::requestAccessibility() {
    environment_.trust->requestTrust();
    // Publishes the outcome at once, even when no polling runs.
    refresh();
}

void PermissionsManager::openAccessibilitySettings() {
    environment_.desktop->openAccessibilitySettings();
}

void PermissionsManager::openBiometricSettings() {
    environment_.desktop->openFingerprintSettings();
}

void PermissionsManager::revealRunningApp() {
    if (environment_.program.executablePath) {
        environment_.desktop->revealFile(*environment_.program.executablePath);
    }
}

}  // namespace Quillnest
