#include "base/Sleep.h"

#include <memory>

namespace Quillnest {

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
