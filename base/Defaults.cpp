/*
 * Keeps typed preferences in a map, either in memory alone or backed by a JSON file. The file
 * store loads once at construction, answers lookups from the map, and rewrites the whole file
 * after every set or remove. Each value is stored as an object with a type name beside it, because
 * JSON alone cannot tell a signed 300 from an unsigned one. A load that fails only raises a flag,
 * which the next write acts on.
 */
#include "base/Defaults.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/AtomicFile.h"
#include "base/Constants.h"

namespace Quillnest {

std::optional<DefaultsValue> MemoryDefaults::object(const std::string& key) const {
    auto found = values_.find(key);
    if (found == values_.end()) {
        return std::nullopt;
    }
    return found->second;
}

void MemoryDefaults::set(const std::string& key, DefaultsValue value) {
    values_[key] = std::move(value);
    // Counts calls, not changes: setting an equal value or removing an absent key adds one too.
    ++writes_;
}

void MemoryDefaults::remove(const std::string& key) {
    values_.erase(key);
    ++writes_;
}

namespace {

std::filesystem::path homeFolder() {
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset; the current folder then stands in.
    return home && *home ? std::filesystem::path(home) : std::filesystem::current_path();
}

std::filesystem::path xdgFolder(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    // Relative paths are invalid by the XDG rules and are ignored.
    if (value && *value == '/') {
        return std::filesystem::path(value);
    }
    return homeFolder() / fallback;
}

// The cases follow the order of the alternatives in DefaultsValue, and the names must match those
// decodeValue accepts. Reordering the variant would label values with the wrong type.
const char* typeName(const DefaultsValue& value) {
    switch (value.index()) {
        case 0:
            return "integer";
        case 1:
            return "unsigned";
        case 2:
            return "real";
        case 3:
            return "boolean";
        default:
            return "string";
    }
}

// Gives nothing when the stated type and the JSON value disagree, such as "boolean" with the
// number 1.
std::optional<DefaultsValue> decodeValue(const nlohmann::json& entry) {
    if (!entry.is_object() || !entry.contains("type") || !entry.contains("value") ||
        !entry["type"].is_string()) {
        return std::nullopt;
    }
    const std::string type = entry["type"].get<std::string>();
    const nlohmann::json& value = entry["value"];
    if (type == "integer" && value.is_number_integer()) {
        // The parser holds non-negative whole numbers as unsigned, and is_number_integer accepts
        // those too. So 300 passes and becomes signed, while 9223372036854775808, one above
        // INT64_MAX, is refused instead of wrapping to a negative number.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX) {
            return std::nullopt;
        }
        return DefaultsValue(value.get<std::int64_t>());
    }
    // A negative number is parsed as signed, so -1 is refused here.
    if (type == "unsigned" && value.is_number_unsigned()) {
        return DefaultsValue(value.get<std::uint64_t>());
    }
    // Whole numbers are accepted as well: a stored 2 is read as 2.0.
    if (type == "real" && value.is_number()) {
        return DefaultsValue(value.get<double>());
    }
    if (type == "boolean" && value.is_boolean()) {
        return DefaultsValue(value.get<bool>());
    }
    if (type == "string" && value.is_string()) {
        return DefaultsValue(value.get<std::string>());
    }
    return std::nullopt;
}

}  // namespace

std::filesystem::path xdgConfigHome() {
    return xdgFolder("XDG_CONFIG_HOME", ".config");
}
std::filesystem::path xdgDataHome() {
    return xdgFolder("XDG_DATA_HOME", ".local/share");
}

FileDefaults::FileDefaults(std::filesystem::path file) : file_(std::move(file)) {
    std::optional<std::string> bytes;
    try {
        bytes = readDataFile(file_);
    } catch (const FileError&) {
        unreadable_ = true;
        return;
    }
    // No file is the normal first start: the map stays empty and nothing needs moving aside.
    if (!bytes) {
        return;
    }
    std::optional<Values> values = decode(*bytes);
    if (!values) {
        unreadable_ = true;
        return;
    }
    values_ = std::move(*values);
}

std::optional<FileDefaults::Values> FileDefaults::decode(std::string_view bytes) {
    // With exceptions turned off, bad JSON comes back as a discarded value, which the next check
    // catches.
    const nlohmann::json document = nlohmann::json::parse(bytes, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        return std::nullopt;
    }
    Values values;
    for (const auto& [key, entry] : document.items()) {
        if (auto value = decodeValue(entry)) {
            values.emplace(key, std::move(*value));
        }
    }
    return values;
}

std::string FileDefaults::encode(const Values& values) {
    // Starts as an object so that an empty map is written as {}; a default value would be written
    // as null, which decode refuses.
    nlohmann::json document = nlohmann::json::object();
    for (const auto& [key, value] : values) {
        nlohmann::json entry;
        entry["type"] = typeName(value);
        // The visitor sees the concrete type, so a bool is written as true or false and a string
        // as text.
        std::visit([&](const auto& v) { entry["value"] = v; }, value);
        document[key] = entry;
    }
    // Text that is not UTF-8 cannot come from a file we read; should a caller store some, it is
    // written with replacement characters rather than losing every other preference.
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::filesystem::path FileDefaults::standardLocation() {
    return xdgConfigHome() / kApplicationName / "defaults.json";
}

std::optional<DefaultsValue> FileDefaults::object(const std::string& key) const {
    auto found = values_.find(key);
    if (found == values_.end()) {
        return std::nullopt;
    }
    return found->second;
}

void FileDefaults::set(const std::string& key, DefaultsValue value) {
    // The map changes first, so lookups return the new value even when the write to disk fails.
    values_[key] = std::move(value);
    persist();
}

void FileDefaults::remove(const std::string& key) {
    values_.erase(key);
    persist();
}

void FileDefaults::persist() const {
    // Preference writes report nothing to their callers; a failure leaves the old file.
    try {
        createPrivateDirectories(file_.parent_path());
        if (unreadable_) {
            // Renamed, never copied: whatever is in the file's place (a link included) moves as
            // it is. If it cannot be moved, nothing is written over it.
            moveAside(file_, file_.string() + ".unreadable");
            // Cleared only after the move succeeded. If moveAside throws, the write below is
            // skipped and the flag stays set, so the next change tries the move again.
            unreadable_ = false;
        }
        writeFileAtomically(file_, encode(values_));
    } catch (const std::exception&) {
    }
}

}  // namespace Quillnest
