// The tables between fprintd's answers and the results of the biometric interfaces.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/fprint/FprintOutcome.h"

using namespace Quillnest;

namespace {

using Error = BiometricAuthenticationError;
using Availability = BiometricAvailability;

// Codes fall into three groups: five end as cancelled, three as unavailable with an availability
// that says why, and the rest as failed. So -8 must come back as unavailable with lockedOut
// inside, while -1 comes back as plain failed.
TEST(BiometricFprintMappingTest, PlatformCodesMapAsTheErrorTableSays) {
    struct Case {
        // Empty means that there was no code at all. The last row expects failed for it, the same
        // as for -1004.
        std::optional<std::int32_t> code;
        Error error;
    };
    const std::vector<Case> cases = {
        {-2, Error::cancelled()},   // user cancel
        {-3, Error::cancelled()},   // user fallback
        {-4, Error::cancelled()},   // system cancel
        {-9, Error::cancelled()},   // app cancel
        {-10, Error::cancelled()},  // invalid context
        {-6, Error::unavailable(Availability::unavailable())},
        {-7, Error::unavailable(Availability::notEnrolled())},
        {-8, Error::unavailable(Availability::lockedOut())},
        {-1, Error::failed()},   // authentication failed
        {-5, Error::failed()},   // passcode not set
        {-11, Error::failed()},  // not interactive
        {-1004, Error::failed()},
        {std::nullopt, Error::failed()},
    };
    for (const Case& c : cases) {
        // The message names the failing row by its code. An absent code prints as 0, which is not
        // the code of another row, so the output stays unambiguous.
        EXPECT_EQ(authenticationErrorForCode(c.code), c.error) << c.code.value_or(0);
    }
}

// Nine failures are folded into three errors, and only the unavailable ones keep a detail. The
// failure noReader gives unavailable here, although the probe of the same name gives unsupported
// in AvailabilityOfEachProbe, so the two tables cannot be merged into one.
TEST(BiometricFprintMappingTest, EveryFailureEndsInItsError) {
    struct Case {
        FprintFailure failure;
        Error error;
    };
    const std::vector<Case> cases = {
        {FprintFailure::userCancelled, Error::cancelled()},
        {FprintFailure::invalidated, Error::cancelled()},
        {FprintFailure::contextInvalid, Error::cancelled()},
        {FprintFailure::noMatch, Error::failed()},
        {FprintFailure::disconnected, Error::unavailable(Availability::unavailable())},
        {FprintFailure::noReader, Error::unavailable(Availability::unavailable())},
        {FprintFailure::notEnrolled, Error::unavailable(Availability::notEnrolled())},
        {FprintFailure::readerUnavailable, Error::unavailable(Availability::unavailable())},
        {FprintFailure::error, Error::failed()},
    };
    for (const Case& c : cases) {
        // A mismatch shows the number of the enumerator and not its name, so it has to be looked
        // up in FprintFailure.
        EXPECT_EQ(authenticationErrorFor(c.failure), c.error) << static_cast<int>(c.failure);
    }
}

// Four different answers mean the same retry. A word that the table does not know, like the last
// one, has to end as error and not as retry or noMatch.
TEST(BiometricFprintMappingTest, ScanResults) {
    struct Case {
        std::string_view result;
        FprintScanResult scan;
    };
    for (const Case& c : std::vector<Case>{
             {"verify-match", FprintScanResult::match},
             {"verify-no-match", FprintScanResult::noMatch},
             {"verify-retry-scan", FprintScanResult::retry},
             {"verify-swipe-too-short", FprintScanResult::retry},
             {"verify-finger-not-centered", FprintScanResult::retry},
             {"verify-remove-and-retry", FprintScanResult::retry},
             {"verify-disconnected", FprintScanResult::disconnected},
             {"verify-unknown-error", FprintScanResult::error},
             {"something-new", FprintScanResult::error},
         }) {
        EXPECT_EQ(scanResultFor(c.result), c.scan) << c.result;
    }
}

// Every name goes through two functions, one for a failed call and one for an availability query,
// and they do not always agree. The Internal error is a plain error for a call, but makes the
// reader count as unavailable for a query.
TEST(BiometricFprintMappingTest, DBusErrorsOfCallsAndOfAvailabilityQueries) {
    struct Case {
        std::string_view name;
        FprintFailure failure;
        // Absent: no answer in time, which says nothing about the reader.
        std::optional<FprintProbe> probe;
    };
    for (const Case& c : std::vector<Case>{
             {"org.freedesktop.DBus.Error.ServiceUnknown", FprintFailure::noReader,
              FprintProbe::noService},
             {"org.freedesktop.DBus.Error.NameHasNoOwner", FprintFailure::noReader,
              FprintProbe::noService},
             {"net.reactivated.Fprint.Error.NoSuchDevice", FprintFailure::noReader,
              FprintProbe::noReader},
             {"net.reactivated.Fprint.Error.NoEnrolledPrints", FprintFailure::notEnrolled,
              FprintProbe::notEnrolled},
             {"net.reactivated.Fprint.Error.AlreadyInUse", FprintFailure::readerUnavailable,
              FprintProbe::readerUnavailable},
             {"net.reactivated.Fprint.Error.PermissionDenied", FprintFailure::readerUnavailable,
              FprintProbe::readerUnavailable},
             {"net.reactivated.Fprint.Error.Internal", FprintFailure::error,
              FprintProbe::readerUnavailable},
             {"org.freedesktop.DBus.Error.NoReply", FprintFailure::error, std::nullopt},
             {"org.freedesktop.DBus.Error.Timeout", FprintFailure::error, std::nullopt},
         }) {
        EXPECT_EQ(failureForError(c.name), c.failure) << c.name;
        // An empty optional equals only another empty one, so the NoReply and Timeout rows fail as
        // soon as probeForError returns some probe for them.
        EXPECT_EQ(probeForError(c.name), c.probe) << c.name;
    }
}

// This is the step after probeForError. NoSuchDevice becomes the probe noReader and then
// unsupported, while AlreadyInUse becomes readerUnavailable and then unavailable.
TEST(BiometricFprintMappingTest, AvailabilityOfEachProbe) {
    EXPECT_EQ(availabilityFor(FprintProbe::noService), Availability::unsupported());
    EXPECT_EQ(availabilityFor(FprintProbe::noReader), Availability::unsupported());
    EXPECT_EQ(availabilityFor(FprintProbe::notEnrolled), Availability::notEnrolled());
    EXPECT_EQ(availabilityFor(FprintProbe::readerUnavailable), Availability::unavailable());
    // Of the five probes only ready leads to available, and the result names the kind of biometry,
    // which is touchID here too.
    EXPECT_EQ(availabilityFor(FprintProbe::ready), Availability::available(BiometricKind::touchID));
}

}  // namespace
