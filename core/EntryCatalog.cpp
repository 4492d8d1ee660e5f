/*
 * Keeps the list of entries in one JSON file and refuses contents that break its rules. A load
 * waits for its turn at the gate, then reads the bytes, decodes and validates them off the
 * executor. A save also waits its turn, then validates, encodes, checks the size, creates the
 * folder and replaces the file. Text is written by the append helpers and parsed by
 * nlohmann::json, whose parse errors become corruptMetadata like the shape errors found here. The
 * UTF-8 decoder serves both the string writer and the trimming that decides whether a label is
 * blank.
 */
#include "core/EntryCatalog.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <unordered_set>

#include "base/AtomicFile.h"
#include "base/Constants.h"
#include "base/Defaults.h"
#include "base/Offload.h"

namespace Quillnest {

namespace fs = std::filesystem;

namespace {

// ---- UTF-8 -------------------------------------------------------------------------------------

struct Scalar {
    char32_t value;
    // Bytes taken up in the text, 1 to 4; callers advance by this much.
    std::size_t length;
};

// The well-formed UTF-8 sequence at `at` (Unicode's table of well-formed byte sequences: no
// overlong forms, no surrogates, nothing above U+10FFFF), or nothing.
std::optional<Scalar> decodeScalar(std::string_view text, std::size_t at) {
    // `at` must be below text.size(), because the lead byte is read before any length check.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return Scalar{lead, 1};
    }
    std::size_t length = 0;
    // Bounds for the second byte only; some lead bytes narrow them below, while later bytes may be
    // anything from 0x80 to 0xBF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t value = 0;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII. They end
    // in the last branch, as do stray continuation bytes and leads above 0xF4.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        // After 0xE0 a second byte below 0xA0 would encode a value under U+0800, which fits in two
        // bytes; after 0xED one above 0x9F would encode a surrogate.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        // 0xF0 needs at least 0x90 to reach U+10000, and 0xF4 at most 0x8F to stay within
        // U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return std::nullopt;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (at + length > text.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) {
            return std::nullopt;
        }
        // Each continuation byte adds six bits. For E2 82 AC the value goes from 0x2 to 0x82 to
        // 0x20AC, the euro sign.
        value = (value << 6) | (next & 0x3F);
    }
    return Scalar{value, length};
}

// Takes a decoded code point, not a byte: U+0085 and U+00A0 stand in UTF-8 as C2 85 and C2 A0, so
// testing raw bytes would give wrong answers.
bool isWhitespaceOrNewline(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// ---- Writing -----------------------------------------------------------------------------------

constexpr std::string_view kIndent = "  ";

void appendIndent(std::string& out, int level) {
    for (int i = 0; i < level; ++i) {
        out += kIndent;
    }
}

// A JSON string as the file's writer has always written it: "\/" for a slash, the short escapes
// where JSON has them, \u00xx for other control characters, everything else as UTF-8. Bytes
// that are not UTF-8 become U+FFFD so the file always reads back.
void appendString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            if (auto scalar = decodeScalar(text, i)) {
                out.append(text.substr(i, scalar->length));
                i += scalar->length;
            } else {
                // Only one byte is skipped, so valid text right after a bad byte survives. A
                // cut-off E2 82 at the end gives two replacement characters.
                out += "\xEF\xBF\xBD";
                ++i;
            }
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '/':
                out += "\\/";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
}

void appendKey(std::string& out, int level, std::string_view key) {
    appendIndent(out, level);
    appendString(out, key);
    out += " : ";
}

// ---- Reading -----------------------------------------------------------------------------------

using Json = nlohmann::json;
using RepositoryError = EntryRepository::RepositoryError;

// nlohmann's messages start with "[json.exception.parse_error.101] " and may end by quoting the
// bytes last read; neither is for the user, and the quote could repeat part of a label.
std::string parseFailure(const Json::exception& error) {
    // A view into the exception's own text, so it must be copied into a string before the
    // exception goes away.
    std::string_view message = error.what();
    if (!message.empty() && message.front() == '[') {
        if (auto end = message.find("] "); end != std::string_view::npos) {
            message.remove_prefix(end + 2);
        }
    }
    // Cuts everything from the quote to the end, including any hint that follows it.
    if (auto quote = message.find("; last read:"); quote != std::string_view::npos) {
        message = message.substr(0, quote);
    }
    return "The data is not valid JSON: " + std::string(message);
}

// Returns a reference into `object`, which must outlive it. `where` is empty for the top level or
// comes from entryPlace, as in: The key "id" is missing in entry 2.
const Json& member(const Json& object, const char* key, const std::string& where) {
    auto found = object.find(key);
    if (found == object.end()) {
        throw RepositoryError::corruptMetadata("The key \"" + std::string(key) + "\" is missing" +
                                               where + ".");
    }
    return *found;
}

