/*
 * Fixes the program's names; changing kApplicationName also moves the preferences folder.
 */
#pragma once

namespace Quillnest {

inline constexpr const char* kBundleIdentifier = "org.quillnest.Quillnest";
inline constexpr const char* kApplicationName = "Quillnest";

}  // namespace Quillnest
