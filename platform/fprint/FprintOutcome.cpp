/*
 * Translates fprintd's scan results and D-Bus error names into the program's own outcomes, and
 * those into authentication errors and availability. A failure becomes an error in two steps: the
 * table gives it a numeric code, then the code is sorted into cancelled, unavailable or failed. An
 * error name can be read as a failure for a running verification or as a probe for the remembered
 * availability, and the second reading builds on the first. The functions keep no state.
 */
#include "platform/fprint/FprintOutcome.h"

#include <array>

namespace Quillnest {

namespace {

// The final dot belongs to the prefix: cutting it from "net.reactivated.Fprint.Error.NoSuchDevice"
// leaves "NoSuchDevice", the form compared below.
constexpr std::string_view kFprintError = "net.reactivated.Fprint.Error.";

struct FailureCode {
    FprintFailure failure;
    std::optional<std::int32_t> code;
};

// Three failures share -6, so a code cannot be turned back into its failure. A failure without a
// row gets no code and ends as failed(), just like FprintFailure::error.
constexpr std::array kFailureCodes{
    FailureCode{FprintFailure::userCancelled, -2},
    FailureCode{FprintFailure::invalidated, -9},
    FailureCode{FprintFailure::contextInvalid, -10},
    FailureCode{FprintFailure::noMatch, -1},
    FailureCode{FprintFailure::disconnected, -6},
    FailureCode{FprintFailure::noReader, -6},
    FailureCode{FprintFailure::notEnrolled, -7},
    FailureCode{FprintFailure::readerUnavailable, -6},
    FailureCode{FprintFailure::error, std::nullopt},
};

bool isMissingService(std::string_view name) {
    return name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
           name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
           name == "org.freedesktop.DBus.Error.Disconnected" ||
           name == "org.freedesktop.DBus.Error.NoServer" ||
           name == "org.freedesktop.DBus.Error.UnknownObject";
}

// fprintd's error name without its prefix, or empty for another error.
std::string_view fprintError(std::string_view name) {
    // The result points into the caller's text and is valid only as long as that text is.
    return name.starts_with(kFprintError) ? name.substr(kFprintError.size()) : std::string_view();
}

}  // namespace

FprintScanResult scanResultFor(std::string_view result) {
    if (result == "verify-match") {
        return FprintScanResult::match;
    }
    if (result == "verify-no-match") {
        return FprintScanResult::noMatch;
    }
    if (result == "verify-retry-scan" || result == "verify-swipe-too-short" ||
        result == "verify-finger-not-centered" || result == "verify-remove-and-retry") {
        return FprintScanResult::retry;
    }
    if (result == "verify-disconnected") {
        return FprintScanResult::disconnected;
    }
    // Any other word, an empty one included, counts as an error and not as a retry.
    return FprintScanResult::error;
}

std::optional<std::int32_t> platformCodeFor(FprintFailure failure) {
    for (const FailureCode& entry : kFailureCodes) {
        if (entry.failure == failure) {
            return entry.code;
        }
    }
    return std::nullopt;
}

BiometricAuthenticationError authenticationErrorForCode(std::optional<std::int32_t> code) {
    if (!code) {
        return BiometricAuthenticationError::failed();
    }
    // The table above never yields -3, -4 or -8; they arrive only from a direct caller. noMatch
    // has -1, which takes the default branch and becomes failed().
    switch (*code) {
        case -2:
        case -3:
        case -4:
        case -9:
        case -10:
            return BiometricAuthenticationError::cancelled();
        case -6:
            return BiometricAuthenticationError::unavailable(BiometricAvailability::unavailable());
        case -7:
            return BiometricAuthenticationError::unavailable(BiometricAvailability::notEnrolled());
        case -8:
            return BiometricAuthenticationError::unavailable(BiometricAvailability::lockedOut());
        default:
            return BiometricAuthenticationError::failed();
    }
}

BiometricAuthenticationError authenticationErrorFor(FprintFailure failure) {
    // For example, notEnrolled gives -7, which becomes unavailable with the notEnrolled
    // availability.
    return authenticationErrorForCode(platformCodeFor(failure));
}

BiometricAvailability availabilityFor(FprintProbe probe) {
    switch (probe) {
        case FprintProbe::noService:
        case FprintProbe::noReader:
            return BiometricAvailability::unsupported();
        case FprintProbe::notEnrolled:
            return BiometricAvailability::notEnrolled();
        case FprintProbe::readerUnavailable:
            return BiometricAvailability::unavailable();
        case FprintProbe::ready:
            // A fingerprint reader is the one sensor fprintd has.
            return BiometricAvailability::available(BiometricKind::touchID);
    }
    return BiometricAvailability::unsupported();
}

FprintFailure failureForError(std::string_view dbusErrorName) {
    std::string_view error = fprintError(dbusErrorName);
    // A name without fprintd's prefix leaves `error` empty, so unless it is one of the
    // missing-service names it matches nothing below and ends as FprintFailure::error.
    if (isMissingService(dbusErrorName) || error == "NoSuchDevice") {
        return FprintFailure::noReader;
    }
    if (error == "NoEnrolledPrints") {
        return FprintFailure::notEnrolled;
    }
    if (error == "AlreadyInUse" || error == "PermissionDenied" || error == "ClaimDevice") {
        return FprintFailure::readerUnavailable;
    }
    return FprintFailure::error;
}

std::optional<FprintProbe> probeForError(std::string_view dbusErrorName) {
    // Silence says nothing about the reader, so there is no probe and FprintAvailability keeps the
    // state it had.
    if (dbusErrorName == "org.freedesktop.DBus.Error.NoReply" ||
        dbusErrorName == "org.freedesktop.DBus.Error.Timeout" ||
        dbusErrorName == "org.freedesktop.DBus.Error.TimedOut") {
        return std::nullopt;
    }
    switch (failureForError(dbusErrorName)) {
        case FprintFailure::noReader:
            // failureForError() folds both cases into noReader, so the name is checked again to
            // tell them apart: ServiceUnknown gives noService, NoSuchDevice gives noReader.
            return isMissingService(dbusErrorName) ? FprintProbe::noService : FprintProbe::noReader;
        case FprintFailure::notEnrolled:
            return FprintProbe::notEnrolled;
        default:
            // The reader is there, but something stops us from using it now.
            return FprintProbe::readerUnavailable;
    }
}

}  // namespace Quillnest
