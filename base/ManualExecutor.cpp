/*
 * Plays the event loop by hand: `post` and `scheduleAfter` only fill queues, and `runUntilIdle` or
 * `advance` drains them on the caller's thread. Timers sit in a map sorted by deadline and id, so
 * its first entry is the next to fire. A second map leads from an id to its deadline for
 * cancelling, so both must change together. Callbacks run with the mutex released, since they may
 * post or schedule again.
 */
#include "base/ManualExecutor.h"

namespace Quillnest {

ManualExecutor::ManualExecutor() : now_(TimerTime() + std::chrono::hours(1)) {}

ManualExecutor::~ManualExecutor() {
    shutdown();
}

void ManualExecutor::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(work));
}

Executor::TimerId ManualExecutor::scheduleAfter(Nanoseconds delay, std::function<void()> work) {
    std::lock_guard lock(mutex_);
    const TimerId id = nextTimer_++;
    // A negative delay counts as zero, so the timer is due at once but still waits for `advance`.
    const TimerTime deadline = now_ + std::max(delay, Nanoseconds(0));
    timers_.emplace(TimerKey{deadline, id}, std::move(work));
    deadlines_.emplace(id, deadline);
    return id;
}

void ManualExecutor::cancelTimer(TimerId id) {
    std::function<void()> dropped;
    {
        std::lock_guard lock(mutex_);
        auto found = deadlines_.find(id);
        if (found == deadlines_.end()) {
            return;
        }
        auto timer = timers_.find(TimerKey{found->second, id});
        dropped = std::move(timer->second);
        timers_.erase(timer);
        deadlines_.erase(found);
    }
    // `dropped` is destroyed outside the lock: its captures may post.
}

TimerTime ManualExecutor::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualExecutor::runBlocking(std::function<void()> work) {
    work();
}

std::size_t ManualExecutor::runUntilIdle() {
    std::size_t count = 0;
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (ready_.empty()) {
                return count;
            }
            work = std::move(ready_.front());
            ready_.pop_front();
        }
        work();
        ++count;
    }
}

void ManualExecutor::advance(Nanoseconds by) {
    const TimerTime target = now() + by;
    runUntilIdle();
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (timers_.empty() || timers_.begin()->first.deadline > target) {
                break;
            }
            auto first = timers_.begin();
            // The clock stands at the deadline while the callback runs, so new delays count from
            // there. Advancing by 20 with a timer at 10 that schedules another after 5 fires both,
            // at 10 and 15, and ends at 20.
            now_ = std::max(now_, first->first.deadline);
            work = std::move(first->second);
            // The id is read from the timer's map entry, so this must come before that entry is
            // erased.
            deadlines_.erase(first->first.id);
            timers_.erase(first);
        }
        work();
        runUntilIdle();
    }
    std::lock_guard lock(mutex_);
    now_ = std::max(now_, target);
}

std::optional<TimerTime> ManualExecutor::nextDeadline() const {
    std::lock_guard lock(mutex_);
    if (timers_.empty()) {
        return std::nullopt;
    }
    return timers_.begin()->first.deadline;
}

std::size_t ManualExecutor::pendingTimerCount() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

std::size_t ManualExecutor::pendingWorkCount() const {
    std::lock_guard lock(mutex_);
    return ready_.size();
}

void ManualExecutor::shutdown() {
    destroyPendingTasks();
    // Dropping queued work can post more (a dropped Resolver answers); a few rounds settle it.
    for (int round = 0; round < 8; ++round) {
        std::deque<std::function<void()>> ready;
        std::map<TimerKey, std::function<void()>> timers;
        {
            std::lock_guard lock(mutex_);
            if (ready_.empty() && timers_.empty()) {
                return;
            }
            // The swapped-out work is destroyed at the end of the round, after the lock is
            // released, because its destructors may call `post`.
            ready.swap(ready_);
            timers.swap(timers_);
            deadlines_.clear();
        }
    }
}

}  // namespace Quillnest
