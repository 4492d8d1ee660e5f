#include "base/SecureMemory.h"

#include <atomic>

namespace Quillnest {

namespace {

// Zeroes the whole allocation of a Qt array, including the space it keeps free before its first
// element. Raw data (no allocation of Qt's own) has no capacity and is left alone.
template <class Pointer>
void zeroAllocation(const Pointer& pointer) noexcept {
    if (pointer.constAllocatedCapacity() == 0) {
        return;
    }
    using Element = std::remove_const_t<std::remove_reference_t<decltype(*pointer.data())>>;
    auto* begin = const_cast<Element*>(pointer.data()) - pointer.freeSpaceAtBegin();
    secureZero(begin, static_cast<std::size_t>(pointer.constAllocatedCapacity()) * sizeof(Element));
}

template <class Pointer>
void zeroOwnedAllocation(const Pointer& pointer) noexcept {
    if (!pointer.isShared()) {
        zeroAllocation(pointer);
    }
}

template <class Text>
void wipeStandardString(Text& text) noexcept {
    // capacity() excludes the terminator's place, which may hold a byte of a longer value.
    secureZero(text.data(), (text.capacity() + 1) * sizeof(typename Text::value_type));
    text.clear();
    text.shrink_to_fit();
}

}  // namespace

void secureZero(void* data, std::size_t size) noexcept {
    if (data == nullptr) {
        return;
    }
    volatile unsigned char* target = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        target[i] = 0;
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void secureWipe(std::string& text) noexcept {
    wipeStandardString(text);
}

void secureWipe(std::u16string& text) noexcept {
    wipeStandardString(text);
}

void secureWipe(QByteArray& bytes) noexcept {
    zeroOwnedAllocation(bytes.data_ptr());
    bytes = QByteArray();
}

void secureWipe(QString& text) noexcept {
    zeroOwnedAllocation(text.data_ptr());
    text = QString();
}

void secureZeroSharedStorage(const QByteArray& bytes) noexcept {
    zeroAllocation(const_cast<QByteArray&>(bytes).data_ptr());
}

}  // namespace Quillnest
