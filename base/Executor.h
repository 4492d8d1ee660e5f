#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Quillnest {

using Nanoseconds = std::chrono::nanoseconds;
// The executor's own timer time. Kept apart from the wall clock that components read (`WallClock`),
// so tests can move one without the other.
using TimerTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;
using WallClock = std::function<WallTime()>;

WallClock systemClock();

class TaskStateBase;

// Runs everything the program puts "on the main thread". One executor serves the interface and
// every serialized service, so a service is serialized for free and re-entrant at its awaits.
class Executor {
  public:
    using TimerId = std::uint64_t;

    virtual ~Executor();

    virtual void post(std::function<void()> work) = 0;
    virtual TimerId scheduleAfter(Nanoseconds delay, std::function<void()> work) = 0;
    virtual void cancelTimer(TimerId id) = 0;
    virtual TimerTime now() const = 0;
    // Runs `work` where it may block: a worker thread in production, inline in tests. `work`
    // reports back by itself (it settles a Resolver, which resumes the waiting task here).
    virtual void runBlocking(std::function<void()> work) = 0;

    // Tasks register themselves so that shutting the executor down can destroy the frames of
    // tasks that would otherwise wait forever (and keep each other alive).
    void registerTask(const std::shared_ptr<TaskStateBase>& task);
    void destroyPendingTasks();

  private:
    std::mutex registryMutex_;
    std::vector<std::weak_ptr<TaskStateBase>> tasks_;
};

}  // namespace Quillnest
