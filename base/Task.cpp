#include "base/Task.h"

#include <algorithm>

namespace Quillnest {

WallClock systemClock() {
    return [] { return std::chrono::system_clock::now(); };
}

Executor::~Executor() = default;

void Executor::registerTask(const std::shared_ptr<TaskStateBase>& task) {
    std::lock_guard lock(registryMutex_);
    // Prune now and then so a long-running program does not collect dead entries.
    if (tasks_.size() >= 64 && tasks_.size() == tasks_.capacity()) {
        std::erase_if(tasks_, [](const auto& weak) { return weak.expired(); });
    }
    tasks_.push_back(task);
}

void Executor::destroyPendingTasks() {
    // Destroying one frame can release the last reference to another task, so keep every
    // task alive while the frames go.
    std::vector<std::shared_ptr<TaskStateBase>> live;
    {
        std::lock_guard lock(registryMutex_);
        for (auto& weak : tasks_) {
            if (auto task = weak.lock()) {
                live.push_back(std::move(task));
            }
        }
        tasks_.clear();
    }
    for (auto& task : live) {
        task->destroyFrames();
    }
}

void TaskStateBase::cancel() {
    cancelled_.store(true, std::memory_order_release);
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
    framesDestroyed_ = true;
    cancelWake_ = nullptr;
    doneCallbacks_.clear();
    destroyRootFrame();
}

void SleepAwaiter::suspend(std::coroutine_handle<> frame) {
    Executor* executor = &task_->executor();
    auto self = task_->shared_from_this();
    auto woken = std::make_shared<bool>(false);
    const Executor::TimerId timer = executor->scheduleAfter(delay_, [self, frame, woken] {
        if (*woken) {
            return;
        }
        *woken = true;
        self->clearCancelWake();
        self->resumeNow(frame);
    });
    // Raw pointer: the wake is stored in the task itself and only runs from its cancel().
    TaskStateBase* raw = task_;
    task_->setCancelWake([raw, frame, woken, timer, executor] {
        if (*woken) {
            return;
        }
        *woken = true;
        executor->cancelTimer(timer);
        raw->resumeLater(frame);
    });
}

}  // namespace Quillnest
