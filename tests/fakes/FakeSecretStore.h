#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/Resolver.h"
#include "base/Task.h"
#include "base/Uuid.h"
#include "core/SecretStore.h"

namespace Quillnest {

enum class SecretStoreOperation {
    createSecret,
    saveSecret,
    readSecret,
    deleteSecret,
    containsSecret
};

// An in-memory secret store with the real store's contract (tests/contract/SecretStoreContract.h
// holds both to it): create fails with duplicateItem on an existing item and keeps its value,
// save creates or replaces, read and delete of a missing item fail with itemNotFound, and a
// context that is null, not approved or invalidated fails create, save, read and delete with
// status -25293 before anything else happens.
//
// Injected failures stand for a status of the keyring: they apply after the approval check, and
// the existence check reads them as the real one does (-25293 and -25308 are yes, -25300 no,
// anything else a failure).
class FakeSecretStore final : public SecretStoring {
  public:
    struct Call {
        SecretStoreOperation operation;
        Uuid entryID;
        std::shared_ptr<BiometricContext> context;  // null for containsSecret
        std::vector<std::uint8_t> password;         // createSecret and saveSecret only
    };

    Task<void> createSecret(std::span<const std::uint8_t> password, Uuid entryID,
                            std::shared_ptr<BiometricContext> context) override;
    Task<void> saveSecret(std::span<const std::uint8_t> password, Uuid entryID,
                          std::shared_ptr<BiometricContext> context) override;
    Task<std::vector<std::uint8_t>> readSecret(Uuid entryID,
                                               std::shared_ptr<BiometricContext> context) override;
    Task<void> deleteSecret(Uuid entryID, std::shared_ptr<BiometricContext> context) override;
    Task<bool> containsSecret(Uuid entryID) override;

    // ---- The items ----
    void setItem(Uuid entryID, std::vector<std::uint8_t> password) {
        items_[entryID] = std::move(password);
    }
    void removeItem(Uuid entryID) { items_.erase(entryID); }
    bool hasItem(Uuid entryID) const { return items_.contains(entryID); }
    std::optional<std::vector<std::uint8_t>> item(Uuid entryID) const;
    const std::map<Uuid, std::vector<std::uint8_t>>& items() const { return items_; }

    // ---- Failure injection ----
    // The next call of `operation` fails with `status` (mapped as the real store maps it).
    void failNext(SecretStoreOperation operation, std::int32_t status);
    // Every call of `operation` fails with `status` until clearFailures().
    void failAlways(SecretStoreOperation operation, std::int32_t status);
    void clearFailures();

    // ---- Holding a call ----
    // The next call of `operation` waits, after its approval check, until releaseHeldCall(), as
    // a keyring call under way would. A context invalidated meanwhile fails only what the real
    // store checks after its call: a read, and a save over an existing item (its update).
    void holdNext(SecretStoreOperation operation) { holdNext_ = operation; }
    bool isHoldingCall() const { return held_.has_value(); }
    void releaseHeldCall();

    // ---- The record ----
    const std::vector<Call>& calls() const { return calls_; }
    std::vector<SecretStoreOperation> operations() const;
    void clearCalls() { calls_.clear(); }

  private:
    struct Failure {
        std::int32_t status;
        bool always;
    };

    // Records the call; checks the approval (when `context` is needed), waits if held, then
    // gives the injected failure status for `operation`, if there is one.
    Task<std::optional<std::int32_t>> begin(SecretStoreOperation operation, Uuid entryID,
                                            const std::shared_ptr<BiometricContext>* context,
                                            std::span<const std::uint8_t> password);
    static void failWith(std::optional<std::int32_t> status);
    std::optional<std::int32_t> takeFailure(SecretStoreOperation operation);
    static void checkApproval(const std::shared_ptr<BiometricContext>& context);

    std::map<Uuid, std::vector<std::uint8_t>> items_;
    std::map<SecretStoreOperation, Failure> failures_;
    std::optional<SecretStoreOperation> holdNext_;
    std::optional<Resolver<void>> held_;
    std::vector<Call> calls_;
};

}  // namespace Quillnest
