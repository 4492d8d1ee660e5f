#include "base/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace Quillnest {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCouldNotRead = "Could not read";
constexpr std::string_view kCouldNotSave = "Could not save";
constexpr std::string_view kSymbolicLink =
    "it is a symbolic link, and Quillnest does not follow links in place of its own files";
constexpr std::string_view kNotARegularFile = "it is not a regular file";

std::error_code lastError() {
    return std::error_code(errno, std::generic_category());
}

std::error_code errorOf(std::errc code) {
    return std::make_error_code(code);
}

std::string tooLarge(std::size_t limit) {
    return "it is larger than " + std::to_string(limit / (1024 * 1024)) +
           " MiB, the most this file may hold";
}

// Closes the descriptor on every way out.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes now; false with errno set when the close reported an error.
    bool close() {
        const int fd = std::exchange(fd_, -1);
        return fd < 0 || ::close(fd) == 0;
    }

  private:
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    int fd_;
};

// The folder that holds `file`, for opening and renaming in it.
fs::path folderOf(const fs::path& file) {
    const fs::path folder = file.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

// Refuses what a data file may not be: a symbolic link, a folder, or anything else that is not a
// regular file.
void requireRegularFile(const struct stat& status, std::string_view action, const fs::path& file) {
    if (S_ISLNK(status.st_mode)) {
        throw FileError(action, file, errorOf(std::errc::too_many_symbolic_link_levels),
                        kSymbolicLink);
    }
    if (S_ISDIR(status.st_mode)) {
        throw FileError(action, file, errorOf(std::errc::is_a_directory));
    }
    if (!S_ISREG(status.st_mode)) {
        throw FileError(action, file, errorOf(std::errc::invalid_argument), kNotARegularFile);
    }
}

// What is in the file's place may be replaced by a save: nothing, or a regular file.
void requireReplaceable(int folder, const fs::path& file) {
    struct stat status {};
    if (::fstatat(folder, file.filename().c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return;
        }
        throw FileError(kCouldNotSave, file, lastError());
    }
    requireRegularFile(status, kCouldNotSave, file);
}

void writeAll(int fd, std::string_view bytes, const fs::path& file) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw FileError(kCouldNotSave, file, lastError());
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

FileError::FileError(std::string_view action, const fs::path& path, std::error_code code,
                     std::string_view reason)
    : fs::filesystem_error(std::string(action), path, code),
      description_(std::string(action) + " " + path.string() + ": " +
                   (reason.empty() ? code.message() : std::string(reason)) + ".") {}

std::optional<std::string> readDataFile(const fs::path& file, std::size_t limit) {
    // A quick look first, so that a device is not even opened; the check after the open is the
    // one that counts, as the file may change in between.
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw FileError(kCouldNotRead, file, lastError());
    }
    requireRegularFile(status, kCouldNotRead, file);
    // Non-blocking: a FIFO put in its place meanwhile must not hold the reader.
    const Descriptor in(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        if (errno == ELOOP) {
            throw FileError(kCouldNotRead, file, lastError(), kSymbolicLink);
        }
        throw FileError(kCouldNotRead, file, lastError());
    }
    if (::fstat(in.get(), &status) != 0) {
        throw FileError(kCouldNotRead, file, lastError());
    }
    requireRegularFile(status, kCouldNotRead, file);
    if (static_cast<std::uintmax_t>(status.st_size) > limit) {
        throw FileError(kCouldNotRead, file, errorOf(std::errc::file_too_large), tooLarge(limit));
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(in.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw FileError(kCouldNotRead, file, lastError());
        }
        if (count == 0) {
            break;
        }
        // The file may have grown since fstat.
        if (bytes.size() + static_cast<std::size_t>(count) > limit) {
            throw FileError(kCouldNotRead, file, errorOf(std::errc::file_too_large),
                            tooLarge(limit));
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    return bytes;
}

void writeFileAtomically(const fs::path& file, std::string_view bytes) {
    const Descriptor folder(::open(folderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        throw FileError(kCouldNotSave, file, lastError());
    }
    requireReplaceable(folder.get(), file);

    // mkostemp makes the name unique and the file ours alone (0600, whatever the umask).
    std::string temporary =
        (folderOf(file) / ("." + file.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    Descriptor out(::mkostemp(name.data(), O_CLOEXEC));
    if (!out) {
        throw FileError(kCouldNotSave, file, lastError());
    }
    temporary.assign(name.data());
    try {
        if (::fchmod(out.get(), S_IRUSR | S_IWUSR) != 0) {
            throw FileError(kCouldNotSave, file, lastError());
        }
        writeAll(out.get(), bytes, file);
        if (::fsync(out.get()) != 0 || !out.close()) {
            throw FileError(kCouldNotSave, file, lastError());
        }
        // Checked again right before the rename, which replaces a link itself and never
        // writes through one.
        requireReplaceable(folder.get(), file);
        if (::rename(temporary.c_str(), file.c_str()) != 0) {
            throw FileError(kCouldNotSave, file, lastError());
        }
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    // The new name must reach the disk too. The file is in place by now, so a failure here
    // cannot be reported as a failed save: readers already see the new content.
    ::fsync(folder.get());
}

void createPrivateDirectories(const fs::path& folder) {
    fs::path current;
    for (const fs::path& part : folder) {
        current /= part;
        struct stat status {};
        if (::stat(current.c_str(), &status) == 0) {
            if (!S_ISDIR(status.st_mode)) {
                throw FileError("Could not create the folder", current,
                                errorOf(std::errc::not_a_directory));
            }
            continue;
        }
        if (::mkdir(current.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
            throw FileError("Could not create the folder", current, lastError());
        }
    }
}

void moveAside(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT) {
        throw FileError("Could not move aside", from, lastError());
    }
}

}  // namespace Quillnest
