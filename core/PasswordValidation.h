#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Quillnest {

// Why a label or a password typed into the entry editor cannot be saved; what() is the text the
// editor shows.
class PasswordValidationError : public std::runtime_error {
  public:
    enum class Kind { blankLabel, emptyPassword, controlCharacter };

    explicit PasswordValidationError(Kind kind);

    static PasswordValidationError blankLabel() {
        return PasswordValidationError(Kind::blankLabel);
    }
    static PasswordValidationError emptyPassword() {
        return PasswordValidationError(Kind::emptyPassword);
    }
    static PasswordValidationError controlCharacter() {
        return PasswordValidationError(Kind::controlCharacter);
    }

    Kind kind() const { return kind_; }
    static const char* description(Kind kind);

    bool operator==(const PasswordValidationError& other) const { return kind_ == other.kind_; }

  private:
    Kind kind_;
};

// The label (UTF-8) without the white space and line breaks at both ends (general category Z,
// tab, line feed to carriage return, U+0085); what is inside stays. Throws blankLabel when
// nothing remains. Bytes that are not UTF-8 count as ordinary characters.
std::string validatedLabel(std::string_view label);

// The password's UTF-8 bytes, untrimmed, as a new buffer that the caller wipes with
// wipePasswordData when done. Throws emptyPassword for the empty text, then controlCharacter
// when any scalar is of category Cc or Cf or a line break (U+000A to U+000D, U+0085, U+2028,
// U+2029). Bytes that are not well-formed UTF-8 are refused as controlCharacter too: they are no
// characters at all, and such a password could never be typed.
std::vector<std::uint8_t> validatedPasswordData(std::string_view password);

// Whether two UTF-8 texts are canonically equivalent (equal after NFC).
bool canonicallyEquivalent(std::string_view first, std::string_view second);

// Called by wipePasswordData once the buffer is zeroed and emptied, just before its storage is
// freed: `emptied` is the buffer itself, `zeroedStorage` all the storage it had. Tests only.
using WipeObserver = std::function<void(const std::vector<std::uint8_t>& emptied,
                                        std::span<const std::uint8_t> zeroedStorage)>;

// Overwrites every byte the buffer holds (its spare capacity included) with zeros, then empties
// it and releases its storage. Safe on an empty buffer.
void wipePasswordData(std::vector<std::uint8_t>& data, const WipeObserver& observer = {});
// The same for a password kept as text.
void wipePasswordText(std::string& text) noexcept;

}  // namespace Quillnest

template <>
struct std::hash<Quillnest::PasswordValidationError> {
    std::size_t operator()(const Quillnest::PasswordValidationError& error) const noexcept {
        return std::hash<int>()(static_cast<int>(error.kind()));
    }
};
