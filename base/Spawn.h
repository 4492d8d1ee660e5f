#pragma once

// Starting a task of its own on an executor, and the handle that observes and cancels it.

#include <memory>
#include <utility>

#include "base/Executor.h"
#include "base/Resolver.h"
#include "base/Task.h"

namespace Quillnest {

template <class T>
class TaskHandle {
  public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<TaskState<T>> state) : state_(std::move(state)) {}

    explicit operator bool() const { return static_cast<bool>(state_); }
    void cancel() const {
        if (state_) {
            state_->cancel();
        }
    }
    bool isCancelled() const { return state_ && state_->isCancelled(); }
    bool isDone() const { return state_ && state_->isDone(); }

    // Waits for the task to end and gives its result or rethrows its error. Cancelling the
    // waiting task does not stop the wait. The returned task holds the task's state itself, so
    // it may run after this handle is gone.
    Task<T> value() const { return waitForResult(state_); }

  private:
    // Takes the state as a parameter and never reads `this`: a coroutine reads its members only
    // when it first runs, and the handle may be gone by then. (Not static: clang 14 cannot build
    // a static coroutine template here with -fsanitize=address.)
    Task<T> waitForResult(std::shared_ptr<TaskState<T>> state) const {
        if (!state->isDone()) {
            co_await waitFor<void>([state](Resolver<void> resolver) {
                state->whenDone([resolver] { resolver.resolve(); });
            });
        }
        co_return state->result();
    }

    std::shared_ptr<TaskState<T>> state_;
};

// Starts `task` on `executor` as a task of its own (own cancellation flag). It first runs when
// the executor next runs posted work.
template <class T>
TaskHandle<T> spawn(Executor& executor, Task<T> task) {
    auto state = std::make_shared<TaskState<T>>(executor, std::move(task));
    executor.registerTask(state);
    executor.post([state] { state->resumeNow(state->frame()); });
    return TaskHandle<T>(state);
}

}  // namespace Quillnest
