#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/Executor.h"
#include "base/Observable.h"
#include "base/SecretBuffer.h"
#include "base/Task.h"
#include "base/Uuid.h"
#include "core/BiometricAuthentication.h"
#include "core/PasswordSettingsTypes.h"

namespace Quillnest {

class LoginItemService;
class PasswordSettingsService;
class PermissionsManager;
class SecurePasswordService;
class Settings;

// How the entry editor presents its password field.
enum class PasswordFieldPresentation {
    // A new entry: a password is required.
    newSecret,
    // The entry has a stored password: a blank field keeps it.
    savedSecret,
    // No usable password is known for the entry: a blank field changes only the label.
    missingSecret,
    // A repair: a password is required.
    replacementRequired,
};

// One opening of the entry editor. Its `id` is new for every opening (also of the same entry)
// and names the sheet, never the entry.
struct EntryEditorRequest {
    struct Edit {
        Uuid entryID;
        // Re-creates a missing password.
        bool repair = false;
        bool operator==(const Edit&) const = default;
    };
    struct Add {
        bool operator==(const Add&) const = default;
    };
    using Mode = std::variant<Edit, Add>;

    Uuid id;
    Mode mode;
    // What the label field starts with.
    std::string label;
    PasswordFieldPresentation passwordField = PasswordFieldPresentation::newSecret;

    bool operator==(const EntryEditorRequest&) const = default;

    // A new entry: empty label, newSecret.
    static EntryEditorRequest forAdd();
    // The row's edit button: savedSecret while the entry's password is available, missingSecret
    // when it is missing or unknown.
    static EntryEditorRequest forEdit(const SettingsEntry& entry);
    // The row's Repair button: replacementRequired.
    static EntryEditorRequest forRepair(const SettingsEntry& entry);

    bool isAdd() const { return std::holds_alternative<Add>(mode); }
    // The edited entry and its repair flag; absent for an addition.
    std::optional<Edit> edit() const {
        if (const Edit* edit = std::get_if<Edit>(&mode)) {
            return *edit;
        }
        return std::nullopt;
    }
};

// What a save of the entry editor ended with.
struct EntryEditorSaveResult {
    enum class Kind { failed, saved };

    Kind kind = Kind::saved;
    // The text the editor shows under its fields; only for failed.
    std::string message;

    static EntryEditorSaveResult saved() { return {}; }
    static EntryEditorSaveResult failed(std::string message) {
        return {Kind::failed, std::move(message)};
    }
    bool isSaved() const { return kind == Kind::saved; }
    bool operator==(const EntryEditorSaveResult&) const = default;
};

// What the settings window reads and changes of the saved passwords: the password settings
// service's snapshot and its four changes. The production one forwards to that service
// (makePasswordSettingsEditing); tests can stand between the two.
class PasswordSettingsEditing {
  public:
    virtual ~PasswordSettingsEditing() = default;
    virtual Task<PasswordSettingsSnapshot> snapshot() = 0;
    // Each change owns the password text it is given and wipes it on every way out.
    virtual Task<void> add(std::string label, SecretBuffer password) = 0;
    virtual Task<void> edit(Uuid entryID, std::string label,
                            std::optional<SecretBuffer> replacementPassword,
                            bool repairMissing) = 0;
    virtual Task<void> move(Uuid entryID, std::int64_t offset) = 0;
    virtual Task<void> deleteEntry(Uuid entryID) = 0;
};

std::shared_ptr<PasswordSettingsEditing> makePasswordSettingsEditing(
    std::shared_ptr<PasswordSettingsService> service);

// The one observable object behind the settings window: the rows of the Passwords pane, the
// open editor, the entry waiting for its removal prompt, the error to show and the biometric
// availability. It turns the pane's requests into changes of the password settings service,
// each followed by a reload of the rows, and never reaches the keyring, the metadata file or
// the fingerprint prompt itself.
//
// One instance for the process, owned by std::shared_ptr; every task it starts keeps it alive
// until that task ends. Main thread only: its tasks run on `executor`.
class SettingsViewModel final : public std::enable_shared_from_this<SettingsViewModel> {
  public:
    // Reads the biometric availability last; loads no rows (the first refresh() does).
    static std::shared_ptr<SettingsViewModel> create(
        Executor& executor, std::shared_ptr<Settings> settings,
        std::shared_ptr<PermissionsManager> permissions,
        std::shared_ptr<LoginItemService> loginItem,
        std::shared_ptr<PasswordSettingsService> passwords,
        std::shared_ptr<SecurePasswordService> securePasswords);
    static std::shared_ptr<SettingsViewModel> create(
        Executor& executor, std::shared_ptr<Settings> settings,
        std::shared_ptr<PermissionsManager> permissions,
        std::shared_ptr<LoginItemService> loginItem,
        std::shared_ptr<PasswordSettingsEditing> passwords,
        std::shared_ptr<SecurePasswordService> securePasswords);

