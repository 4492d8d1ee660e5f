#include "core/PasswordValidation.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "base/SecureMemory.h"

namespace Quillnest {

namespace {

// The scalar at `at` and where the next one starts; nothing for bytes that are not well-formed
// UTF-8 (after which `next` skips the ill-formed part, as ICU defines it).
struct Step {
    std::optional<UChar32> scalar;
    std::size_t next;
};

Step stepAt(std::string_view text, std::size_t at) {
    // ICU counts in 32-bit offsets: decode within a window of the longest sequence, so that a
    // text beyond 2^31 bytes is still read in bounds.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data()) + at;
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size() - at, 4));
    std::int32_t offset = 0;
    UChar32 scalar = 0;
    U8_NEXT(bytes, offset, length, scalar);
    return {scalar < 0 ? std::nullopt : std::optional<UChar32>(scalar),
            at + static_cast<std::size_t>(offset)};
}

// The two predicates for ASCII, without ICU: most text is ASCII, and the validators must stay
// fast for any length.
bool isAsciiWhitespaceOrLineBreak(unsigned char byte) {
    return byte == 0x20 || (byte >= 0x09 && byte <= 0x0D);
}
bool isAsciiControl(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F;
}

bool isWhitespaceOrLineBreak(UChar32 scalar) {
    if (scalar == 0x85) {
        return true;
    }
    switch (u_charType(scalar)) {
        case U_SPACE_SEPARATOR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return true;
        default:
            return false;
    }
}

bool isControlOrLineBreak(UChar32 scalar) {
    if ((scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 ||
        scalar == 0x2029) {
        return true;
    }
    const auto category = u_charType(scalar);
    return category == U_CONTROL_CHAR || category == U_FORMAT_CHAR;
}

icu::UnicodeString nfc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    const auto source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int>(text.size())));
    if (U_FAILURE(status)) {
        return source;
    }
    icu::UnicodeString normalized = normalizer->normalize(source, status);
    return U_FAILURE(status) ? source : normalized;
}

}  // namespace

PasswordValidationError::PasswordValidationError(Kind kind)
    : std::runtime_error(description(kind)), kind_(kind) {}

const char* PasswordValidationError::description(Kind kind) {
    switch (kind) {
        case Kind::blankLabel:
            return "Enter a label.";
        case Kind::emptyPassword:
            return "Enter a password.";
        case Kind::controlCharacter:
            return "Passwords cannot contain control characters such as newlines, tabs, or NUL.";
    }
    return "";
}

std::string validatedLabel(std::string_view label) {
    std::size_t begin = label.size();
    std::size_t end = 0;
    for (std::size_t at = 0; at < label.size();) {
        if (const auto byte = static_cast<unsigned char>(label[at]); byte < 0x80) {
            if (!isAsciiWhitespaceOrLineBreak(byte)) {
                begin = std::min(begin, at);
                end = at + 1;
            }
            ++at;
            continue;
        }
        const Step step = stepAt(label, at);
        if (!step.scalar || !isWhitespaceOrLineBreak(*step.scalar)) {
            begin = std::min(begin, at);
            end = step.next;
        }
        at = step.next;
    }
    if (begin >= end) {
        throw PasswordValidationError::blankLabel();
    }
    return std::string(label.substr(begin, end - begin));
}

std::vector<std::uint8_t> validatedPasswordData(std::string_view password) {
    if (password.empty()) {
        throw PasswordValidationError::emptyPassword();
    }
    for (std::size_t at = 0; at < password.size();) {
        if (const auto byte = static_cast<unsigned char>(password[at]); byte < 0x80) {
            if (isAsciiControl(byte)) {
                throw PasswordValidationError::controlCharacter();
            }
            ++at;
            continue;
        }
        const Step step = stepAt(password, at);
        if (!step.scalar || isControlOrLineBreak(*step.scalar)) {
            throw PasswordValidationError::controlCharacter();
        }
        at = step.next;
    }
    return std::vector<std::uint8_t>(password.begin(), password.end());
}

bool canonicallyEquivalent(std::string_view first, std::string_view second) {
    if (first == second) {
        return true;
    }
    // ICU's strings hold at most 2^31 - 1 units; texts longer than that compare as bytes.
    constexpr std::size_t kLongest = std::numeric_limits<std::int32_t>::max();
    return first.size() <= kLongest && second.size() <= kLongest && nfc(first) == nfc(second);
}

void wipePasswordData(std::vector<std::uint8_t>& data, const WipeObserver& observer) {
    // Spare capacity may still hold bytes of a longer value the buffer once had.
    const std::size_t capacity = data.capacity();
    data.resize(capacity);
    secureZero(data.data(), capacity);
    data.clear();
    if (observer) {
        observer(data, std::span<const std::uint8_t>(data.data(), capacity));
    }
    std::vector<std::uint8_t>().swap(data);
}

void wipePasswordText(std::string& text) noexcept {
    secureWipe(text);
}

}  // namespace Quillnest
