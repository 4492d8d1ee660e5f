#pragma once

#include "base/Cancellation.h"
#include "base/Executor.h"
#include "base/Task.h"

namespace Quillnest {

class SleepAwaiter {
  public:
    explicit SleepAwaiter(Nanoseconds delay) : delay_(delay) {}
    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> frame) {
        task_ = frame.promise().state;
        if (task_->isCancelled()) {
            return false;
        }
        suspend(frame);
        return true;
    }
    void await_resume() const {
        if (task_->isCancelled()) {
            throw CancellationError();
        }
    }

  private:
    void suspend(std::coroutine_handle<> frame);
    Nanoseconds delay_;
    TaskStateBase* task_ = nullptr;
};

// Sleeps on the executor's timer. In a cancelled task it fails with CancellationError at once,
// and cancelling the task while it sleeps wakes it right away with that error.
inline SleepAwaiter sleepFor(Nanoseconds delay) {
    return SleepAwaiter(delay);
}

}  // namespace Quillnest
