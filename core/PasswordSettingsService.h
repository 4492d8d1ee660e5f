#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/Logger.h"
#include "base/SecretBuffer.h"
#include "base/Task.h"
#include "base/Uuid.h"
#include "core/EntryCatalog.h"
#include "core/PasswordSettingsTypes.h"
#include "core/PasswordValidation.h"
#include "core/SecurePasswordService.h"

namespace Quillnest {

// The one way the settings window reads and changes the saved passwords.
//
// Keeps the catalog in memory after its first load and brokers every change as one transaction
// over the entry's secret-store item and the metadata file, each under a fresh biometric
// approval of its own. A serialized service on the one executor: its operations are Task
// coroutines, and other calls may run at their awaits; the mutation flag keeps two changes
// apart. The service must outlive every task it hands out.
class PasswordSettingsService final {
  public:
    // Ends a running request, and waits for its teardown, before a settings prompt appears.
    // Never fails.
    using CancelInvocation = std::function<Task<void>()>;

    PasswordSettingsService(std::shared_ptr<EntryCatalogStoring> repository,
                            std::shared_ptr<SecurePasswordService> securePasswords,
                            CancelInvocation cancelInvocation);
    PasswordSettingsService(const PasswordSettingsService&) = delete;
    PasswordSettingsService& operator=(const PasswordSettingsService&) = delete;

    // The rows of the Passwords pane. Fails only when the catalog cannot be loaded; a failed
    // existence check makes that row unknown. Never prompts.
    Task<PasswordSettingsSnapshot> snapshot();

    // The validators of the entry editor and of add and edit.
    static std::string validatedLabel(std::string_view label) {
        return Quillnest::validatedLabel(label);
    }
    static std::vector<std::uint8_t> validatedPasswordData(std::string_view password) {
        return Quillnest::validatedPasswordData(password);
    }

    // The changes. Labels and passwords may be passed exactly as typed: they are validated
    // here. The service owns the password for the call and wipes it, and every byte copy it
    // makes of it, on every way out (also when the task is dropped before it runs).

    // Appends a new entry with a new secret-store item.
    Task<void> add(std::string label, SecretBuffer password);
    // Renames the entry, and replaces its password when `replacementPassword` is given; that
    // re-creates a missing item instead when `repairMissing` is set or the item is known to be
    // missing. Nothing changes, and nothing is asked, when the label is the stored one (up to
    // canonical equivalence) and no replacement is given.
    Task<void> edit(Uuid entryID, std::string label,
                    std::optional<SecretBuffer> replacementPassword, bool repairMissing);
    // Moves the entry by `offset` places; a target outside the list, or its own place, changes
    // nothing and asks nothing.
    Task<void> move(Uuid entryID, std::int64_t offset);
    // Removes the entry's item (an item already gone counts as removed) and then its line in
    // the catalog. When the catalog cannot be written the removal is kept, the write is retried
    // by the next call, and the change fails with metadataReconciliationPending.
    Task<void> deleteEntry(Uuid entryID);

    // Tests only: sees every wipe of the service's byte copy of a password.
    void setPasswordWipeObserverForTesting(WipeObserver observer) {
        wipeObserver_ = std::move(observer);
    }
    // Tests only: the state the operations keep between calls.
    const std::optional<EntryCatalog>& cachedCatalogForTesting() const { return catalog_; }
    const std::optional<EntryCatalog>& pendingCatalogForTesting() const { return pendingCatalog_; }
    const std::set<Uuid>& knownMissingForTesting() const { return knownMissing_; }
    bool isMutatingForTesting() const { return isMutating_; }

  private:
    class PasswordBuffer;
    class MutationScope;

    // The cached catalog, loading it on first use. First writes a catalog whose write failed
    // after a removal, once, ignoring a second failure; only the change that runs does so
    // while one runs, so that write can never land after the change's own newer one.
    Task<EntryCatalog> currentCatalog(bool forRunningChange);
    // Up to three immediate attempts; the third error passes on.
    Task<void> saveWithRetry(EntryCatalog catalog);

    // The new catalog replaces the cache and supersedes a pending write.
    void commitSucceeded(EntryCatalog catalog);

    // The commit step of add, replace and repair: writes `catalog`, or nothing when it is
    // absent.
    SecurePasswordService::CommitMetadata commitStep(std::optional<EntryCatalog> catalog,
                                                     Uuid entryID, bool logsFailure);
    Task<void> commit(std::optional<EntryCatalog> catalog, Uuid entryID, bool logsFailure);

    Logger logger_;
    std::shared_ptr<EntryCatalogStoring> repository_;
    std::shared_ptr<SecurePasswordService> securePasswords_;
    CancelInvocation cancelInvocation_;
    std::optional<EntryCatalog> catalog_;
    std::optional<EntryCatalog> pendingCatalog_;
    std::set<Uuid> knownMissing_;
    bool isMutating_ = false;
    WipeObserver wipeObserver_;
};

}  // namespace Quillnest
