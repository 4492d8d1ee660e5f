/*
 * Passes a single turn from holder to holder, with a flag and a queue of waiters behind one mutex.
 */
#include "core/ExclusiveOperationGate.h"

#include <optional>
#include <utility>

#include "base/Resolver.h"

namespace Quillnest {

Task<void> ExclusiveOperationGate::acquire() {
    {
        std::lock_guard guard(lock_);
        // Test and set happen under one lock, so two callers cannot both take a free gate.
        if (!isHeld_) {
            isHeld_ = true;
            co_return;
        }
    }
    co_await waitFor<void>([this](Resolver<void> turn) {
        std::lock_guard guard(lock_);
        waiters_.push_back(std::move(turn));
    });
}

void ExclusiveOperationGate::release() {
    std::optional<Resolver<void>> next;
    {
        std::lock_guard guard(lock_);
        if (waiters_.empty()) {
            isHeld_ = false;
        } else {
            // The gate stays held: ownership passes to the oldest waiter.
            next.emplace(std::move(waiters_.front()));
            waiters_.pop_front();
        }
    }
    if (next) {
        // Runs after the mutex is let go, since resuming under it could block a waiter that calls
        // the gate again.
        next->resolve();
    }
}

bool ExclusiveOperationGate::isHeld() const {
    std::lock_guard guard(lock_);
    return isHeld_;
}

std::size_t ExclusiveOperationGate::waiterCount() const {
    std::lock_guard guard(lock_);
    return waiters_.size();
}

}  // namespace Quillnest
