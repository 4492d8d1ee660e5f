#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "base/Task.h"
#include "base/Uuid.h"
#include "core/BiometricAuthentication.h"

namespace Quillnest {

// The service name of every stored password item.
inline constexpr const char* kSecretStoreServiceName = "org.quillnest.Quillnest.passwords";

// The statuses of the secret store. The Keychain's own codes keep their meaning on Linux; the
// failures that only the Secret Service has get codes of our own, outside the Keychain's ranges.
namespace SecretStoreStatus {
inline constexpr std::int32_t success = 0;
inline constexpr std::int32_t authenticationFailed = -25293;  // no valid approval
inline constexpr std::int32_t duplicateItem = -25299;
inline constexpr std::int32_t itemNotFound = -25300;
inline constexpr std::int32_t interactionNotAllowed = -25308;  // locked, or would prompt
inline constexpr std::int32_t missingEntitlement = -34018;
inline constexpr std::int32_t invalidValue = -67671;  // a value that is not a password's text
// Linux only.
inline constexpr std::int32_t noSecretService = -70001;  // nobody serves the Secret Service
inline constexpr std::int32_t noDefaultCollection = -70002;
inline constexpr std::int32_t secretServiceFailure = -70003;  // any other Secret Service error
}  // namespace SecretStoreStatus

// Our own message for a status, as the Keychain has one for each of its codes; absent for a
// status we do not know.
std::optional<std::string> secretStoreStatusMessage(std::int32_t status);

// The errors of the secret store. Equal when the cases and payloads are equal; what() is the
// user-facing description.
class SecretStoreError : public std::exception {
  public:
    enum class Code { accessControlCreationFailed, keychain, duplicateItem, itemNotFound };

    static SecretStoreError accessControlCreationFailed(std::string message);
    static SecretStoreError keychain(std::int32_t status, std::string message);
    static SecretStoreError duplicateItem();
    static SecretStoreError itemNotFound();

    // The mapping of a failing status: -25299 is duplicateItem, -25300 itemNotFound, any other
    // status `keychain` with `message`, else our message for the status, else "Keyring
    // operation failed with status N.".
    static SecretStoreError forStatus(std::int32_t status,
                                      std::optional<std::string> message = std::nullopt);

    Code code() const { return code_; }
    // For `keychain`: the status; 0 otherwise.
    std::int32_t status() const { return status_; }
    // For `keychain` and `accessControlCreationFailed`: the payload text; empty otherwise.
    const std::string& message() const { return message_; }
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const SecretStoreError& other) const {
        return code_ == other.code_ && status_ == other.status_ && message_ == other.message_;
    }

  private:
    SecretStoreError(Code code, std::int32_t status, std::string message);

    Code code_;
    std::int32_t status_;
    std::string message_;
    std::string description_;
};

std::ostream& operator<<(std::ostream& stream, const SecretStoreError& error);

// How the existence check reads the status of its lookup: found (0), and also an item whose use
// would need an approval (-25293) or that is locked (-25308), is yes; -25300 is no; any other
// status is absent: the check fails with that status.
std::optional<bool> existenceForStatus(std::int32_t status);

// The store of the passwords, one item per entry, keyed by the entry's UUID alone. Operations
// fail with SecretStoreError.
//
// Approvals: `context` is the approval context that the caller obtained and still holds; the
// store reads it (BiometricContext::authorizesSecretAccess) and neither evaluates nor
// invalidates it. A context that is null, not approved, or invalidated fails the operation with
// status -25293 before the keyring is asked. The store never prompts.
//
// Password bytes: passed as a view the caller owns and wipes; await each operation at once, so
// the bytes outlive it. The store keeps no copy. Read results belong to the caller, who wraps
// them in a TransientSecret.
class SecretStoring {
  public:
    virtual ~SecretStoring() = default;

    // Adds the entry's item; duplicateItem if it exists (its value is left alone).
    virtual Task<void> createSecret(std::span<const std::uint8_t> password, Uuid entryID,
                                    std::shared_ptr<BiometricContext> context) = 0;
    // Adds the item, or replaces the value of the existing one.
    virtual Task<void> saveSecret(std::span<const std::uint8_t> password, Uuid entryID,
                                  std::shared_ptr<BiometricContext> context) = 0;
    // The item's value; itemNotFound if there is none.
    virtual Task<std::vector<std::uint8_t>> readSecret(
        Uuid entryID, std::shared_ptr<BiometricContext> context) = 0;
    // Removes the item; itemNotFound if there is none.
    virtual Task<void> deleteSecret(Uuid entryID, std::shared_ptr<BiometricContext> context) = 0;
    // Whether the item exists, without an approval: yes also for an item that is locked.
    virtual Task<bool> containsSecret(Uuid entryID) = 0;
};

}  // namespace Quillnest
