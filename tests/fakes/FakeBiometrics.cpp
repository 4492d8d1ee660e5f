/*
 * Plays the biometric prompt for tests by following a script: the factory hands each context its
 * script, and evaluate() then succeeds, throws or waits as that script says. A waiting evaluation
 * parks its resolver in the context, and the test or invalidate() ends it.
 */
#include "fakes/FakeBiometrics.h"

#include <utility>

namespace Quillnest {

BiometricAvailability FakeBiometricContext::availability() {
    ++availabilityCount_;
    return script_.availability;
}

Task<void> FakeBiometricContext::evaluate(std::string reason) {
    // Recorded before the invalidation check, so a refused call still shows up in
    // evaluatedReasons().
    reasons_.push_back(std::move(reason));
    if (invalidated_) {
        throw BiometricAuthenticationError::cancelled();
    }
    switch (script_.evaluation.kind) {
        case FakeEvaluation::Kind::succeed:
            break;
        case FakeEvaluation::Kind::fail:
            throw script_.evaluation.error;
        case FakeEvaluation::Kind::pend:
            // Fails here with the error the test (or invalidate) answered.
            co_await waitFor<void>(
                [this](Resolver<void> resolver) { pending_.emplace(std::move(resolver)); });
            break;
    }
    // Reached only on success: an error out of the wait leaves the context unapproved.
    approved_ = true;
}

void FakeBiometricContext::invalidate() {
    ++invalidateCount_;
    // Set before the waiter is failed, so code that then runs already sees the context as
    // invalidated.
    invalidated_ = true;
    failPendingEvaluation(BiometricAuthenticationError::cancelled());
}

void FakeBiometricContext::succeedPendingEvaluation() {
    // Emptying pending_ first makes each evaluation answerable once; a second answer does nothing.
    if (auto resolver = std::exchange(pending_, std::nullopt)) {
        resolver->resolve();
    }
}

void FakeBiometricContext::failPendingEvaluation(BiometricAuthenticationError error) {
    if (auto resolver = std::exchange(pending_, std::nullopt)) {
        resolver->fail(std::move(error));
    }
}

std::shared_ptr<BiometricContext> FakeBiometrics::makeContext() {
    FakeContextScript script = defaultScript_;
    if (!queued_.empty()) {
        script = std::move(queued_.front());
        queued_.pop_front();
    }
    auto context = std::make_shared<FakeBiometricContext>(std::move(script));
    // The shared pointer kept here lets a test answer a context after its user has dropped it.
    contexts_.push_back(context);
    return context;
}

std::vector<std::shared_ptr<FakeBiometricContext>> FakeBiometrics::pendingContexts() const {
    std::vector<std::shared_ptr<FakeBiometricContext>> pending;
    for (const auto& context : contexts_) {
        if (context->isEvaluationPending()) {
            pending.push_back(context);
        }
    }
    return pending;
}

}  // namespace Quillnest
