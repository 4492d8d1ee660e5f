#pragma once

#include <filesystem>
#include <string_view>

namespace Quillnest {

// Replaces `file` with `bytes` in one step: a complete temporary file in the same folder is
// flushed to disk and renamed over it, so a reader sees the old content or the new, never half.
// Throws std::filesystem::filesystem_error on failure; the previous file is then intact.
void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes);

}  // namespace Quillnest
