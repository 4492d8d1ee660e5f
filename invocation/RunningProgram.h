#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace Quillnest {

// The running copy of the program as the permissions manager, the login item and the General
// pane name it: its executable (where the copy lives) and its bundle identifier.
struct RunningProgram {
    // Absolute; absent when the system does not say.
    std::optional<std::filesystem::path> executablePath;
    std::optional<std::string> bundleIdentifier;

    // This process: the executable /proc/self/exe names, and the program's bundle identifier.
    static RunningProgram current();
    // The executable a /proc/PID/exe link names. A binary replaced on disk while it runs (a
    // package update) reads "PATH (deleted)"; the file now at PATH is the program's new version,
    // so PATH is what is named then.
    static std::optional<std::filesystem::path> executableFromLink(
        const std::filesystem::path& link);
};

}  // namespace Quillnest
