/*
 * Drives the settings side of the password service against a fake secret store, scripted biometric
 * contexts and an executor that the test advances by hand. The usual path is to obtain a settings
 * authorization, give it to one operation, run the executor until idle, then compare the result,
 * the store's contents and calls, and how often the approval's context was invalidated. Add,
 * replace and repair also take a metadata commit step, and the tests check that it runs after the
 * store change and that its failure undoes that change. Store failures, held calls and context
 * scripts are one-shot, so they have to be set before the call they are meant for.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/Task.h"
#include "support/SecretBufferWipes.h"
#include "unit/SecurePasswordServiceFixture.h"

using namespace Quillnest;
using namespace Quillnest::testing;

namespace {

// The three refusals differ in when the approval was lost: cancelled when work already under way
// is withdrawn, invalidSession when the approval is gone or does not match before the work begins,
// and expired when it is still held but its age is out of range.
const BiometricAuthenticationError cancelled = BiometricAuthenticationError::cancelled();
const BiometricAuthenticationError invalidSession = BiometricAuthenticationError::invalidSession();
const BiometricAuthenticationError expired = BiometricAuthenticationError::expired();

// The two values differ so that the text left in the store tells whether a change was kept or
// undone.
constexpr const char* oldPassword = "old-pass";
constexpr const char* newPassword = "new-pass";
constexpr const char* commitFailure = "The metadata could not be written.";
// A store failure that the service passes on in the store's own words, unlike a missing or
// duplicate item, for which the tests expect a fixed sentence.
constexpr std::int32_t otherStatus = -25291;

// When the undo fails after a failed commit, both reasons must reach the caller. The comparison is
// on the whole text, so the wording and spacing here must match the service's message exactly.
std::string transactionText(const std::string& metadata, const std::string& cleanup) {
    return "The password change could not be recorded, and cleanup also failed. Metadata: " +
           metadata + " Cleanup: " + cleanup;
}
// Takes the expected text from the error type itself, so a change to the store's wording needs no
// change in the tests.
std::string storeText(std::int32_t status) {
    return SecretStoreError::forStatus(status).description();
}

// What the caller's metadata step saw and did.
struct CommitLog {
    // Stays 0 when the operation is refused, or is rolled back before it reaches the metadata
    // step.
    int calls = 0;
    // Empty both when the step never ran and when it ran with nothing stored, so check calls
    // before reading a meaning into it.
    std::optional<std::vector<std::uint8_t>> itemAtCommit;
    // The step throws after the log has been filled in, so a failing commit still shows what it
    // saw.
    bool fails = false;
    // Runs inside the step (to make the undo that follows fail, for instance).
    std::function<void()> during;
};

// A coroutine whose parameters are taken by value: the log and the store then live in its own
// frame, and the task stays valid after the callback that made it is gone.
Task<void> commitStep(std::shared_ptr<CommitLog> log, std::shared_ptr<FakeSecretStore> store,
                      Uuid entryID) {
    ++log->calls;
    // The snapshot comes before the hook below, so nothing the hook does can alter what the step
    // found in the store.
    log->itemAtCommit = store->item(entryID);
    if (log->during) {
        log->during();
    }
    // Checked after the hook, which gives the hook the chance to arm a failure for the undo that
    // this exception sets off.
    if (log->fails) {
        throw std::runtime_error(commitFailure);
    }
    // This statement makes the function a coroutine. Without it the exception above would leave
    // the call itself instead of being delivered through the task.
    co_return;
}

// Selects both the approval to request, in operationFor, and the service call to make, in
// SettingsTest::change. The two switches must agree, or the approval would not match the
// operation.
enum class Change { add, replace, repair };

// Repair leaves the switch and uses the final return, so there is a value on every path without a
// default label. A new enumerator would also end up as repair until it gets its own case.
SettingsOperation operationFor(Change change, Uuid entryID) {
    switch (change) {
        case Change::add:
            return SettingsOperation::addSecret(entryID);
        case Change::replace:
            return SettingsOperation::replaceSecret(entryID);
        case Change::repair:
            break;
    }
    return SettingsOperation::repairSecret(entryID);
}

class SettingsTest : public SecurePasswordServiceTest {
  public:
    // The lambda is not a coroutine. It copies its captures into the arguments of commitStep, so
    // the returned task does not depend on the lambda staying alive.
    SecurePasswordService::CommitMetadata commitFor(std::shared_ptr<CommitLog> log, Uuid entryID) {
        return [log, store = store, entryID] { return commitStep(log, store, entryID); };
    }

    // For calls that must be refused before any commit.
    SecurePasswordService::CommitMetadata unusedCommit() {
        // Nothing reads this log. The tests that use it judge the call by its error, the store
        // calls or the wiped password instead.
        return commitFor(std::make_shared<CommitLog>(), Uuid());
    }

    // A plain function that hands on the service's own task. The password has been moved into that
    // task by the time this returns, so no second copy stays behind here.
    Task<void> change(Change change, std::vector<std::uint8_t> bytes, Uuid entryID,
                      SettingsAuthorization authorization,
                      SecurePasswordService::CommitMetadata commit) {
        // Takes the vector's storage, so its address is the one the service wipes.
        SecretBuffer password(std::move(bytes));
        switch (change) {
            case Change::add:
                return service->addSecret(std::move(password), entryID, authorization,
                                          std::move(commit));
            case Change::replace:
                return service->replaceSecret(std::move(password), entryID, authorization,
                                              std::move(commit));
            case Change::repair:
                break;
        }
        return service->repairSecret(std::move(password), entryID, authorization,
                                     std::move(commit));
    }

    // The password buffer that was at `address` was released with only zeros in it, and so
    // was every other buffer released since the last clear.
    void expectWiped(const std::uint8_t* address) const {
        // The storage behind the address has already been released when this runs, so the pointer
        // is compared and must not be read through. The recorded release says whether the bytes
        // were zero.
        bool found = false;
        for (const Release& release : releases()) {
            found = found || release.address == address;
            EXPECT_TRUE(release.allZero);
        }
        EXPECT_TRUE(found) << "the operation's copy of the password was not wiped";
    }
};

}  // namespace

// The number of contexts stands for the number of prompts: the invocation approval makes the
// first, the settings approval the second, and the final approve has to make a third.
TEST_F(SettingsTest, AnApprovalAlwaysPromptsAfreshAndEndsEveryInvocationApproval) {
    const InvocationSession session = approve(invocationX);
    // Kept now because lastContext refers to the settings prompt once authorize has run.
    const auto invocationContext = biometrics->lastContext();

    authorize(SettingsOperation::catalogMutation());
    ASSERT_EQ(biometrics->contextCount(), 2u) << "the reusable approval is never used here";
    EXPECT_EQ(biometrics->lastContext()->evaluatedReasons(),
              std::vector<std::string>{"Authorize this password settings change."});
    EXPECT_EQ(invocationContext->invalidateCount(), 1u);
    expectFailure(consume(session), invalidSession);

    // Had the reusable approval outlived the settings prompt, this call could have used it and the
    // count would have stayed at 2.
    approve(Uuid::random());
    EXPECT_EQ(biometrics->contextCount(), 3u) << "the reusable approval was forgotten";
}

// There is one current approval at a time, whatever its kind, and granting a newer one invalidates
// the older context at once instead of at its next use.
TEST_F(SettingsTest, ANewerApprovalOfAnyKindEndsTheEarlierOne) {
    const SettingsAuthorization first = authorize(SettingsOperation::catalogMutation());
    const auto firstContext = biometrics->lastContext();
    const SettingsAuthorization second = authorize(SettingsOperation::catalogMutation());
    EXPECT_EQ(firstContext->invalidateCount(), 1u);
    // Presenting the superseded authorization fails without harming the current one, which the
    // next line still consumes successfully. Contrast this with a current authorization used for
    // the wrong operation, which is lost.
    expectFailure(run(service->consumeCatalogMutationAuthorization(first)), invalidSession);
    EXPECT_TRUE(run(service->consumeCatalogMutationAuthorization(second)).succeeded());

    // An invocation started between the approval and its use ends it too.
    const SettingsAuthorization third = authorize(SettingsOperation::deleteSecret(entryA));
    const auto thirdContext = biometrics->lastContext();
    approve(invocationX);
    EXPECT_EQ(thirdContext->invalidateCount(), 1u);
    // The refusal has to come before the store is touched, so the item must still be there
    // afterwards.
    expectFailure(run(service->deleteSecret(entryA, third)), invalidSession);
    EXPECT_TRUE(store->hasItem(entryA));
}

// An approval for adding entryA is offered to five other uses. The wrong use fails and also spends
// the approval, so the right use that follows fails as well.
TEST_F(SettingsTest, AnApprovalServesOnlyItsOwnOperationAndEntryAndIsGoneAfterAMismatch) {
    const Uuid entryB = Uuid::random();
    using Attempt = std::function<Task<void>(SettingsTest&, SettingsAuthorization)>;
    // The first row keeps the operation and changes the entry; the other rows change the
    // operation. The fixture is passed in as an argument so that the table can be built without
    // capturing it.
    const std::pair<const char*, Attempt> attempts[] = {
        {"add for another entry",
         [entryB](SettingsTest& t, SettingsAuthorization a) {
             return t.service->addSecret(SecretBuffer(bytesOf(newPassword)), entryB, a,
                                         t.unusedCommit());
         }},
        {"replace",
         [](SettingsTest& t, SettingsAuthorization a) {
             return t.change(Change::replace, bytesOf(newPassword), t.entryA, a, t.unusedCommit());
         }},
        {"repair",
         [](SettingsTest& t, SettingsAuthorization a) {
             return t.change(Change::repair, bytesOf(newPassword), t.entryA, a, t.unusedCommit());
         }},
        {"delete", [](SettingsTest& t,
                      SettingsAuthorization a) { return t.service->deleteSecret(t.entryA, a); }},
        {"catalog mutation",
         [](SettingsTest& t, SettingsAuthorization a) {
             return t.service->consumeCatalogMutationAuthorization(a);
         }},
    };
    for (const auto& [name, attempt] : attempts) {
        SCOPED_TRACE(name);
        // With no item stored, the matching add below would succeed if the approval had survived.
        // A leftover item would make it fail as a duplicate and hide the reason being tested.
        store->removeItem(entryA);
        const SettingsAuthorization authorization = authorize(SettingsOperation::addSecret(entryA));
        const auto approval = biometrics->lastContext();
        // The list is emptied after the setup, so the check for no store calls covers just the two
        // refused attempts.
        store->clearCalls();

        expectFailure(run(attempt(*this, authorization)), invalidSession);
        // The mismatch itself invalidates the context; it does not wait for the second attempt.
        EXPECT_EQ(approval->invalidateCount(), 1u);
        auto log = std::make_shared<CommitLog>();
        expectFailure(run(service->addSecret(SecretBuffer(bytesOf(newPassword)), entryA,
                                             authorization, commitFor(log, entryA))),
                      invalidSession);
        EXPECT_TRUE(store->calls().empty());
        EXPECT_EQ(log->calls, 0);
    }
}

// Two guards limit an approval's age: a timer on the executor that drops it, and a clock
// comparison made at use. The clock covers the case where the timer is late, and the cases move
// the two apart to test them separately.
TEST_F(SettingsTest, TheApprovalAgeIsBoundedInclusivelyAndTheExpiryTimerDropsTheApproval) {
    struct Case {
        const char* name;
        // Advances the executor, which moves the clock along with it and fires the timer at 30 s.
        // The offset in the next field shifts the clock alone.
        Nanoseconds timerElapsed;
        Nanoseconds clockAhead;
        std::optional<BiometricAuthenticationError> failure;
        // Is 1 where the timer has already dropped the approval. In the other rows the context
        // stays valid until the authorization is presented.
        std::size_t invalidationsBeforeUse;
    };
    // An age of 29 s + 1 s = 30 s is accepted, and one nanosecond more is expired. A clock 1 ns
    // behind gives a negative age, which is refused as well. After the timer fires there is no
    // approval left to measure, so the error is invalidSession and not expired.
    const Case cases[] = {
        {"at once", 0s, 0s, std::nullopt, 0},
        {"the clock at exactly 30 s", 29s, 1s, std::nullopt, 0},
        {"the clock past 30 s, the timer not yet fired", 29s, 1s + 1ns, expired, 0},
        {"the clock behind the approval", 0s, -1ns, expired, 0},
        {"the expiry timer fired", 30s, 0s, invalidSession, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared before the prompt, so the approval is stamped with an unshifted clock and the
        // row's offset counts fully towards its age.
        clockOffset = 0s;
        const SettingsAuthorization authorization = authorize(SettingsOperation::catalogMutation());
        const auto approval = biometrics->lastContext();
        executor.advance(c.timerElapsed);
        clockOffset = c.clockAhead;
        EXPECT_EQ(approval->invalidateCount(), c.invalidationsBeforeUse);

        auto outcome = run(service->consumeCatalogMutationAuthorization(authorization));
        if (c.failure) {
            expectFailure(outcome, *c.failure);
        } else {
            EXPECT_TRUE(outcome.succeeded()) << outcome.errorText();
        }
        // Success, refusal and timer each end in a single invalidation; a row whose timer fired is
        // not invalidated again by the use.
        EXPECT_EQ(approval->invalidateCount(), 1u);
        // Brings the clock back towards the approval time, so an approval wrongly kept after an
        // expired refusal would not be turned away for its age again.
        clockOffset = 0s;
        expectFailure(run(service->consumeCatalogMutationAuthorization(authorization)),
                      invalidSession);
    }
}

TEST_F(SettingsTest, PromptFailuresAndCancellationsLeaveNoApprovalBehind) {
    struct Case {
        const char* name;
        FakeContextScript script;
        // Left null where the script settles the prompt by itself; otherwise it acts while the
        // evaluation is pending.
        std::function<void(SettingsTest&)> whilePrompting;
        BiometricAuthenticationError error;
    };
    const std::vector<Case> cases = {
        {"not recognised",
         {.evaluation = FakeEvaluation::fail(BiometricAuthenticationError::failed())},
         nullptr,
         BiometricAuthenticationError::failed()},
        {"locked out",
         {.availability = BiometricAvailability::lockedOut()},
         nullptr,
         BiometricAuthenticationError::unavailable(BiometricAvailability::lockedOut())},
        {"cancelAll while the prompt shows",
         {.evaluation = FakeEvaluation::pend()},
         [](SettingsTest& t) { t.service->cancelAll(); },
         cancelled},
        {"approved just as cancelAll runs",
         {.evaluation = FakeEvaluation::pend()},
         [](SettingsTest& t) {
             // The executor does not run between these two calls, so the success has been
             // delivered but the waiting authorization has not resumed. The cancellation must
             // still win, or an approval would outlive cancelAll.
             t.biometrics->lastContext()->succeedPendingEvaluation();
             t.service->cancelAll();
         },
         cancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The script applies to the next context created, so it has to be in place before the
        // authorization starts.
        biometrics->scriptNextContext(c.script);
        auto outcome = start(service->authorizeSettings(SettingsOperation::catalogMutation()));
        executor.runUntilIdle();
        if (c.whilePrompting) {
            c.whilePrompting(*this);
            executor.runUntilIdle();
        }
        expectFailure(*outcome, c.error);
        // The context is invalidated even when its prompt was never approved.
        EXPECT_EQ(biometrics->lastContext()->invalidateCount(), 1u);
    }
}

TEST_F(SettingsTest, CancelAllFailsAConsumptionThatWaitsForTheGate) {
    const SettingsAuthorization authorization = authorize(SettingsOperation::deleteSecret(entryA));
    // Holding the existence check inside the store keeps the gate occupied, which leaves the
    // deletion queued with its approval not yet consumed.
    store->holdNext(SecretStoreOperation::containsSecret);
    auto check = start(service->containsSecret(entryA));
    auto deletion = start(service->deleteSecret(entryA, authorization));
    executor.runUntilIdle();
    EXPECT_FALSE(deletion->done);

    // Cancels while one operation is inside the gate and one is waiting for it. The check finishes
    // normally, and the deletion must fail when its turn comes without reaching the store.
    service->cancelAll();
    store->releaseHeldCall();
    executor.runUntilIdle();
    EXPECT_TRUE(check->succeeded()) << "it had the gate before the cancellation";
    expectFailure(*deletion, cancelled);
    EXPECT_EQ(storeCalls(SecretStoreOperation::deleteSecret), 0u);
    EXPECT_TRUE(store->hasItem(entryA));

    // A cancelAll before the consumption starts leaves it nothing to wait for: the approval
    // is simply gone.
    const SettingsAuthorization later = authorize(SettingsOperation::deleteSecret(entryA));
    service->cancelAll();
    expectFailure(run(service->deleteSecret(entryA, later)), invalidSession);
}

// Add, replace and repair: what the caller gets, what the store holds afterwards, that the
// metadata step ran only after the store change, and that every password buffer the operation
// held was zeroed, on every road.
TEST_F(SettingsTest, SecretChangesCommitTogetherOrRollBack) {
    using Op = SecretStoreOperation;
    // One row describes one change from setup to final state. Fields left out mean no item, no
    // failure, no interference and no commit, so a row lists just what differs from that.
    struct Case {
        const char* name;
        Change change;
        bool itemBefore = false;
        std::function<void(SettingsTest&)> arrange;  // before the call
        std::optional<Op> held;                      // held while `meanwhile` runs
        // Required whenever held is set: the loop calls it without testing it, and calling an
        // empty std::function throws.
        std::function<void(SettingsTest&)> meanwhile;
        bool commitFails = false;
        // Runs after the store change and the log's snapshot but before the step returns or
        // throws, so it is the place to arm a failing undo.
        std::function<void(SettingsTest&)> duringCommit;
        std::optional<std::string> error;  // absent: success
        // Counts entries into the step, so a commit that throws still counts as 1. It is 0 when
        // the approval is found withdrawn or expired after the store call, because the undo then
        // happens without a commit.
        int commits = 0;
        std::optional<std::string> itemAfter;
        // An undo shows up as the last call: a delete after a create, or a second save after a
        // save. A read before the change is how replace obtains the old value and how repair finds
        // out that the item is missing.
        std::vector<Op> calls;  // the store calls, in order
    };
    // The next call of `operation` fails (in `duringCommit`: the undo that follows).
    const auto failNext = [](Op operation) {
        return [operation](SettingsTest& t) { t.store->failNext(operation, otherStatus); };
    };
    // Shifts the clock without moving the executor, so the timer does not fire and the age
    // comparison has to catch it, giving the expired error.
    const auto clockPast30s = [](SettingsTest& t) { t.clockOffset = 31s; };
    // Fires the timer while the operation is under way. The operation already holds the approval,
    // so this surfaces as a cancellation and not as invalidSession.
    const auto timerFires = [](SettingsTest& t) { t.executor.advance(30s); };
    const auto cancelAll = [](SettingsTest& t) { t.service->cancelAll(); };
    const std::string failedUndo = transactionText(commitFailure, storeText(otherStatus));
    const std::string expiredText = expired.what();
    const std::string cancelledText = cancelled.what();
    const std::string duplicate = "A password already exists for this entry.";
    // For "replace, commit fails" the service reads old-pass, saves new-pass, runs the step, which
    // throws, and saves old-pass again: three calls and one commit. If that second save fails too,
    // new-pass remains and the error names both failures. A withdrawal during the store call is
    // undone before any commit, but one during the commit comes too late: the result then depends
    // on the step alone, success if it returns and an undo if it throws.
    const std::vector<Case> cases = {
        {.name = "add",
         .change = Change::add,
         .commits = 1,
         .itemAfter = newPassword,
         .calls = {Op::createSecret}},
        {.name = "replace",
         .change = Change::replace,
         .itemBefore = true,
         .commits = 1,
         .itemAfter = newPassword,
         .calls = {Op::readSecret, Op::saveSecret}},
        {.name = "repair",
         .change = Change::repair,
         .commits = 1,
         .itemAfter = newPassword,
         .calls = {Op::readSecret, Op::createSecret}},

        {.name = "add, commit fails",
         .change = Change::add,
         .commitFails = true,
         .error = commitFailure,
         .commits = 1,
         .calls = {Op::createSecret, Op::deleteSecret}},
        {.name = "add, commit and undo fail",
         .change = Change::add,
         .commitFails = true,
         .duringCommit = failNext(Op::deleteSecret),
         .error = failedUndo,
         .commits = 1,
         .itemAfter = newPassword,
         .calls = {Op::createSecret, Op::deleteSecret}},
        {.name = "add over an existing item",
         .change = Change::add,
         .itemBefore = true,
         .error = duplicate,
         .itemAfter = oldPassword,
         .calls = {Op::createSecret}},
        {.name = "add, the approval expires during the create",
         .change = Change::add,
         .held = Op::createSecret,
         .meanwhile = clockPast30s,
         .error = expiredText,
         .calls = {Op::createSecret, Op::deleteSecret}},
        // A withdrawal while the keyring call runs leaves the approval's context usable until
        // the change is undone: nothing stays half done.
        {.name = "add, cancelAll during the create",
         .change = Change::add,
         .held = Op::createSecret,
         .meanwhile = cancelAll,
         .error = cancelledText,
         .calls = {Op::createSecret, Op::deleteSecret}},
        {.name = "add, the expiry timer drops the approval during the create",
         .change = Change::add,
         .held = Op::createSecret,
         .meanwhile = timerFires,
         .error = cancelledText,
         .calls = {Op::createSecret, Op::deleteSecret}},
        {.name = "add, cancelAll during the commit",
         .change = Change::add,
         .duringCommit = cancelAll,
         .commits = 1,
         .itemAfter = newPassword,
         .calls = {Op::createSecret}},
        {.name = "add, cancelAll during a commit that fails",
         .change = Change::add,
         .commitFails = true,
         .duringCommit = cancelAll,
         .error = commitFailure,
         .commits = 1,
         .calls = {Op::createSecret, Op::deleteSecret}},

        {.name = "replace a missing item",
         .change = Change::replace,
         .error = "The saved password is missing. Replace it in Settings.",
         .calls = {Op::readSecret}},
        {.name = "replace, the write fails",
         .change = Change::replace,
         .itemBefore = true,
         .arrange = failNext(Op::saveSecret),
         .error = storeText(otherStatus),
         .itemAfter = oldPassword,
         .calls = {Op::readSecret, Op::saveSecret}},
        {.name = "replace, commit fails",
         .change = Change::replace,
         .itemBefore = true,
         .commitFails = true,
         .error = commitFailure,
         .commits = 1,
         .itemAfter = oldPassword,
         .calls = {Op::readSecret, Op::saveSecret, Op::saveSecret}},
        {.name = "replace, commit and undo fail",
         .change = Change::replace,
         .itemBefore = true,
         .commitFails = true,
         .duringCommit = failNext(Op::saveSecret),
         .error = failedUndo,
         .commits = 1,
         .itemAfter = newPassword,
         .calls = {Op::readSecret, Op::saveSecret, Op::saveSecret}},
        {.name = "replace, the approval expires during the read",
         .change = Change::replace,
         .itemBefore = true,
         .held = Op::readSecret,
         .meanwhile = clockPast30s,
         .error = expiredText,
         .itemAfter = oldPassword,
         .calls = {Op::readSecret}},
        {.name = "replace, the approval expires during the write",
         .change = Change::replace,
         .itemBefore = true,
         .held = Op::saveSecret,
         .meanwhile = clockPast30s,
         .error = expiredText,
         .itemAfter = oldPassword,
         .calls = {Op::readSecret, Op::saveSecret, Op::saveSecret}},
        {.name = "replace, cancelAll during the read",
         .change = Change::replace,
         .itemBefore = true,
         .held = Op::readSecret,
         .meanwhile = cancelAll,
         .error = cancelledText,
         .itemAfter = oldPassword,
         .calls = {Op::readSecret}},
        {.name = "replace, cancelAll during the write",
         .change = Change::replace,
         .itemBefore = true,
         .held = Op::saveSecret,
         .meanwhile = cancelAll,
         .error = cancelledText,
         .itemAfter = oldPassword,
         .calls = {Op::readSecret, Op::saveSecret, Op::saveSecret}},
        {.name = "replace, the expiry timer drops the approval during the write",
         .change = Change::replace,
         .itemBefore = true,
         .held = Op::saveSecret,
         .meanwhile = timerFires,
         .error = cancelledText,
         .itemAfter = oldPassword,
         .calls = {Op::readSecret, Op::saveSecret, Op::saveSecret}},

        {.name = "repair an existing item",
         .change = Change::repair,
         .itemBefore = true,
         .error = duplicate,
         .itemAfter = oldPassword,
         .calls = {Op::readSecret}},
        {.name = "repair, the read fails otherwise",
         .change = Change::repair,
         .arrange = failNext(Op::readSecret),
         .error = storeText(otherStatus),
         .calls = {Op::readSecret}},
        {.name = "repair, commit fails",
         .change = Change::repair,
         .commitFails = true,
         .error = commitFailure,
         .commits = 1,
         .calls = {Op::readSecret, Op::createSecret, Op::deleteSecret}},
        {.name = "repair, commit and undo fail",
         .change = Change::repair,
         .commitFails = true,
         .duringCommit = failNext(Op::deleteSecret),
         .error = failedUndo,
         .commits = 1,
         .itemAfter = newPassword,
         .calls = {Op::readSecret, Op::createSecret, Op::deleteSecret}},
        {.name = "repair, the approval expires during the create",
         .change = Change::repair,
         .held = Op::createSecret,
         .meanwhile = clockPast30s,
         .error = expiredText,
         .calls = {Op::readSecret, Op::createSecret, Op::deleteSecret}},
        {.name = "repair, cancelAll during the create",
         .change = Change::repair,
         .held = Op::createSecret,
         .meanwhile = cancelAll,
         .error = cancelledText,
         .calls = {Op::readSecret, Op::createSecret, Op::deleteSecret}},
        {.name = "repair, the expiry timer drops the approval during the create",
         .change = Change::repair,
         .held = Op::createSecret,
         .meanwhile = timerFires,
         .error = cancelledText,
         .calls = {Op::readSecret, Op::createSecret, Op::deleteSecret}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clockOffset = 0s;
        // A new entry for each row, because some rows leave an item behind, such as those where
        // the undo fails.
        const Uuid entry = Uuid::random();
        if (c.itemBefore) {
            store->setItem(entry, bytesOf(oldPassword));
        }
        const SettingsAuthorization authorization = authorize(operationFor(c.change, entry));
        const auto approval = biometrics->lastContext();
        // The expected calls are compared as a complete list, so it must start empty here.
        store->clearCalls();
        if (c.arrange) {
            c.arrange(*this);
        }
        if (c.held) {
            store->holdNext(*c.held);
        }
        auto log = std::make_shared<CommitLog>();
        log->fails = c.commitFails;
        if (c.duringCommit) {
            // Binds the fixture to the row's hook, since commitStep calls it without arguments.
            log->during = [this, during = c.duringCommit] { during(*this); };
        }
        std::vector<std::uint8_t> password = bytesOf(newPassword);
        // Moving a vector hands over its storage, so this address still identifies the password
        // after it has passed into the service.
        const std::uint8_t* passwordAddress = password.data();
        // Emptied last, just before the change starts, because the number of releases is compared
        // exactly further down.
        releases().clear();

        auto outcome = start(
            change(c.change, std::move(password), entry, authorization, commitFor(log, entry)));
        // Runs to the end, or up to the held store call in rows that have one.
        executor.runUntilIdle();
        if (c.held) {
            // Stops the test if the operation never reached the held call; the interference would
            // otherwise happen at some other moment and prove nothing.
            ASSERT_TRUE(store->isHoldingCall());
            c.meanwhile(*this);
            store->releaseHeldCall();
            executor.runUntilIdle();
        }

        // An unfinished task has no result to compare, so the test stops here instead of going on.
        ASSERT_TRUE(outcome->done);
        if (c.error) {
            EXPECT_EQ(outcome->errorText(), *c.error);
        } else {
            EXPECT_TRUE(outcome->succeeded()) << outcome->errorText();
        }
        const auto item = store->item(entry);
        EXPECT_EQ(item ? std::optional(textOf(*item)) : std::nullopt, c.itemAfter);
        EXPECT_EQ(store->operations(), c.calls);
        EXPECT_EQ(log->calls, c.commits);
        // Finding the new password at commit time proves the order: the store had changed before
        // the metadata step began.
        if (log->calls > 0) {
            ASSERT_TRUE(log->itemAtCommit.has_value()) << "the store changes before the commit";
            EXPECT_EQ(textOf(*log->itemAtCommit), newPassword);
        }
        // Must come before the second attempt below, which creates and releases a password buffer
        // of its own.
        expectWiped(passwordAddress);
        // Replace and repair read the stored secret first; what they read is wiped too.
        const bool readAnItem = c.change != Change::add && c.itemBefore;
        // Two buffers are the new password and the old one that was read, as in a replace over an
        // existing item. A replace or repair that finds no item has just the new one.
        EXPECT_EQ(releases().size(), readAnItem ? 2u : 1u);
        EXPECT_EQ(approval->invalidateCount(), 1u);
        // With the clock reset, the second attempt has to fail because the approval is spent and
        // not because it is too old.
        clockOffset = 0s;
        expectFailure(run(change(c.change, bytesOf(newPassword), entry, authorization,
                                 commitFor(log, entry))),
                      invalidSession);
        service->cancelAll();
    }
}

TEST_F(SettingsTest, DeletingSpendsTheApprovalAndHasNoUndo) {
    struct Case {
        const char* name;
        bool itemBefore;
        // When set, the store's delete fails with this status and the item must survive.
        std::optional<std::int32_t> storeFailure;
        // Runs while the keyring call is under way.
        std::function<void(SettingsTest&)> duringDelete;
        // Absent means that the delete must succeed.
        std::optional<std::string> error;
        bool itemAfter;
    };
    // Once the item is gone the delete is done: what withdraws the approval meanwhile cannot
    // undo it, so it is no failure.
    const auto clockPast30s = [](SettingsTest& t) { t.clockOffset = 31s; };
    const auto timerFires = [](SettingsTest& t) { t.executor.advance(30s); };
    const auto cancelAll = [](SettingsTest& t) { t.service->cancelAll(); };
    // These rows are filled by position, so adding or moving a field in Case means changing each
    // of them. The last three are withdrawn during the keyring call yet expect success, where the
    // same interference makes an add or replace roll back.
    const Case cases[] = {
        {"an existing item", true, {}, {}, {}, false},
        {"a missing item",
         false,
         {},
         {},
         "The saved password is missing. Replace it in Settings.",
         false},
        {"the store fails", true, otherStatus, {}, storeText(otherStatus), true},
        {"the approval expires during the delete", true, {}, clockPast30s, {}, false},
        {"the expiry timer drops the approval during the delete", true, {}, timerFires, {}, false},
        {"cancelAll during the delete", true, {}, cancelAll, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clockOffset = 0s;
        const Uuid entry = Uuid::random();
        if (c.itemBefore) {
            store->setItem(entry, bytesOf(oldPassword));
        }
        const SettingsAuthorization authorization =
            authorize(SettingsOperation::deleteSecret(entry));
        const auto approval = biometrics->lastContext();
        if (c.storeFailure) {
            store->failNext(SecretStoreOperation::deleteSecret, *c.storeFailure);
        }
        if (c.duringDelete) {
            // The held call is reached after the approval has been accepted, so the withdrawal
            // falls between that check and the store's answer.
            store->holdNext(SecretStoreOperation::deleteSecret);
        }
        auto outcome = start(service->deleteSecret(entry, authorization));
        executor.runUntilIdle();
        if (c.duringDelete) {
            ASSERT_TRUE(store->isHoldingCall());
            c.duringDelete(*this);
            store->releaseHeldCall();
            executor.runUntilIdle();
        }

        ASSERT_TRUE(outcome->done);
        if (c.error) {
            EXPECT_EQ(outcome->errorText(), *c.error);
        } else {
            EXPECT_TRUE(outcome->succeeded()) << outcome->errorText();
        }
        EXPECT_EQ(store->hasItem(entry), c.itemAfter);
        EXPECT_EQ(approval->invalidateCount(), 1u);
        clockOffset = 0s;
        // In rows where the item is gone, the answer is still invalidSession and not the missing
        // password text, which shows that the approval is checked before the store is asked.
        expectFailure(run(service->deleteSecret(entry, authorization)), invalidSession);
    }
}

TEST_F(SettingsTest, ACatalogMutationApprovalIsSpentByItsConsumption) {
    const SettingsAuthorization authorization = authorize(SettingsOperation::catalogMutation());
    EXPECT_TRUE(run(service->consumeCatalogMutationAuthorization(authorization)).succeeded());
    EXPECT_EQ(biometrics->lastContext()->invalidateCount(), 1u);
    expectFailure(run(service->consumeCatalogMutationAuthorization(authorization)), invalidSession);
    // This approval guards a change made outside the secret store, so neither granting nor
    // consuming it makes a store call.
    EXPECT_TRUE(store->calls().empty());
}

TEST_F(SettingsTest, TheExistenceCheckNeedsNoApprovalButWaitsForTheGate) {
    // A prompt left pending holds the gate, so the existence check started after it has to wait.
    biometrics->scriptNextContext({.evaluation = FakeEvaluation::pend()});
    auto approval = start(service->authorizeSettings(SettingsOperation::catalogMutation()));
    auto check = start(service->containsSecret(entryA));
    executor.runUntilIdle();
    EXPECT_EQ(storeCalls(SecretStoreOperation::containsSecret), 0u) << "never overlaps a prompt";

    biometrics->lastContext()->succeedPendingEvaluation();
    executor.runUntilIdle();
    EXPECT_TRUE(approval->succeeded());
    ASSERT_TRUE(check->succeeded()) << check->errorText();
    EXPECT_EQ(check->value, true);
    // The check passes no biometric context to the store, which is why it can run without an
    // approval.
    EXPECT_EQ(store->calls().back().context, nullptr);

    EXPECT_EQ(run(service->containsSecret(Uuid::random())).value, false);
    // A store failure must come back as an error; reporting it as false would make an unreadable
    // item look absent.
    store->failNext(SecretStoreOperation::containsSecret, otherStatus);
    EXPECT_EQ(run(service->containsSecret(entryA)).errorText(), storeText(otherStatus));
}

// The parameters of a change live in its task; a task dropped before it runs wipes the password
// it was handed, as a finished one does.
TEST_F(SettingsTest, AChangeDroppedBeforeItRunsWipesItsPassword) {
    for (const Change change : {Change::add, Change::replace, Change::repair}) {
        // Created anew for each change, because the allocator may reuse an address and a wipe
        // recorded in an earlier pass must not count for this one.
        Quillnest::testing::ScopedSecretBufferWipes recorder;
        std::vector<std::uint8_t> password = bytesOf(newPassword);
        const std::uint8_t* storage = password.data();
        {
            // The task is destroyed at the end of this inner scope without having been started. An
            // empty authorization is enough, since the code that would check it does not run.
            Task<void> dropped = this->change(change, std::move(password), entryA,
                                              SettingsAuthorization{}, unusedCommit());
        }
        // Checked after the scope closes, because destroying the task is what releases the
        // password.
        EXPECT_TRUE(recorder.wipedAt(storage));
        EXPECT_TRUE(store->calls().empty());
    }
}
