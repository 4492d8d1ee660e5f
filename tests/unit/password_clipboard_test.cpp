/*
 * Checks what a password copy puts on the clipboard, when it is cleared again and when it is left
 * alone. Tests copy to a fake pasteboard and move a manual executor's time towards the 60-second
 * clear, so none of them really waits. The time spent suspended is a separate reading that a test
 * can raise while the timers stand still, and both count towards the 60 seconds. A clear, whether
 * due by time or asked for before exit, removes the password only while it is still the latest
 * copy.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/ManualExecutor.h"
#include "fakes/FakePasteboard.h"
#include "invocation/InputInjectionError.h"
#include "invocation/PasswordClipboard.h"

using namespace Quillnest;
using namespace std::chrono_literals;
using Items = std::vector<FakePasteboard::Item>;

namespace {

TransientSecret secretOf(std::string_view text) {
    return TransientSecret(std::vector<std::uint8_t>(text.begin(), text.end()));
}

// The items are compared as a vector, so their order counts as well as their contents.
Items copiedItems(const std::string& password) {
    return {{"text/plain", password},
            {"org.nspasteboard.ConcealedType", ""},
            {"x-kde-passwordManagerHint", "secret"}};
}

class PasswordClipboardTest : public ::testing::Test {
  protected:
    // The secret is destroyed when this returns, long before the clear is due, so the pending
    // clear cannot depend on it.
    void copy(std::string_view password) {
        const TransientSecret secret = secretOf(password);
        clipboard->copy(secret);
    }

    ManualExecutor executor;
    std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>();
    // The time the computer has spent suspended; a test moves it as a suspend would.
    std::shared_ptr<Nanoseconds> suspended = std::make_shared<Nanoseconds>(2h);
    // The reading starts at 2 h, so only its growth since the copy may count; taken whole, it
    // would already exceed 60 s. The lambda shares ownership of the value, which keeps it readable
    // for as long as the function is held.
    std::unique_ptr<PasswordClipboard> clipboard = std::make_unique<PasswordClipboard>(
        pasteboard, executor, [suspended = suspended] { return *suspended; });
};

TEST_F(PasswordClipboardTest, WritesTheTextThenTheConcealedMarkerThenTheHint) {
    // The second password mixes characters of one, two, three and four UTF-8 bytes. The empty one
    // still has to produce all three items.
    for (const std::string password : {"hunter2", "p\u00e4\u20ac\U0001F600 x", ""}) {
        SCOPED_TRACE(password);
        const TransientSecret secret = secretOf(password);
        clipboard->copy(secret);

        EXPECT_EQ(pasteboard->items(), copiedItems(password));
        // Only read: clearing it is the caller's job.
        EXPECT_EQ(secret.withUnsafeBytes([](TransientSecret::Bytes bytes) { return bytes.size(); }),
                  password.size());
    }
}

TEST_F(PasswordClipboardTest, ClearsSixtySecondsAfterTheCopyAndNotBefore) {
    copy("hunter2");

    executor.advance(60s - 1ns);
    EXPECT_EQ(pasteboard->items(), copiedItems("hunter2"));
    EXPECT_EQ(pasteboard->clearCount(), 0);

    executor.advance(1ns);
    EXPECT_TRUE(pasteboard->items().empty());
    EXPECT_EQ(pasteboard->clearCount(), 1);
    // After the clear no timer is left to check the clipboard again.
    EXPECT_EQ(executor.pendingTimerCount(), 0u);
}

TEST_F(PasswordClipboardTest, TimeAsleepCountsTowardsTheSixtySeconds) {
    struct Case {
        const char* name;
        // After 10 s of timer time the computer sleeps this long; its timers stand still.
        Nanoseconds asleep;
        // Timer time from the copy to the clear.
        Nanoseconds clearedAfter;
    };
    // First row: 10 s of timer time plus an hour asleep is far past 60 s, so the next check, at 11
    // s, clears. Second row: 10 s + 30 s leaves 20 s to wait, so the clear comes at 30 s of timer
    // time.
    const Case cases[] = {
        {"an hour asleep: cleared within a second of waking", 1h, 11s},
        {"30 s asleep: cleared 60 s after the copy, sleep included", 30s, 30s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The executor's time runs on from one case to the next, so each case measures from its
        // own start.
        const TimerTime start = executor.now();
        copy("hunter2");
        executor.advance(10s);
        *suspended += c.asleep;
        // Steps of 1 ms show the moment of the clear exactly enough to compare. The 70 s limit
        // ends the loop if no clear comes.
        while (pasteboard->clearCount() == 0 && executor.now() - start < 70s) {
            executor.advance(1ms);
        }
        EXPECT_EQ(executor.now() - start, c.clearedAfter);
        EXPECT_EQ(pasteboard->clearCount(), 1);
        EXPECT_EQ(executor.pendingTimerCount(), 0u);
        // A fresh pasteboard brings the clear count back to zero, and the clipboard must be
        // rebuilt because it holds the old one. The suspended reading is kept, so the second case
        // starts from 3 h.
        pasteboard = std::make_shared<FakePasteboard>();
        clipboard = std::make_unique<PasswordClipboard>(
            pasteboard, executor, [suspended = suspended] { return *suspended; });
    }
}

TEST_F(PasswordClipboardTest, TheDefaultClockCountsNoSleepWhileNoneHappens) {
    // On a computer that stays awake the default reading holds still, so timer time alone
    // decides, as in every other test here.
    const Nanoseconds first = timeSuspendedSinceBoot();
    const Nanoseconds second = timeSuspendedSinceBoot();
    EXPECT_GE(first, 0ns);
    EXPECT_LT(std::chrono::abs(second - first), 1ms);
}

TEST_F(PasswordClipboardTest, LeavesWhatSomeoneElseCopiedMeanwhile) {
    copy("hunter2");
    executor.advance(10s);
    pasteboard->copyByAnotherProgram("notes");

    // 70 s after our copy, so its clear has come due and found another program's text.
    executor.advance(60s);
    EXPECT_EQ(pasteboard->items(), (Items{{"text/plain", "notes"}}));
    EXPECT_EQ(pasteboard->clearCount(), 0);
}

TEST_F(PasswordClipboardTest, BeforeExitOnlyOurOwnCopyIsClearedAndOnlyOnce) {
    struct Case {
        const char* name;
        bool copied;
        bool copiedByOthersSince;
        Items left;
        int clears;
    };
    const Case cases[] = {
        {"our copy still there", true, false, {}, 1},
        {"someone copied since", true, true, {{"text/plain", "notes"}}, 0},
        {"nothing copied", false, false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pasteboard = std::make_shared<FakePasteboard>();
        // Built without a suspended reading, so this test runs on the default clock.
        clipboard = std::make_unique<PasswordClipboard>(pasteboard, executor);
        if (c.copied) {
            copy("hunter2");
        }
        if (c.copiedByOthersSince) {
            pasteboard->copyByAnotherProgram("notes");
        }

        clipboard->clearBeforeExit();
        // The second call finds nothing of ours left to clear, so the count must not rise.
        clipboard->clearBeforeExit();
        // Passes the time at which the copy's own clear would have been due.
        executor.advance(60s);

        EXPECT_EQ(pasteboard->items(), c.left);
        EXPECT_EQ(pasteboard->clearCount(), c.clears) << "the pending clear is dropped";
    }
}

TEST_F(PasswordClipboardTest, SecondCopyReplacesTheFirstOnesClear) {
    copy("first");
    executor.advance(30s);
    copy("second");
    // Lets the cancelled sleep of the first copy finish, so that its timer is gone before the
    // count.
    executor.runUntilIdle();
    // The first copy's sleep was cancelled and woken: only the second clear waits.
    EXPECT_EQ(executor.pendingTimerCount(), 1u);

    // Now 60 s after the first copy but only 30 s after the second: a surviving first clear would
    // wipe "second" here.
    executor.advance(30s);
    EXPECT_EQ(pasteboard->items(), copiedItems("second"));
    EXPECT_EQ(pasteboard->clearCount(), 0);

    executor.advance(30s);
    EXPECT_TRUE(pasteboard->items().empty());
    EXPECT_EQ(pasteboard->clearCount(), 1);
}

TEST_F(PasswordClipboardTest, InvalidUtf8FailsAndLeavesTheClipboardAndThePendingClear) {
    const std::vector<std::vector<std::uint8_t>> invalid = {
        {0xFF},                    // never a UTF-8 byte
        {'a', 0xC0, 0xAF},         // overlong "/"
        {0xED, 0xA0, 0x80},        // a surrogate
        {0xF4, 0x90, 0x80, 0x80},  // above U+10FFFF
        {'p', 'w', 0xE2, 0x82},    // cut short
        {0xE2, 0x28, 0xA1},        // bad continuation byte
    };
    copy("hunter2");
    executor.advance(10s);
    const int writes = pasteboard->writeCount();

    for (const auto& bytes : invalid) {
        const TransientSecret secret{std::vector<std::uint8_t>(bytes)};
        // The exception is caught by hand because its code has to be checked, not only its type.
        try {
            clipboard->copy(secret);
            ADD_FAILURE() << "copy succeeded on " << bytes.size() << " invalid bytes";
        } catch (const InputInjectionError& error) {
            EXPECT_EQ(error.code(), InputInjectionErrorCode::invalidUTF8);
        }
    }
    EXPECT_EQ(pasteboard->writeCount(), writes);
    EXPECT_EQ(pasteboard->items(), copiedItems("hunter2"));

    // The first copy's clear is still due at its own 60 seconds.
    executor.advance(50s - 1ns);
    // 10 s + 50 s - 1 ns is just short of 60 s after the good copy. Had a failed copy restarted
    // the wait, the clear would not come one nanosecond later.
    EXPECT_EQ(pasteboard->clearCount(), 0);
    executor.advance(1ns);
    EXPECT_EQ(pasteboard->clearCount(), 1);
}

TEST_F(PasswordClipboardTest, PendingClearOutlivesTheComponent) {
    copy("hunter2");
    // The executor still holds the pending clear, which has to reach the pasteboard without the
    // clipboard object.
    clipboard.reset();

    executor.advance(60s);
    EXPECT_TRUE(pasteboard->items().empty());
    EXPECT_EQ(pasteboard->clearCount(), 1);
}

}  // namespace
