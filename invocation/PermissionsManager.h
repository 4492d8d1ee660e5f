#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "base/Executor.h"
#include "base/Logger.h"
#include "base/Observable.h"
#include "invocation/AccessibilityTrust.h"
#include "invocation/ApplicationActivation.h"
#include "invocation/DesktopOpening.h"
#include "invocation/RunningProgram.h"

namespace Quillnest {

// The one place that asks the desktop whether the program may read and type into other
// applications, publishes the answer, keeps it fresh (whenever the program becomes active, and
// twice a second while the settings window is open), switches it on when asked, and opens the
// desktop's settings or the running copy's folder for the user. Main thread only.
class PermissionsManager {
  public:
    struct Environment {
        std::shared_ptr<AccessibilityTrustProbing> trust;
        std::shared_ptr<ApplicationActivationObserving> activation;
        std::shared_ptr<DesktopOpening> desktop;
        RunningProgram program = RunningProgram::current();
    };

    static constexpr std::chrono::milliseconds pollingInterval{500};

    // `main` runs the polling timer and outlives the manager.
    PermissionsManager(Executor& main, Environment environment);
    ~PermissionsManager();
    PermissionsManager(const PermissionsManager&) = delete;
    PermissionsManager& operator=(const PermissionsManager&) = delete;

    // The last probed answer; false until the first refresh.
    bool accessibilityGranted() const { return accessibilityGranted_.value(); }
    // The current value at once, then every refresh (also when the answer is unchanged).
    [[nodiscard]] Subscription subscribeAccessibilityGranted(Observable<bool>::Handler handler) {
        return accessibilityGranted_.subscribe(std::move(handler));
    }

    // Probes, logs the answer the first time and whenever it changes, and publishes it.
    void refresh();
    // Refreshes whenever the program becomes active (installed once), and refreshes now.
    void beginMonitoring();
    // Refreshes now and then every half second, until stopPolling(); a second call does nothing.
    void startPolling();
    void stopPolling();
    bool isPolling() const { return pollingTimer_.has_value(); }

    // Switches accessibility on for the session, then refreshes.
    void requestAccessibility();
    void openAccessibilitySettings();
    void openBiometricSettings();
    // Shows the running executable selected in the file manager.
    void revealRunningApp();

    const RunningProgram& runningProgram() const { return environment_.program; }

  private:
    void schedulePoll();

    Executor& main_;
    Environment environment_;
    Observable<bool> accessibilityGranted_{false};
    Logger logger_{"Accessibility"};
    Subscription observer_;
    std::optional<Executor::TimerId> pollingTimer_;
    bool hasLoggedTrustState_ = false;
    // The timer's callback reaches the manager only while this lives.
    std::shared_ptr<PermissionsManager*> self_ = std::make_shared<PermissionsManager*>(this);
};

}  // namespace Quillnest