    SettingsViewModel(const SettingsViewModel&) = delete;
    SettingsViewModel& operator=(const SettingsViewModel&) = delete;

    // ---- What the views draw. The views write `editor` and `deleteCandidate` (and clear
    // `errorMessage` when its alert is dismissed); everything else changes only through the
    // operations below. ----

    // The rows of the Passwords pane, in catalog (picker) order.
    Observable<PasswordSettingsSnapshot> snapshot;
    // A reload started by refresh() is running.
    Observable<bool> isLoading{false};
    // The open entry editor.
    Observable<std::optional<EntryEditorRequest>> editor;
    // The entry whose removal waits for confirmation.
    Observable<std::optional<SettingsEntry>> deleteCandidate;
    // The text of the error alert.
    Observable<std::optional<std::string>> errorMessage;
    // Gates every action that leads to a fingerprint prompt.
    Observable<BiometricAvailability> biometricAvailability;

    Executor& executor() const { return executor_; }
    const std::shared_ptr<Settings>& settings() const { return settings_; }
    const std::shared_ptr<PermissionsManager>& permissions() const { return permissions_; }
    const std::shared_ptr<LoginItemService>& loginItem() const { return loginItem_; }

    // ---- Operations ----

    // Refreshes the login item; then, unless a reload is running, reads the biometric
    // availability again and starts one reload of the rows.
    void refresh();
    // Opens the add editor while biometrics are available; otherwise does nothing.
    void beginAdd();
    // The editor's save: adds, or edits the request's entry, then reloads the rows and closes
    // the editor if it is still this request's. Failures come back as failed with the error's
    // text (the rows are then reloaded quietly); nothing is thrown. Owns the password text and
    // wipes it on every way out.
    Task<EntryEditorSaveResult> saveEditor(EntryEditorRequest request, std::string label,
                                           SecretBuffer password);
    // Moves the entry by `offset` (the pane passes -1 and +1) in a change task.
    void move(const SettingsEntry& entry, std::int64_t offset);
    // Closes the remove prompt and removes its entry in a change task.
    void confirmDelete();
    // Closes the editor and the remove prompt and discards every pending approval.
    void clearTransientForms();

  private:
    SettingsViewModel(Executor& executor, std::shared_ptr<Settings> settings,
                      std::shared_ptr<PermissionsManager> permissions,
                      std::shared_ptr<LoginItemService> loginItem,
                      std::shared_ptr<PasswordSettingsEditing> passwords,
                      std::shared_ptr<SecurePasswordService> securePasswords);

    using Change = std::function<Task<void>(PasswordSettingsEditing&)>;

    static Task<void> reloadAfterRefresh(std::shared_ptr<SettingsViewModel> self);
    static Task<EntryEditorSaveResult> save(std::shared_ptr<SettingsViewModel> self,
                                            EntryEditorRequest request, std::string label,
                                            SecretBuffer password);
    static Task<void> runChange(std::shared_ptr<SettingsViewModel> self, Change change);
    static Task<void> quietReload(std::shared_ptr<SettingsViewModel> self);
    static Task<void> cancelPendingApprovals(std::shared_ptr<SecurePasswordService> service);

    void perform(Change change);
    void refreshAfterFailure();

    Executor& executor_;
    std::shared_ptr<Settings> settings_;
    std::shared_ptr<PermissionsManager> permissions_;
    std::shared_ptr<LoginItemService> loginItem_;
    std::shared_ptr<PasswordSettingsEditing> passwords_;
    std::shared_ptr<SecurePasswordService> securePasswords_;
};

}  // namespace Quillnest