std::string entryPlace(std::size_t index) {
    return " in entry " + std::to_string(index + 1);
}

// Never returns. decode relies on this: it uses a value right after the check that calls fail, so
// a version that came back would let wrong types and an empty UUID through.
void fail(const char* key, const std::string& where, const char* problem) {
    throw RepositoryError::corruptMetadata("The value of \"" + std::string(key) + "\"" + where +
                                           " " + problem + ".");
}

}  // namespace

std::string_view trimmingWhitespaceAndNewlines(std::string_view text) {
    // Starting with begin past end marks "nothing found yet", so blank or empty text gives an
    // empty view. For " a b\n" the letters set begin to 1 and end to 4, giving "a b"; the inner
    // space is kept because only the outermost letters count.
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto scalar = decodeScalar(text, i);
        const std::size_t length = scalar ? scalar->length : 1;
        if (!scalar || !isWhitespaceOrNewline(scalar->value)) {
            begin = std::min(begin, i);
            end = i + length;
        }
        i += length;
    }
    return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

// ---- Errors ------------------------------------------------------------------------------------

EntryRepository::RepositoryError::RepositoryError(Kind kind, std::string detail,
                                                  std::int64_t version,
                                                  const std::string& description)
    : std::runtime_error(description), kind_(kind), detail_(std::move(detail)), version_(version) {}

EntryRepository::RepositoryError EntryRepository::RepositoryError::corruptMetadata(
    std::string detail) {
    // Built before `detail` is moved from; inside the call below, the order of evaluating the
    // arguments would not be fixed.
    const std::string description =
        "The password metadata file is corrupt. It was not changed. " + detail;
    return RepositoryError(Kind::corruptMetadata, std::move(detail), 0, description);
}

EntryRepository::RepositoryError EntryRepository::RepositoryError::unsupportedSchema(
    std::int64_t version) {
    return RepositoryError(Kind::unsupportedSchema, std::string(), version,
                           "Password metadata uses unsupported schema version " +
                               std::to_string(version) + ". It was not changed.");
}

// ---- Format ------------------------------------------------------------------------------------

std::string EntryRepository::encode(const EntryCatalog& catalog) {
    // Keys in sorted order; an empty array is written as "[", an empty line and "]" at the
    // array's own indentation, as the platform's pretty printer does.
    std::string out = "{\n";
    appendKey(out, 1, "orderedEntries");
    out += "[\n";
    if (catalog.orderedEntries.empty()) {
        out += '\n';
    }
    for (std::size_t i = 0; i < catalog.orderedEntries.size(); ++i) {
        const EntryMetadata& entry = catalog.orderedEntries[i];
        appendIndent(out, 2);
        out += "{\n";
        appendKey(out, 3, "id");
        appendString(out, entry.id.toString());
        out += ",\n";
        appendKey(out, 3, "label");
        appendString(out, entry.label);
        out += '\n';
        appendIndent(out, 2);
        // The comma goes between entries only, since JSON allows none after the last.
        out += i + 1 < catalog.orderedEntries.size() ? "},\n" : "}\n";
    }
    appendIndent(out, 1);
    out += "],\n";
    appendKey(out, 1, "schemaVersion");
    out += std::to_string(catalog.schemaVersion);
    out += "\n}";
    return out;
}

EntryCatalog EntryRepository::decode(std::string_view bytes) {
    Json document;
    try {
        document = Json::parse(bytes.begin(), bytes.end());
    } catch (const Json::exception& error) {
        throw RepositoryError::corruptMetadata(parseFailure(error));
    }
    if (!document.is_object()) {
        throw RepositoryError::corruptMetadata("The data is not a JSON object.");
    }
    EntryCatalog catalog;
    const Json& version = member(document, "schemaVersion", "");
    // A number with a fraction or exponent, even 1.0, is parsed as floating point and refused
    // here.
    if (!version.is_number_integer()) {
        fail("schemaVersion", "", "is not an integer");
    }
    // is_number_integer() also accepts unsigned values. One above 9223372036854775807 would change
    // its value in the conversion to std::int64_t below.
    if (version.is_number_unsigned() &&
        version.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        fail("schemaVersion", "", "does not fit a 64-bit integer");
    }
    catalog.schemaVersion = version.get<std::int64_t>();

    const Json& entries = member(document, "orderedEntries", "");
    if (!entries.is_array()) {
        fail("orderedEntries", "", "is not an array");
    }
    catalog.orderedEntries.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Json& entry = entries[i];
        const std::string where = entryPlace(i);
        if (!entry.is_object()) {
            throw RepositoryError::corruptMetadata("Entry " + std::to_string(i + 1) +
                                                   " is not an object.");
        }
        const Json& id = member(entry, "id", where);
        if (!id.is_string()) {
            fail("id", where, "is not a string");
        }
        const auto uuid = Uuid::parse(id.get_ref<const std::string&>());
        // Must stay ahead of the dereference of `uuid` below.
        if (!uuid) {
            fail("id", where, "is not a UUID");
        }
        const Json& label = member(entry, "label", where);
        if (!label.is_string()) {
            fail("label", where, "is not a string");
        }
        catalog.orderedEntries.push_back(EntryMetadata{*uuid, label.get<std::string>()});
    }
    return catalog;
}

