#pragma once

// How a task learns that it was cancelled, and the errors that end a wait early.

#include <exception>
#include <stdexcept>

#include "base/Task.h"

namespace Quillnest {

class CancellationError : public std::exception {
  public:
    const char* what() const noexcept override { return "The operation was cancelled."; }
};

// A callback-based operation dropped its last Resolver without answering.
class AbandonedError : public std::runtime_error {
  public:
    AbandonedError() : std::runtime_error("The operation ended without a result.") {}
};

struct CurrentTaskAwaiter {
    TaskStateBase* task = nullptr;
    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> frame) noexcept {
        task = frame.promise().state;
        return false;
    }
    TaskStateBase& await_resume() const noexcept { return *task; }
};

// `co_await currentTask()` gives the running task (its flag, its executor).
inline CurrentTaskAwaiter currentTask() {
    return {};
}

struct CancellationCheckAwaiter : CurrentTaskAwaiter {
    void await_resume() const {
        if (task->isCancelled()) {
            throw CancellationError();
        }
    }
};

// `co_await checkCancellation()` fails with CancellationError in a cancelled task.
inline CancellationCheckAwaiter checkCancellation() {
    return {};
}

}  // namespace Quillnest
