#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Quillnest {

// The bytes of a password (its UTF-8 text) while they pass from one part of the program to
// another. Move-only: a move takes the storage itself, so the source holds no byte afterwards
// (unlike std::string, whose short-string storage is copied). The storage is zeroed over its
// whole allocation when the buffer is cleared, assigned over or destroyed, also when it was a
// parameter of a coroutine that was dropped before it ran.
class SecretBuffer final {
  public:
    using Bytes = std::span<const std::uint8_t>;

    SecretBuffer() = default;
    // Copies the bytes; the source stays the caller's to wipe.
    explicit SecretBuffer(std::string_view text);
    explicit SecretBuffer(Bytes bytes);
    // Takes over the storage without copying.
    explicit SecretBuffer(std::vector<std::uint8_t>&& bytes) noexcept;
    // Takes the text's bytes and wipes the string over its whole allocation.
    static SecretBuffer takingText(std::string& text);

    SecretBuffer(SecretBuffer&& other) noexcept;
    SecretBuffer& operator=(SecretBuffer&& other) noexcept;
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
    ~SecretBuffer() { clear(); }

    // A second buffer with the same bytes, for a holder that needs its own.
    SecretBuffer copy() const { return SecretBuffer(bytes()); }

    Bytes bytes() const noexcept { return Bytes(storage_.data(), storage_.size()); }
    std::string_view text() const noexcept {
        return std::string_view(reinterpret_cast<const char*>(storage_.data()), storage_.size());
    }
    std::size_t size() const noexcept { return storage_.size(); }
    bool empty() const noexcept { return storage_.empty(); }

    // Hands the storage over (to a TransientSecret, which wipes it itself); this buffer is empty
    // afterwards.
    std::vector<std::uint8_t> release() noexcept;

    // Zeroes the whole allocation and releases it. Safe to call any number of times.
    void clear() noexcept;

    // Tests only: called with each allocation, already zeroed, just before it is freed.
    using WipeObserver = void (*)(Bytes allocation);
    static void setWipeObserverForTesting(WipeObserver observer) noexcept;

  private:
    std::vector<std::uint8_t> storage_;
};

}  // namespace Quillnest
