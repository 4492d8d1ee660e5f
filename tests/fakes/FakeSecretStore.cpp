/*
 * Keeps secrets in a map and plays a keyring's failures and delays on request. Each operation
 * first awaits begin, which records the call, checks the approval if a context is passed, waits if
 * a hold is set and hands back an injected status. Only then does the operation look at items_, so
 * items changed during a hold count for the held call.
 */
#include "fakes/FakeSecretStore.h"

#include <utility>

namespace Quillnest {

Task<void> FakeSecretStore::createSecret(std::span<const std::uint8_t> password, Uuid entryID,
                                         std::shared_ptr<BiometricContext> context) {
    failWith(co_await begin(SecretStoreOperation::createSecret, entryID, &context, password));
    if (items_.contains(entryID)) {
        throw SecretStoreError::duplicateItem();
    }
    // The span is read again here, after a possible hold, so the caller must keep the password
    // bytes alive until the task ends.
    items_[entryID].assign(password.begin(), password.end());
}

Task<void> FakeSecretStore::saveSecret(std::span<const std::uint8_t> password, Uuid entryID,
                                       std::shared_ptr<BiometricContext> context) {
    failWith(co_await begin(SecretStoreOperation::saveSecret, entryID, &context, password));
    // If the context is invalidated during a hold, a new item is still stored, but an existing one
    // keeps its old value because the check throws before the assignment.
    if (items_.contains(entryID)) {
        // The real store's add finds the item and then updates it: a second call, checked anew.
        checkApproval(context);
    }
    items_[entryID].assign(password.begin(), password.end());
}

Task<std::vector<std::uint8_t>> FakeSecretStore::readSecret(
    Uuid entryID, std::shared_ptr<BiometricContext> context) {
    failWith(co_await begin(SecretStoreOperation::readSecret, entryID, &context, {}));
    auto found = items_.find(entryID);
    if (found == items_.end()) {
        throw SecretStoreError::itemNotFound();
    }
    // Bytes read under an approval withdrawn meanwhile are refused, as the real store does.
    checkApproval(context);
    co_return found->second;
}

Task<void> FakeSecretStore::deleteSecret(Uuid entryID, std::shared_ptr<BiometricContext> context) {
    failWith(co_await begin(SecretStoreOperation::deleteSecret, entryID, &context, {}));
    if (items_.erase(entryID) == 0) {
        throw SecretStoreError::itemNotFound();
    }
}

Task<bool> FakeSecretStore::containsSecret(Uuid entryID) {
    // The null context skips the approval check. An injected status decides alone: -25300 gives
    // false even for a stored item, -25293 gives true even for a missing one.
    if (auto status = co_await begin(SecretStoreOperation::containsSecret, entryID, nullptr, {})) {
        // The existence check counts some failing statuses as an existing item.
        if (auto exists = existenceForStatus(*status)) {
            co_return *exists;
        }
        throw SecretStoreError::forStatus(*status);
    }
    co_return items_.contains(entryID);
}

Task<std::optional<std::int32_t>> FakeSecretStore::begin(
    SecretStoreOperation operation, Uuid entryID, const std::shared_ptr<BiometricContext>* context,
    std::span<const std::uint8_t> password) {
    // Recorded before the approval check, so a refused call still shows up in calls_.
    calls_.push_back(Call{operation, entryID, context ? *context : nullptr,
                          std::vector<std::uint8_t>(password.begin(), password.end())});
    if (context) {
        checkApproval(*context);
    }
    if (holdNext_ == operation) {
        // Cleared before waiting, so a second call of the same operation passes while the first is
        // held.
        holdNext_.reset();
        co_await waitFor<void>(
            [this](Resolver<void> resolver) { held_.emplace(std::move(resolver)); });
    }
    // Looked up after the hold, so a failure set or cleared meanwhile still counts. A call refused
    // for its approval never gets here and leaves a one-time failure in place.
    co_return takeFailure(operation);
}

void FakeSecretStore::failWith(std::optional<std::int32_t> status) {
    if (status) {
        throw SecretStoreError::forStatus(*status);
    }
}

void FakeSecretStore::checkApproval(const std::shared_ptr<BiometricContext>& context) {
    if (!context || !context->authorizesSecretAccess()) {
        throw SecretStoreError::forStatus(SecretStoreStatus::authenticationFailed);
    }
}

std::optional<std::int32_t> FakeSecretStore::takeFailure(SecretStoreOperation operation) {
    auto found = failures_.find(operation);
    if (found == failures_.end()) {
        return std::nullopt;
    }
    std::int32_t status = found->second.status;
    if (!found->second.always) {
        failures_.erase(found);
    }
    return status;
}

std::optional<std::vector<std::uint8_t>> FakeSecretStore::item(Uuid entryID) const {
    auto found = items_.find(entryID);
    if (found == items_.end()) {
        return std::nullopt;
    }
    return found->second;
}

void FakeSecretStore::failNext(SecretStoreOperation operation, std::int32_t status) {
    // Replaces a failure already set for the operation, even a lasting one.
    failures_[operation] = Failure{status, false};
}

void FakeSecretStore::failAlways(SecretStoreOperation operation, std::int32_t status) {
    failures_[operation] = Failure{status, true};
}

void FakeSecretStore::clearFailures() {
    failures_.clear();
}

void FakeSecretStore::releaseHeldCall() {
    // Emptied before resolving, so isHoldingCall is already false when the waiting call goes on.
    // With no call held, nothing happens.
    if (auto resolver = std::exchange(held_, std::nullopt)) {
        resolver->resolve();
    }
}

std::vector<SecretStoreOperation> FakeSecretStore::operations() const {
    std::vector<SecretStoreOperation> operations;
    for (const Call& call : calls_) {
        operations.push_back(call.operation);
    }
    return operations;
}

}  // namespace Quillnest
