#include "core/TransientSecret.h"

#include "base/SecureMemory.h"

namespace Quillnest {

void TransientSecret::clear() noexcept {
    std::lock_guard lock(mutex_);
    if (storage_.capacity() == 0) {
        return;
    }
    // Spare capacity may still hold bytes of a longer value the buffer once had; take it into
    // the range (no reallocation) so it is zeroed as well.
    storage_.resize(storage_.capacity());
    secureZero(storage_.data(), storage_.size());
    if (ReleaseObserver observer = releaseObserver_.load()) {
        observer(Bytes(storage_.data(), storage_.size()));
    }
    std::vector<std::uint8_t>().swap(storage_);
}

}  // namespace Quillnest
