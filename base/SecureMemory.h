#pragma once

// Zeroing of memory that held a secret, in a form the compiler may not drop as a dead store, and
// always over the whole allocation: a buffer that once held a longer value keeps its bytes beyond
// size() until something overwrites them.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

namespace Quillnest {

// Overwrites `size` bytes at `data` with zeros.
void secureZero(void* data, std::size_t size) noexcept;

// Each wipe zeroes the buffer's whole allocation (capacity, not size; for short-string storage
// the in-object buffer) and then leaves it empty with its storage released.
void secureWipe(std::string& text) noexcept;
void secureWipe(std::u16string& text) noexcept;

template <class T>
requires std::is_trivially_copyable_v<T>
void secureWipe(std::vector<T>& values) noexcept {
    secureZero(values.data(), values.capacity() * sizeof(T));
    values.clear();
    values.shrink_to_fit();
}

// Qt's containers share their storage implicitly: the storage is zeroed only when this object
// is its only owner (a copy elsewhere keeps its bytes, and zeroing would only detach). Read-only
// raw data (QByteArray::fromRawData, literals) is never written to.
void secureWipe(QByteArray& bytes) noexcept;
void secureWipe(QString& text) noexcept;

// Zeroes the whole storage of `bytes` in place without detaching, so that every copy sharing it
// reads zeros too. Only for storage this program allocated and handed out (the clipboard's
// values); raw data that Qt merely points at is left alone.
void secureZeroSharedStorage(const QByteArray& bytes) noexcept;

}  // namespace Quillnest
