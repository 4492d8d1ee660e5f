/*
 * Hooks a static callback into SecretBuffer for the lifetime of a scope object and keeps what it
 * reports in one function-local list. That list and the observer are shared by all instances, so
 * scopes must not overlap: a second would clear the first's records and, on ending, unhook the
 * observer.
 */
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/SecretBuffer.h"

namespace Quillnest::testing {

// Records each SecretBuffer allocation just before it is freed, while it exists.
class ScopedSecretBufferWipes {
  public:
    struct Wipe {
        // Only for comparing: the memory is freed right after the record is made, so it must not
        // be read through this pointer.
        const std::uint8_t* address;
        std::size_t size;
        bool allZero;
    };

    ScopedSecretBufferWipes() {
        recorded().clear();
        SecretBuffer::setWipeObserverForTesting(&record);
    }
    ~ScopedSecretBufferWipes() { SecretBuffer::setWipeObserverForTesting(nullptr); }
    ScopedSecretBufferWipes(const ScopedSecretBufferWipes&) = delete;
    ScopedSecretBufferWipes& operator=(const ScopedSecretBufferWipes&) = delete;

    const std::vector<Wipe>& wipes() const { return recorded(); }
    // Whether the allocation at `address` was freed holding only zeros.
    bool wipedAt(const std::uint8_t* address) const {
        return std::any_of(recorded().begin(), recorded().end(), [address](const Wipe& wipe) {
            return wipe.address == address && wipe.allZero;
        });
    }

  private:
    static std::vector<Wipe>& recorded() {
        static std::vector<Wipe> wipes;
        return wipes;
    }
    static void record(SecretBuffer::Bytes allocation) {
        // The contents are checked here, while they can still be read; bytes 0, 0, 7 give false,
        // an empty allocation true.
        recorded().push_back({allocation.data(), allocation.size(),
                              std::all_of(allocation.begin(), allocation.end(),
                                          [](std::uint8_t byte) { return byte == 0; })});
    }
};

}  // namespace Quillnest::testing
