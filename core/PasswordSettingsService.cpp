#include "core/PasswordSettingsService.h"
#include "base/ErrorText.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/SecretStore.h"

namespace Quillnest {

namespace {

constexpr int kDeleteWriteAttempts = 3;

// The position of the entry in the catalog; entryNotFound when it is not there.
std::size_t positionOf(const EntryCatalog& catalog, const Uuid& entryID) {
    const auto& entries = catalog.orderedEntries;
    const auto found =
        std::find_if(entries.begin(), entries.end(),
                     [&](const EntryMetadata& entry) { return entry.id == entryID; });
    if (found == entries.end()) {
        throw PasswordSettingsError::entryNotFound();
    }
    return static_cast<std::size_t>(found - entries.begin());
}

// Whether a failed repair leaves an item for the entry: one was there already, or the undo of
// the one it created failed.
bool leavesTheItemInPlace(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const SecretStoreError& failure) {
        return failure.code() == SecretStoreError::Code::duplicateItem;
    } catch (const SettingsTransactionError&) {
        return true;
    } catch (...) {
        return false;
    }
}

bool isItemNotFound(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const SecretStoreError& failure) {
        return failure.code() == SecretStoreError::Code::itemNotFound;
    } catch (...) {
        return false;
    }
}

}  // namespace

// The service's byte copy of one password and the text it came from: both wiped when the
// operation ends, however it ends.
class PasswordSettingsService::PasswordBuffer {
  public:
    PasswordBuffer(const WipeObserver& observer, SecretBuffer* text)
        : observer_(observer), text_(text) {}
    PasswordBuffer(const PasswordBuffer&) = delete;
    PasswordBuffer& operator=(const PasswordBuffer&) = delete;
    ~PasswordBuffer() {
        if (text_) {
            text_->clear();
        }
        if (hasBytes_) {
            wipePasswordData(bytes_, observer_);
        }
    }

    void take(std::vector<std::uint8_t> bytes) {
        bytes_ = std::move(bytes);
        hasBytes_ = true;
    }
    // The copy the secure password service gets; it wipes that one itself.
    SecretBuffer copy() const { return SecretBuffer(SecretBuffer::Bytes(bytes_)); }

  private:
    const WipeObserver& observer_;
    SecretBuffer* text_;
    std::vector<std::uint8_t> bytes_;
    bool hasBytes_ = false;
};

// Marks one change as running, or refuses it when another one is; every way out of the change
// clears the mark.
class PasswordSettingsService::MutationScope {
  public:
    explicit MutationScope(PasswordSettingsService& service) : service_(service) {
        if (service_.isMutating_) {
            throw PasswordSettingsError::mutationInProgress();
        }
        service_.isMutating_ = true;
    }
    MutationScope(const MutationScope&) = delete;
    MutationScope& operator=(const MutationScope&) = delete;
    ~MutationScope() { service_.isMutating_ = false; }

  private:
    PasswordSettingsService& service_;
};

PasswordSettingsService::PasswordSettingsService(
    std::shared_ptr<EntryCatalogStoring> repository,
    std::shared_ptr<SecurePasswordService> securePasswords, CancelInvocation cancelInvocation)
    : logger_("PasswordSettings"),
      repository_(std::move(repository)),
      securePasswords_(std::move(securePasswords)),
      cancelInvocation_(std::move(cancelInvocation)) {}

// ---- The catalog ---------------------------------------------------------------------------

Task<EntryCatalog> PasswordSettingsService::currentCatalog(bool forRunningChange) {
    // While a change runs, its own write supersedes the pending one; writing the pending one
    // from here could land after it and put the removed-only catalog back on disk.
    if (pendingCatalog_ && (forRunningChange || !isMutating_)) {
        const EntryCatalog pending = *pendingCatalog_;
        try {
            co_await repository_->save(pending);
            if (pendingCatalog_ == pending) {
                pendingCatalog_.reset();
            }
        } catch (...) {
            // Kept for the next call; the cache already lacks the removed entry.
        }
    }
    if (catalog_) {
        co_return *catalog_;
    }
    EntryCatalog loaded = co_await repository_->load();
    // Another call may have filled the cache while this load ran: the cache only moves forward.
    if (!catalog_) {
        catalog_ = std::move(loaded);
    }
    co_return *catalog_;
}

