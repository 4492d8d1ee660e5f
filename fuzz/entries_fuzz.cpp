// Any bytes given to the metadata file's decoder either decode or fail with the repository's
// own error; a catalog that decodes and validates is written and read back unchanged, and
// writing it again gives the same bytes. Anything else (another exception, a crash, a sanitizer
// report) is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/EntryCatalog.h"
#include "core/PasswordValidation.h"

using Quillnest::EntryCatalog;
using Quillnest::EntryRepository;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    EntryCatalog catalog;
    try {
        catalog = EntryRepository::decode(bytes);
        EntryRepository::validate(catalog);
    } catch (const EntryRepository::RepositoryError&) {
        return 0;
    }
    const std::string written = EntryRepository::encode(catalog);
    const EntryCatalog reread = EntryRepository::decode(written);
    if (!(reread == catalog) || EntryRepository::encode(reread) != written) {
        __builtin_trap();
    }
    // A valid label is one the entry editor accepts, trimmed the same way.
    for (const auto& entry : catalog.orderedEntries) {
        if (Quillnest::validatedLabel(entry.label) !=
            Quillnest::trimmingWhitespaceAndNewlines(entry.label)) {
            __builtin_trap();
        }
    }
    return 0;
}
