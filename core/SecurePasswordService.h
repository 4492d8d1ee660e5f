#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/Executor.h"
#include "base/SecretBuffer.h"
#include "base/Task.h"
#include "base/Uuid.h"
#include "core/BiometricAuthentication.h"
#include "core/CapturedInsertionTarget.h"
#include "core/ExclusiveOperationGate.h"
#include "core/InvocationSession.h"
#include "core/PasswordAction.h"
#include "core/SecretStore.h"
#include "core/SettingsOperation.h"

namespace Quillnest {

// The single broker of every biometric approval and every secret-store access.
//
// A serialized service on the one executor: its operations are Task coroutines, re-entrant at
// their awaits. Every approval, consumption, secret change and existence check is an exclusive
// operation: it waits for the operation gate and holds it across the prompt, every store call
// and the metadata commit, so no two of them overlap. The cancelling calls (cancelAll,
// cancelInvocation, forgetReusableCredential) and setBiometricReuseWindow never wait for the
// gate; an exclusive operation still waiting when cancelAll() runs fails with
// BiometricAuthenticationError cancelled once it gets the gate.
//
// Owned by std::shared_ptr (make it with create()); the expiry timers hold it weakly. A task
// returned by an operation must start while the service lives; it then keeps the service alive
// until it ends. Errors are thrown: BiometricAuthenticationError, SecretStoreError,
// SettingsTransactionError, and whatever a commitMetadata step throws.
class SecurePasswordService final : public std::enable_shared_from_this<SecurePasswordService> {
  public:
    // How long an approval is good for, and the age bound of every check (inclusive).
    static constexpr std::chrono::seconds approvalValidity{30};
    static constexpr double defaultBiometricReuseWindow = 30.0;
    static constexpr std::string_view invocationPromptReason = "Choose a saved password to type.";
    static constexpr std::string_view settingsPromptReason =
        "Authorize this password settings change.";

    // The caller's metadata write inside a secret change. Called at most once, with the gate
    // held: it must not call any exclusive operation of this service. Its error undoes the
    // secret-store change. The function object is kept alive until its task has ended.
    using CommitMetadata = std::function<Task<void>()>;

    // `executor` runs the expiry timers and must outlive the service; `now` is the clock every
    // age is measured with.
    static std::shared_ptr<SecurePasswordService> create(
        Executor& executor, std::shared_ptr<BiometricContextCreating> contextFactory,
        std::shared_ptr<SecretStoring> secretStore, WallClock now = systemClock());

    SecurePasswordService(const SecurePasswordService&) = delete;
    SecurePasswordService& operator=(const SecurePasswordService&) = delete;
    ~SecurePasswordService();

    // ---- Availability and the reuse window (never wait for the gate) ----

    // Asks a fresh context and invalidates it. Touches no state of the service.
    BiometricAvailability availability() const;
    // How long (seconds) a later invocation may reuse the last invocation approval. Read again
    // at every prune and at every wake-up of the reuse timer.
    void setBiometricReuseWindow(double seconds);
    double biometricReuseWindow() const { return biometricReuseWindow_; }

    // ---- Invocations ----

    // Ends older approvals, then reuses the last invocation approval if it is no older than
    // the reuse window, or else shows the prompt "Choose a saved password to type.". The
    // session expires approvalValidity after this call's approval time (for a reused approval:
    // after this call, not after the earlier prompt). `target` may be null.
    Task<InvocationSession> beginInvocation(Uuid invocationID,
                                            std::shared_ptr<CapturedInsertionTarget> target);
    // Reads the entry's password once under the session's approval (no second prompt). The
    // session is used up on every exit, success or failure. For PasswordAction::type the
    // session must have a captured target, which the result carries; for copy the result has
    // none.
    Task<ConsumedPassword> consumeSelectedEntry(InvocationSession session, Uuid entryID,
                                                PasswordAction action);
    // Discards the invocation's approval whatever its nonce; a prompt showing for it is
    // dismissed.
    void cancelInvocation(Uuid invocationID);
    // Fails every exclusive operation still waiting for the gate, and discards every pending
    // approval and the reusable one (a prompt showing is dismissed).
    void cancelAll();
    // Drops the approval that later invocations could reuse.
    void forgetReusableCredential();

    // ---- Settings approvals and secret operations ----

    // Always a fresh prompt ("Authorize this password settings change."), never a reused
    // approval; ends every pending invocation, the reusable approval and any earlier settings
    // approval. The result is good for one call of the matching operation below, for
    // approvalValidity, and only until another prompt of any kind starts.
    Task<SettingsAuthorization> authorizeSettings(SettingsOperation operation);

