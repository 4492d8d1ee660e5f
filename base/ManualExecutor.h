#pragma once

#include <deque>
#include <map>
#include <optional>

#include "base/Executor.h"

namespace Quillnest {

// Deterministic executor for tests: posted work runs only inside runUntilIdle() or advance(),
// and time is virtual, so "after 30 seconds" takes no real time. Blocking work runs inline.
class ManualExecutor final : public Executor {
  public:
    ManualExecutor();
    ~ManualExecutor() override;

    void post(std::function<void()> work) override;
    TimerId scheduleAfter(Nanoseconds delay, std::function<void()> work) override;
    void cancelTimer(TimerId id) override;
    TimerTime now() const override;
    void runBlocking(std::function<void()> work) override;

    // Runs posted work, including work posted meanwhile, until none is left. Returns how much ran.
    std::size_t runUntilIdle();
    // Moves virtual time forward, firing due timers in deadline order (ties in scheduling
    // order) and running posted work after each.
    void advance(Nanoseconds by);
    std::optional<TimerTime> nextDeadline() const;
    std::size_t pendingTimerCount() const;
    std::size_t pendingWorkCount() const;

    // Destroys every suspended task and drops queued work; the destructor does this too.
    void shutdown();

  private:
    struct TimerKey {
        TimerTime deadline;
        TimerId id;
        bool operator<(const TimerKey& other) const {
            return deadline != other.deadline ? deadline < other.deadline : id < other.id;
        }
    };
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> ready_;
    std::map<TimerKey, std::function<void()>> timers_;
    std::map<TimerId, TimerTime> deadlines_;
    TimerTime now_;
    TimerId nextTimer_ = 1;
};

}  // namespace Quillnest
