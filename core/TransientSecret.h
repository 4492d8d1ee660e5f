#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace Quillnest {

// The bytes of one password (its UTF-8 text) on their way from the secret store to typing or
// copying. Shared by the holders, never copied; readable only inside withUnsafeBytes; cleared
// to zeros in place on clear() and on destruction.
class TransientSecret final {
  public:
    using Bytes = std::span<const std::uint8_t>;

    // Takes over `bytes` without copying them; an empty buffer is fine.
    explicit TransientSecret(std::vector<std::uint8_t> bytes) : storage_(std::move(bytes)) {}
    TransientSecret(const TransientSecret&) = delete;
    TransientSecret& operator=(const TransientSecret&) = delete;
    ~TransientSecret() { clear(); }

    // Runs `body` with a view of the bytes under the lock and returns what it returns; an
    // exception from `body` passes through and the lock is released either way. The view is
    // valid only inside `body`, which must not call back into this secret (the lock is not
    // recursive).
    template <class Body>
    std::invoke_result_t<Body&, Bytes> withUnsafeBytes(Body&& body) const {
        std::lock_guard lock(mutex_);
        return body(Bytes(storage_.data(), storage_.size()));
    }

    // Overwrites every byte with zero in place, then empties and releases the buffer. Safe to
    // call any number of times.
    void clear() noexcept;

    // Tests only: called with the buffer, already zeroed, just before it is freed.
    using ReleaseObserver = void (*)(Bytes buffer);
    static void setReleaseObserverForTesting(ReleaseObserver observer) {
        releaseObserver_.store(observer);
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> storage_;
    static inline std::atomic<ReleaseObserver> releaseObserver_{nullptr};
};

}  // namespace Quillnest