    // Add, replace and repair write the entry's secret, then run `commitMetadata`; if the
    // approval was withdrawn meanwhile (cancelAll, its expiry) or the commit fails, the
    // secret-store change is undone (a failed undo is a SettingsTransactionError carrying both
    // texts). A withdrawal while the operation runs never strands it half done: the approval's
    // context stays valid until the operation has committed or undone its change. `password` is
    // this call's own copy of the new password's bytes: it is zeroed and released on every exit
    // (also when the task is dropped before it runs), as is any stored secret the operation
    // reads.
    Task<void> addSecret(SecretBuffer password, Uuid entryID, SettingsAuthorization authorization,
                         CommitMetadata commitMetadata);
    // The entry's item must exist (SecretStoreError itemNotFound otherwise); the undo writes
    // the previous value back.
    Task<void> replaceSecret(SecretBuffer password, Uuid entryID,
                             SettingsAuthorization authorization, CommitMetadata commitMetadata);
    // Re-creates a missing item; an existing one fails with SecretStoreError duplicateItem and
    // is left alone.
    Task<void> repairSecret(SecretBuffer password, Uuid entryID,
                            SettingsAuthorization authorization, CommitMetadata commitMetadata);
    // Deletes the entry's item; a missing item fails with itemNotFound. Once the item is gone
    // the delete has succeeded, also if the approval was withdrawn or expired during the
    // keyring call: there is no undo, so reporting a failure would leave the caller's catalog
    // listing an entry whose item no longer exists.
    Task<void> deleteSecret(Uuid entryID, SettingsAuthorization authorization);
    // Spends a catalogMutation approval; the caller writes its metadata afterwards.
    Task<void> consumeCatalogMutationAuthorization(SettingsAuthorization authorization);
    // Whether the entry's item exists; needs no approval, but waits for the gate.
    Task<bool> containsSecret(Uuid entryID);

  private:
    struct InvocationRecord {
        Uuid nonce;
        std::shared_ptr<CapturedInsertionTarget> target;
        std::shared_ptr<BiometricContext> context;
        // Absent while the prompt is showing.
        std::optional<WallTime> authenticatedAt;
        bool isConsuming = false;
    };
    struct ReusableCredential {
        std::shared_ptr<BiometricContext> context;
        WallTime promptedAt;
    };
    struct SettingsRecord {
        SettingsOperation operation;
        // Never shared with anything else.
        std::shared_ptr<BiometricContext> context;
        std::optional<WallTime> authenticatedAt;
        bool isConsuming = false;
        // Dropped by cancelAll() or its expiry while its operation was running: the operation
        // sees it withdrawn at its next check and finishes (undoing its change), and only then
        // is the context invalidated, so that the undo still has the approval it needs.
        bool isWithdrawn = false;
    };
    // One exclusive operation's turn: holds the gate and keeps the service alive.
    struct ExclusiveTurn {
        std::shared_ptr<SecurePasswordService> service;
        // The cancellation generation read before waiting for the gate.
        std::uint64_t generation;
        ExclusiveOperationLease lease;
    };
    enum class SecretChange { add, replace, repair };

    SecurePasswordService(Executor& executor,
                          std::shared_ptr<BiometricContextCreating> contextFactory,
                          std::shared_ptr<SecretStoring> secretStore, WallClock now);

    // Waits for the gate; the turn releases it when it goes.
    Task<ExclusiveTurn> enterExclusive();
    // Fails with cancelled when cancelAll() ran while the turn was waited for.
    void checkGeneration(const ExclusiveTurn& turn) const;
    void validateAge(std::optional<WallTime> authenticatedAt) const;
    std::shared_ptr<BiometricContext> availableContext() const;

    InvocationRecord beginConsuming(const InvocationSession& session);
    void activeInvocation(const InvocationSession& session) const;
    void discardInvocation(const Uuid& invocationID, std::optional<Uuid> matching);
    void discardAllInvocations();
    void pruneReusableCredential();
    bool isHeldByAnInvocation(const std::shared_ptr<BiometricContext>& context) const;
    void scheduleInvocationExpiry(Uuid invocationID, Uuid nonce);
    void scheduleReuseExpiry(WallTime promptedAt);
    std::optional<double> reuseExpiryDelay(WallTime promptedAt);

    std::shared_ptr<BiometricContext> beginConsumingSettingsAuthorization(
        const SettingsAuthorization& authorization, const SettingsOperation& expected);
    void activeSettingsAuthorization(const SettingsAuthorization& authorization) const;
    void dropSettingsRecord(const Uuid& nonce);
    // Drops the record, or, while its operation runs, withdraws it (see SettingsRecord).
    void withdrawSettingsRecord(const Uuid& nonce);
    void discardAllSettingsAuthorizations();
    void scheduleSettingsExpiry(Uuid nonce);

    Task<void> changeSecret(SecretChange change, SecretBuffer password, Uuid entryID,
                            SettingsAuthorization authorization, CommitMetadata commitMetadata);

    static Task<void> expireInvocation(std::weak_ptr<SecurePasswordService> service,
                                       Uuid invocationID, Uuid nonce);
    static Task<void> expireReuse(std::weak_ptr<SecurePasswordService> service,
                                  WallTime promptedAt);
    static Task<void> expireSettingsAuthorization(std::weak_ptr<SecurePasswordService> service,
                                                  Uuid nonce);

    Executor& executor_;
    std::shared_ptr<BiometricContextCreating> contextFactory_;
    std::shared_ptr<SecretStoring> secretStore_;
    WallClock now_;
    ExclusiveOperationGate operationGate_;
    std::map<Uuid, InvocationRecord> invocations_;
    std::map<Uuid, SettingsRecord> settingsAuthorizations_;
    std::optional<ReusableCredential> reusableCredential_;
    double biometricReuseWindow_ = defaultBiometricReuseWindow;
    std::uint64_t cancellationGeneration_ = 0;
};

}  // namespace Quillnest
