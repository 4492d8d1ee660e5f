#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace Quillnest {

// A file operation on one of the program's own files that failed, with the system's reason
// (code()) kept. what() is the sentence a user reads, for example "Could not save
// /home/a/.local/share/Quillnest/entries.json: No space left on device."
class FileError : public std::filesystem::filesystem_error {
  public:
    // `action` starts the sentence ("Could not save"); `reason` replaces the system's text of
    // `code` where ours says more ("it is a symbolic link ...").
    FileError(std::string_view action, const std::filesystem::path& path, std::error_code code,
              std::string_view reason = {});

    const char* what() const noexcept override { return description_.c_str(); }

  private:
    std::string description_;
};

// The largest data file the program reads or writes: 4 MiB. The metadata file of 1,000 entries
// is about 108 KB, so a file above this was not written by us and is not read at all.
inline constexpr std::size_t kDataFileSizeLimit = 4 * 1024 * 1024;

// The whole content of `file`, or nothing when there is no file. Only a regular file of at most
// `limit` bytes is read: a symbolic link in the file's place is refused (never followed), and
// so are a folder, a FIFO, a device or a socket, without blocking and without reading from it.
// Throws FileError; the file is never changed.
std::optional<std::string> readDataFile(const std::filesystem::path& file,
                                        std::size_t limit = kDataFileSizeLimit);

// Replaces `file` with `bytes` in one step: a complete private (0600) temporary file in the same
// folder is flushed to disk and renamed over it, and the folder is flushed after the rename, so a
// reader sees the old content or the new, never half, and a crash right after the call loses
// nothing. Refuses, writing nothing, when a symbolic link or anything but a regular file is in
// the file's place. Throws FileError; the previous file is then intact.
void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes);

// Creates `folder` and every missing folder above it, each private to the user (0700); folders
// that exist are left as they are. Throws FileError.
void createPrivateDirectories(const std::filesystem::path& folder);

// Moves `from` to `to` by renaming it, replacing whatever is at `to` without following it (a
// symbolic link there is replaced, not written through). Nothing at `from` is not an error.
// Throws FileError.
void moveAside(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace Quillnest
