#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/BiometricAuthentication.h"

namespace Quillnest {

// What the fingerprint binding makes of fprintd's answers. No D-Bus here: these are the tables
// between fprintd's names and our results, kept apart so they can be tested as tables.

// fprintd's VerifyStatus results, grouped by what the prompt does with them.
enum class FprintScanResult {
    match,         // "verify-match"
    noMatch,       // "verify-no-match": the user may try again
    retry,         // "verify-retry-scan", "verify-swipe-too-short", ...: keep waiting
    disconnected,  // "verify-disconnected"
    error,         // "verify-unknown-error" and anything unknown
};
FprintScanResult scanResultFor(std::string_view result);

// How many scans one evaluation allows before it fails.
inline constexpr int kFprintMaximumScans = 3;

// Why an evaluation ended without approval.
enum class FprintFailure {
    userCancelled,      // Cancel in the prompt, or the prompt window closed
    invalidated,        // invalidate() while the evaluation ran
    contextInvalid,     // evaluate() on a context that was already invalidated
    noMatch,            // every allowed scan was no match
    disconnected,       // the reader went away during the scan
    noReader,           // no fprintd, or no reader
    notEnrolled,        // no enrolled finger for this user
    readerUnavailable,  // claimed by another client, or refused (permissions)
    error,              // any other failure of fprintd or of the bus
};

// The platform code that each failure stands for, in the error codes of the biometric
// framework whose behaviour the program keeps (-2 user cancel, -9 app cancel, -10 invalid
// context, -1 authentication failed, -6 biometry not available, -7 not enrolled); absent for a
// failure outside that framework's codes.
std::optional<std::int32_t> platformCodeFor(FprintFailure failure);

// The one mapping of a platform code to our error: -2, -3, -4, -9 and -10 are cancelled; -6
// unavailable(unavailable); -7 unavailable(notEnrolled); -8 unavailable(lockedOut); any other
// code, or none, failed.
BiometricAuthenticationError authenticationErrorForCode(std::optional<std::int32_t> code);
BiometricAuthenticationError authenticationErrorFor(FprintFailure failure);

// What an availability query found.
enum class FprintProbe {
    noService,          // nobody serves net.reactivated.Fprint
    noReader,           // fprintd has no reader
    notEnrolled,        // no enrolled finger for this user
    readerUnavailable,  // fprintd refused to tell us (permissions, an error of its own)
    ready,              // a reader and an enrolled finger
};
BiometricAvailability availabilityFor(FprintProbe probe);

// The failure that a D-Bus error of an fprintd call means.
FprintFailure failureForError(std::string_view dbusErrorName);
// What a failed availability query found; nothing when fprintd did not answer in time, which
// says nothing new about the reader.
std::optional<FprintProbe> probeForError(std::string_view dbusErrorName);

}  // namespace Quillnest
