#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "base/Task.h"

namespace Quillnest {

// The kind of biometric sensor. A fingerprint reader is `touchID`.
enum class BiometricKind { touchID, faceID };

// Whether biometric approval can be requested now. A value type, equal when the cases and (for
// `available`) the kinds are equal.
class BiometricAvailability {
  public:
    enum class Case { available, notEnrolled, lockedOut, unavailable, unsupported };

    static BiometricAvailability available(BiometricKind kind) { return {Case::available, kind}; }
    // A sensor, but no enrolled biometrics.
    static BiometricAvailability notEnrolled() { return {Case::notEnrolled}; }
    // Locked after too many failed attempts.
    static BiometricAvailability lockedOut() { return {Case::lockedOut}; }
    // Biometrics exist but cannot be used now.
    static BiometricAvailability unavailable() { return {Case::unavailable}; }
    // No supported biometric authentication on this device.
    static BiometricAvailability unsupported() { return {Case::unsupported}; }

    Case availabilityCase() const { return case_; }
    bool isAvailable() const { return case_ == Case::available; }
    // The sensor kind; only for `available`.
    std::optional<BiometricKind> kind() const {
        return isAvailable() ? std::optional<BiometricKind>(kind_) : std::nullopt;
    }

    bool operator==(const BiometricAvailability& other) const {
        return case_ == other.case_ && (case_ != Case::available || kind_ == other.kind_);
    }

  private:
    BiometricAvailability(Case availabilityCase, BiometricKind kind = BiometricKind::touchID)
        : case_(availabilityCase), kind_(kind) {}

    Case case_;
    BiometricKind kind_;
};

// "available(touchID)", "notEnrolled", ... (for logs and test output).
std::string toString(const BiometricAvailability& availability);
std::ostream& operator<<(std::ostream& stream, const BiometricAvailability& availability);

// The error of every biometric or authorization failure of the secure password core. Equal when
// the codes and (for `unavailable`) the availabilities are equal; what() is the user's sentence.
class BiometricAuthenticationError : public std::exception {
  public:
    enum class Code { unavailable, cancelled, failed, invalidSession, expired };

    // No context could be made, or the sensor was unavailable, not enrolled or locked during
    // a prompt; carries the availability that was found.
    static BiometricAuthenticationError unavailable(BiometricAvailability availability) {
        return {Code::unavailable, availability};
    }
    // Cancelled by the user, the system or the program, or overtaken by a cancellation.
    static BiometricAuthenticationError cancelled() { return Code::cancelled; }
    // The approval did not succeed for any other reason.
    static BiometricAuthenticationError failed() { return Code::failed; }
    // A session or authorization is unknown, used up, used for the wrong operation, or lacks
    // what the action needs.
    static BiometricAuthenticationError invalidSession() { return Code::invalidSession; }
    // An approval is older than its validity period.
    static BiometricAuthenticationError expired() { return Code::expired; }

    Code code() const { return code_; }
    // The availability found; only for `unavailable`.
    std::optional<BiometricAvailability> availability() const {
        return code_ == Code::unavailable ? std::optional(availability_) : std::nullopt;
    }
    // The user-visible sentence.
    const char* description() const;
    const char* what() const noexcept override { return description(); }

    bool operator==(const BiometricAuthenticationError& other) const {
        return code_ == other.code_ &&
               (code_ != Code::unavailable || availability_ == other.availability_);
    }

  private:
    BiometricAuthenticationError(
        Code code, BiometricAvailability availability = BiometricAvailability::unsupported())
        : code_(code), availability_(availability) {}

    Code code_;
    BiometricAvailability availability_;
};

std::ostream& operator<<(std::ostream& stream, const BiometricAuthenticationError& error);

// One approval context: one prompt at most, then, once approved, the approval that the secret
// store accepts for reads and writes without a second prompt. Contexts are owned by
// std::shared_ptr and told apart by object identity. All methods run on the executor, except
// availability(), which may run on any thread.
//
// The store cannot pass a Linux context to the keyring the way a Keychain call carries one;
// instead it asks the context itself: a context that is not approved, or was invalidated, makes
// every store operation that needs an approval fail before the keyring is asked.
class BiometricContext {
  public:
    virtual ~BiometricContext() = default;

    // Never prompts; every unusable state is a value.
    virtual BiometricAvailability availability() = 0;

    // Shows the prompt with `reason` and completes once the user was approved; fails with
    // BiometricAuthenticationError otherwise. The caller is resumed exactly once.
    virtual Task<void> evaluate(std::string reason) = 0;

    // Ends the context for good: an evaluation in progress is dismissed and fails with
    // `cancelled`, a later evaluation fails with `cancelled`, and the store refuses it.
    virtual void invalidate() = 0;

    // An evaluation of this context succeeded.
    virtual bool isApproved() const = 0;
    virtual bool isInvalidated() const = 0;

    // What the secret store checks before an operation that needs an approval.
    bool authorizesSecretAccess() const { return isApproved() && !isInvalidated(); }
};

// Makes a new context per call; a context is never shared between approvals.
class BiometricContextCreating {
  public:
    virtual ~BiometricContextCreating() = default;
    virtual std::shared_ptr<BiometricContext> makeContext() = 0;
};

}  // namespace Quillnest
