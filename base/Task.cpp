/*
 * Runs the life cycle of a spawned task: resuming its frames, cancelling it, announcing its end
 * and tearing it down. Completion callbacks go through the executor, while cancel() calls the
 * stored wake directly. A task ends through markFinished() or destroyFrames(), and the latter
 * drops its callbacks unposted.
 */
#include "base/Task.h"

#include <cstdio>
#include <cstdlib>

#include "base/Cancellation.h"
#include "base/ErrorText.h"
#include "base/Logger.h"

namespace Quillnest {

namespace detail {

void taskMisuse(const char* what) noexcept {
    std::fprintf(stderr, "Quillnest: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

void reportUnobservedError(const std::exception_ptr& error) noexcept {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        // A cancelled task that nobody waits for ended the way its canceller asked.
        return;
    } catch (...) {
    }
    try {
        static const Logger logger("Tasks");
        logger.error("A spawned task failed and nobody awaited it: %{public}s",
                     describeError(error));
    } catch (...) {
        // Logging must not throw out of a task's destruction.
    }
}

}  // namespace detail

void TaskStateBase::cancel() {
    cancelled_.store(true, std::memory_order_release);
    // Emptying the slot first means a second cancel() finds no wake to call.
    if (auto wake = std::exchange(cancelWake_, nullptr)) {
        wake();
    }
}

void TaskStateBase::resumeNow(std::coroutine_handle<> frame) {
    if (framesDestroyed_ || !frame) {
        return;
    }
    frame.resume();
}

void TaskStateBase::resumeLater(std::coroutine_handle<> frame) {
    // The captured self keeps the state alive while queued; whether the frames still exist is
    // checked when the callback runs, not now.
    executor_->post([self = shared_from_this(), frame] { self->resumeNow(frame); });
}

void TaskStateBase::whenDone(std::function<void()> callback) {
    if (done_) {
        executor_->post(std::move(callback));
        return;
    }
    doneCallbacks_.push_back(std::move(callback));
}

void TaskStateBase::markFinished() {
    done_ = true;
    cancelWake_ = nullptr;
    for (auto& callback : std::exchange(doneCallbacks_, {})) {
        executor_->post(std::move(callback));
    }
}

void TaskStateBase::destroyFrames() {
    if (framesDestroyed_ || done_) {
        return;
    }
    // Set before the frames go, so a resume already queued, or requested during their destruction,
    // does nothing.
    framesDestroyed_ = true;
    cancelWake_ = nullptr;
    doneCallbacks_.clear();
    destroyRootFrame();
}

}  // namespace Quillnest
