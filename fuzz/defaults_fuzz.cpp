// Any bytes given to the preferences file's decoder either give values or nothing (an
// unreadable file); the values, written and read back, are the same values. Anything else (an
// exception, a crash, a sanitizer report) is a finding.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/Defaults.h"

using Quillnest::FileDefaults;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<FileDefaults::Values> values = FileDefaults::decode(bytes);
    if (!values) {
        return 0;
    }
    const std::string written = FileDefaults::encode(*values);
    const std::optional<FileDefaults::Values> reread = FileDefaults::decode(written);
    if (!reread || *reread != *values || FileDefaults::encode(*reread) != written) {
        __builtin_trap();
    }
    return 0;
}
