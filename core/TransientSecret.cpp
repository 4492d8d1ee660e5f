#include "core/TransientSecret.h"

#include <atomic>

namespace Quillnest {

namespace {

// Writes through a volatile pointer so the compiler cannot drop the stores as dead before the
// buffer is freed.
void zero(std::uint8_t* bytes, std::size_t count) noexcept {
    volatile std::uint8_t* target = bytes;
    for (std::size_t i = 0; i < count; ++i) {
        target[i] = 0;
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

}  // namespace

void TransientSecret::clear() noexcept {
    std::lock_guard lock(mutex_);
    if (storage_.capacity() == 0) {
        return;
    }
    // Spare capacity may still hold bytes of a longer value the buffer once had; take it into
    // the range (no reallocation) so it is zeroed as well.
    storage_.resize(storage_.capacity());
    zero(storage_.data(), storage_.size());
    if (ReleaseObserver observer = releaseObserver_.load()) {
        observer(Bytes(storage_.data(), storage_.size()));
    }
    std::vector<std::uint8_t>().swap(storage_);
}

}  // namespace Quillnest
