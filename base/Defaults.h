#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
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
// atomically on every change. Each value is stored with its type.
class FileDefaults final : public UserDefaults {
  public:
    explicit FileDefaults(std::filesystem::path file);
    static std::filesystem::path standardLocation();

    std::optional<DefaultsValue> object(const std::string& key) const override;
    void set(const std::string& key, DefaultsValue value) override;
    void remove(const std::string& key) override;

    const std::filesystem::path& file() const { return file_; }

  private:
    void persist() const;

    std::filesystem::path file_;
    std::map<std::string, DefaultsValue> values_;
    // A file that could not be read is kept aside before the first write replaces it.
    mutable bool unreadable_ = false;
};

// "$XDG_CONFIG_HOME" or "~/.config"; "$XDG_DATA_HOME" or "~/.local/share".
std::filesystem::path xdgConfigHome();
std::filesystem::path xdgDataHome();

}  // namespace Quillnest