Task<void> PasswordSettingsService::saveWithRetry(EntryCatalog catalog) {
    for (int attempt = 1;; ++attempt) {
        try {
            co_await repository_->save(catalog);
            co_return;
        } catch (...) {
            if (attempt == kDeleteWriteAttempts) {
                throw;
            }
        }
    }
}

void PasswordSettingsService::commitSucceeded(EntryCatalog catalog) {
    catalog_ = std::move(catalog);
    pendingCatalog_.reset();
}

SecurePasswordService::CommitMetadata PasswordSettingsService::commitStep(
    std::optional<EntryCatalog> catalog, Uuid entryID, bool logsFailure) {
    return [this, catalog = std::move(catalog), entryID, logsFailure] {
        return commit(catalog, entryID, logsFailure);
    };
}

Task<void> PasswordSettingsService::commit(std::optional<EntryCatalog> catalog, Uuid entryID,
                                           bool logsFailure) {
    if (!catalog) {
        co_return;
    }
    try {
        co_await repository_->save(*catalog);
    } catch (...) {
        if (logsFailure) {
            logger_.error("Metadata commit failed for entry %{public}s", entryID.toString());
        }
        throw;
    }
}

// ---- The snapshot --------------------------------------------------------------------------

Task<PasswordSettingsSnapshot> PasswordSettingsService::snapshot() {
    const EntryCatalog catalog = co_await currentCatalog(false);
    PasswordSettingsSnapshot result;
    result.entries.reserve(catalog.orderedEntries.size());
    for (const EntryMetadata& entry : catalog.orderedEntries) {
        EntrySecretState state = EntrySecretState::missing;
        if (!knownMissing_.contains(entry.id)) {
            try {
                if (co_await securePasswords_->containsSecret(entry.id)) {
                    state = EntrySecretState::available;
                } else {
                    knownMissing_.insert(entry.id);
                }
            } catch (...) {
                state = EntrySecretState::unknown;
            }
        }
        result.entries.push_back(SettingsEntry{entry.id, entry.label, state});
    }
    co_return result;
}

// ---- The changes ---------------------------------------------------------------------------

Task<void> PasswordSettingsService::add(std::string label, SecretBuffer password) {
    PasswordBuffer buffer(wipeObserver_, &password);
    const std::string trimmedLabel = validatedLabel(label);
    buffer.take(validatedPasswordData(password.text()));
    MutationScope mutation(*this);
    EntryCatalog updated = co_await currentCatalog(true);

    co_await cancelInvocation_();
    const Uuid entryID = Uuid::random();
    const std::string idText = entryID.toString();
    logger_.info("Starting add authentication for entry %{public}s", idText);
    SettingsAuthorization authorization;
    try {
        authorization =
            co_await securePasswords_->authorizeSettings(SettingsOperation::addSecret(entryID));
    } catch (...) {
        logger_.error("Add authentication failed for entry %{public}s", idText);
        throw;
    }
    logger_.info("Add authentication succeeded for entry %{public}s", idText);

    updated.orderedEntries.push_back(EntryMetadata{entryID, trimmedLabel});
    co_await securePasswords_->addSecret(buffer.copy(), entryID, authorization,
                                         commitStep(updated, entryID, true));
    knownMissing_.erase(entryID);
    commitSucceeded(std::move(updated));
    logger_.info("Add transaction committed for entry %{public}s", idText);
}

