#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace Quillnest {

// A stored preference keeps its type: the integer 300, the unsigned number 300 and the text
// "300" are three different values.
using DefaultsValue = std::variant<std::int64_t, std::uint64_t, double, bool, std::string>;

// The user-defaults store: a typed key-value store of preferences.
class UserDefaults {
  public:
    virtual ~UserDefaults() = default;
    virtual std::optional<DefaultsValue> object(const std::string& key) const = 0;
    virtual void set(const std::string& key, DefaultsValue value) = 0;
    virtual void remove(const std::string& key) = 0;

    void setInteger(const std::string& key, std::int64_t value) { set(key, value); }
    void setUnsigned(const std::string& key, std::uint64_t value) { set(key, value); }
    void setString(const std::string& key, std::string value) { set(key, std::move(value)); }
};

// In memory only; counts writes so tests can tell "nothing was written".
class MemoryDefaults final : public UserDefaults {
  public:
    std::optional<DefaultsValue> object(const std::string& key) const override;
    void set(const std::string& key, DefaultsValue value) override;
    void remove(const std::string& key) override;

    std::size_t writeCount() const { return writes_; }
    const std::map<std::string, DefaultsValue>& values() const { return values_; }

  private:
    std::map<std::string, DefaultsValue> values_;
    std::size_t writes_ = 0;
};

// The standard domain on disk: "$XDG_CONFIG_HOME/Quillnest/defaults.json", rewritten
// atomically on every change, private to the user (folder 0700, file 0600). Each value is stored
// with its type. A file that cannot be read (not JSON, not a regular file, a symbolic link, larger
// than the data file limit) gives no values, and before the first write replaces it, it is moved
// aside to "defaults.json.unreadable" by renaming it; nothing is ever written through a link.
class FileDefaults final : public UserDefaults {
  public:
    using Values = std::map<std::string, DefaultsValue>;

    // Reads the file once; never blocks on what is in the file's place.
    explicit FileDefaults(std::filesystem::path file);
    static std::filesystem::path standardLocation();

    // The file's format. decode gives nothing for bytes that are not a JSON object, and skips
    // members that are not a typed value; encode writes every value with its type.
    static std::optional<Values> decode(std::string_view bytes);
    static std::string encode(const Values& values);

    std::optional<DefaultsValue> object(const std::string& key) const override;
    void set(const std::string& key, DefaultsValue value) override;
    void remove(const std::string& key) override;

    const std::filesystem::path& file() const { return file_; }

  private:
    void persist() const;

    std::filesystem::path file_;
    Values values_;
    // A file that could not be read is kept aside before the first write replaces it.
    mutable bool unreadable_ = false;
};

// "$XDG_CONFIG_HOME" or "~/.config"; "$XDG_DATA_HOME" or "~/.local/share".
std::filesystem::path xdgConfigHome();
std::filesystem::path xdgDataHome();

}  // namespace Quillnest
