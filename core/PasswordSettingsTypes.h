#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "base/Uuid.h"

namespace Quillnest {

// Whether an entry's secret-store item exists.
enum class EntrySecretState {
    available,
    missing,
    // The check failed.
    unknown,
};

// One row of the Passwords pane.
struct SettingsEntry {
    Uuid id;
    // As stored.
    std::string label;
    // At the time of the snapshot.
    EntrySecretState secretState = EntrySecretState::unknown;

    bool operator==(const SettingsEntry&) const = default;
};

// The rows of the Passwords pane, in catalog (picker) order.
struct PasswordSettingsSnapshot {
    std::vector<SettingsEntry> entries;

    bool operator==(const PasswordSettingsSnapshot&) const = default;
};

// The password settings service's own failures; what() is the text the settings window shows.
class PasswordSettingsError : public std::runtime_error {
  public:
    enum class Kind { metadataReconciliationPending, entryNotFound, mutationInProgress };

    // The removal was kept but its catalog write failed; `detail` is that write's error text.
    static PasswordSettingsError metadataReconciliationPending(std::string detail) {
        std::string description =
            "The password was removed, but its label could not be updated on disk. Quillnest "
            "will retry. " +
            detail;
        return PasswordSettingsError(Kind::metadataReconciliationPending, std::move(detail),
                                     description);
    }
    static PasswordSettingsError entryNotFound() {
        return PasswordSettingsError(
            Kind::entryNotFound, {},
            "That password entry no longer exists. Refresh Settings and try again.");
    }
    static PasswordSettingsError mutationInProgress() {
        return PasswordSettingsError(Kind::mutationInProgress, {},
                                     "Another password change is still in progress.");
    }

    Kind kind() const { return kind_; }
    // The payload of metadataReconciliationPending; empty for the other cases.
    const std::string& detail() const { return detail_; }

    bool operator==(const PasswordSettingsError& other) const {
        return kind_ == other.kind_ && detail_ == other.detail_;
    }

  private:
    PasswordSettingsError(Kind kind, std::string detail, const std::string& description)
        : std::runtime_error(description), kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
};

}  // namespace Quillnest
