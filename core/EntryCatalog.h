#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/Task.h"
#include "base/Uuid.h"
#include "core/ExclusiveOperationGate.h"

namespace Quillnest {

// One entry: the UUID that names its secret-store item and the label the user sees. Labels
// may repeat. The id is never changed once the entry exists.
struct EntryMetadata {
    Uuid id;
    std::string label;

    bool operator==(const EntryMetadata&) const = default;
};

// The whole list, in the order the picker and the settings window show it.
struct EntryCatalog {
    static constexpr std::int64_t currentSchemaVersion = 1;

    std::int64_t schemaVersion = currentSchemaVersion;
    std::vector<EntryMetadata> orderedEntries;

    bool operator==(const EntryCatalog&) const = default;
};

// `text` without the white space and line breaks at both ends (Unicode White_Space: tab, line
// feed to carriage return, space, U+0085, no-break space, U+1680, U+2000 to U+200A, the line
// and paragraph separators, U+202F, U+205F, U+3000). Bytes that are not UTF-8 are kept.
std::string_view trimmingWhitespaceAndNewlines(std::string_view text);

// The metadata store.
class EntryCatalogStoring {
  public:
    virtual ~EntryCatalogStoring() = default;
    // The current catalog.
    virtual Task<EntryCatalog> load() = 0;
    // Replaces the stored catalog by `catalog`.
    virtual Task<void> save(EntryCatalog catalog) = 0;
};

// The store over the metadata file "$XDG_DATA_HOME/Quillnest/entries.json". Serialized: one load
// or save at a time, in the order they were called; the file work runs off the executor. Every
// load reads the file again.
class EntryRepository final : public EntryCatalogStoring {
  public:
    // The errors of the file's contents; what() is the text callers show.
    class RepositoryError : public std::runtime_error {
      public:
        enum class Kind { corruptMetadata, unsupportedSchema };

        static RepositoryError corruptMetadata(std::string detail);
        static RepositoryError unsupportedSchema(std::int64_t version);

        Kind kind() const { return kind_; }
        // The payload of corruptMetadata.
        const std::string& detail() const { return detail_; }
        // The payload of unsupportedSchema.
        std::int64_t version() const { return version_; }

      private:
        RepositoryError(Kind kind, std::string detail, std::int64_t version,
                        const std::string& description);
        Kind kind_;
        std::string detail_;
        std::int64_t version_ = 0;
    };

    // The standard location. Creates $XDG_DATA_HOME (0700) if it is missing; throws FileError
    // if that fails.
    EntryRepository();
    // The given file; creates nothing.
    explicit EntryRepository(std::filesystem::path fileURL);
    EntryRepository(const EntryRepository&) = delete;
    EntryRepository& operator=(const EntryRepository&) = delete;
    ~EntryRepository() override;

    static std::filesystem::path standardLocation();
    const std::filesystem::path& fileURL() const { return fileURL_; }

    // No file: an empty catalog, and nothing is created. Throws RepositoryError for contents
    // that do not decode or validate, FileError (a std::filesystem::filesystem_error) when the
    // file cannot be read: a symbolic link, anything but a regular file, or a file above
    // kDataFileSizeLimit is refused unread.
    Task<EntryCatalog> load() override;
    // Validates (RepositoryError), creates the private folder (0700) and replaces the file
    // atomically with a private one (0600), or throws FileError with the system's reason. An
    // invalid catalog, or one whose file would exceed kDataFileSizeLimit, writes and creates
    // nothing; so does a symbolic link in the file's place.
    Task<void> save(EntryCatalog catalog) override;

    // The same work, synchronous, on the calling thread.
    static EntryCatalog readCatalog(const std::filesystem::path& file);
    static void writeCatalog(const std::filesystem::path& file, const EntryCatalog& catalog);

    // The file's format: decode (throws RepositoryError::corruptMetadata, no validation) and
    // the exact bytes written for a catalog.
    static EntryCatalog decode(std::string_view bytes);
    static std::string encode(const EntryCatalog& catalog);
    // Throws the RepositoryError of the first broken invariant.
    static void validate(const EntryCatalog& catalog);

  private:
    std::filesystem::path fileURL_;
    // One load or save at a time, first come first served.
    ExclusiveOperationGate turns_;
};

// The store used when the metadata file's location could not be set up: every operation fails
// at once with the set-up error's description.
class UnavailableEntryRepository final : public EntryCatalogStoring {
  public:
    class UnavailableError : public std::runtime_error {
      public:
        explicit UnavailableError(const std::string& detail) : std::runtime_error(detail) {}
        std::string detail() const { return what(); }
    };

    explicit UnavailableEntryRepository(std::string detail) : detail_(std::move(detail)) {}
    const std::string& detail() const { return detail_; }

    Task<EntryCatalog> load() override;
    Task<void> save(EntryCatalog catalog) override;

  private:
    std::string detail_;
};

}  // namespace Quillnest
