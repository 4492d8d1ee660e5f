/*
 * Pins down the sentences shown for fingerprint errors and the value semantics of the error and
 * availability types. An error may carry an availability, and an available state carries a kind,
 * so the tests check that each layer shows up in text, accessors and comparison.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/BiometricAuthentication.h"

using namespace Quillnest;

namespace {

using Availability = BiometricAvailability;
using Error = BiometricAuthenticationError;

TEST(BiometricAuthenticationErrorTest, EveryCaseHasItsSentence) {
    struct Case {
        Error error;
        const char* text;
    };
    // For unavailable errors the sentence depends on the availability inside. The unavailable and
    // unsupported states share one sentence, and an available state, whatever its kind, gets a
    // general one that names no cause.
    const std::vector<Case> cases = {
        {Error::unavailable(Availability::notEnrolled()),
         "Set up a fingerprint in Settings before using passwords."},
        {Error::unavailable(Availability::lockedOut()),
         "Fingerprint authentication is locked. Restore fingerprint access through the system, "
         "then try again."},
        {Error::unavailable(Availability::unavailable()),
         "This computer does not currently provide supported fingerprint authentication."},
        {Error::unavailable(Availability::unsupported()),
         "This computer does not currently provide supported fingerprint authentication."},
        {Error::unavailable(Availability::available(BiometricKind::touchID)),
         "Fingerprint authentication is unavailable."},
        {Error::unavailable(Availability::available(BiometricKind::faceID)),
         "Fingerprint authentication is unavailable."},
        {Error::cancelled(), "Fingerprint authentication was cancelled."},
        {Error::failed(), "Fingerprint authentication did not succeed."},
        {Error::invalidSession(), "This authorization is no longer valid. Start again."},
        {Error::expired(), "This authorization expired. Start again."},
    };
    for (const Case& c : cases) {
        // c.text is a bare character pointer; building a std::string makes the comparison go by
        // content. Both accessors must give the same sentence.
        EXPECT_EQ(std::string(c.error.what()), c.text) << c.error;
        EXPECT_EQ(std::string(c.error.description()), c.text) << c.error;
    }
}

TEST(BiometricAuthenticationErrorTest, EqualityComparesThePayload) {
    EXPECT_EQ(Error::unavailable(Availability::lockedOut()),
              Error::unavailable(Availability::lockedOut()));
    EXPECT_NE(Error::unavailable(Availability::lockedOut()),
              Error::unavailable(Availability::notEnrolled()));
    // The comparison goes two levels down: both errors hold an available state and differ only in
    // the kind inside it.
    EXPECT_NE(Error::unavailable(Availability::available(BiometricKind::touchID)),
              Error::unavailable(Availability::available(BiometricKind::faceID)));
    EXPECT_NE(Error::cancelled(), Error::failed());
    // Errors without an availability report none at all, not some default state.
    EXPECT_EQ(Error::cancelled().availability(), std::nullopt);
    EXPECT_EQ(Error::unavailable(Availability::unsupported()).availability(),
              Availability::unsupported());
}

TEST(BiometricAvailabilityTest, KindOnlyForAvailable) {
    EXPECT_EQ(Availability::available(BiometricKind::faceID).kind(), BiometricKind::faceID);
    EXPECT_TRUE(Availability::available(BiometricKind::touchID).isAvailable());
    // Covers the remaining states: each must have no kind, and must differ from an available one.
    for (const Availability& other : {Availability::notEnrolled(), Availability::lockedOut(),
                                      Availability::unavailable(), Availability::unsupported()}) {
        EXPECT_FALSE(other.isAvailable()) << other;
        EXPECT_EQ(other.kind(), std::nullopt) << other;
        EXPECT_NE(other, Availability::available(BiometricKind::touchID));
    }
    // The printed form nests the kind in the state, so two available states can be told apart in a
    // failure message.
    EXPECT_EQ(toString(Availability::available(BiometricKind::faceID)), "available(faceID)");
}

}  // namespace
