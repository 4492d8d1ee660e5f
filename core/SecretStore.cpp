/*
 * Turns the numeric statuses of the secret store into typed errors and user-facing text. A failing
 * status enters through forStatus, which picks the error case and settles the message; the
 * constructor then composes the description once, and what() and the stream operator give out that
 * stored text. existenceForStatus reads the same numbers on its own, as the answer to an existence
 * check. Nothing here keeps state or calls the keyring.
 */
#include "core/SecretStore.h"

#include <array>
#include <utility>

namespace Quillnest {

namespace {

// Holds a pointer to a string literal, so the table can be constexpr and the text outlives every
// lookup.
struct StatusMessage {
    std::int32_t status;
    const char* message;
};

// Our messages for the statuses that the Linux store produces. -25299 and -25300 never reach a
// message (they map to their own cases); -34018 cannot occur without a Keychain.
constexpr std::array kStatusMessages{
    StatusMessage{SecretStoreStatus::authenticationFailed,
                  "The fingerprint approval for this operation is missing or no longer valid."},
    StatusMessage{SecretStoreStatus::duplicateItem, "The item already exists."},
    StatusMessage{SecretStoreStatus::itemNotFound, "The item could not be found."},
    StatusMessage{SecretStoreStatus::interactionNotAllowed,
                  "The keyring is locked, and the password store never shows an unlock "
                  "prompt. Unlock the keyring, then try again."},
    StatusMessage{SecretStoreStatus::invalidValue,
                  "The keyring returned an invalid password value."},
    StatusMessage{SecretStoreStatus::noSecretService,
                  "No Secret Service provider (such as GNOME Keyring, KWallet or KeePassXC) is "
                  "running in this session."},
    StatusMessage{SecretStoreStatus::noDefaultCollection,
                  "The Secret Service has no default keyring to keep passwords in."},
    StatusMessage{SecretStoreStatus::secretServiceFailure,
                  "The Secret Service could not complete the request."},
};

// The two item cases have fixed texts and ignore both `status` and `message`. For keychain, -25308
// with "Locked" gives "The keyring operation failed (status -25308): Locked".
std::string describe(SecretStoreError::Code code, std::int32_t status, const std::string& message) {
    using Code = SecretStoreError::Code;
    switch (code) {
        case Code::accessControlCreationFailed:
            return "Password protection could not be created: " + message;
        case Code::keychain:
            if (status == SecretStoreStatus::missingEntitlement) {
                return "Protected password storage is unavailable because this program may not use "
                       "the keyring. Allow Quillnest to use the keyring, then try again. Keyring "
                       "status " +
                       std::to_string(status) + ": " + message;
            }
            return "The keyring operation failed (status " + std::to_string(status) +
                   "): " + message;
        case Code::duplicateItem:
            return "A password already exists for this entry.";
        case Code::itemNotFound:
            return "The saved password is missing. Replace it in Settings.";
    }
    // Reached only by a value that is none of the enumerators. Without a default label, compilers
    // that check enum switches can point out a case added later.
    return message;
}

}  // namespace

// A linear scan of the table. Success (0) and -34018 have no row, so they give nullopt like an
// unknown number.
std::optional<std::string> secretStoreStatusMessage(std::int32_t status) {
    for (const StatusMessage& entry : kStatusMessages) {
        if (entry.status == status) {
            return std::string(entry.message);
        }
    }
    return std::nullopt;
}

// description_ is declared last in the class, so the three members it is built from are already
// set. It must read message_, because the parameter of nearly the same name has been moved from.
SecretStoreError::SecretStoreError(Code code, std::int32_t status, std::string message)
    : code_(code),
      status_(status),
      message_(std::move(message)),
      description_(describe(code_, status_, message_)) {}

SecretStoreError SecretStoreError::accessControlCreationFailed(std::string message) {
    return SecretStoreError(Code::accessControlCreationFailed, 0, std::move(message));
}

SecretStoreError SecretStoreError::keychain(std::int32_t status, std::string message) {
    return SecretStoreError(Code::keychain, status, std::move(message));
}

SecretStoreError SecretStoreError::duplicateItem() {
    return SecretStoreError(Code::duplicateItem, 0, {});
}

SecretStoreError SecretStoreError::itemNotFound() {
    return SecretStoreError(Code::itemNotFound, 0, {});
}

// The two item statuses drop a supplied message. With none supplied, -70002 takes its text from
// the table, while -5 has no row and becomes "Keyring operation failed with status -5.".
SecretStoreError SecretStoreError::forStatus(std::int32_t status,
                                             std::optional<std::string> message) {
    if (status == SecretStoreStatus::duplicateItem) {
        return duplicateItem();
    }
    if (status == SecretStoreStatus::itemNotFound) {
        return itemNotFound();
    }
    // Only an absent message is looked up; a present but empty one is kept as it is.
    if (!message) {
        message = secretStoreStatusMessage(status);
    }
    if (!message) {
        message = "Keyring operation failed with status " + std::to_string(status) + ".";
    }
    return keychain(status, std::move(*message));
}

std::optional<bool> existenceForStatus(std::int32_t status) {
    switch (status) {
        case SecretStoreStatus::success:
        case SecretStoreStatus::authenticationFailed:
        case SecretStoreStatus::interactionNotAllowed:
            return true;
        case SecretStoreStatus::itemNotFound:
            return false;
        // Kept apart from false so that a failed check is not read as a missing item: -70001 says
        // nothing about the entry.
        default:
            return std::nullopt;
    }
}

std::ostream& operator<<(std::ostream& stream, const SecretStoreError& error) {
    return stream << error.description();
}

}  // namespace Quillnest