// The version is checked first, so a catalog of another version is reported as unsupported even if
// its entries are also faulty. Duplicates show as a set smaller than the list: two entries with
// one id give 1 against 2.
void EntryRepository::validate(const EntryCatalog& catalog) {
    if (catalog.schemaVersion != EntryCatalog::currentSchemaVersion) {
        throw RepositoryError::unsupportedSchema(catalog.schemaVersion);
    }
    std::unordered_set<Uuid> ids;
    for (const EntryMetadata& entry : catalog.orderedEntries) {
        ids.insert(entry.id);
    }
    if (ids.size() < catalog.orderedEntries.size()) {
        throw RepositoryError::corruptMetadata("Entry identifiers must be unique.");
    }
    for (const EntryMetadata& entry : catalog.orderedEntries) {
        // Blank means white space only; the label itself is not trimmed or changed. A byte that is
        // not UTF-8 counts as content.
        if (trimmingWhitespaceAndNewlines(entry.label).empty()) {
            throw RepositoryError::corruptMetadata("Every entry must have a label.");
        }
    }
}

EntryCatalog EntryRepository::readCatalog(const fs::path& file) {
    // Only "no file" is an empty catalog: any other failure is passed on, so that a later save
    // never writes an empty list over a file that could not be read.
    const std::optional<std::string> bytes = readDataFile(file);
    if (!bytes) {
        return EntryCatalog();
    }
    EntryCatalog catalog = decode(*bytes);
    // decode accepts any 64-bit version, so a well-formed file with version 2 gets this far and is
    // refused here as unsupportedSchema.
    validate(catalog);
    return catalog;
}

void EntryRepository::writeCatalog(const fs::path& file, const EntryCatalog& catalog) {
    // Validation, encoding and the size check all come before the first change on disk, so a
    // refused catalog leaves the old file and the folders as they were.
    validate(catalog);
    const std::string bytes = encode(catalog);
    // A file the next load would refuse is never written.
    if (bytes.size() > kDataFileSizeLimit) {
        throw FileError("Could not save", file, std::make_error_code(std::errc::file_too_large),
                        "the password list would be larger than " +
                            std::to_string(kDataFileSizeLimit / (1024 * 1024)) +
                            " MiB, the most this file may hold");
    }
    createPrivateDirectories(file.parent_path());
    writeFileAtomically(file, bytes);
}

// ---- The repository ----------------------------------------------------------------------------

fs::path EntryRepository::standardLocation() {
    return xdgDataHome() / kApplicationName / "entries.json";
}

EntryRepository::EntryRepository() : fileURL_(standardLocation()) {
    // Only the data home is set up here; the folder that holds the file is created by writeCatalog
    // during a save.
    createPrivateDirectories(xdgDataHome());
}

EntryRepository::EntryRepository(fs::path fileURL) : fileURL_(std::move(fileURL)) {}

EntryRepository::~EntryRepository() = default;

Task<EntryCatalog> EntryRepository::load() {
    co_await turns_.acquire();
    // Made only after acquire() has completed, because its destructor releases the gate. It lives
    // until the file work has ended, whether with a result or an exception. The lease refers to
    // turns_, so the repository must outlive the operation.
    const ExclusiveOperationLease turn(turns_);
    // The work gets its own copy of the path and does not touch the repository from another
    // thread.
    co_return co_await offload([file = fileURL_] { return readCatalog(file); });
}

Task<void> EntryRepository::save(EntryCatalog catalog) {
    co_await turns_.acquire();
    const ExclusiveOperationLease turn(turns_);
    // The catalog was taken by value, so the coroutine owns it while waiting for its turn and can
    // move it into the work.
    co_await offload(
        [file = fileURL_, catalog = std::move(catalog)] { writeCatalog(file, catalog); });
}

Task<EntryCatalog> UnavailableEntryRepository::load() {
    throw UnavailableError(detail_);
    // Never reached, but it makes this function a coroutine: the exception then goes to the Task's
    // promise rather than straight out of the call. The same holds for save.
    co_return EntryCatalog();
}

Task<void> UnavailableEntryRepository::save(EntryCatalog) {
    throw UnavailableError(detail_);
    co_return;
}

}  // namespace Quillnest
