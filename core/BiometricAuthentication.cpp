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

const char* BiometricAuthenticationError::description() const {
    switch (code_) {
        case Code::unavailable:
            switch (availability_.availabilityCase()) {
                case BiometricAvailability::Case::notEnrolled:
                    return "Set up Touch ID or Face ID in System Settings before using passwords.";
                case BiometricAvailability::Case::lockedOut:
                    return "Biometrics are locked. Restore biometric access through macOS, then "
                           "try again.";
                case BiometricAvailability::Case::unavailable:
                case BiometricAvailability::Case::unsupported:
                    return "This Mac does not currently provide supported biometric "
                           "authentication.";
                case BiometricAvailability::Case::available:
                    return "Biometric authentication is unavailable.";
            }
            break;
        case Code::cancelled:
            return "Biometric authentication was cancelled.";
        case Code::failed:
            return "Biometric authentication did not succeed.";
        case Code::invalidSession:
            return "This authorization is no longer valid. Start again.";
        case Code::expired:
            return "This authorization expired. Start again.";
    }
    return "Biometric authentication did not succeed.";
}

std::ostream& operator<<(std::ostream& stream, const BiometricAuthenticationError& error) {
    using Code = BiometricAuthenticationError::Code;
    switch (error.code()) {
        case Code::unavailable:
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
