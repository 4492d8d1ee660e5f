/*
 * Runs coroutines against ExclusiveOperationGate on an executor that the tests advance by hand, so
 * each test decides when queued steps happen. A task adds its name to the shared trace once it
 * holds the gate, which makes the trace the record of who got in and in what order. Tasks end
 * without releasing; the test calls release() for each turn and then runs the executor so that the
 * next waiter can resume.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ManualExecutor.h"
#include "base/Spawn.h"
#include "base/Task.h"
#include "core/ExclusiveOperationGate.h"

using namespace Quillnest;

namespace {

// Takes the gate and keeps it; the test releases it by hand to pass the turn on.
Task<void> enter(ExclusiveOperationGate& gate, std::vector<std::string>& trace, std::string name) {
    co_await gate.acquire();
    trace.push_back(name);
}

class ExclusiveOperationGateTest : public ::testing::Test {
  protected:
    TaskHandle<void> start(const std::string& name) {
        // The gate and the trace are shared by reference, while the name is copied into the
        // coroutine, which may resume long after the caller's string is gone.
        return spawn(executor, enter(gate, trace, name));
    }

    ManualExecutor executor;
    ExclusiveOperationGate gate;
    std::vector<std::string> trace;
};

}  // namespace

TEST_F(ExclusiveOperationGateTest, AFreeGateIsTakenAtOnceAndFreedByTheLastRelease) {
    start("first");
    executor.runUntilIdle();
    EXPECT_EQ(trace, std::vector<std::string>{"first"});
    EXPECT_TRUE(gate.isHeld());

    gate.release();
    EXPECT_FALSE(gate.isHeld());
    start("second");
    executor.runUntilIdle();
    EXPECT_EQ(trace, (std::vector<std::string>{"first", "second"}));
}

TEST_F(ExclusiveOperationGateTest, WaitersGetTheirTurnsInArrivalOrderOneAtATime) {
    for (const char* name : {"a", "b", "c", "d"}) {
        start(name);
    }
    executor.runUntilIdle();
    EXPECT_EQ(trace, std::vector<std::string>{"a"});
    // Four were started and "a" holds the gate, which leaves three waiting.
    EXPECT_EQ(gate.waiterCount(), 3u);

    for (std::size_t turns = 2; turns <= 4; ++turns) {
        gate.release();
        executor.runUntilIdle();
        EXPECT_EQ(trace.size(), turns) << "one release lets exactly one waiter in";
    }
    EXPECT_EQ(trace, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_TRUE(gate.isHeld());
    // No one is waiting any more, so this fourth release frees the gate instead of passing it on.
    gate.release();
    EXPECT_FALSE(gate.isHeld());
}

TEST_F(ExclusiveOperationGateTest, ReleasePassesTheGateStraightToTheWaiterSoNoNewcomerOvertakes) {
    start("holder");
    start("waiter");
    executor.runUntilIdle();

    // The newcomer's first step is queued before the waiter's resumption, so it runs first; a
    // gate that merely became free on release would let it in.
    start("newcomer");
    gate.release();
    EXPECT_EQ(trace, std::vector<std::string>{"holder"}) << "waiters resume via the executor";
    executor.runUntilIdle();
    EXPECT_EQ(trace, (std::vector<std::string>{"holder", "waiter"}));
    EXPECT_EQ(gate.waiterCount(), 1u);

    gate.release();
    executor.runUntilIdle();
    EXPECT_EQ(trace, (std::vector<std::string>{"holder", "waiter", "newcomer"}));
}

TEST_F(ExclusiveOperationGateTest, ACancelledWaiterStillWaitsForItsTurnAndGetsItWithoutAnError) {
    start("holder");
    auto waiter = start("waiter");
    executor.runUntilIdle();
    // Cancelling does not take the waiter out of the queue. It still receives its turn, and the
    // gate then stays held until that turn is released too.
    waiter.cancel();
    executor.runUntilIdle();
    EXPECT_FALSE(waiter.isDone());

    gate.release();
    executor.runUntilIdle();
    ASSERT_TRUE(waiter.isDone());
    EXPECT_EQ(trace, (std::vector<std::string>{"holder", "waiter"}));
    EXPECT_TRUE(gate.isHeld());
}
