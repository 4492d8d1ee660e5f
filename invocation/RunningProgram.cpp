/*
 * Finds out where the running executable lives by reading a process link, and pairs that path with
 * the program's identifier.
 */
#include "invocation/RunningProgram.h"

#include <string_view>
#include <system_error>

#include "base/Constants.h"

namespace Quillnest {

std::optional<std::filesystem::path> RunningProgram::executableFromLink(
    const std::filesystem::path& link) {
    std::error_code error;
    std::filesystem::path target = std::filesystem::read_symlink(link, error);
    if (error || !target.is_absolute()) {
        return std::nullopt;
    }
    constexpr std::string_view deleted = " (deleted)";
    const std::string text = target.string();
    // A file whose real name ends in this suffix still exists under it, so the suffix is cut only
    // when nothing is there.
    if (text.ends_with(deleted) && !std::filesystem::exists(target, error)) {
        return std::filesystem::path(text.substr(0, text.size() - deleted.size()));
    }
    return target;
}

RunningProgram RunningProgram::current() {
    return RunningProgram{executableFromLink("/proc/self/exe"), std::string(kBundleIdentifier)};
}

}  // namespace Quillnest
