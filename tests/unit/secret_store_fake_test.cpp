// The fakes stand in for the real bindings in every test of their callers, so they must keep
// the contract the callers rely on.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "base/ManualExecutor.h"
#include "base/Spawn.h"
#include "base/Task.h"
#include "fakes/FakeBiometrics.h"
#include "fakes/FakeSecretStore.h"
#include "support/TaskRunner.h"

using namespace Quillnest;

namespace {

// Leaves out the closing zero, so "pw" becomes two bytes.
std::vector<std::uint8_t> bytes(const char* text) {
    return std::vector<std::uint8_t>(text, text + std::char_traits<char>::length(text));
}

// Runs `task` to its end on `executor` and returns its error, if any.
template <class T>
std::exception_ptr run(ManualExecutor& executor, Task<T> task) {
    auto outcome = Quillnest::testing::runTask(executor, std::move(task));
    // An unfinished task has no error either, so without this check it would look like a success.
    EXPECT_TRUE(outcome.done);
    return outcome.error;
}

// Gives nullopt when there was no error. An exception of another type is not caught here: it
// leaves the function and fails the test instead of passing for "no store error".
std::optional<SecretStoreError> storeError(std::exception_ptr error) {
    try {
        // std::rethrow_exception must not be given a null pointer.
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const SecretStoreError& e) {
        return e;
    }
    return std::nullopt;
}

std::shared_ptr<FakeBiometricContext> approvedContext() {
    auto context = std::make_shared<FakeBiometricContext>();
    context->approve();
    return context;
}

TEST(FakeSecretStoreTest, ContextThatIsNotApprovedOrInvalidatedFailsWithAuthenticationFailed) {
    ManualExecutor executor;
    FakeSecretStore store;
    // The item exists, so a read below can fail only because of its context and not because
    // nothing is stored.
    store.setItem(Uuid(), bytes("pw"));
    auto unapproved = std::make_shared<FakeBiometricContext>();
    auto invalidated = approvedContext();
    invalidated->invalidate();
    for (const auto& context :
         std::vector<std::shared_ptr<BiometricContext>>{nullptr, unapproved, invalidated}) {
        auto error = storeError(run(executor, store.readSecret(Uuid(), context)));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->status(), -25293);
        // A fresh identifier keeps a duplicate item from being the reason for the failure.
        error = storeError(run(executor, store.createSecret(bytes("x"), Uuid::random(), context)));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->status(), -25293);
    }
    // None of the three refused creations stored anything, yet the refused calls are recorded too:
    // three contexts with two calls each make 6.
    EXPECT_EQ(store.items().size(), 1u);
    EXPECT_EQ(store.calls().size(), 6u);
}

TEST(FakeSecretStoreTest, HeldCallFailsWhenItsContextIsInvalidatedMeanwhile) {
    ManualExecutor executor;
    FakeSecretStore store;
    Uuid id = Uuid::random();
    store.setItem(id, bytes("pw"));
    auto context = approvedContext();
    store.holdNext(SecretStoreOperation::readSecret);
    auto handle = spawn(executor, store.readSecret(id, context));
    executor.runUntilIdle();
    ASSERT_TRUE(store.isHoldingCall());
    // The context was still approved when the call began, so the store has to look at it again
    // when the held call is released.
    context->invalidate();
    store.releaseHeldCall();
    auto error = storeError(run(executor, handle.value()));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->status(), -25293);
}

TEST(FakeSecretStoreTest, InjectedExistenceStatusesReadAsTheRealCheckReadsThem) {
    ManualExecutor executor;
    FakeSecretStore store;
    bool answer = false;
    // The store and the result pointer are parameters, not captures: parameters are kept in the
    // coroutine's own frame, while captures stay in the lambda object.
    auto contains = [](FakeSecretStore& s, bool* out) -> Task<void> {
        *out = co_await s.containsSecret(Uuid());
    };
    // Status -25308 reads as "exists", so the call gives true and no error, although the store
    // holds no item.
    store.failNext(SecretStoreOperation::containsSecret, -25308);
    EXPECT_FALSE(run(executor, contains(store, &answer)));
    EXPECT_TRUE(answer);
    // Status -70001 says nothing about existence, so here it comes out as an error.
    store.failNext(SecretStoreOperation::containsSecret, -70001);
    EXPECT_EQ(storeError(run(executor, contains(store, &answer)))->status(), -70001);
    // An injected failure serves one call only, so this one gets the store's own answer.
    EXPECT_FALSE(run(executor, contains(store, &answer)));
    // The failed call left the earlier true in place, so false shows that the last call did write
    // its answer.
    EXPECT_FALSE(answer);
}

TEST(FakeBiometricsTest, InvalidatingAPendingEvaluationCancelsIt) {
    ManualExecutor executor;
    FakeBiometrics biometrics;
    biometrics.setEvaluation(FakeEvaluation::pend());
    auto context = biometrics.makeContext();
    auto handle = spawn(executor, context->evaluate("Choose a saved password to type."));
    executor.runUntilIdle();
    ASSERT_EQ(biometrics.pendingContexts().size(), 1u);
    context->invalidate();
    // Cancelling ends the waiting evaluation with an error; it does not leave the task hanging.
    std::exception_ptr error = run(executor, handle.value());
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const BiometricAuthenticationError& e) {
        EXPECT_EQ(e, BiometricAuthenticationError::cancelled());
    }
    EXPECT_FALSE(context->isApproved());
    // The one invalidation is the test's own; ending the evaluation adds no second.
    EXPECT_EQ(biometrics.lastContext()->invalidateCount(), 1u);
    EXPECT_EQ(biometrics.lastContext()->evaluatedReasons(),
              std::vector<std::string>{"Choose a saved password to type."});
}

}  // namespace
