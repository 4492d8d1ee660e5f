/*
 * Stands in for desktop services: activations run the observers directly, and login-item changes
 * end at once or wait for answer().
 */
#include "fakes/FakeDesktopServices.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace Quillnest {

Subscription FakeApplicationActivation::observeBecameActive(std::function<void()> handler) {
    auto entry = std::make_shared<std::function<void()>>(std::move(handler));
    handlers_->push_back(entry);
    std::weak_ptr<Handlers> weak = handlers_;
    // The weak pointer lets a subscription outlive the fake. The entry is found by pointer, since
    // std::function objects cannot be compared.
    return Subscription([weak, entry] {
        if (auto handlers = weak.lock()) {
            std::erase(*handlers, entry);
        }
    });
}

void FakeApplicationActivation::becomeActive() const {
    // Iterates over a copy so handlers may subscribe or unsubscribe; one removed midway still runs
    // this round.
    const Handlers handlers = *handlers_;
    for (const auto& handler : handlers) {
        (*handler)();
    }
}

Task<> FakeLoginItemSystem::change(bool enable) {
    requests.push_back(enable);
    // Checked before failWith, so a held change ends only as answer() decides.
    if (holdChanges) {
        pendingEnable_ = enable;
        co_await waitFor<void>([this](Resolver<void> resolver) { pending_ = resolver; });
        co_return;
    }
    if (failWith) {
        throw std::runtime_error(*failWith);
    }
    current = enable ? LoginItemStatus::enabled : LoginItemStatus::notRegistered;
}

void FakeLoginItemSystem::answer(std::optional<std::string> error) {
    Resolver<void> resolver = *std::exchange(pending_, std::nullopt);
    if (error) {
        resolver.fail(std::runtime_error(*error));
    } else {
        // Updated before resolving, so the resumed waiter reads the new status.
        current = pendingEnable_ ? LoginItemStatus::enabled : LoginItemStatus::notRegistered;
        resolver.resolve();
    }
}

}  // namespace Quillnest
