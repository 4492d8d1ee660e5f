/*
 * Takes the password service through whole invocations: an approval yields a session, and
 * consuming that session reads the password once. A prompt's context can be held both by the
 * record of an invocation and by the credential kept for reuse, so many tests count invalidations
 * to see whether a holder is left. `executor.advance` moves virtual time and fires timers, while
 * `clockOffset` shifts only the wall clock, which lets a test tell a late clock from a fired
 * timer. Tests that loop over cases use one service throughout, so what a case leaves behind
 * matters to the next.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "unit/SecurePasswordServiceFixture.h"

using namespace Quillnest;
using namespace Quillnest::testing;

namespace {

// Empty because the tests only compare which pointer is handed back.
struct MarkerTarget final : CapturedInsertionTarget {};

using InvocationTest = SecurePasswordServiceTest;

const BiometricAuthenticationError cancelled = BiometricAuthenticationError::cancelled();
const BiometricAuthenticationError invalidSession = BiometricAuthenticationError::invalidSession();
const BiometricAuthenticationError expired = BiometricAuthenticationError::expired();

}  // namespace

TEST_F(InvocationTest, APromptedSessionReadsThePasswordOnceUnderThePromptsApproval) {
    // Virtual time stands still during the approval, so the expiry can be compared exactly,
    // without a tolerance.
    const WallTime beganAt = wallNow();
    const InvocationSession session = approve(invocationX);
    ASSERT_EQ(biometrics->contextCount(), 1u);
    EXPECT_EQ(context(0)->evaluatedReasons(),
              std::vector<std::string>{"Choose a saved password to type."});
    EXPECT_EQ(session.invocationID, invocationX);
    EXPECT_EQ(session.expiresAt, beganAt + 30s);

    auto first = consume(session);
    ASSERT_TRUE(first.succeeded()) << first.errorText();
    EXPECT_EQ(textOf(*first.value->secret), storedPassword);
    ASSERT_EQ(store->calls().size(), 1u);
    EXPECT_EQ(store->calls()[0].operation, SecretStoreOperation::readSecret);
    EXPECT_EQ(store->calls()[0].context, context(0)) << "no second prompt: the same approval";

    // The first consumption used up the session, so this one must fail before any read; the count
    // of calls below stays at 1.
    expectFailure(consume(session), invalidSession);
    EXPECT_EQ(store->calls().size(), 1u) << "a used session never reaches the store";
    EXPECT_EQ(biometrics->contextCount(), 1u);
}

TEST_F(InvocationTest, TheActionDecidesWhetherTheCapturedTargetIsHandedOut) {
    struct Case {
        const char* name;
        bool captured;
        PasswordAction action;
        bool succeeds;
    };
    const Case cases[] = {
        {"type with a target", true, PasswordAction::type, true},
        {"copy with a target drops it", true, PasswordAction::copy, true},
        {"copy without a target", false, PasswordAction::copy, true},
        {"type without a target", false, PasswordAction::type, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto target = c.captured ? std::make_shared<MarkerTarget>() : nullptr;
        // The store keeps its calls from the earlier cases, so only the difference within this
        // case means anything.
        const std::size_t readsBefore = storeCalls(SecretStoreOperation::readSecret);
        const InvocationSession session = approve(Uuid::random(), target);

        auto outcome = consume(session, c.action);
        if (c.succeeds) {
            ASSERT_TRUE(outcome.succeeded()) << outcome.errorText();
            // Copying needs no target, so a captured one is not passed on and the caller gets
            // null.
            EXPECT_EQ(outcome.value->target, c.action == PasswordAction::type ? target : nullptr);
            EXPECT_EQ(textOf(*outcome.value->secret), storedPassword);
        } else {
            expectFailure(outcome, invalidSession);
            EXPECT_EQ(storeCalls(SecretStoreOperation::readSecret), readsBefore);
        }
        // A refused attempt uses up the session as well. After "type without a target" even a copy
        // fails, although a copy alone would have been allowed.
        expectFailure(consume(session, PasswordAction::copy), invalidSession);
    }
}

TEST_F(InvocationTest, TheApprovalAgeIsBoundedInclusivelyAndTheSessionIsUsedUpEitherWay) {
    struct Case {
        const char* name;
        Nanoseconds timerElapsed;  // virtual time that passes (timers fire)
        Nanoseconds clockAhead;    // how far the clock is ahead of it
        std::optional<BiometricAuthenticationError> failure;
    };
    // The clock's reading is the sum of both durations. 29 s + 1 s is exactly 30 s and still
    // passes, and one nanosecond more is expired. Once the timer has fired the record is gone, so
    // the error is then invalidSession and not expired. A clock that stands before the approval is
    // refused too, since no valid age can be worked out from it.
    const Case cases[] = {
        {"at once", 0s, 0s, std::nullopt},
        {"the clock at exactly 30 s", 29s, 1s, std::nullopt},
        {"the clock past 30 s, the timer not yet fired", 29s, 1s + 1ns, expired},
        {"the clock behind the approval", 0s, -1ns, expired},
        {"the expiry timer fired", 30s, 0s, invalidSession},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clockOffset = 0s;
        const InvocationSession session = approve(Uuid::random());
        executor.advance(c.timerElapsed);
        // Set only after the timers have run, so the clock can be past the limit while the expiry
        // timer has not fired.
        clockOffset = c.clockAhead;

        auto outcome = consume(session);
        if (c.failure) {
            expectFailure(outcome, *c.failure);
        } else {
            EXPECT_TRUE(outcome.succeeded()) << outcome.errorText();
        }
        // With the clock put back, age can no longer be the cause of a failure, so the next line
        // shows that the first attempt used up the session.
        clockOffset = 0s;
        expectFailure(consume(session), invalidSession);
        // Drops the approval kept for reuse, so the next case does not begin with one from this
        // case.
        service->forgetReusableCredential();
    }
}

TEST_F(InvocationTest, AReusedApprovalShowsNoPromptAndItsSessionRunsFromTheNewRequest) {
    const InvocationSession first = approve(invocationX);
    executor.advance(10s);
    const Uuid secondID = Uuid::random();
    const InvocationSession second = approve(secondID);

    EXPECT_EQ(biometrics->contextCount(), 1u) << "no second prompt";
    // The request comes at 10 s, so this session ends at 40 s, not at 30 s like the first.
    EXPECT_EQ(second.expiresAt, wallNow() + 30s);
    EXPECT_NE(second.expiresAt, first.expiresAt);
    // Only 10 s have passed, so the first session has not expired: it fails because the newer
    // request took its place.
    expectFailure(consume(first), invalidSession);
    EXPECT_EQ(context(0)->invalidateCount(), 0u) << "the reusable approval still holds it";

    // The first session's expiry timer (at 30 s) leaves the newer record alone; the second
    // session lives until 30 s after its own request.
    executor.advance(29s);
    // It is now 39 s: 9 s after the first session's timer and 1 s before the second session ends.
    // The reuse window of the prompt is over too, so the second record alone keeps the context
    // valid.
    auto outcome = consume(second);
    ASSERT_TRUE(outcome.succeeded()) << outcome.errorText();
    EXPECT_EQ(store->calls().back().context, context(0));
}

TEST_F(InvocationTest, ASessionOfAnOlderNonceLeavesTheNewerRecordUnderItsIdentifierAlone) {
    // Both requests use the same identifier, so only the nonce tells the two sessions apart.
    const InvocationSession older = approve(invocationX);
    const InvocationSession newer = approve(invocationX);
    ASSERT_NE(older.nonce, newer.nonce);

    // The refused attempt must not remove the record. If it were looked up by identifier alone,
    // the older session would use up the newer one.
    expectFailure(consume(older), invalidSession);
    auto outcome = consume(newer);
    EXPECT_TRUE(outcome.succeeded()) << outcome.errorText();
}

TEST_F(InvocationTest, TheReuseWindowIsInclusiveAtItsEnd) {
    struct Case {
        const char* name;
        double window;
        Nanoseconds clockAhead;  // of the first prompt, timers not advanced
        bool reuses;
    };
    const Case cases[] = {
        {"exactly the window", 30, 30s, true},
        {"a moment later", 30, 30s + 1ns, false},
        {"a longer window, exactly", 1800, 1800s, true},
        {"the clock behind the prompt", 30, -1ns, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clockOffset = 0s;
        service->setBiometricReuseWindow(c.window);
        // The first approval of a case adds one context and the second adds another only if it
        // prompts, hence 1 or 2 more below.
        const std::size_t contextsBefore = biometrics->contextCount();
        approve(Uuid::random());
        const auto prompted = biometrics->lastContext();
        // Only the clock moves and no timer fires, so it is the check made by the next request
        // that decides, not the reuse timer.
        clockOffset = c.clockAhead;

        approve(Uuid::random());
        EXPECT_EQ(biometrics->contextCount(), contextsBefore + (c.reuses ? 1 : 2));
        // A credential that is no longer reusable lets go of its context exactly once.
        EXPECT_EQ(prompted->invalidateCount(), c.reuses ? 0u : 1u);
        // With a reused approval, the record and the credential both let go here and the count
        // goes from 0 to 1. In the other cases the context was already invalidated and must not be
        // a second time.
        service->cancelAll();
        EXPECT_EQ(prompted->invalidateCount(), 1u);
    }
}

TEST_F(InvocationTest, TheReuseTimerReadsTheWindowAgainAtEachWakeUp) {
    // Lengthened while live: the credential outlives the old window.
    approve(invocationX);
    // Kept in a variable because lastContext() will mean the second prompt's context once there is
    // one.
    const auto prompted = biometrics->lastContext();
    executor.advance(10s);
    service->setBiometricReuseWindow(60);
    executor.advance(35s);  // 45 s: the old window and the first record are over
    EXPECT_EQ(prompted->invalidateCount(), 0u);
    approve(Uuid::random());
    EXPECT_EQ(biometrics->contextCount(), 1u) << "reused within the lengthened window";

    // The timer forgets the credential just after 60 s (the bound is inclusive); the record
    // made at 45 s still holds the context, which goes with that record.
    executor.advance(16s);
    // At 61 s the credential is gone, but the record made at 45 s lasts until 75 s and is now the
    // only holder.
    EXPECT_EQ(prompted->invalidateCount(), 0u);
    approve(Uuid::random());
    EXPECT_EQ(biometrics->contextCount(), 2u) << "the credential was forgotten";
    // The new request replaces the record made at 45 s, and with its last holder gone the first
    // context is invalidated.
    EXPECT_EQ(prompted->invalidateCount(), 1u);
}

TEST_F(InvocationTest, AShortenedWindowEndsTheCredentialAtTheTimersWakeUpOrTheNextInvocation) {
    // The timer case runs first, so its final count of pending timers cannot include any that the
    // other case started.
    for (const bool byInvocation : {false, true}) {
        SCOPED_TRACE(byInvocation ? "the next invocation" : "the timer");
        service->setBiometricReuseWindow(300);
        approve(Uuid::random());
        const auto prompted = biometrics->lastContext();
        executor.advance(10s);
        service->setBiometricReuseWindow(30);

        // The record's expiry at 30 s prunes with the new window: 30 s is still inside it.
        executor.advance(20s);
        // The record has just ended, so the credential alone holds the context at this point.
        EXPECT_EQ(prompted->invalidateCount(), 0u);
        // At 31 s the approval is too old for the new window, so the request itself finds this
        // out, long before the timer wakes at 300 s.
        if (byInvocation) {
            executor.advance(1s);
            approve(Uuid::random());
            EXPECT_NE(biometrics->lastContext(), prompted) << "prompted again";
            EXPECT_EQ(prompted->invalidateCount(), 1u);
            service->cancelAll();
        } else {
            executor.advance(269s);  // 299 s: the timer still sleeps the 300 s it chose
            EXPECT_EQ(prompted->invalidateCount(), 0u);
            // At 300 s the timer wakes, reads the window of 30 s and forgets the credential.
            executor.advance(1s);
            EXPECT_EQ(prompted->invalidateCount(), 1u);
            EXPECT_EQ(executor.pendingTimerCount(), 0u) << "the timer ended with its credential";
        }
    }
}

// Every way the holders of a prompt's context let go: it is invalidated exactly when the last
// one does, and once.
TEST_F(InvocationTest, AContextIsInvalidatedExactlyWhenItsLastHolderLetsGo) {
    using Step = std::function<void(InvocationTest&, const InvocationSession&)>;
    // The steps are given the fixture as an argument, so one table can combine them in any order
    // and run them against the current test.
    const Step consumeIt = [](InvocationTest& t, const InvocationSession& s) {
        EXPECT_TRUE(t.consume(s).succeeded());
    };
    const Step forget = [](InvocationTest& t, const InvocationSession&) {
        t.service->forgetReusableCredential();
    };
    const Step cancelIt = [](InvocationTest& t, const InvocationSession& s) {
        t.service->cancelInvocation(s.invocationID);
    };
    const Step reuse = [](InvocationTest& t, const InvocationSession&) {
        t.approve(Uuid::random());
    };
    const Step cancelAll = [](InvocationTest& t, const InvocationSession&) {
        t.service->cancelAll();
    };
    // The record's timer fires at 30 s; the credential's, which finds it still inside the
    // inclusive window then, a millisecond later.
    const Step timersFire = [](InvocationTest& t, const InvocationSession&) {
        // Time is advanced in two parts to see the state in between: at 30 s the record is gone
        // and the credential still holds the context.
        t.executor.advance(30s);
        EXPECT_EQ(t.biometrics->lastContext()->invalidateCount(), 0u);
        t.executor.advance(1ms);
    };
    const Step authorizeSettings = [](InvocationTest& t, const InvocationSession&) {
        t.authorize(SettingsOperation::catalogMutation());
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::size_t> countsAfterEachStep;
    };
    // Each count is the total after that step. In the first row, consuming drops the record while
    // the credential still holds the context, so 0, and forgetting drops the last holder, so 1. In
    // the row with a later record, the new record still holds the context after the credential is
    // forgotten, so the count stays 0 until cancelAll.
    const std::vector<Case> cases = {
        {"consumed, then forgotten", {consumeIt, forget}, {0, 1}},
        {"forgotten, then consumed", {forget, consumeIt}, {0, 1}},
        {"cancelled, then forgotten", {cancelIt, forget}, {0, 1}},
        {"reused by a later record, then forgotten", {reuse, forget, cancelAll}, {0, 0, 1}},
        {"cancelAll", {cancelAll, forget, cancelAll}, {1, 1, 1}},
        {"both timers fire", {timersFire, forget}, {1, 1}},
        {"a settings approval ends both", {authorizeSettings, cancelAll}, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const InvocationSession session = approve(Uuid::random());
        // Taken before the steps run, as the counts must stay with this context even if a step
        // makes a newer one.
        const auto prompted = biometrics->lastContext();
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            c.steps[i](*this, session);
            EXPECT_EQ(prompted->invalidateCount(), c.countsAfterEachStep[i]) << "after step " << i;
        }
        // Nothing holds the context any more, so this must not invalidate it again. It also clears
        // the service for the next case.
        service->cancelAll();
        EXPECT_EQ(prompted->invalidateCount(), 1u);
    }
}

TEST_F(InvocationTest, PromptFailuresPassOnAndLeaveNothingBehind) {
    struct Case {
        const char* name;
        FakeContextScript script;
        BiometricAuthenticationError error;
        bool prompted;
    };
    // The device is available here, so the prompt does show and the failure comes from the
    // evaluation.
    const auto failing = [](BiometricAuthenticationError error) {
        return FakeContextScript{BiometricAvailability::available(BiometricKind::touchID),
                                 FakeEvaluation::fail(error)};
    };
    // The evaluation would succeed, so a failure can come only from the availability, which has to
    // be checked first.
    const auto unavailableAs = [](BiometricAvailability availability) {
        return FakeContextScript{availability, FakeEvaluation::succeed()};
    };
    const std::vector<Case> cases = {
        {"dismissed", failing(cancelled), cancelled, true},
        {"not recognised", failing(BiometricAuthenticationError::failed()),
         BiometricAuthenticationError::failed(), true},
        {"locked during the prompt",
         failing(BiometricAuthenticationError::unavailable(BiometricAvailability::lockedOut())),
         BiometricAuthenticationError::unavailable(BiometricAvailability::lockedOut()), true},
        {"not enrolled", unavailableAs(BiometricAvailability::notEnrolled()),
         BiometricAuthenticationError::unavailable(BiometricAvailability::notEnrolled()), false},
        {"unsupported", unavailableAs(BiometricAvailability::unsupported()),
         BiometricAuthenticationError::unavailable(BiometricAvailability::unsupported()), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        biometrics->scriptNextContext(c.script);
        const Uuid invocationID = Uuid::random();
        auto outcome = run(service->beginInvocation(invocationID, nullptr));
        expectFailure(outcome, c.error);
        const auto made = biometrics->lastContext();
        // An unavailable device fails before any prompt, so no reason was recorded on the context.
        EXPECT_EQ(made->evaluatedReasons().size(), c.prompted ? 1u : 0u);
        // The context is released on the failing paths too, whether or not it ever showed a
        // prompt.
        EXPECT_EQ(made->invalidateCount(), 1u);

        // Nothing was kept: the next request prompts again.
        const std::size_t contextsBefore = biometrics->contextCount();
        approve(Uuid::random());
        EXPECT_EQ(biometrics->contextCount(), contextsBefore + 1);
        service->cancelAll();
    }
}

TEST_F(InvocationTest, CancellingWhileThePromptShowsDismissesItAndKeepsNoCredential) {
    using Cancel = std::function<void(SecurePasswordService&, const Uuid&)>;
    const std::pair<const char*, Cancel> cancels[] = {
        {"cancelInvocation",
         [](SecurePasswordService& s, const Uuid& id) { s.cancelInvocation(id); }},
        {"cancelAll", [](SecurePasswordService& s, const Uuid&) { s.cancelAll(); }},
    };
    for (const auto& [name, cancel] : cancels) {
        SCOPED_TRACE(name);
        // The evaluation stays open until the test or a cancellation ends it; the availability
        // keeps the script's default.
        biometrics->scriptNextContext({.evaluation = FakeEvaluation::pend()});
        const Uuid invocationID = Uuid::random();
        auto outcome = start(service->beginInvocation(invocationID, nullptr));
        // Runs the request up to the open prompt, where it has nothing more to do until the prompt
        // ends.
        executor.runUntilIdle();
        const auto prompting = biometrics->lastContext();
        ASSERT_TRUE(prompting->isEvaluationPending());

        cancel(*service, invocationID);
        // Checked before the executor runs again, so the cancellation itself must dismiss the
        // prompt. The waiting request gets its error only in the next run.
        EXPECT_FALSE(prompting->isEvaluationPending()) << "the prompt is dismissed at once";
        executor.runUntilIdle();
        expectFailure(*outcome, cancelled);
        EXPECT_EQ(prompting->invalidateCount(), 1u);

        const std::size_t contextsBefore = biometrics->contextCount();
        approve(Uuid::random());
        EXPECT_EQ(biometrics->contextCount(), contextsBefore + 1) << "no credential was kept";
        service->cancelAll();
    }
}

TEST_F(InvocationTest,
       APromptThatSucceedsAfterItsRecordWasCancelledFailsWithoutASecondInvalidation) {
    biometrics->scriptNextContext({.evaluation = FakeEvaluation::pend()});
    auto outcome = start(service->beginInvocation(invocationX, nullptr));
    executor.runUntilIdle();
    const auto prompting = biometrics->lastContext();

    // The approval is on its way back when the request is cancelled.
    prompting->succeedPendingEvaluation();
    service->cancelInvocation(invocationX);
    executor.runUntilIdle();

    expectFailure(*outcome, cancelled);
    // The cancellation has invalidated the context already. The request then resumes with a
    // success, finds its record gone and must leave the context alone.
    EXPECT_EQ(prompting->invalidateCount(), 1u);
    approve(Uuid::random());
    EXPECT_EQ(biometrics->contextCount(), 2u) << "the late approval was not kept for reuse";
}

TEST_F(InvocationTest, CancelAllFailsAConsumptionWaitingForTheGateBeforeItReadsAnything) {
    const InvocationSession session = approve(invocationX);
    // An existence check holds the gate while its store call is pending.
    store->holdNext(SecretStoreOperation::containsSecret);
    auto check = start(service->containsSecret(entryA));
    executor.runUntilIdle();
    ASSERT_TRUE(store->isHoldingCall());
    // Started second, so it queues behind the existence check and has not touched the store when
    // everything is cancelled.
    auto consumption = start(service->consumeSelectedEntry(session, entryA, PasswordAction::copy));
    executor.runUntilIdle();
    EXPECT_FALSE(consumption->done) << "waits for the gate";

    service->cancelAll();
    store->releaseHeldCall();
    executor.runUntilIdle();
    EXPECT_TRUE(check->succeeded()) << "it had its turn before the cancellation";
    // The consumption gets its turn after the cancellation, so it has to notice that before it
    // reads. The count of 0 below confirms the order.
    expectFailure(*consumption, cancelled);
    EXPECT_EQ(storeCalls(SecretStoreOperation::readSecret), 0u);

    // The gate was released on that path too.
    auto later = run(service->containsSecret(entryA));
    // If the cancelled consumption had kept the gate, this check would never finish.
    EXPECT_TRUE(later.succeeded()) << later.errorText();
}

TEST_F(InvocationTest, ARecordThatVanishesDuringTheReadFailsAndTheBytesReadAreZeroed) {
    struct Case {
        const char* name;
        std::function<void(InvocationTest&, const InvocationSession&)> meanwhile;
        BiometricAuthenticationError error;
    };
    // Each case changes one thing while the read is held: the record goes away, or the clock moves
    // past the session's end. Both must be found after the read, although all was in order when it
    // began.
    const Case cases[] = {
        // The reused approval keeps the context valid, so the read itself goes through.
        {"cancelled",
         [](InvocationTest& t, const InvocationSession& s) {
             t.service->cancelInvocation(s.invocationID);
         },
         cancelled},
        {"the clock passes 30 s",
         [](InvocationTest& t, const InvocationSession&) { t.clockOffset = 31s; }, expired},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clockOffset = 0s;
        approve(Uuid::random());
        const InvocationSession session = approve(Uuid::random());  // reuses the approval
        // Empties the list of released buffers, so that the count below covers this read alone.
        releases().clear();
        store->holdNext(SecretStoreOperation::readSecret);
        auto outcome = start(service->consumeSelectedEntry(session, entryA, PasswordAction::copy));
        executor.runUntilIdle();
        ASSERT_TRUE(store->isHoldingCall());

        c.meanwhile(*this, session);
        store->releaseHeldCall();
        executor.runUntilIdle();
        expectFailure(*outcome, c.error);
        ASSERT_EQ(releases().size(), 1u) << "the bytes read are released once";
        // The size shows that the released buffer held the whole password, so the zero check below
        // covers all of its bytes.
        EXPECT_EQ(releases()[0].size, std::string(storedPassword).size());
        EXPECT_TRUE(releases()[0].allZero);
        // Puts the clock back, so the next failure comes from the used session and not from its
        // age.
        clockOffset = 0s;
        expectFailure(consume(session), invalidSession);
        service->cancelAll();
    }
}

TEST_F(InvocationTest, AFailedReadForgetsTheReusableApprovalSoTheNextRequestPrompts) {
    const InvocationSession session = approve(invocationX);
    // The approval is valid and only the item is missing, so the failure comes from the store and
    // reaches the caller as the store's own error.
    store->removeItem(entryA);
    auto outcome = consume(session);
    ASSERT_TRUE(outcome.done);
    EXPECT_EQ(outcome.errorAs<SecretStoreError>(), SecretStoreError::itemNotFound());
    // The reusable credential would still hold the context after an ordinary consumption, so a
    // count of 1 shows that the failed read dropped it as well.
    EXPECT_EQ(context(0)->invalidateCount(), 1u);

    approve(Uuid::random());
    EXPECT_EQ(biometrics->contextCount(), 2u);
}

TEST_F(InvocationTest, AvailabilityAsksAFreshContextAndInvalidatesIt) {
    biometrics->setAvailability(BiometricAvailability::notEnrolled());
    EXPECT_EQ(service->availability(), BiometricAvailability::notEnrolled());
    ASSERT_EQ(biometrics->contextCount(), 1u);
    EXPECT_EQ(context(0)->invalidateCount(), 1u);
    // Asking for the availability must not show a prompt, so no reason was ever passed to the
    // context.
    EXPECT_TRUE(context(0)->evaluatedReasons().empty());
}

TEST_F(InvocationTest, TheTimersHoldTheServiceWeakly) {
    approve(invocationX);
    ASSERT_GT(executor.pendingTimerCount(), 0u);
    std::weak_ptr<SecurePasswordService> weak = service;
    // Drops the fixture's own reference while timers are pending. A timer with a strong reference
    // would keep the service, and the secrets it can reach, until it fired.
    service.reset();
    EXPECT_TRUE(weak.expired()) << "pending timers must not keep the service alive";
    executor.advance(60s);
    // The timers still wake after the service is gone; they must then end without using it and
    // without arming a new timer.
    EXPECT_EQ(executor.pendingTimerCount(), 0u);
    EXPECT_EQ(context(0)->invalidateCount(), 0u);
}
