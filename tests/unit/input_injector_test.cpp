/*
 * Types passwords through an InputInjector into a fake desktop field and checks which key events
 * come out, at what virtual time, and how each failure ends. An insertion validates the target,
 * waits for held modifier keys, validates again, then posts the text as chunks of key-down and
 * key-up events, with another validation before each chunk. Time moves only when a test advances
 * the manual executor, so delays can be compared exactly. Fixture and tables share a small driver
 * that starts an insertion and records its outcome, and a global list notes whether each decoded
 * buffer was zeroed when released.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Logger.h"
#include "base/ManualExecutor.h"
#include "base/Spawn.h"
#include "core/TransientSecret.h"
#include "fakes/FakeAccessibility.h"
#include "fakes/FakeKeyEvents.h"
#include "invocation/InputInjectionError.h"
#include "invocation/InputInjector.h"

using namespace Quillnest;
using namespace std::chrono_literals;

namespace {

// Bits for the fake's `heldModifiers`. The wait reacts to the first three and ignores Caps Lock.
constexpr std::uint64_t kShift = 0x20000;
constexpr std::uint64_t kOption = 0x80000;
constexpr std::uint64_t kCommand = 0x100000;
constexpr std::uint64_t kCapsLock = 0x10000;

// Copies the bytes unchanged and without a UTF-8 check, so that malformed passwords reach the
// injector too.
std::shared_ptr<TransientSecret> secretOf(const std::string& utf8) {
    return std::make_shared<TransientSecret>(std::vector<std::uint8_t>(utf8.begin(), utf8.end()));
}

// A captured field of some other kind than the accessibility target.
class OtherTarget final : public CapturedInsertionTarget {};

// An injector over key events of its own: the fixture has one, each case of a table makes one.
struct Typist {
    explicit Typist(ManualExecutor& executor) : executor(executor) {}

    // Starts an insertion and runs it as far as it goes without time passing.
    TaskHandle<void> begin(const std::string& password,
                           std::shared_ptr<CapturedInsertionTarget> target) {
        // Taken before the task is spawned, so elapsed() counts from the very start of the
        // insertion, including any modifier wait.
        start = executor.now();
        // The result lands in this object's `outcome`, so the Typist has to live as long as the
        // task can still run.
        auto handle =
            spawn(executor, recordOutcome(injector.insert(secretOf(password), target), outcome));
        // Runs up to the first sleep. With no modifier held, the first key-down is already posted
        // when this returns, at time 0.
        executor.runUntilIdle();
        return handle;
    }
    Nanoseconds elapsed(TimerTime at) const { return at - start; }

    ManualExecutor& executor;
    // Members are initialised in the order of their declaration: the injector is built from
    // `events` and must come after it.
    FakeKeyEvents events{executor};
    InputInjector injector{executor, events};
    InsertionOutcome outcome;
    TimerTime start;
};

// What the decoded-text observer saw: each freed buffer and whether it was all zeros.
std::vector<bool> releasedBuffersZeroed;
// The observer is installed as a plain function address and has no object to write to, hence the
// global list.
void recordRelease(std::span<const char16_t> buffer) {
    bool zero = true;
    for (char16_t unit : buffer) {
        zero = zero && unit == 0;
    }
    releasedBuffersZeroed.push_back(zero);
}

class InputInjectorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The list is global and would otherwise carry entries over from an earlier test.
        releasedBuffersZeroed.clear();
        InputInjector::setReleaseObserverForTesting(&recordRelease);
        target = desktop.capture();
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs with a
        // null target.
        ASSERT_NE(target, nullptr);
    }
    void TearDown() override {
        // Takes the observer out again, so that buffers released after this test are not recorded.
        InputInjector::setReleaseObserverForTesting(nullptr);
        // The event source is released whichever way an insertion ended.
        EXPECT_EQ(events.sourcesAlive(), 0);
    }

    TaskHandle<void> begin(const std::string& password) { return typist.begin(password, target); }
    // Longer than any insertion here can take: the modifier wait ends by 500 ms, and typing three
    // chunks adds 36 ms plus at most a 300 ms pause.
    void finish() { executor.advance(10s); }
    Nanoseconds elapsed(TimerTime at) const { return typist.elapsed(at); }

    // Moves the field's application's focus to a new field of the same window.
    void moveFocusToSecondField() {
        // The new field is in the same window, so only the focused element changes, not the window
        // that has the input focus.
        auto second = desktop.accessibility->addElement(desktop.window, "AXTextField");
        desktop.accessibility->focus(second);
    }

    ScopedLogCapture logs;
    ManualExecutor executor;
    FakeFocusedFieldDesktop desktop;
    std::shared_ptr<AXInsertionTarget> target;
    Typist typist{executor};
    // These three are short names for parts of the fixture's own Typist. Assigning to `outcome`
    // therefore resets what the next begin() reports into.
    FakeKeyEvents& events = typist.events;
    InputInjector& injector = typist.injector;
    InsertionOutcome& outcome = typist.outcome;
};

TEST_F(InputInjectorTest, TypesInChunksOfAtMostTwentyUnitsWithoutSplittingASurrogatePair) {
    const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair in UTF-16
    struct Case {
        const char* name;
        std::string password;
        std::vector<std::u16string> chunks;
    };
    // 45 units split into 20 + 20 + 5. Nineteen letters and a pair make 21 units, so the first
    // chunk stops at 19 and the pair moves whole into the next; eighteen letters and a pair fill
    // exactly 20. An empty password succeeds without any event.
    const std::vector<Case> cases = {
        {"45 ASCII characters",
         std::string(45, 'x'),
         {std::u16string(20, u'x'), std::u16string(20, u'x'), std::u16string(5, u'x')}},
        {"exactly 20", std::string(20, 'a'), {std::u16string(20, u'a')}},
        {"pair that would straddle the boundary",
         std::string(19, 'a') + emoji,
         {std::u16string(19, u'a'), u"\U0001F600"}},
        {"pair that ends a full chunk",
         std::string(18, 'a') + emoji + "b",
         {std::u16string(18, u'a') + u"\U0001F600", u"b"}},
        {"mixed scripts", "Ab1 \xC3\xBC\xE2\x82\xAC" + emoji, {u"Ab1 ü€\U0001F600"}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Typist for each case starts with empty event lists; the executor is shared, which
        // is why times are taken relative to `start`.
        Typist run{executor};
        run.begin(c.password, target);
        finish();

        EXPECT_TRUE(run.outcome.succeeded);
        EXPECT_EQ(run.events.typedChunks(), c.chunks);
        // One source serves all chunks of an insertion, and one is made even for the empty
        // password.
        EXPECT_EQ(run.events.sourcesMade(), 1);
        const auto& posted = run.events.posted();
        ASSERT_EQ(posted.size(), 2 * c.chunks.size());
        for (std::size_t i = 0; i < posted.size(); ++i) {
            SCOPED_TRACE(i);
            // Down and up alternate and carry the same units; the up follows after the hold,
            // and the next chunk's down follows at once.
            EXPECT_EQ(posted[i].keyDown, i % 2 == 0);
            // i - i % 2 is the index of the key-down in the same pair: for event 3 it is 2.
            EXPECT_EQ(posted[i].text, posted[i - i % 2].text);
            // Integer division gives 0, 1, 1, 2, 2, 3 for events 0 to 5, so they fall at 0, 12,
            // 12, 24, 24 and 36 ms.
            EXPECT_EQ(run.elapsed(posted[i].at), (i + 1) / 2 * 12ms);
            EXPECT_EQ(posted[i].processIdentifier, desktop.processIdentifier);
            EXPECT_EQ(posted[i].destinationFocus, *desktop.inputFocus);
            // The characters travel as text inside the event, so key code and flags stay 0
            // whatever is typed.
            EXPECT_EQ(posted[i].virtualKeyCode, 0);
            EXPECT_EQ(posted[i].flags, 0u);
        }
    }
}

TEST_F(InputInjectorTest, WaitsForTheModifierKeysInTwentyPollsOfTwentyFiveMilliseconds) {
    struct Case {
        const char* name;
        std::uint64_t held;
        std::optional<Nanoseconds> releasedAfter;  // absent: held for good
        std::optional<Nanoseconds> typingStarts;   // absent: fails with modifiersHeld
        // Counts the read that finds the keys released as well.
        std::size_t reads;
    };
    // Reads fall at 0, 25, 50 and so on up to 475 ms, which is the twentieth. A release at 60 ms
    // is noticed at 75 ms, the fourth read; one at 470 ms is caught by the last read, and one at
    // 480 ms comes too late.
    const std::vector<Case> cases = {
        {"nothing held", 0, std::nullopt, 0ms, 1},
        {"Caps Lock is not waited for", kCapsLock, std::nullopt, 0ms, 1},
        {"Option released after 60 ms", kOption, 60ms, 75ms, 4},
        {"Command released just before the last read", kCommand, 470ms, 475ms, 20},
        {"Shift held throughout", kShift, std::nullopt, std::nullopt, 20},
        {"Option released only after the last read", kOption, 480ms, std::nullopt, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Typist run{executor};
        // Has to be set before begin(), which already makes the first read at time 0.
        run.events.heldModifiers = c.held;
        run.begin("pw", target);
        // Releases the keys between two polls; typing may start only at the next read, not at the
        // moment of release.
        if (c.releasedAfter) {
            executor.advance(*c.releasedAfter);
            run.events.heldModifiers = 0;
        }
        finish();

        ASSERT_EQ(run.events.modifierReads().size(), c.reads);
        for (std::size_t i = 0; i < c.reads; ++i) {
            EXPECT_EQ(run.elapsed(run.events.modifierReads()[i]), i * 25ms);
        }
        if (c.typingStarts) {
            EXPECT_TRUE(run.outcome.succeeded);
            ASSERT_FALSE(run.events.posted().empty());
            EXPECT_EQ(run.elapsed(run.events.posted().front().at), *c.typingStarts);
        } else {
            EXPECT_EQ(run.outcome.error, InputInjectionErrorCode::modifiersHeld);
            EXPECT_TRUE(run.events.posted().empty());
            // The event source is made only after the wait has succeeded, so a timeout leaves
            // nothing to release.
            EXPECT_EQ(run.events.sourcesMade(), 0);
        }
    }
}

TEST_F(InputInjectorTest, FailedValidationStopsTypingWithTheTargetsAnswer) {
    struct Case {
        const char* name;
        // Breaks the field after `posts` events were posted (0: before typing starts).
        std::size_t posts;
        // True withdraws the accessibility trust; false moves the focus to another field of the
        // same window.
        bool revokeTrust;
        InputInjectionErrorCode error;
        std::size_t chunksTyped;
    };
    // A chunk is two events, so 2 posts means after the first chunk's key-up and 4 after the
    // second's. The validation before the following chunk notices the change, leaving 1 or 2
    // chunks typed.
    const std::vector<Case> cases = {
        {"focus already moved", 0, false, InputInjectionErrorCode::targetChanged, 0},
        {"trust already revoked", 0, true, InputInjectionErrorCode::permissionDenied, 0},
        {"focus moved after the first chunk", 2, false, InputInjectionErrorCode::targetChanged, 1},
        {"trust revoked after the second chunk", 4, true, InputInjectionErrorCode::permissionDenied,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages its desktop for good, by moved focus or lost trust, so it cannot share
        // the fixture's.
        FakeFocusedFieldDesktop caseDesktop;
        auto caseTarget = caseDesktop.capture();
        ASSERT_NE(caseTarget, nullptr);
        Typist run{executor};
        auto breakField = [&] {
            if (c.revokeTrust) {
                caseDesktop.accessibility->setTrusted(false);
            } else {
                caseDesktop.accessibility->focus(
                    caseDesktop.accessibility->addElement(caseDesktop.window, "AXTextField"));
            }
        };
        if (c.posts == 0) {
            breakField();
        } else {
            run.events.onPost = [&](const FakeKeyEvents::Posted&) {
                // The event being reported is already in posted(), so a size of 2 means the first
                // key-up has just gone out.
                if (run.events.posted().size() == c.posts) {
                    breakField();
                }
            };
        }
        run.begin(std::string(45, 'x'), caseTarget);
        finish();

        EXPECT_EQ(run.outcome.error, c.error);
        EXPECT_EQ(run.events.typedChunks(),
                  std::vector<std::u16string>(c.chunksTyped, std::u16string(20, u'x')));
        // Every chunk that went down came up.
        EXPECT_EQ(run.events.posted().size(), 2 * c.chunksTyped);
        // With the field broken from the start, the first validation fails before the modifier
        // keys are even read.
        if (c.posts == 0) {
            EXPECT_TRUE(run.events.modifierReads().empty());
        }
    }
}

TEST_F(InputInjectorTest, FocusTakenRightBeforeAKeyDownStopsTypingWithNothingOfThatChunk) {
    // The validation before the second chunk still sees the recorded focus; the source, at the
    // last moment, sees another window.
    events.inputFocus = *desktop.inputFocus;
    // Only the event source's view of the focus changes, and only after a key-up. The desktop
    // keeps its focus, so the injector's own validation still passes.
    events.onPost = [&](const FakeKeyEvents::Posted& posted) {
        if (!posted.keyDown) {
            events.inputFocus = InputFocusWindow{0x1600003, 0x1600003};
        }
    };
    begin(std::string(45, 'x'));
    finish();

    // A key-down refused over the focus is reported as a changed target, not as a failed event.
    EXPECT_EQ(outcome.error, InputInjectionErrorCode::targetChanged);
    EXPECT_EQ(events.typedChunks(), std::vector<std::u16string>{std::u16string(20, u'x')});
    // The refused key-down has no key-up.
    EXPECT_EQ(events.posted().size(), 2u);
}

TEST_F(InputInjectorTest, FieldThatChangesDuringTheModifierWaitIsCheckedAgainAfterIt) {
    events.heldModifiers = kOption;
    begin("pw");
    // The first validation has passed by now and reads were made at 0, 25 and 50 ms. The focus
    // then moves and the keys are released, so the read at 75 ms ends the wait and the second
    // validation finds the wrong field.
    executor.advance(50ms);
    moveFocusToSecondField();
    events.heldModifiers = 0;
    finish();
    EXPECT_EQ(outcome.error, InputInjectionErrorCode::targetChanged);
    EXPECT_TRUE(events.posted().empty());
}

TEST_F(InputInjectorTest, PauseTheSourceAsksForComesBeforeAFreshCheckOfTheField) {
    struct Case {
        const char* name;
        // Done 100 ms into the pause before the second chunk.
        std::function<void(TaskHandle<void>&, Typist&, FakeFocusedFieldDesktop&)> during;
        std::size_t chunksTyped;
        std::optional<InputInjectionErrorCode> error;
        // Cancellation is recorded apart from errors: when this is true, `error` stays empty.
        bool cancelled;
    };
    // Whatever happens in the pause must be noticed before the second key-down, so the three
    // disturbed cases end with one chunk. Both ways of cancelling give the same outcome here.
    const std::vector<Case> cases = {
        {"nothing happens", [](auto&, auto&, auto&) {}, 3, std::nullopt, false},
        {"focus moves",
         [](auto&, auto&, FakeFocusedFieldDesktop& d) {
             d.accessibility->focus(d.accessibility->addElement(d.window, "AXTextField"));
         },
         1, InputInjectionErrorCode::targetChanged, false},
        {"task cancelled", [](TaskHandle<void>& h, auto&, auto&) { h.cancel(); }, 1, std::nullopt,
         true},
        {"generation renewed", [](auto&, Typist& t, auto&) { t.injector.cancelInsertion(); }, 1,
         std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFocusedFieldDesktop caseDesktop;
        auto caseTarget = caseDesktop.capture();
        ASSERT_NE(caseTarget, nullptr);
        Typist run{executor};
        // One entry per key-down: nothing before the first, 300 ms before the second.
        run.events.pausesBeforeKeyDowns = {0ms, 300ms};
        auto handle = run.begin(std::string(45, 'x'), caseTarget);
        // The 12 ms hold completes the first chunk; the other 100 ms lead into the pause before
        // the second.
        executor.advance(12ms + 100ms);
        ASSERT_EQ(run.events.typedChunks().size(), 1u);
        c.during(handle, run, caseDesktop);
        finish();

        EXPECT_EQ(run.outcome.error, c.error);
        EXPECT_EQ(run.outcome.cancelled, c.cancelled);
        EXPECT_EQ(run.events.typedChunks().size(), c.chunksTyped);
        EXPECT_EQ(run.events.posted().size(), 2 * c.chunksTyped);
        if (c.chunksTyped == 3) {
            // Down at 0, up after the 12 ms hold, then the whole pause before the next down.
            EXPECT_EQ(run.elapsed(run.events.posted()[2].at), 312ms);
        }
    }
}

TEST_F(InputInjectorTest, CancellingTheTaskDuringTheHoldPostsTheKeyUpAndThenFails) {
    auto handle = begin(std::string(45, 'x'));
    // Falls inside the first chunk's 12 ms hold, when its key is down and not yet up.
    executor.advance(5ms);
    handle.cancel();
    finish();

    EXPECT_TRUE(outcome.cancelled);
    const auto& posted = events.posted();
    // The key-up is still sent after the cancellation; without it the key would be left down.
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_TRUE(posted[0].keyDown);
    EXPECT_FALSE(posted[1].keyDown);
    EXPECT_EQ(posted[1].text, posted[0].text);
    // The sleep woke at once: the key-up did not wait out the 12 ms.
    EXPECT_EQ(elapsed(posted[1].at), 5ms);
}

TEST_F(InputInjectorTest, RenewingTheGenerationLetsTheChunkFinishAndStopsBeforeTheNext) {
    begin(std::string(45, 'x'));
    executor.advance(5ms);
    // Unlike cancelling the task, this does not interrupt the sleep. The key-up comes at its
    // normal 12 ms, and the check before the second chunk ends the insertion.
    injector.cancelInsertion();
    finish();

    EXPECT_TRUE(outcome.cancelled);
    ASSERT_EQ(events.posted().size(), 2u);
    EXPECT_EQ(elapsed(events.posted()[1].at), 12ms);
}

TEST_F(InputInjectorTest, RenewingTheGenerationDuringTheModifierWaitFailsWithModifiersHeld) {
    events.heldModifiers = kOption;
    begin("pw");
    executor.advance(30ms);
    injector.cancelInsertion();
    // With the keys released as well, only the renewal can explain why the wait fails.
    events.heldModifiers = 0;
    finish();

    // During the wait a renewal is reported as held modifiers, whereas between chunks it counts as
    // a cancellation.
    EXPECT_EQ(outcome.error, InputInjectionErrorCode::modifiersHeld);
    // Read at 0 and 25 ms; the renewal is seen at the next poll, before its read.
    EXPECT_EQ(events.modifierReads().size(), 2u);
    EXPECT_TRUE(events.posted().empty());

    // The renewed generation is the one a new insertion runs under.
    outcome = {};
    begin("pw");
    finish();
    EXPECT_TRUE(outcome.succeeded);
    EXPECT_EQ(events.typedChunks(), std::vector<std::u16string>{u"pw"});
}

TEST_F(InputInjectorTest, InACancelledTaskTheModifierWaitStillTakesItsTwentyPolls) {
    events.heldModifiers = kOption;
    // begin() has already made the first read and is asleep when the cancellation arrives. The
    // other 19 polls then run without waiting.
    begin("pw").cancel();
    executor.runUntilIdle();

    // The interrupted pauses count as finished: 20 reads, no virtual time passed.
    EXPECT_TRUE(outcome.done);
    EXPECT_EQ(outcome.error, InputInjectionErrorCode::modifiersHeld);
    ASSERT_EQ(events.modifierReads().size(), 20u);
    EXPECT_EQ(elapsed(events.modifierReads().back()), 0ms);
}

TEST_F(InputInjectorTest, InvalidUTF8FailsBeforeAnyEventIsMade) {
    const std::vector<std::string> invalid = {
        "ab\x80",            // a lone continuation byte
        "\xC3",              // a sequence cut short
        "\xC0\xAF",          // an overlong form
        "\xED\xA0\x80",      // an encoded surrogate
        "\xF4\x90\x80\x80",  // past U+10FFFF
        "ok\xE2\x82"
        "x",  // a sequence broken by an ASCII byte
    };
    for (const std::string& bytes : invalid) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        // The same Typist serves all the strings, so a leftover error from the previous round
        // would otherwise satisfy the check.
        outcome = {};
        begin(bytes);
        finish();
        EXPECT_EQ(outcome.error, InputInjectionErrorCode::invalidUTF8);
    }
    // Covers all the rounds together, since they share one set of fake events.
    EXPECT_EQ(events.sourcesMade(), 0);
    EXPECT_TRUE(events.posted().empty());
}

TEST_F(InputInjectorTest, TargetOfAnotherKindIsRefusedBeforeAnyCheck) {
    typist.begin("pw", std::make_shared<OtherTarget>());
    finish();
    EXPECT_EQ(outcome.error, InputInjectionErrorCode::unavailableTarget);
    // The kind of target is checked first, before the modifier keys are read.
    EXPECT_TRUE(events.modifierReads().empty());
    EXPECT_TRUE(events.posted().empty());
}

TEST_F(InputInjectorTest, EventsThatCannotBeMadeOrPostedFailWithEventCreationFailed) {
    struct Case {
        const char* name;
        bool failSource;
        // This and `failPost` count from 1 across the insertion, so 4 is the second chunk's
        // key-up; 0 means no failure.
        int failEvent;
        int failPost;
        std::size_t posts;  // what was posted before the failure ended typing
    };
    // Both events of a chunk are made before its key-down is posted, so failing to make event 4
    // leaves only the first chunk's 2 posts. A failed post is counted as well, and a key-down that
    // was not delivered is still followed by its key-up, which gives 2 posts for a failure at the
    // first.
    const std::vector<Case> cases = {
        {"no event source", true, 0, 0, 0},
        {"second chunk's key-up", false, 4, 0, 2},
        {"first chunk's key-down not delivered", false, 0, 1, 2},
        {"second chunk's key-up not delivered", false, 0, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Typist run{executor};
        run.events.failSourceCreation = c.failSource;
        run.events.failEventNumber = c.failEvent;
        run.events.failPostNumber = c.failPost;
        run.begin(std::string(45, 'x'), target);
        finish();
        EXPECT_EQ(run.outcome.error, InputInjectionErrorCode::eventCreationFailed);
        EXPECT_EQ(run.events.posted().size(), c.posts);
        EXPECT_EQ(run.events.sourcesAlive(), 0);
    }
}

TEST_F(InputInjectorTest, DecodedTextIsZeroedAndFreedOnEveryWayOut) {
    // Success.
    begin("first password");
    finish();
    ASSERT_TRUE(outcome.succeeded);
    // A field that lost the focus after the first chunk.
    Typist changed{executor};
    changed.events.onPost = [&](const FakeKeyEvents::Posted&) {
        // Two events are the whole first chunk, so the move is noticed by the validation before
        // the second.
        if (changed.events.posted().size() == 2) {
            moveFocusToSecondField();
        }
    };
    changed.begin(std::string(45, 'y'), target);
    finish();
    ASSERT_EQ(changed.outcome.error, InputInjectionErrorCode::targetChanged);
    // A cancelled task, and a task destroyed while it sleeps (the executor shuts down).
    FakeFocusedFieldDesktop other;
    // The case above moved the fixture's focus away from `target`, so the remaining insertions
    // need a desktop whose field still validates.
    auto otherTarget = other.capture();
    Typist cancelled{executor};
    // The task is cancelled in the first key hold, with its decoded text still in memory.
    cancelled.begin("zzz", otherTarget).cancel();
    executor.runUntilIdle();
    ASSERT_TRUE(cancelled.outcome.cancelled);
    Typist abandoned{executor};
    abandoned.begin("abandoned", otherTarget);
    // Destroys the sleeping task without resuming it, so no outcome is recorded and the cleanup
    // has to come from destroying its local objects. It stands last because the executor is
    // finished after this.
    executor.shutdown();
    EXPECT_FALSE(abandoned.outcome.done);
    EXPECT_EQ(abandoned.events.sourcesAlive(), 0);

    // One buffer for each of the four insertions, all zero at the time of release.
    EXPECT_EQ(releasedBuffersZeroed, std::vector<bool>(4, true));
}

TEST_F(InputInjectorTest, SecretIsReadButNeverCleared) {
    auto secret = secretOf("pw");
    // Spawned directly because begin() makes the secret itself and would leave the test no pointer
    // to examine afterwards.
    spawn(executor, recordOutcome(injector.insert(secret, target), outcome));
    finish();
    ASSERT_TRUE(outcome.succeeded);
    EXPECT_EQ(secret->withUnsafeBytes([](TransientSecret::Bytes bytes) { return bytes.size(); }),
              2u);
}

TEST_F(InputInjectorTest, NoLogLineCarriesTheTypedText) {
    begin("hunter2-typed");
    finish();
    ASSERT_TRUE(outcome.succeeded);
    for (const auto& record : logs.sink().records()) {
        // Looks for only the first part of the password, so a message that quotes it cut short is
        // caught too.
        EXPECT_EQ(record.message.find("hunter2"), std::string::npos) << record.message;
    }
}

}  // namespace
