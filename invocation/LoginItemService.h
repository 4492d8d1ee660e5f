#pragma once

#include <compare>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/Logger.h"
#include "base/Observable.h"
#include "base/Task.h"
#include "invocation/ApplicationActivation.h"

namespace Quillnest {

// Whether the program starts at login, as the settings window shows it.
enum class LoginItemState { enabled, notRegistered, requiresApproval, unavailable };

// The last change that failed: the sentence shown to the user, and what the change asked for
// (the General pane's "Try Again" repeats it).
struct LoginItemFailure {
    std::string message;
    bool requestedEnabled = false;
    auto operator<=>(const LoginItemFailure&) const = default;
};

// What the desktop's start-at-login service says of the program.
enum class LoginItemStatus { enabled, notRegistered, requiresApproval, notFound };

// The desktop's service that starts registered programs at login. The changes fail with an
// exception whose what() is a sentence for the user.
class LoginItemSystemService {
  public:
    virtual ~LoginItemSystemService() = default;
    virtual LoginItemStatus status() = 0;
    // (`register` is a C++ keyword.)
    virtual Task<> registerItem() = 0;
    virtual Task<> unregisterItem() = 0;
    // Where the user sees and changes what starts at login.
    virtual void openSystemSettingsLoginItems() = 0;
};

// The "Launch at login" switch's service: publishes the state, whether a change is under way and
// the last failed change; refuses a second change while one runs; re-reads the state whenever the
// program becomes active. Main thread only.
class LoginItemService {
  public:
    LoginItemService(std::shared_ptr<LoginItemSystemService> system,
                     std::shared_ptr<ApplicationActivationObserving> activation);
    LoginItemService(const LoginItemService&) = delete;
    LoginItemService& operator=(const LoginItemService&) = delete;

    LoginItemState state() const { return state_.value(); }
    bool isBusy() const { return isBusy_.value(); }
    const std::optional<LoginItemFailure>& failure() const { return failure_.value(); }
    // Each hands the current value at once, then every assignment.
    [[nodiscard]] Subscription subscribeState(Observable<LoginItemState>::Handler handler) {
        return state_.subscribe(std::move(handler));
    }
    [[nodiscard]] Subscription subscribeBusy(Observable<bool>::Handler handler) {
        return isBusy_.subscribe(std::move(handler));
    }
    [[nodiscard]] Subscription subscribeFailure(
        Observable<std::optional<LoginItemFailure>>::Handler handler) {
        return failure_.subscribe(std::move(handler));
    }

    // Refreshes whenever the program becomes active (installed once), and refreshes now.
    void beginMonitoring();
    // Re-reads the state; clears a failure whose requested value the state now shows.
    void refresh();
    // Registers (true) or removes (false) the login item. Never fails: a failure is kept in
    // failure() and logged. Returns at once, changing nothing, while another change runs.
    Task<> setEnabled(bool enabled);
    void openSystemSettingsLoginItems() { system_->openSystemSettingsLoginItems(); }

    static LoginItemState stateFor(LoginItemStatus status);
    static std::string failureMessage(const std::string& description, bool enabling);

  private:
    std::shared_ptr<LoginItemSystemService> system_;
    std::shared_ptr<ApplicationActivationObserving> activation_;
    Observable<LoginItemState> state_;
    Observable<bool> isBusy_{false};
    Observable<std::optional<LoginItemFailure>> failure_;
    Logger logger_{"LoginItem"};
    Subscription activationObserver_;
    std::shared_ptr<LoginItemService*> self_ = std::make_shared<LoginItemService*>(this);
};

}  // namespace Quillnest
