/*
 * Keeps secret bytes in one vector and zeroes its allocation before freeing it. Moves and
 * release() leave an empty vector in the source, so the duty to wipe travels with the storage.
 * Move assignment and destruction discard old bytes through clear().
 */
#include "base/SecretBuffer.h"

#include <atomic>
#include <utility>

#include "base/SecureMemory.h"

namespace Quillnest {

namespace {

std::atomic<SecretBuffer::WipeObserver> wipeObserver{nullptr};

}  // namespace

SecretBuffer::SecretBuffer(std::string_view text)
    : storage_(reinterpret_cast<const std::uint8_t*>(text.data()),
               reinterpret_cast<const std::uint8_t*>(text.data()) + text.size()) {}

SecretBuffer::SecretBuffer(Bytes bytes) : storage_(bytes.begin(), bytes.end()) {}

SecretBuffer::SecretBuffer(std::vector<std::uint8_t>&& bytes) noexcept
    : storage_(std::exchange(bytes, {})) {}

SecretBuffer SecretBuffer::takingText(std::string& text) {
    SecretBuffer buffer(std::string_view{text});
    secureWipe(text);
    return buffer;
}

SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept
    : storage_(std::exchange(other.storage_, {})) {}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
    // Without this test a self-move would wipe the very bytes it is about to take.
    if (this != &other) {
        clear();
        storage_ = std::exchange(other.storage_, {});
    }
    return *this;
}

std::vector<std::uint8_t> SecretBuffer::release() noexcept {
    return std::exchange(storage_, {});
}

void SecretBuffer::clear() noexcept {
    // Capacity, not size: an emptied vector can still own an allocation.
    if (storage_.capacity() == 0) {
        return;
    }
    secureZero(storage_.data(), storage_.capacity());
    if (WipeObserver observer = wipeObserver.load()) {
        observer(Bytes(storage_.data(), storage_.capacity()));
    }
    // Swapping with a temporary frees the allocation; the vector's own clear() would keep it.
    std::vector<std::uint8_t>().swap(storage_);
}

void SecretBuffer::setWipeObserverForTesting(WipeObserver observer) noexcept {
    wipeObserver.store(observer);
}

}  // namespace Quillnest
