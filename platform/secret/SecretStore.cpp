/*
 * Runs password operations against the Secret Service one at a time on offloaded workers and turns
 * failing statuses into SecretStoreError. Create, save, read and delete first check the caller's
 * approval, then go through call(), which holds the store's mutex around the blocking client call;
 * failures end in failWithStatus, which throws. The existence check takes no approval and can read
 * a failure as an answer.
 */
#include "platform/secret/SecretStore.h"

#include <optional>
#include <utility>

#include "base/Offload.h"
#include "base/SecureMemory.h"
#include "platform/secret/SecretServiceClient.h"

namespace Quillnest {

namespace {

// These formats take the entry's UUID and then the status, the order in which failWithStatus
// passes them.
constexpr std::string_view kCreateFailed =
    "Protected Keychain create failed for entry %{public}s, status %{public}d";
constexpr std::string_view kUpdateFailed =
    "Protected Keychain update failed for entry %{public}s, status %{public}d";
constexpr std::string_view kReadFailed =
    "Protected Keychain read failed for entry %{public}s, status %{public}d";
constexpr std::string_view kDeleteFailed =
    "Protected Keychain delete failed for entry %{public}s, status %{public}d";
constexpr std::string_view kExistenceCheckFailed =
    "Protected Keychain existence check failed for entry %{public}s, status %{public}d";

}  // namespace

SecretStore::SecretStore(std::string service)
    : logger_("SecretStore"), service_(std::move(service)) {}

void SecretStore::failWithStatus(Step step, const std::string& account, std::int32_t status,
                                 std::optional<std::string> message) const {
    if (status != SecretStoreStatus::invalidValue) {
        logger_.error(step.failureFormat, account, status);
    }
    throw SecretStoreError::forStatus(status, std::move(message));
}

// A null context is refused like an unapproved one. A normal return therefore means that the
// context is non-null, which readSecret relies on after its call.
void SecretStore::requireApproval(const std::shared_ptr<BiometricContext>& context, Step step,
                                  const std::string& account) const {
    if (!context || !context->authorizesSecretAccess()) {
        failWithStatus(step, account, SecretStoreStatus::authenticationFailed, std::nullopt);
    }
}

template <class Work>
Task<std::invoke_result_t<Work&>> SecretStore::call(Step step, const std::string& account,
                                                    Work work) {
    // Carries the failure out of the catch block. Success leaves through co_return, so the line
    // after the try block runs only with a value here.
    std::optional<SecretServiceFailure> failure;
    try {
        // The lock is taken inside the offloaded function, so waiting for another call blocks the
        // worker and not the executor.
        co_return co_await offload([this, &work] {
            std::lock_guard lock(mutex_);
            return work();
        });
    } catch (const SecretServiceFailure& caught) {
        failure = caught;
    }
    failWithStatus(step, account, failure->status, std::move(failure->message));
}

// The worker reads the password through the caller's span, so those bytes must stay alive until
// the task completes.
Task<void> SecretStore::createSecret(std::span<const std::uint8_t> password, Uuid entryID,
                                     std::shared_ptr<BiometricContext> context) {
    const std::string account = entryID.toString();
    requireApproval(context, {kCreateFailed}, account);
    co_await call({kCreateFailed}, account,
                  [&] { SecretServiceClient::create(service_, account, password); });
}

// Tries a create first and updates only if that fails with duplicateItem. The two steps take the
// lock separately, so an item deleted between them makes the update fail with -25300. The update
// stands after the handler because co_await is not allowed inside a catch block, and the approval
// is checked again since it may have been withdrawn during the create.
Task<void> SecretStore::saveSecret(std::span<const std::uint8_t> password, Uuid entryID,
                                   std::shared_ptr<BiometricContext> context) {
    const std::string account = entryID.toString();
    try {
        co_await createSecret(password, entryID, context);
        co_return;
    } catch (const SecretStoreError& error) {
        if (error.code() != SecretStoreError::Code::duplicateItem) {
            throw;
        }
    }
    // Only the value changes; the item keeps its attributes, label and place.
    requireApproval(context, {kUpdateFailed}, account);
    co_await call({kUpdateFailed}, account,
                  [&] { SecretServiceClient::update(service_, account, password); });
}

Task<std::vector<std::uint8_t>> SecretStore::readSecret(Uuid entryID,
                                                        std::shared_ptr<BiometricContext> context) {
    const std::string account = entryID.toString();
    requireApproval(context, {kReadFailed}, account);
    std::vector<std::uint8_t> bytes = co_await call(
        {kReadFailed}, account, [&] { return SecretServiceClient::read(service_, account); });
    if (!context->authorizesSecretAccess()) {
        // Withdrawn while the call ran: the approval no longer covers these bytes.
        secureWipe(bytes);
        failWithStatus({kReadFailed}, account, SecretStoreStatus::authenticationFailed,
                       std::nullopt);
    }
    co_return bytes;
}

// Deleting an entry that has no item is a failure (-25300), not a silent success.
Task<void> SecretStore::deleteSecret(Uuid entryID, std::shared_ptr<BiometricContext> context) {
    const std::string account = entryID.toString();
    requireApproval(context, {kDeleteFailed}, account);
    co_await call({kDeleteFailed}, account,
                  [&] { SecretServiceClient::remove(service_, account); });
}

// Does not use call(), since a failing status may still answer the question: a value from
// existenceForStatus is returned without a log line, and only a status without one is logged and
// thrown.
Task<bool> SecretStore::containsSecret(Uuid entryID) {
    const std::string account = entryID.toString();
    std::optional<SecretServiceFailure> failure;
    try {
        co_return co_await offload([this, &account] {
            std::lock_guard lock(mutex_);
            return SecretServiceClient::contains(service_, account);
        });
    } catch (const SecretServiceFailure& caught) {
        failure = caught;
    }
    // A locked item, or one whose use needs an approval, exists.
    if (std::optional<bool> exists = existenceForStatus(failure->status)) {
        co_return *exists;
    }
    failWithStatus({kExistenceCheckFailed}, account, failure->status, std::move(failure->message));
}

}  // namespace Quillnest