Task<void> PasswordSettingsService::edit(Uuid entryID, std::string label,
                                         std::optional<SecretBuffer> replacementPassword,
                                         bool repairMissing) {
    PasswordBuffer buffer(wipeObserver_, replacementPassword ? &*replacementPassword : nullptr);
    const std::string trimmedLabel = validatedLabel(label);
    if (replacementPassword) {
        buffer.take(validatedPasswordData(replacementPassword->text()));
    }
    MutationScope mutation(*this);
    EntryCatalog updated = co_await currentCatalog(true);
    const std::size_t position = positionOf(updated, entryID);
    // An unchanged label keeps its stored form, so the cache stays equal to the file.
    const bool labelChanged =
        !canonicallyEquivalent(updated.orderedEntries[position].label, trimmedLabel);
    if (!labelChanged && !replacementPassword) {
        co_return;
    }

    co_await cancelInvocation_();
    if (labelChanged) {
        updated.orderedEntries[position].label = trimmedLabel;
    }
    if (!replacementPassword) {
        const SettingsAuthorization authorization =
            co_await securePasswords_->authorizeSettings(SettingsOperation::catalogMutation());
        co_await securePasswords_->consumeCatalogMutationAuthorization(authorization);
        co_await repository_->save(updated);
        commitSucceeded(std::move(updated));
        co_return;
    }

    // Read after the hook: a snapshot may have found the item missing meanwhile.
    const bool repairs = repairMissing || knownMissing_.contains(entryID);
    std::optional<EntryCatalog> written;
    if (labelChanged) {
        written = updated;
    }
    if (repairs) {
        const SettingsAuthorization authorization =
            co_await securePasswords_->authorizeSettings(SettingsOperation::repairSecret(entryID));
        std::exception_ptr failure;
        try {
            co_await securePasswords_->repairSecret(buffer.copy(), entryID, authorization,
                                                    commitStep(std::move(written), entryID, false));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // An item found after all, or one whose creation could not be undone, exists: the
            // row must no longer show it missing, and the next change must not try to repair
            // it again.
            if (leavesTheItemInPlace(failure)) {
                knownMissing_.erase(entryID);
            }
            std::rethrow_exception(failure);
        }
    } else {
        const SettingsAuthorization authorization =
            co_await securePasswords_->authorizeSettings(SettingsOperation::replaceSecret(entryID));
        co_await securePasswords_->replaceSecret(buffer.copy(), entryID, authorization,
                                                 commitStep(std::move(written), entryID, false));
    }
    knownMissing_.erase(entryID);
    commitSucceeded(std::move(updated));
}

Task<void> PasswordSettingsService::move(Uuid entryID, std::int64_t offset) {
    MutationScope mutation(*this);
    EntryCatalog updated = co_await currentCatalog(true);
    const std::size_t position = positionOf(updated, entryID);
    const auto count = static_cast<std::int64_t>(updated.orderedEntries.size());
    const auto from = static_cast<std::int64_t>(position);
    // Compared without forming from + offset, which may not fit for a huge offset.
    const bool inRange = offset < 0 ? offset >= -from : offset > 0 && offset < count - from;
    if (!inRange) {
        co_return;
    }

    co_await cancelInvocation_();
    const SettingsAuthorization authorization =
        co_await securePasswords_->authorizeSettings(SettingsOperation::catalogMutation());
    co_await securePasswords_->consumeCatalogMutationAuthorization(authorization);

    auto& entries = updated.orderedEntries;
    EntryMetadata moving = std::move(entries[position]);
    entries.erase(entries.begin() + from);
    entries.insert(entries.begin() + (from + offset), std::move(moving));
    co_await repository_->save(updated);
    commitSucceeded(std::move(updated));
}

Task<void> PasswordSettingsService::deleteEntry(Uuid entryID) {
    MutationScope mutation(*this);
    EntryCatalog updated = co_await currentCatalog(true);
    (void)positionOf(updated, entryID);

    co_await cancelInvocation_();
    const SettingsAuthorization authorization =
        co_await securePasswords_->authorizeSettings(SettingsOperation::deleteSecret(entryID));
    std::exception_ptr deleteFailure;
    try {
        co_await securePasswords_->deleteSecret(entryID, authorization);
    } catch (...) {
        deleteFailure = std::current_exception();
    }
    // An item that was already gone counts as removed.
    if (deleteFailure && !isItemNotFound(deleteFailure)) {
        std::rethrow_exception(deleteFailure);
    }

    std::erase_if(updated.orderedEntries,
                  [&](const EntryMetadata& entry) { return entry.id == entryID; });
    std::exception_ptr writeFailure;
    try {
        co_await saveWithRetry(updated);
    } catch (...) {
        writeFailure = std::current_exception();
    }
    knownMissing_.erase(entryID);
    if (!writeFailure) {
        commitSucceeded(std::move(updated));
        co_return;
    }
    // The removal stands: the window shows the list without the entry, and the next call
    // writes it again.
    catalog_ = updated;
    pendingCatalog_ = std::move(updated);
    throw PasswordSettingsError::metadataReconciliationPending(describeError(writeFailure));
}

}  // namespace Quillnest
