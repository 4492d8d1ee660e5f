#pragma once

// File-system failures for tests of the program's own files: a folder the user may not write
// (also when the tests run as root), a full disk and a read-only file system.

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace Quillnest {

// Sets the process's umask for the scope.
class ScopedUmask {
  public:
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;
    ~ScopedUmask() { ::umask(previous_); }

  private:
    mode_t previous_;
};

// The permission bits of a file or folder.
inline mode_t permissionsOf(const std::filesystem::path& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_mode & 07777;
}

// For the calling thread only: file permissions apply as they do to a plain user, so a folder
// without write permission refuses new files even when the tests run as root (capabilities are
// per thread on Linux). Restored at the end of the scope.
class WithoutFileAccessOverride {
  public:
    WithoutFileAccessOverride() {
        if (::syscall(SYS_capget, &header_, saved_) != 0) {
            return;
        }
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        constexpr unsigned overrides =
            (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
        reduced[0].effective &= ~overrides;
        active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    WithoutFileAccessOverride(const WithoutFileAccessOverride&) = delete;
    WithoutFileAccessOverride& operator=(const WithoutFileAccessOverride&) = delete;
    ~WithoutFileAccessOverride() {
        if (active_) {
            ::syscall(SYS_capset, &header_, saved_);
        }
    }

  private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

// A small file system of its own at `folder` (which must exist), seen only by `work`: `work`
// runs on a new thread in a private mount namespace, after `prepare` has filled the file system
// and, with `readOnly`, after it was made read-only. Returns false, running nothing, when this
// process may not mount (a test then skips). An exception of `prepare` or `work` is rethrown.
inline bool onPrivateFileSystem(const std::filesystem::path& folder, std::size_t bytes,
                                bool readOnly, const std::function<void()>& prepare,
                                const std::function<void()>& work) {
    bool mounted = false;
    std::exception_ptr failure;
    std::thread runner([&] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return;
        }
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            return;
        }
        mounted = true;
        try {
            prepare();
            if (readOnly && ::mount(nullptr, folder.c_str(), nullptr,
                                    MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0) {
                throw std::runtime_error("could not make the file system read-only");
            }
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        // The namespace, and the mount with it, goes with this thread.
    });
    runner.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
    return mounted;
}

// Fills the file system that holds `folder` until no byte is left.
inline void fillFileSystem(const std::filesystem::path& folder) {
    const int fd = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::string block(4096, 'x');
    for (std::size_t size = block.size(); size > 0; size /= 2) {
        while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
        }
    }
    ::close(fd);
}

}  // namespace Quillnest
