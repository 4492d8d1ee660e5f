#include "base/Executor.h"

#include <algorithm>

#include "base/Task.h"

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

}  // namespace Quillnest
