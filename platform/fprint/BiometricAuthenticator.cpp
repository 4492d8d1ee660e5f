/*
 * Runs fingerprint approvals over fprintd. The authenticator passes one availability tracker to
 * each context it makes, so they share the same remembered state. Within a context, evaluate()
 * starts a verification, suspends until the outcome callback resolves the wait, then throws the
 * mapped error or marks the context approved. Invalidation is permanent: it stops a running
 * verification and makes later evaluations throw before a prompt is made.
 */
#include "platform/fprint/BiometricAuthenticator.h"

#include <optional>
#include <utility>

#include "base/Resolver.h"
#include "platform/fprint/FprintAvailability.h"
#include "platform/fprint/FprintOutcome.h"
#include "platform/fprint/FprintVerification.h"

namespace Quillnest {

FprintContext::FprintContext(QDBusConnection bus, std::shared_ptr<FprintAvailability> availability)
    : bus_(std::move(bus)), availability_(std::move(availability)) {}

FprintContext::~FprintContext() {
    // The verification outlives us until the reader is released.
    if (verification_) {
        verification_->stop(FprintFailure::invalidated);
    }
}

BiometricAvailability FprintContext::availability() {
    return availability_->current();
}

Task<void> FprintContext::evaluate(std::string reason) {
    if (invalidated_) {
        throw authenticationErrorFor(FprintFailure::contextInvalid);
    }
    if (verification_) {
        // One prompt per context at a time.
        throw authenticationErrorFor(FprintFailure::error);
    }
    std::optional<FprintFailure> failure = co_await waitFor<std::optional<FprintFailure>>(
        [this, &reason](Resolver<std::optional<FprintFailure>> resolver) {
            auto* verification = new FprintVerification(
                bus_, QString::fromStdString(reason),
                [resolver](std::optional<FprintFailure> outcome) { resolver.resolve(outcome); });
            // Stored before start(), so that invalidate() and the destructor can reach the
            // verification from its first step. The QPointer does not own it and turns null once
            // it is deleted, which is what lets a later evaluate() pass the check above.
            verification_ = verification;
            verification->start();
        });
    // What the evaluation met (a reader gone, fingers enrolled meanwhile) shows in the next
    // availability.
    availability_->refresh();
    if (!failure && invalidated_) {
        // Withdrawn after the match but before we resumed.
        failure = FprintFailure::invalidated;
    }
    if (failure) {
        throw authenticationErrorFor(*failure);
    }
    approved_ = true;
}

void FprintContext::invalidate() {
    invalidated_ = true;
    if (verification_) {
        verification_->stop(FprintFailure::invalidated);
    }
}

BiometricAuthenticator::BiometricAuthenticator(QDBusConnection bus)
    : bus_(std::move(bus)), availability_(std::make_shared<FprintAvailability>(bus_)) {}

std::shared_ptr<BiometricContext> BiometricAuthenticator::makeContext() {
    return std::make_shared<FprintContext>(bus_, availability_);
}

}  // namespace Quillnest
