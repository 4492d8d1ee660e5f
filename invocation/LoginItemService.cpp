/*
 * Keeps a published state, busy flag and last failure in step with the desktop's start-at-login
 * service. beginMonitoring(), each activation and setEnabled() run refresh(), which re-reads the
 * system's status. A change awaits the service and turns an exception into a stored failure.
 */
#include "invocation/LoginItemService.h"

#include <exception>
#include <utility>

#include "base/ErrorText.h"

namespace Quillnest {

LoginItemService::LoginItemService(std::shared_ptr<LoginItemSystemService> system,
                                   std::shared_ptr<ApplicationActivationObserving> activation)
    : system_(std::move(system)),
      activation_(std::move(activation)),
      state_(stateFor(system_->status())) {}

LoginItemState LoginItemService::stateFor(LoginItemStatus status) {
    switch (status) {
        case LoginItemStatus::enabled:
            return LoginItemState::enabled;
        case LoginItemStatus::notRegistered:
            return LoginItemState::notRegistered;
        case LoginItemStatus::requiresApproval:
            return LoginItemState::requiresApproval;
        case LoginItemStatus::notFound:
            break;
    }
    return LoginItemState::unavailable;
}

std::string LoginItemService::failureMessage(const std::string& description, bool enabling) {
    return std::string(enabling ? "Quillnest could not be added to your login items."
                                : "Quillnest could not be removed from your login items.") +
           " " + description;
}

void LoginItemService::beginMonitoring() {
    if (!activationObserver_) {
        // The handler holds a weak reference to the self_ token, which dies with the service, so a
        // late activation finds nothing to call.
        std::weak_ptr<LoginItemService*> weak = self_;
        activationObserver_ = activation_->observeBecameActive([weak] {
            if (auto self = weak.lock()) {
                (*self)->refresh();
            }
        });
    }
    refresh();
}

void LoginItemService::refresh() {
    state_.set(stateFor(system_->status()));
    if (const std::optional<LoginItemFailure>& failure = failure_.value()) {
        // Waiting for approval counts as on: a failed request to enable is dropped at enabled or
        // requiresApproval, a failed removal at the other two states.
        const bool on = state_.value() == LoginItemState::enabled ||
                        state_.value() == LoginItemState::requiresApproval;
        if (on == failure->requestedEnabled) {
            failure_.set(std::nullopt);
        }
    }
}

Task<> LoginItemService::setEnabled(bool enabled) {
    if (isBusy_.value()) {
        co_return;
    }
    isBusy_.set(true);
    failure_.set(std::nullopt);
    std::exception_ptr error;
    try {
        if (enabled) {
            co_await system_->registerItem();
        } else {
            co_await system_->unregisterItem();
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        const std::string description = describeError(error);
        logger_.error("Login item %{public}s failed: %{public}s",
                      enabled ? "registration" : "removal", description);
        failure_.set(LoginItemFailure{failureMessage(description, enabled), enabled});
    }
    // Runs after failure_ is set: if registerItem() throws but the status reads enabled, the
    // failure is cleared again here.
    refresh();
    // Last, so that whoever sees busy end already finds the final state and failure.
    isBusy_.set(false);
}

}  // namespace Quillnest
