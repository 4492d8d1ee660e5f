#pragma once

#include <exception>

namespace Quillnest {

// Why a password could not be typed. The coordinator turns a case into the user's sentence;
// the typing component itself shows nothing.
enum class InputInjectionErrorCode {
    permissionDenied,
    unavailableTarget,
    targetChanged,
    modifiersHeld,
    eventCreationFailed,
    invalidUTF8,
};

// The case name as logged ("targetChanged").
const char* inputInjectionErrorName(InputInjectionErrorCode code);

class InputInjectionError : public std::exception {
  public:
    explicit InputInjectionError(InputInjectionErrorCode code) : code_(code) {}
    InputInjectionErrorCode code() const { return code_; }
    const char* what() const noexcept override { return inputInjectionErrorName(code_); }
    bool operator==(const InputInjectionError& other) const { return code_ == other.code_; }

  private:
    InputInjectionErrorCode code_;
};

}  // namespace Quillnest
