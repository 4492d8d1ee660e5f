/*
 * Guards stored passwords behind biometric approvals, for picking an entry and for changing
 * entries in the settings. Operations that touch the secret store or start a prompt first wait for
 * one gate, then check that no cancelAll came while they waited. An approval lives as a record
 * under a nonce: it is created before the prompt, stamped when the prompt succeeds, consumed once
 * and then discarded, with a timer as a fallback. An invocation's approval may also stay behind as
 * a reusable credential, so a context is invalidated only when neither a record nor the credential
 * holds it. Cancellation and the timers do not take the gate, so operations look their record up
 * again after a suspension.
 */
#include "core/SecurePasswordService.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "base/Cancellation.h"
#include "base/ErrorText.h"
#include "base/ScopeExit.h"
#include "base/Sleep.h"
#include "base/Spawn.h"
#include "core/TransientSecret.h"

namespace Quillnest {

namespace {

// The timers sleep for the same span that validateAge accepts. They clear away records nobody
// used; the age check at consumption does not depend on them.
constexpr Nanoseconds approvalValidityDelay = SecurePasswordService::approvalValidity;
// In seconds. Keeps expireReuse from spinning when the remaining time is 0 but the credential
// still counts as valid.
constexpr double minimumReuseExpirySleep = 0.001;

// Negative when the wall clock was set back between the two readings; pruneReusableCredential
// relies on that sign.
double secondsBetween(WallTime earlier, WallTime later) {
    return std::chrono::duration<double>(later - earlier).count();
}

// The cast cuts off fractions of a nanosecond, so a sleep can end slightly early; expireReuse
// copes because it measures again after waking.
Nanoseconds nanosecondsFromSeconds(double seconds) {
    return std::chrono::duration_cast<Nanoseconds>(std::chrono::duration<double>(seconds));
}

// Zeroes a buffer that held password bytes and releases it. It goes through TransientSecret,
// whose clear() is the one zeroing routine of the program (and what tests observe).
void wipe(std::vector<std::uint8_t>& bytes) noexcept {
    TransientSecret discarded(std::move(bytes));
    // Leaves the caller's vector empty and reusable, whatever state the move left it in.
    bytes = {};
}
void wipe(SecretBuffer& password) noexcept {
    TransientSecret discarded(password.release());
}

// Runs the undo of a secret-store change that has to be rolled back after `first`. A good undo
// leaves `first` to report; a failed one is reported together with it.
Task<void> rollBack(std::exception_ptr first, Task<void> undo) {
    // The failure is stored and handled after the try block. This coroutine never returns
    // normally: it rethrows `first` or throws the combined error, so the operation fails even when
    // its undo worked.
    std::exception_ptr second;
    try {
        co_await std::move(undo);
    } catch (...) {
        second = std::current_exception();
    }
    if (!second) {
        std::rethrow_exception(first);
    }
    throw SettingsTransactionError::metadataAndRollbackFailed(describeError(first),
                                                              describeError(second));
}

}  // namespace

std::shared_ptr<SecurePasswordService> SecurePasswordService::create(
    Executor& executor, std::shared_ptr<BiometricContextCreating> contextFactory,
    std::shared_ptr<SecretStoring> secretStore, WallClock now) {
    // The object must be owned by a shared_ptr: enterExclusive calls shared_from_this, which
    // throws without such an owner, and the timers need a working weak_from_this.
    return std::shared_ptr<SecurePasswordService>(new SecurePasswordService(
        executor, std::move(contextFactory), std::move(secretStore), std::move(now)));
}

SecurePasswordService::SecurePasswordService(
    Executor& executor, std::shared_ptr<BiometricContextCreating> contextFactory,
    std::shared_ptr<SecretStoring> secretStore, WallClock now)
    : executor_(executor),
      contextFactory_(std::move(contextFactory)),
      secretStore_(std::move(secretStore)),
      now_(std::move(now)) {}

SecurePasswordService::~SecurePasswordService() = default;

// ---- Availability and the reuse window ----

BiometricAvailability SecurePasswordService::availability() const {
    // Uses a throwaway context that enters no record, so it has to be invalidated here. The gate
    // is not taken, so this answers even while an operation runs.
    const std::shared_ptr<BiometricContext> context = contextFactory_->makeContext();
    const BiometricAvailability found = context->availability();
    context->invalidate();
    return found;
}

// Only stores the number. A reuse timer that is already asleep is not woken: if the window grows
// from 60 to 90 seconds, it wakes at 60, finds 30 left and sleeps again. A shorter window takes
// effect at the next prune.
void SecurePasswordService::setBiometricReuseWindow(double seconds) {
    biometricReuseWindow_ = seconds;
}

// ---- Shared steps ----

Task<SecurePasswordService::ExclusiveTurn> SecurePasswordService::enterExclusive() {
    // Taken before waiting: the gate and its waiters live in the service.
    auto service = shared_from_this();
    // Read before the wait, so that a cancelAll during the wait is noticed. If the turn notes 4
    // and cancelAll makes it 5, checkGeneration throws once the gate is won.
    const std::uint64_t generation = cancellationGeneration_;
    co_await operationGate_.acquire();
    co_return ExclusiveTurn{std::move(service), generation,
                            ExclusiveOperationLease(operationGate_)};
}

// Callers run this right after winning the gate, before they touch records or the store. It does
// not see later cancellations; those show up as removed or withdrawn records.
void SecurePasswordService::checkGeneration(const ExclusiveTurn& turn) const {
    if (cancellationGeneration_ != turn.generation) {
        throw BiometricAuthenticationError::cancelled();
    }
}

// No timestamp means the prompt has not succeeded yet, which is an invalid session and not an
// expired one. An age of exactly approvalValidity still passes; a negative age, from a clock set
// back, counts as expired.
void SecurePasswordService::validateAge(std::optional<WallTime> authenticatedAt) const {
    if (!authenticatedAt) {
        throw BiometricAuthenticationError::invalidSession();
    }
    const auto age = now_() - *authenticatedAt;
    if (age < Nanoseconds(0) || age > approvalValidity) {
        throw BiometricAuthenticationError::expired();
    }
}

// On success the caller takes over the context and must put it in a record, since discarding the
// record is what later invalidates it.
std::shared_ptr<BiometricContext> SecurePasswordService::availableContext() const {
    std::shared_ptr<BiometricContext> context = contextFactory_->makeContext();
    const BiometricAvailability found = context->availability();
    if (!found.isAvailable()) {
        context->invalidate();
        throw BiometricAuthenticationError::unavailable(found);
    }
    return context;
}

// ---- Invocations ----

Task<InvocationSession> SecurePasswordService::beginInvocation(
    Uuid invocationID, std::shared_ptr<CapturedInsertionTarget> target) {
    const ExclusiveTurn turn = co_await enterExclusive();
    checkGeneration(turn);

    // Starting an invocation ends earlier ones and open settings approvals. Pruning comes last, so
    // the test below sees only a credential still within the reuse window.
    discardAllInvocations();
    discardAllSettingsAuthorizations();
    pruneReusableCredential();

    if (reusableCredential_) {
        // No prompt on this path. The session's age counts from now and not from the earlier
        // prompt, while the credential keeps its own promptedAt, so reuse does not extend the
        // reuse window.
        const WallTime approvedAt = now_();
        const Uuid nonce = Uuid::random();
        invocations_[invocationID] =
            InvocationRecord{nonce, std::move(target), reusableCredential_->context, approvedAt};
        scheduleInvocationExpiry(invocationID, nonce);
        co_return InvocationSession{invocationID, nonce, approvedAt + approvalValidity};
    }

    const std::shared_ptr<BiometricContext> context = availableContext();
    const Uuid nonce = Uuid::random();
    // Stored before the prompt so that a cancellation can find the context and invalidate it.
    // Without a timestamp the record cannot be consumed yet.
    invocations_[invocationID] = InvocationRecord{nonce, std::move(target), context, std::nullopt};
    try {
        co_await context->evaluate(std::string(invocationPromptReason));
    } catch (...) {
        discardInvocation(invocationID, nonce);
        throw;
    }

    // Looked up afresh because the map may have changed during the prompt. The nonce tells this
    // record from another one under the same identifier.
    const auto found = invocations_.find(invocationID);
    if (found == invocations_.end() || found->second.nonce != nonce) {
        // Cancelled while the prompt was up. Whoever removed the record has invalidated the
        // context already (no credential can share a context that is still prompting).
        throw BiometricAuthenticationError::cancelled();
    }
    const WallTime approvedAt = now_();
    found->second.authenticatedAt = approvedAt;
    // No credential exists here: the prompt path runs only without one, and only an
    // invocation prompt, which needs the gate, makes one.
    reusableCredential_ = ReusableCredential{context, approvedAt};
    scheduleReuseExpiry(approvedAt);
    scheduleInvocationExpiry(invocationID, nonce);
    co_return InvocationSession{invocationID, nonce, approvedAt + approvalValidity};
}

Task<ConsumedPassword> SecurePasswordService::consumeSelectedEntry(InvocationSession session,
                                                                   Uuid entryID,
                                                                   PasswordAction action) {
    // `turn` is declared first and so destroyed last: the discard below runs while the gate is
    // still held.
    const ExclusiveTurn turn = co_await enterExclusive();
    // A session is used up by its first consumption, whatever the outcome, and its record is
    // gone before the gate is released.
    const ScopeExit discard(
        [this, &session] { discardInvocation(session.invocationID, session.nonce); });
    checkGeneration(turn);

    // A copy, so the context and target stay alive for the read even if cancelInvocation erases
    // the record meanwhile.
    const InvocationRecord record = beginConsuming(session);
    std::shared_ptr<CapturedInsertionTarget> target;
    if (action == PasswordAction::type) {
        // Typing needs a captured target. Other actions go on and return a null one. The session
        // is spent even when this throws.
        if (!record.target) {
            throw BiometricAuthenticationError::invalidSession();
        }
        target = record.target;
    }

    std::vector<std::uint8_t> bytes;
    try {
        bytes = co_await secretStore_->readSecret(entryID, record.context);
    } catch (...) {
        // A failed read also ends reuse, so the next invocation prompts again. The record still
        // holds the context here; the discard on the way out invalidates it.
        forgetReusableCredential();
        throw;
    }
    // Made before the last check so that the bytes are zeroed if it fails.
    auto secret = std::make_shared<TransientSecret>(std::move(bytes));
    // The read may have outlasted the approval, or a cancellation may have removed the record.
    // Either one throws here, and the password is not handed out.
    activeInvocation(session);
    co_return ConsumedPassword{std::move(target), std::move(secret)};
}

void SecurePasswordService::cancelInvocation(Uuid invocationID) {
    discardInvocation(invocationID, std::nullopt);
}

// Does not wait for the gate, so it reaches a prompt or read in progress. The credential goes
// last: with the invocations already gone, nothing holds its context and it is invalidated.
void SecurePasswordService::cancelAll() {
    ++cancellationGeneration_;  // unsigned: wraps
    discardAllInvocations();
    discardAllSettingsAuthorizations();
    forgetReusableCredential();
}

void SecurePasswordService::forgetReusableCredential() {
    if (!reusableCredential_) {
        return;
    }
    // Moved out before the reset, which would otherwise drop the reference needed for the check
    // below. A context shared with an invocation stays valid until that record is discarded.
    const std::shared_ptr<BiometricContext> context = std::move(reusableCredential_->context);
    reusableCredential_.reset();
    if (!isHeldByAnInvocation(context)) {
        context->invalidate();
    }
}

SecurePasswordService::InvocationRecord SecurePasswordService::beginConsuming(
    const InvocationSession& session) {
    const auto found = invocations_.find(session.invocationID);
    // One error for an unknown, replaced, already used or still unapproved session. Setting
    // isConsuming below makes a second attempt fail here.
    if (found == invocations_.end() || found->second.nonce != session.nonce ||
        found->second.isConsuming || !found->second.authenticatedAt) {
        throw BiometricAuthenticationError::invalidSession();
    }
    validateAge(found->second.authenticatedAt);
    found->second.isConsuming = true;
    return found->second;
}

void SecurePasswordService::activeInvocation(const InvocationSession& session) const {
    const auto found = invocations_.find(session.invocationID);
    if (found == invocations_.end() || found->second.nonce != session.nonce ||
        !found->second.isConsuming) {
        throw BiometricAuthenticationError::cancelled();
    }
    validateAge(found->second.authenticatedAt);
}

// Without `matching`, whatever record has the identifier goes. Timers and finished operations pass
// their nonce, so a late call cannot remove a newer record.
void SecurePasswordService::discardInvocation(const Uuid& invocationID,
                                              std::optional<Uuid> matching) {
    const auto found = invocations_.find(invocationID);
    if (found == invocations_.end()) {
        return;
    }
    if (matching && *matching != found->second.nonce) {
        return;  // a newer invocation owns the identifier
    }
    // Pruned first, while the record still holds the context. An outdated credential is then
    // forgotten without invalidating, and the check below does it; a credential still in its
    // window keeps the context.
    pruneReusableCredential();
    const std::shared_ptr<BiometricContext> context = std::move(found->second.context);
    invocations_.erase(found);
    if (!(reusableCredential_ && reusableCredential_->context == context)) {
        context->invalidate();
    }
}

void SecurePasswordService::discardAllInvocations() {
    for (auto& [invocationID, record] : invocations_) {
        if (!(reusableCredential_ && reusableCredential_->context == record.context)) {
            record.context->invalidate();
        }
    }
    invocations_.clear();
}

void SecurePasswordService::pruneReusableCredential() {
    if (!reusableCredential_) {
        return;
    }
    const double elapsed = secondsBetween(reusableCredential_->promptedAt, now_());
    // Written as a negated range so that a NaN window also drops the credential, as does a
    // negative elapsed time after the clock was set back.
    if (!(elapsed >= 0 && elapsed <= biometricReuseWindow_)) {
        forgetReusableCredential();
    }
}

// Compares pointers: a reused approval shares the very same context object.
bool SecurePasswordService::isHeldByAnInvocation(
    const std::shared_ptr<BiometricContext>& context) const {
    return std::any_of(invocations_.begin(), invocations_.end(),
                       [&context](const auto& entry) { return entry.second.context == context; });
}

// The timer gets a weak pointer, so a pending sleep does not keep the service alive.
void SecurePasswordService::scheduleInvocationExpiry(Uuid invocationID, Uuid nonce) {
    spawn(executor_, expireInvocation(weak_from_this(), invocationID, nonce));
}

void SecurePasswordService::scheduleReuseExpiry(WallTime promptedAt) {
    spawn(executor_, expireReuse(weak_from_this(), promptedAt));
}

// promptedAt identifies the credential the timer was started for; nullopt ends that timer. With a
// window of 300 seconds and 120 elapsed, it returns 180.
std::optional<double> SecurePasswordService::reuseExpiryDelay(WallTime promptedAt) {
    if (!reusableCredential_ || reusableCredential_->promptedAt != promptedAt) {
        return std::nullopt;
    }
    pruneReusableCredential();
    if (!reusableCredential_ || reusableCredential_->promptedAt != promptedAt) {
        return std::nullopt;
    }
    return std::max(biometricReuseWindow_ - secondsBetween(promptedAt, now_()), 0.0);
}

Task<void> SecurePasswordService::expireInvocation(std::weak_ptr<SecurePasswordService> service,
                                                   Uuid invocationID, Uuid nonce) {
    try {
        co_await sleepFor(approvalValidityDelay);
    } catch (const CancellationError&) {
        // An early end counts as the full sleep.
    }
    if (const auto alive = service.lock()) {
        alive->discardInvocation(invocationID, nonce);
    }
}

Task<void> SecurePasswordService::expireReuse(std::weak_ptr<SecurePasswordService> service,
                                              WallTime promptedAt) {
    for (;;) {
        std::optional<double> delay;
        // The strong reference ends with this block, before the sleep, so the service can be
        // destroyed while the timer waits.
        if (const auto alive = service.lock()) {
            delay = alive->reuseExpiryDelay(promptedAt);
        }
        if (!delay) {
            co_return;
        }
        try {
            // At exactly the end of the window the credential is still valid and the delay is 0.
            // The timer then sleeps 0.001 seconds and checks again.
            co_await sleepFor(nanosecondsFromSeconds(std::max(*delay, minimumReuseExpirySleep)));
        } catch (const CancellationError&) {
            // An early end counts as the full sleep.
        }
    }
}

// ---- Settings approvals ----

Task<SettingsAuthorization> SecurePasswordService::authorizeSettings(SettingsOperation operation) {
    const ExclusiveTurn turn = co_await enterExclusive();
    checkGeneration(turn);

    discardAllInvocations();
    discardAllSettingsAuthorizations();
    // Settings approvals always prompt and are never taken from the credential. Forgetting it here
    // also makes the next invocation prompt.
    forgetReusableCredential();

    const std::shared_ptr<BiometricContext> context = availableContext();
    const Uuid nonce = Uuid::random();
    // Bound to one operation, which the consumer must name again. The nonce is the map key, so
    // lookups need no separate comparison.
    settingsAuthorizations_[nonce] = SettingsRecord{operation, context, std::nullopt};
    try {
        co_await context->evaluate(std::string(settingsPromptReason));
    } catch (...) {
        dropSettingsRecord(nonce);
        throw;
    }

    const auto found = settingsAuthorizations_.find(nonce);
    if (found == settingsAuthorizations_.end()) {
        // Cancelled while the prompt was up; dropping the record invalidated the context.
        throw BiometricAuthenticationError::cancelled();
    }
    found->second.authenticatedAt = now_();
    scheduleSettingsExpiry(nonce);
    co_return SettingsAuthorization{nonce};
}

std::shared_ptr<BiometricContext> SecurePasswordService::beginConsumingSettingsAuthorization(
    const SettingsAuthorization& authorization, const SettingsOperation& expected) {
    const auto found = settingsAuthorizations_.find(authorization.nonce);
    // A record in use is refused but not dropped, because the running operation still needs its
    // context.
    if (found == settingsAuthorizations_.end() || found->second.isConsuming) {
        throw BiometricAuthenticationError::invalidSession();
    }
    // A mismatch destroys the approval: one given for adding entry A and presented for replacing
    // it cannot be used for either afterwards.
    if (found->second.operation != expected || !found->second.authenticatedAt) {
        dropSettingsRecord(authorization.nonce);
        throw BiometricAuthenticationError::invalidSession();
    }
    try {
        validateAge(found->second.authenticatedAt);
    } catch (...) {
        dropSettingsRecord(authorization.nonce);
        throw;
    }
    found->second.isConsuming = true;
    return found->second.context;
}

// Called after each suspension that could have let a withdrawal in. A withdrawn record reports
// cancelled, while one that merely grew too old reports expired.
void SecurePasswordService::activeSettingsAuthorization(
    const SettingsAuthorization& authorization) const {
    const auto found = settingsAuthorizations_.find(authorization.nonce);
    if (found == settingsAuthorizations_.end() || !found->second.isConsuming ||
        found->second.isWithdrawn) {
        throw BiometricAuthenticationError::cancelled();
    }
    validateAge(found->second.authenticatedAt);
}

// Does nothing for an unknown nonce, so several clean-up paths may call it for the same record.
void SecurePasswordService::dropSettingsRecord(const Uuid& nonce) {
    const auto found = settingsAuthorizations_.find(nonce);
    if (found == settingsAuthorizations_.end()) {
        return;
    }
    const std::shared_ptr<BiometricContext> context = std::move(found->second.context);
    settingsAuthorizations_.erase(found);
    context->invalidate();
}

// A record in use is only marked, since invalidating its context now would leave the operation
// unable to undo its change.
void SecurePasswordService::withdrawSettingsRecord(const Uuid& nonce) {
    const auto found = settingsAuthorizations_.find(nonce);
    if (found != settingsAuthorizations_.end() && found->second.isConsuming) {
        found->second.isWithdrawn = true;
        return;
    }
    dropSettingsRecord(nonce);
}

void SecurePasswordService::discardAllSettingsAuthorizations() {
    for (auto entry = settingsAuthorizations_.begin(); entry != settingsAuthorizations_.end();) {
        SettingsRecord& record = entry->second;
        if (record.isConsuming) {
            // Its operation runs: it finishes, then drops the record itself.
            record.isWithdrawn = true;
            ++entry;
            continue;
        }
        record.context->invalidate();
        entry = settingsAuthorizations_.erase(entry);
    }
}

void SecurePasswordService::scheduleSettingsExpiry(Uuid nonce) {
    spawn(executor_, expireSettingsAuthorization(weak_from_this(), nonce));
}

Task<void> SecurePasswordService::expireSettingsAuthorization(
    std::weak_ptr<SecurePasswordService> service, Uuid nonce) {
    try {
        co_await sleepFor(approvalValidityDelay);
    } catch (const CancellationError&) {
        // An early end counts as the full sleep.
    }
    if (const auto alive = service.lock()) {
        // Also a record being consumed: its next check then fails with cancelled, and its
        // operation undoes its change before the context goes.
        alive->withdrawSettingsRecord(nonce);
    }
}

// ---- Secret operations ----

Task<void> SecurePasswordService::addSecret(SecretBuffer password, Uuid entryID,
                                            SettingsAuthorization authorization,
                                            CommitMetadata commitMetadata) {
    // Add, replace and repair share one coroutine and differ in the tag, which selects the
    // expected approval, the store calls and the undo.
    return changeSecret(SecretChange::add, std::move(password), entryID, authorization,
                        std::move(commitMetadata));
}

Task<void> SecurePasswordService::replaceSecret(SecretBuffer password, Uuid entryID,
                                                SettingsAuthorization authorization,
                                                CommitMetadata commitMetadata) {
    return changeSecret(SecretChange::replace, std::move(password), entryID, authorization,
                        std::move(commitMetadata));
}

Task<void> SecurePasswordService::repairSecret(SecretBuffer password, Uuid entryID,
                                               SettingsAuthorization authorization,
                                               CommitMetadata commitMetadata) {
    return changeSecret(SecretChange::repair, std::move(password), entryID, authorization,
                        std::move(commitMetadata));
}

// Changes the keyring first and the catalog second, through commitMetadata. If the second step
// fails, the first is undone. A failure of the store call itself leaves through the exception with
// no undo.
Task<void> SecurePasswordService::changeSecret(SecretChange change, SecretBuffer password,
                                               Uuid entryID, SettingsAuthorization authorization,
                                               CommitMetadata commitMetadata) {
    // This copy of the new password is zeroed on every way out, also while waiting for the
    // gate. Releasing the gate only schedules the next holder, so the wipe still happens
    // before anything else runs.
    const ScopeExit wipePassword([&password] { wipe(password); });
    const ExclusiveTurn turn = co_await enterExclusive();
    checkGeneration(turn);

    // The operation includes the entry's id, so an approval for another entry does not match.
    const SettingsOperation operation =
        change == SecretChange::add       ? SettingsOperation::addSecret(entryID)
        : change == SecretChange::replace ? SettingsOperation::replaceSecret(entryID)
                                          : SettingsOperation::repairSecret(entryID);
    const std::shared_ptr<BiometricContext> context =
        beginConsumingSettingsAuthorization(authorization, operation);
    // Declared after the drop, so it runs first: the bytes are zeroed, then the record goes.
    std::vector<std::uint8_t> previous;  // a stored secret read on the way
    const ScopeExit finish([this, &authorization, &previous] {
        wipe(previous);
        dropSettingsRecord(authorization.nonce);
    });

    switch (change) {
        case SecretChange::add:
            // createSecret refuses an existing item, so the later undo by deletion removes only
            // what this call added.
            co_await secretStore_->createSecret(password.bytes(), entryID, context);
            break;
        case SecretChange::replace:
            // The read serves two ends: it fails with itemNotFound when there is nothing to
            // replace, where saveSecret would add an item, and it keeps the old value for the
            // undo.
            previous = co_await secretStore_->readSecret(entryID, context);
            activeSettingsAuthorization(authorization);
            co_await secretStore_->saveSecret(password.bytes(), entryID, context);
            break;
        case SecretChange::repair: {
            // Repair may only fill a gap, so the read is expected to fail. The flag carries that
            // outcome out of the handler, where co_await is not allowed.
            bool missing = false;
            try {
                previous = co_await secretStore_->readSecret(entryID, context);
            } catch (const SecretStoreError& error) {
                // Other failures, such as a locked keyring, do not prove that the item is missing.
                if (error.code() != SecretStoreError::Code::itemNotFound) {
                    throw;
                }
                missing = true;
            }
            if (!missing) {
                throw SecretStoreError::duplicateItem();
            }
            // The read suspended, so the approval is checked again before the first write.
            activeSettingsAuthorization(authorization);
            co_await secretStore_->createSecret(password.bytes(), entryID, context);
            break;
        }
    }

    std::exception_ptr failure;
    try {
        // Inside the try on purpose: an approval withdrawn or expired during the write is handled
        // like a failed commit, and the keyring change is undone.
        activeSettingsAuthorization(authorization);
        co_await commitMetadata();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Runs outside the handler because co_await is not allowed there. The record has not been
        // dropped yet, so its context is still held for the undo, and `previous` is wiped only
        // afterwards. rollBack throws in either case.
        co_await rollBack(failure, change == SecretChange::replace
                                       ? secretStore_->saveSecret(previous, entryID, context)
                                       : secretStore_->deleteSecret(entryID, context));
    }
}

Task<void> SecurePasswordService::deleteSecret(Uuid entryID, SettingsAuthorization authorization) {
    const ExclusiveTurn turn = co_await enterExclusive();
    checkGeneration(turn);

    const std::shared_ptr<BiometricContext> context = beginConsumingSettingsAuthorization(
        authorization, SettingsOperation::deleteSecret(entryID));
    // The approval is spent even if the deletion fails; another attempt needs a new prompt.
    const ScopeExit drop([this, &authorization] { dropSettingsRecord(authorization.nonce); });
    // The approval was checked when the consumption began. Once the keyring has removed the
    // item, a withdrawal or expiry that came meanwhile changes nothing: there is no undo, and
    // the caller must go on to remove the entry from its catalog.
    co_await secretStore_->deleteSecret(entryID, context);
}

Task<void> SecurePasswordService::consumeCatalogMutationAuthorization(
    SettingsAuthorization authorization) {
    const ExclusiveTurn turn = co_await enterExclusive();
    checkGeneration(turn);

    // Only spends the approval: the secret store is not called and the returned context is not
    // needed. Nothing suspends between the two calls, so no scope guard is required.
    beginConsumingSettingsAuthorization(authorization, SettingsOperation::catalogMutation());
    dropSettingsRecord(authorization.nonce);
}

Task<bool> SecurePasswordService::containsSecret(Uuid entryID) {
    const ExclusiveTurn turn = co_await enterExclusive();
    checkGeneration(turn);

    // Needs no approval but still waits its turn, so it cannot observe a change that is about to
    // be rolled back. `turn` holds the gate until the answer has arrived.
    co_return co_await secretStore_->containsSecret(entryID);
}

}  // namespace Quillnest
