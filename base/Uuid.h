#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Quillnest {

class Uuid {
  public:
    using Bytes = std::array<std::uint8_t, 16>;

    Uuid() = default;  // the nil UUID
    explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

    // Version 4, from the operating system's random source.
    static Uuid random();
    // Accepts the 36-character hyphenated form in upper or lower case.
    static std::optional<Uuid> parse(std::string_view text);

    // Canonical form: upper-case hexadecimal, groups of 8-4-4-4-12.
    std::string toString() const;
    const Bytes& bytes() const { return bytes_; }
    bool isNil() const;

    auto operator<=>(const Uuid&) const = default;

  private:
    Bytes bytes_{};
};

}  // namespace Quillnest

template <>
struct std::hash<Quillnest::Uuid> {
    std::size_t operator()(const Quillnest::Uuid& uuid) const noexcept;
};
