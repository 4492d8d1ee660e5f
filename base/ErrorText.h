#pragma once

#include <exception>
#include <string>

namespace Quillnest {

// The text a user reads for an error: its what() for a standard exception, else one fixed
// sentence. Every user-facing description of a caught error goes through here.
std::string describeError(const std::exception_ptr& error);

inline constexpr const char* kUnknownErrorText = "An unknown error occurred.";

}  // namespace Quillnest
