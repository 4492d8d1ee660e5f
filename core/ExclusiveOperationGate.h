#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

#include "base/Resolver.h"
#include "base/Task.h"

namespace Quillnest {

// Makes multi-step operations (the secure password service's, the metadata file's loads and
// saves) mutually exclusive, first come first served. Releasing hands the gate straight to the
// oldest waiter, so no newcomer can overtake it. A waiter waits for its turn however long that
// takes: there is no time-out and a cancelled task keeps waiting. Waiters are resumed through the
// executor, never with an error.
class ExclusiveOperationGate final {
  public:
    ExclusiveOperationGate() = default;
    ExclusiveOperationGate(const ExclusiveOperationGate&) = delete;
    ExclusiveOperationGate& operator=(const ExclusiveOperationGate&) = delete;

    // Returns holding the gate: at once when it is free, else when every earlier caller has
    // had its turn.
    Task<void> acquire();
    // Ends the holder's turn. Every acquire() is matched by exactly one release().
    void release();

    bool isHeld() const;
    std::size_t waiterCount() const;

  private:
    // Guards only the two fields below; never held across a suspension or while resuming.
    mutable std::mutex lock_;
    bool isHeld_ = false;
    std::deque<Resolver<void>> waiters_;
};

// Releases the gate when it goes out of scope, on every way out of an operation.
class ExclusiveOperationLease final {
  public:
    // Takes over a turn the caller has acquired.
    explicit ExclusiveOperationLease(ExclusiveOperationGate& gate) : gate_(&gate) {}
    ExclusiveOperationLease(ExclusiveOperationLease&& other) noexcept
        : gate_(std::exchange(other.gate_, nullptr)) {}
    ExclusiveOperationLease& operator=(ExclusiveOperationLease&&) = delete;
    ~ExclusiveOperationLease() {
        if (gate_) {
            gate_->release();
        }
    }

  private:
    ExclusiveOperationGate* gate_;
};

}  // namespace Quillnest
