/*
 * Drives coroutine tasks through start, result, failure, cancellation and destruction. Most tests
 * spawn small coroutines on a ManualExecutor, then call runUntilIdle or advance, and read what the
 * bodies wrote through references into locals: a trace, a number or a flag. Spawning alone runs no
 * body, so an expectation about a body's effect needs the executor to be driven first. Those
 * locals must stay alive until the coroutine has ended, because its frame holds only the
 * reference. The last two tests repeat the idea on a QtExecutor, with a real event loop and real
 * blocking work.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "base/Cancellation.h"
#include "base/Logger.h"
#include "base/ManualExecutor.h"
#include "base/Offload.h"
#include "base/QtExecutor.h"
#include "base/Resolver.h"
#include "base/Sleep.h"
#include "base/Spawn.h"
#include "base/Task.h"

using namespace Quillnest;
using namespace std::chrono_literals;

namespace {

// The value is copied into the coroutine frame, so the task can start long after the caller's
// expression has ended.
Task<int> answer(int value) {
    co_return value;
}

// Awaits two child tasks in turn and gives 20 + 22 = 42. The two trace entries bracket the awaits,
// so a missing "sum ends" would show that the task got stuck in between.
Task<int> sum(std::vector<std::string>& trace) {
    trace.push_back("sum starts");
    const int a = co_await answer(20);
    const int b = co_await answer(22);
    trace.push_back("sum ends");
    co_return a + b;
}

Task<void> failing() {
    throw std::runtime_error("boom");
    // Never reached, but it makes this function a coroutine. Without it the exception would leave
    // the plain call to failing() instead of being stored in the task for whoever awaits it.
    co_return;
}

// Turns the outcome of a sleep into one trace entry. The cancellation is caught here, so a
// cancelled sleeper ends normally and not as a failed task.
Task<void> sleeper(Nanoseconds delay, std::vector<std::string>& trace, std::string name) {
    try {
        co_await sleepFor(delay);
        trace.push_back(name);
    } catch (const CancellationError&) {
        trace.push_back(name + " cancelled");
    }
}

// A coroutine awaited inside a task runs in that task: its sleep sees the task's flag.
Task<void> innerSleep(std::vector<std::string>& trace) {
    co_await sleepFor(10s);
    trace.push_back("inner woke");
}
// The catch sits one coroutine above the sleep, so its entry appears only if the cancellation
// travels out of innerSleep through the co_await.
Task<void> outer(std::vector<std::string>& trace) {
    try {
        co_await innerSleep(trace);
    } catch (const CancellationError&) {
        trace.push_back("outer saw cancellation");
    }
}

}  // namespace

TEST(TaskTest, AwaitedTasksRunInlineAndSpawnedTasksWaitForTheExecutor) {
    ManualExecutor executor;
    std::vector<std::string> trace;
    auto handle = spawn(executor, sum(trace));
    EXPECT_TRUE(trace.empty()) << "a spawned task must not run before the executor runs it";
    executor.runUntilIdle();
    EXPECT_TRUE(handle.isDone());
    EXPECT_EQ(trace, (std::vector<std::string>{"sum starts", "sum ends"}));

    int result = 0;
    // The lambda object dies at the end of this statement, while its coroutine starts later.
    // Everything it needs is therefore passed as a parameter, which lives in the frame; captures
    // would dangle.
    spawn(executor, [](TaskHandle<int> h, int& out) -> Task<void> {
        out = co_await h.value();
    }(handle, result));
    executor.runUntilIdle();
    EXPECT_EQ(result, 42);
}

// The wait is a lazy task: it may start after the handle it came from is gone (a component
// that spawns a waiter for its member handle and then resets the member).
TEST(TaskTest, AWaitForATaskNeedsNotTheHandleItCameFrom) {
    ManualExecutor executor;
    int result = 0;
    std::optional<TaskHandle<int>> handle = spawn(executor, answer(42));
    // Neither answer nor this wait has started yet. The wait must itself keep alive what it needs
    // of the task, since the reset below drops the handle first.
    Task<int> wait = handle->value();
    handle.reset();
    spawn(executor, [](Task<int> w, int& out) -> Task<void> {
        out = co_await std::move(w);
    }(std::move(wait), result));
    executor.runUntilIdle();
    EXPECT_EQ(result, 42);
}

TEST(TaskTest, ErrorsPropagateToTheAwaiter) {
    ManualExecutor executor;
    std::string caught;
    spawn(executor, [](std::string& out) -> Task<void> {
        try {
            // The exception stored in the child task is thrown again at this co_await, so an
            // ordinary try block around it is enough.
            co_await failing();
        } catch (const std::runtime_error& error) {
            out = error.what();
        }
    }(caught));
    executor.runUntilIdle();
    EXPECT_EQ(caught, "boom");
}

TEST(TaskTest, TimersFireInDeadlineOrderAtTheirVirtualTime) {
    ManualExecutor executor;
    std::vector<std::string> trace;
    // The sleepers are spawned out of deadline order on purpose. The two with equal 25ms deadlines
    // must wake in the order they were spawned.
    spawn(executor, sleeper(30s, trace, "30s"));
    spawn(executor, sleeper(25ms, trace, "25ms"));
    spawn(executor, sleeper(12ms, trace, "12ms"));
    spawn(executor, sleeper(25ms, trace, "25ms again"));
    // Lets all four coroutines reach their sleep before the clock is read, so their deadlines
    // count from start.
    executor.runUntilIdle();
    const TimerTime start = executor.now();

    executor.advance(24ms);
    EXPECT_EQ(trace, (std::vector<std::string>{"12ms"}));
    executor.advance(1ms);
    EXPECT_EQ(trace, (std::vector<std::string>{"12ms", "25ms", "25ms again"}));
    // 24ms and 1ms have passed, so this step brings the clock to 1ns short of 30s and the last
    // sleeper must still be waiting. The next nanosecond reaches the deadline exactly, which is
    // enough to fire it.
    executor.advance(30s - 25ms - 1ns);
    EXPECT_EQ(trace.size(), 3u);
    executor.advance(1ns);
    EXPECT_EQ(trace.back(), "30s");
    EXPECT_EQ(executor.now() - start, 30s);
}

TEST(TaskTest, CancelledSleepFailsAtOnce) {
    ManualExecutor executor;
    std::vector<std::string> trace;

    // Cancelled while sleeping: woken right away, its timer gone.
    auto sleeping = spawn(executor, sleeper(1h, trace, "long"));
    executor.runUntilIdle();
    EXPECT_EQ(executor.pendingTimerCount(), 1u);
    sleeping.cancel();
    // The clock is not advanced, so only the cancellation can have woken the sleeper from its
    // hour.
    executor.runUntilIdle();
    EXPECT_EQ(trace, (std::vector<std::string>{"long cancelled"}));
    EXPECT_EQ(executor.pendingTimerCount(), 0u);

    // Cancelled before it sleeps: the sleep fails without waiting.
    auto early = spawn(executor, sleeper(1h, trace, "early"));
    // The body has not begun yet. It still runs up to its sleep, as the entry comes from its own
    // catch block; cancelling early does not discard the task unrun.
    early.cancel();
    executor.runUntilIdle();
    EXPECT_EQ(trace.back(), "early cancelled");
    EXPECT_EQ(executor.pendingTimerCount(), 0u);
}

TEST(TaskTest, CancellingATaskReachesSleepsInAwaitedCoroutines) {
    ManualExecutor executor;
    std::vector<std::string> trace;
    auto handle = spawn(executor, outer(trace));
    // Starts the task and stops one second into the ten second sleep, so the cancel arrives while
    // the inner coroutine is suspended.
    executor.advance(1s);
    handle.cancel();
    executor.runUntilIdle();
    EXPECT_EQ(trace, (std::vector<std::string>{"outer saw cancellation"}));
    EXPECT_TRUE(handle.isDone());
}

TEST(TaskTest, ResolverResumesTheWaiterOnTheExecutor) {
    ManualExecutor executor;
    std::optional<Resolver<int>> pending;
    int got = 0;
    spawn(executor, [](std::optional<Resolver<int>>& slot, int& out) -> Task<void> {
        // Parks the resolver in the test's own variable, which keeps the wait open after this
        // callback returns and lets the test choose the moment to resolve it.
        out = co_await waitFor<int>([&slot](Resolver<int> r) { slot.emplace(std::move(r)); });
    }(pending, got));
    executor.runUntilIdle();
    ASSERT_TRUE(pending);
    pending->resolve(7);
    EXPECT_EQ(got, 0) << "resumption goes through the executor, not the resolver's caller";
    executor.runUntilIdle();
    EXPECT_EQ(got, 7);
}

TEST(TaskTest, AnAbandonedResolverFailsTheWaiter) {
    ManualExecutor executor;
    bool abandoned = false;
    spawn(executor, [](bool& out) -> Task<void> {
        try {
            // The callback drops its resolver without resolving it. That must end the wait with an
            // error, or the coroutine would stay suspended for good.
            co_await waitFor<void>([](Resolver<void>) {});
        } catch (const AbandonedError&) {
            out = true;
        }
    }(abandoned));
    executor.runUntilIdle();
    EXPECT_TRUE(abandoned);
}

TEST(TaskTest, OffloadGivesTheResultBack) {
    ManualExecutor executor;
    int got = 0;
    spawn(executor, [](int& out) -> Task<void> { out = co_await offload([] { return 5; }); }(got));
    // A single drain has to cover both the offloaded function and the resumption with its result.
    executor.runUntilIdle();
    EXPECT_EQ(got, 5);
}

// A failure that nobody awaits must still leave a trace; one that someone reads, or a
// cancellation, is not news.
TEST(TaskTest, AFailureNobodyAwaitsIsLogged) {
    // Has no what() to quote, so the log has to fall back on a general text.
    struct NotAStandardException {};
    struct Case {
        const char* name;
        // A factory instead of a finished task, so each coroutine is created inside the loop, once
        // the log capture and the executor exist.
        std::function<Task<void>()> body;
        bool await;
        bool cancel;
        std::vector<std::string> logged;
    };
    const std::vector<Case> cases = {
        {"dropped failure",
         [] { return failing(); },
         false,
         false,
         {"A spawned task failed and nobody awaited it: boom"}},
        {"failure without a text",
         []() -> Task<void> {
             throw NotAStandardException();
             // As in failing(), this makes the lambda a coroutine, so the throw happens in the
             // task and not in c.body().
             co_return;
         },
         false,
         false,
         {"A spawned task failed and nobody awaited it: An unknown error occurred."}},
        {"awaited failure", [] { return failing(); }, true, false, {}},
        {"cancelled sleep", []() -> Task<void> { co_await sleepFor(1s); }, false, true, {}},
        {"success", []() -> Task<void> { co_return; }, false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture capture;
        ManualExecutor executor;
        {
            // The handle goes out of scope before the executor runs. By then only the waiter's
            // copy, if the case has one, can still read the failure.
            auto handle = spawn(executor, c.body());
            if (c.cancel) {
                handle.cancel();
            }
            if (c.await) {
                spawn(executor, [](TaskHandle<void> h) -> Task<void> {
                    try {
                        co_await h.value();
                    } catch (const std::runtime_error&) {
                    }
                }(handle));
            }
        }
        executor.runUntilIdle();
        EXPECT_EQ(capture.messages("Tasks"), c.logged);
    }
}

// A kept handle may still be awaited, so its task's failure shows only once the handle goes.
TEST(TaskTest, AFailureIsLoggedWhenTheLastHandleGoesUnread) {
    ScopedLogCapture capture;
    ManualExecutor executor;
    auto handle = spawn(executor, failing());
    executor.runUntilIdle();
    EXPECT_TRUE(handle.isDone());
    EXPECT_TRUE(capture.messages("Tasks").empty());
    // Replaces the last handle with an empty one. The message must appear right here, without
    // another run of the executor.
    handle = {};
    EXPECT_EQ(capture.messages("Tasks").size(), 1u);
}

TEST(TaskDeathTest, AnEmptyTaskStopsTheProgramWithItsReason) {
    // This style runs the test program afresh for the child process instead of continuing from a
    // fork, which matters once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An empty task may be created and passed along; the program stops only when something awaits
    // it.
    EXPECT_DEATH(
        {
            ManualExecutor executor;
            Task<int> empty;
            spawn(executor, [](Task<int> inner) -> Task<void> {
                co_await std::move(inner);
            }(std::move(empty)));
            executor.runUntilIdle();
        },
        "co_await on an empty Task");
    // Moving from a task leaves it as empty as a default constructed one. Here spawn itself must
    // stop the program, before any coroutine runs.
    EXPECT_DEATH(
        {
            ManualExecutor executor;
            auto task = answer(1);
            auto moved = std::move(task);
            spawn(executor, std::move(task));
        },
        "spawn of an empty Task");
}

// Run under LeakSanitizer: tasks that would wait forever are destroyed with the executor.
TEST(TaskTest, DestroyingAnExecutorWithPendingTasksFreesThem) {
    std::vector<std::string> trace;
    // Its use count shows whether the frame holding a copy is still alive: 2 while the task is
    // suspended, 1 once the frame is destroyed.
    auto witness = std::make_shared<int>(0);
    {
        ManualExecutor executor;
        spawn(executor, sleeper(1h, trace, "never"));
        std::optional<Resolver<void>> kept;
        spawn(executor,
              [](std::shared_ptr<int> w, std::optional<Resolver<void>>& slot) -> Task<void> {
                  co_await waitFor<void>([&slot](Resolver<void> r) { slot.emplace(std::move(r)); });
                  (void)w;
              }(witness, kept));
        // One task waits for another that never ends: a reference cycle only a shutdown breaks.
        auto endless = spawn(executor, sleeper(1h, trace, "endless"));
        spawn(executor, [](TaskHandle<void> h) -> Task<void> { co_await h.value(); }(endless));
        executor.runUntilIdle();
        EXPECT_EQ(witness.use_count(), 2);
        // Destroys the suspended frames without resuming them. A sleeper that was cancelled
        // instead would add "never cancelled" to the trace, which has to stay empty.
        executor.shutdown();
        EXPECT_EQ(witness.use_count(), 1);
    }
    EXPECT_TRUE(trace.empty());
}

TEST(QtExecutorTest, SleepsAndPostsRunOnTheEventLoop) {
    QtExecutor executor;
    std::vector<std::string> trace;
    QEventLoop loop;
    spawn(executor, [](std::vector<std::string>& t, QEventLoop& l) -> Task<void> {
        co_await sleepFor(5ms);
        t.push_back("slept");
        const int v = co_await offload([] { return 3; });
        t.push_back("offloaded " + std::to_string(v));
        l.quit();
    }(trace, loop));
    executor.post([&] { trace.push_back("posted"); });
    // A time limit: if the coroutine never quits the loop, the test fails on its trace after five
    // seconds instead of hanging.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(trace, (std::vector<std::string>{"posted", "slept", "offloaded 3"}));
}

// Blocking work reports back through the executor, so the executor must not go while such work
// still runs (say, a keyring call when the program quits).
TEST(QtExecutorTest, DestructionWaitsForBlockingWorkStillRunning) {
    // The first latch tells the test that the work is running, the second keeps it running until
    // the test lets go.
    std::latch started(1);
    std::latch release(1);
    std::atomic<bool> finished{false};
    std::thread releaser;
    {
        QtExecutor executor;
        spawn(executor, [](std::latch& s, std::latch& r, std::atomic<bool>& f) -> Task<void> {
            co_await offload([&s, &r, &f] {
                s.count_down();
                r.wait();
                f = true;
            });
        }(started, release, finished));
        QEventLoop loop;
        // Leaves the loop almost at once, after the spawned coroutine has had its turn to start
        // the offload. The wait on started then blocks until the work is really under way.
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
        loop.exec();
        started.wait();
        // Let the work end only once the executor is already being destroyed.
        releaser = std::thread([&release] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            release.count_down();
        });
    }
    EXPECT_TRUE(finished) << "the executor went while its blocking work still ran";
    // Must come before the thread object is destroyed, since destroying a joinable std::thread
    // ends the program.
    releaser.join();
}
