/*
 * Turns biometric availabilities and errors into text of two sorts: short case names for logs and
 * test output, and full sentences for the user. The stream operators build on toString, so an
 * error with code unavailable prints the availability it carries, and toString asks kindName for
 * the sensor. The functions keep no state and only read the object they are given. The switches
 * have no default label; a return behind them answers for a value outside the listed enumerators.
 */
#include "core/BiometricAuthentication.h"

namespace Quillnest {

namespace {

const char* kindName(BiometricKind kind) {
    switch (kind) {
        case BiometricKind::touchID:
            return "touchID";
        case BiometricKind::faceID:
            return "faceID";
    }
    return "unknown";
}

}  // namespace

std::string toString(const BiometricAvailability& availability) {
    using Case = BiometricAvailability::Case;
    switch (availability.availabilityCase()) {
        case Case::available:
            // kind() holds a value only in this case, so the dereference is valid here and nowhere
            // else in the switch. The std::string is needed because two char pointers cannot be
            // added.
            return std::string("available(") + kindName(*availability.kind()) + ")";
        case Case::notEnrolled:
            return "notEnrolled";
        case Case::lockedOut:
            return "lockedOut";
        case Case::unavailable:
            return "unavailable";
        case Case::unsupported:
            return "unsupported";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& stream, const BiometricAvailability& availability) {
    return stream << toString(availability);
}

// Returns string literals only, so what() can pass the pointer on without allocating or throwing,
// and the text outlives the error object.
const char* BiometricAuthenticationError::description() const {
    switch (code_) {
        case Code::unavailable:
            switch (availability_.availabilityCase()) {
                case BiometricAvailability::Case::notEnrolled:
                    return "Set up a fingerprint in Settings before using passwords.";
                case BiometricAvailability::Case::lockedOut:
                    return "Fingerprint authentication is locked. Restore fingerprint access "
                           "through the system, then try again.";
                case BiometricAvailability::Case::unavailable:
                case BiometricAvailability::Case::unsupported:
                    return "This computer does not currently provide supported fingerprint "
                           "authentication.";
                case BiometricAvailability::Case::available:
                    return "Fingerprint authentication is unavailable.";
            }
            // Reached only if availability_ holds none of the listed cases; the general sentence
            // at the end then answers.
            break;
        case Code::cancelled:
            return "Fingerprint authentication was cancelled.";
        case Code::failed:
            return "Fingerprint authentication did not succeed.";
        case Code::invalidSession:
            return "This authorization is no longer valid. Start again.";
        case Code::expired:
            return "This authorization expired. Start again.";
    }
    return "Fingerprint authentication did not succeed.";
}

std::ostream& operator<<(std::ostream& stream, const BiometricAuthenticationError& error) {
    using Code = BiometricAuthenticationError::Code;
    switch (error.code()) {
        case Code::unavailable:
            // availability() is set for this code alone, which makes the dereference valid; a
            // locked sensor prints as "unavailable(lockedOut)".
            return stream << "unavailable(" << *error.availability() << ")";
        case Code::cancelled:
            return stream << "cancelled";
        case Code::failed:
            return stream << "failed";
        case Code::invalidSession:
            return stream << "invalidSession";
        case Code::expired:
            return stream << "expired";
    }
    return stream << "unknown";
}

}  // namespace Quillnest
