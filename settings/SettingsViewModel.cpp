/*
 * Turns the settings window's requests into asynchronous work on the password services and
 * publishes the outcome through observable values. A change runs as a coroutine on the view
 * model's executor or as a task handed to the caller, goes through the editing interface, and then
 * replaces the shown rows with a newly read snapshot. Failures take one of two paths: a save
 * returns its error text to the editor, while moves, removals and refreshes put theirs in the
 * error alert. After a failed save, move or removal, a second, silent reload is started.
 * Coroutines that touch the view model receive an owning pointer to it, so it must already be held
 * by a shared pointer when an operation is called.
 */
#include "settings/SettingsViewModel.h"

#include <exception>
#include <utility>

#include "base/ErrorText.h"
#include "base/SecretBuffer.h"
#include "base/Spawn.h"
#include "core/PasswordSettingsService.h"
#include "core/PasswordValidation.h"
#include "core/SecurePasswordService.h"
#include "invocation/LoginItemService.h"

namespace Quillnest {

namespace {

// Ends in a space because the error's own text is appended directly after it.
constexpr const char* kMetadataLoadPrefix =
    "Password metadata could not be loaded. The existing file was left unchanged. ";

// Forwards to the password settings service, which must outlive every task handed out: each
// task holds it.
class ServicePasswordSettings final : public PasswordSettingsEditing {
  public:
    explicit ServicePasswordSettings(std::shared_ptr<PasswordSettingsService> service)
        : service_(std::move(service)) {}

    Task<PasswordSettingsSnapshot> snapshot() override { return run(service_, Snapshot{}); }
    Task<void> add(std::string label, SecretBuffer password) override {
        return addTo(service_, std::move(label), std::move(password));
    }
    Task<void> edit(Uuid entryID, std::string label, std::optional<SecretBuffer> replacement,
                    bool repairMissing) override {
        return editIn(service_, entryID, std::move(label), std::move(replacement), repairMissing);
    }
    Task<void> move(Uuid entryID, std::int64_t offset) override {
        return moveIn(service_, entryID, offset);
    }
    Task<void> deleteEntry(Uuid entryID) override { return deleteFrom(service_, entryID); }

  private:
    // An empty tag that snapshot() passes to run(); it carries no data.
    struct Snapshot {};
    // This coroutine and the four below are static and take their arguments by value, so the
    // coroutine frame owns the service pointer, the label and the password until it ends. A member
    // coroutine would keep only `this`, which may be gone when the task resumes.
    static Task<PasswordSettingsSnapshot> run(std::shared_ptr<PasswordSettingsService> service,
                                              Snapshot) {
        co_return co_await service->snapshot();
    }
    static Task<void> addTo(std::shared_ptr<PasswordSettingsService> service, std::string label,
                            SecretBuffer password) {
        co_await service->add(std::move(label), std::move(password));
    }
    static Task<void> editIn(std::shared_ptr<PasswordSettingsService> service, Uuid entryID,
                             std::string label, std::optional<SecretBuffer> replacement,
                             bool repairMissing) {
        co_await service->edit(entryID, std::move(label), std::move(replacement), repairMissing);
    }
    static Task<void> moveIn(std::shared_ptr<PasswordSettingsService> service, Uuid entryID,
                             std::int64_t offset) {
        co_await service->move(entryID, offset);
    }
    static Task<void> deleteFrom(std::shared_ptr<PasswordSettingsService> service, Uuid entryID) {
        co_await service->deleteEntry(entryID);
    }

    std::shared_ptr<PasswordSettingsService> service_;
};

}  // namespace

std::shared_ptr<PasswordSettingsEditing> makePasswordSettingsEditing(
    std::shared_ptr<PasswordSettingsService> service) {
    return std::make_shared<ServicePasswordSettings>(std::move(service));
}

// ---- EntryEditorRequest ----------------------------------------------------------------------

EntryEditorRequest EntryEditorRequest::forAdd() {
    return {Uuid::random(), Add{}, std::string(), PasswordFieldPresentation::newSecret};
}

// Any state other than available gives missingSecret. The repair flag stays false even then, so
// saving with a blank field changes only the label.
EntryEditorRequest EntryEditorRequest::forEdit(const SettingsEntry& entry) {
    return {Uuid::random(), Edit{entry.id, false}, entry.label,
            entry.secretState == EntrySecretState::available
                ? PasswordFieldPresentation::savedSecret
                : PasswordFieldPresentation::missingSecret};
}

// The entry's secret state is not consulted: the repair flag is set whatever it is, and save()
// then passes even an empty password on to the service.
EntryEditorRequest EntryEditorRequest::forRepair(const SettingsEntry& entry) {
    return {Uuid::random(), Edit{entry.id, true}, entry.label,
            PasswordFieldPresentation::replacementRequired};
}

// ---- SettingsViewModel -----------------------------------------------------------------------

std::shared_ptr<SettingsViewModel> SettingsViewModel::create(
    Executor& executor, std::shared_ptr<Settings> settings,
    std::shared_ptr<PermissionsManager> permissions, std::shared_ptr<LoginItemService> loginItem,
    std::shared_ptr<PasswordSettingsService> passwords,
    std::shared_ptr<SecurePasswordService> securePasswords) {
    return create(executor, std::move(settings), std::move(permissions), std::move(loginItem),
                  makePasswordSettingsEditing(std::move(passwords)), std::move(securePasswords));
}

std::shared_ptr<SettingsViewModel> SettingsViewModel::create(
    Executor& executor, std::shared_ptr<Settings> settings,
    std::shared_ptr<PermissionsManager> permissions, std::shared_ptr<LoginItemService> loginItem,
    std::shared_ptr<PasswordSettingsEditing> passwords,
    std::shared_ptr<SecurePasswordService> securePasswords) {
    // The constructor is private, so std::make_shared could not call it. The shared pointer made
    // here is also what lets shared_from_this() work later.
    return std::shared_ptr<SettingsViewModel>(new SettingsViewModel(
        executor, std::move(settings), std::move(permissions), std::move(loginItem),
        std::move(passwords), std::move(securePasswords)));
}

// Members are initialized in declaration order, and biometricAvailability is declared before
// securePasswords_. Its initializer therefore reads the parameter before the pointer is moved out
// of it. securePasswords must not be null, whereas loginItem may be, since refresh() checks it.
SettingsViewModel::SettingsViewModel(Executor& executor, std::shared_ptr<Settings> settings,
                                     std::shared_ptr<PermissionsManager> permissions,
                                     std::shared_ptr<LoginItemService> loginItem,
                                     std::shared_ptr<PasswordSettingsEditing> passwords,
                                     std::shared_ptr<SecurePasswordService> securePasswords)
    : biometricAvailability(securePasswords->availability()),
      executor_(executor),
      settings_(std::move(settings)),
      permissions_(std::move(permissions)),
      loginItem_(std::move(loginItem)),
      passwords_(std::move(passwords)),
      securePasswords_(std::move(securePasswords)) {}

void SettingsViewModel::refresh() {
    if (loginItem_) {
        loginItem_->refresh();
    }
    if (isLoading.value()) {
        return;
    }
    biometricAvailability = securePasswords_->availability();
    // Set before the task is started, so that a second refresh() made before the task ends returns
    // early. Set afterwards, it could overwrite the false written by a task that had already
    // finished.
    isLoading = true;
    spawn(executor_, reloadAfterRefresh(shared_from_this()));
}

// If the snapshot throws, the assignment never happens and the previous rows stay visible beside
// the error.
Task<void> SettingsViewModel::reloadAfterRefresh(std::shared_ptr<SettingsViewModel> self) {
    try {
        self->snapshot = co_await self->passwords_->snapshot();
    } catch (...) {
        self->errorMessage = kMetadataLoadPrefix + describeError(std::current_exception());
    }
    // Reached on success and on failure alike. Left true, the flag would make every later
    // refresh() stop after the login item.
    self->isLoading = false;
}

// Uses the availability last stored here and does not ask the service again. An editor that is
// already open is replaced by a request with a new id.
void SettingsViewModel::beginAdd() {
    if (biometricAvailability.value().isAvailable()) {
        editor = EntryEditorRequest::forAdd();
    }
}

// Not a coroutine itself: it takes the owning pointer during the call and hands everything to the
// static save(), whose frame then holds it.
Task<EntryEditorSaveResult> SettingsViewModel::saveEditor(EntryEditorRequest request,
                                                          std::string label,
                                                          SecretBuffer password) {
    return save(shared_from_this(), std::move(request), std::move(label), std::move(password));
}

Task<EntryEditorSaveResult> SettingsViewModel::save(std::shared_ptr<SettingsViewModel> self,
                                                    EntryEditorRequest request, std::string label,
                                                    SecretBuffer password) {
    std::optional<std::string> failure;
    try {
        if (const std::optional<EntryEditorRequest::Edit> edit = request.edit()) {
            // An empty field keeps the stored password, except in a repair, where the service
            // refuses it with its own message.
            const bool keepsStoredPassword = password.empty() && !edit->repair;
            // Absent means "keep the stored password", which differs from present but empty. A
            // blank field with repair false leaves this absent; a blank field with repair true
            // puts an empty buffer in it, for the service to refuse.
            std::optional<SecretBuffer> replacement;
            if (!keepsStoredPassword) {
                replacement.emplace(std::move(password));
            }
            co_await self->passwords_->edit(edit->entryID, label, std::move(replacement),
                                            edit->repair);
        } else {
            co_await self->passwords_->add(label, std::move(password));
        }
        self->snapshot = co_await self->passwords_->snapshot();
    } catch (...) {
        // The error must become text inside the handler, because std::current_exception() returns
        // null once the handler is left.
        failure = describeError(std::current_exception());
    }
    if (failure) {
        // Started but not awaited, so the result does not depend on this reload. The editor is
        // left open for the message to appear in.
        self->refreshAfterFailure();
        co_return EntryEditorSaveResult::failed(std::move(*failure));
    }
    // Only this request's sheet closes: the user may have opened another one meanwhile.
    if (self->editor.value() && self->editor.value()->id == request.id) {
        self->editor = std::nullopt;
    }
    co_return EntryEditorSaveResult::saved();
}

// Only the id is captured. `entry` is a reference and may point into rows that a reload replaces
// before the change runs.
void SettingsViewModel::move(const SettingsEntry& entry, std::int64_t offset) {
    const Uuid entryID = entry.id;
    perform([entryID, offset](PasswordSettingsEditing& passwords) {
        return passwords.move(entryID, offset);
    });
}

// Works on a copy of the candidate, because clearing the observable discards the stored one. With
// no candidate, as on a repeated confirmation, nothing happens.
void SettingsViewModel::confirmDelete() {
    const std::optional<SettingsEntry> candidate = deleteCandidate.value();
    if (!candidate) {
        return;
    }
    // The prompt closes before the removal's own approval prompt appears.
    deleteCandidate = std::nullopt;
    const Uuid entryID = candidate->id;
    perform(
        [entryID](PasswordSettingsEditing& passwords) { return passwords.deleteEntry(entryID); });
}

// Leaves isLoading alone, so a change can start while a refresh is running and does not hold back
// a later refresh.
void SettingsViewModel::perform(Change change) {
    spawn(executor_, runChange(shared_from_this(), std::move(change)));
}

// Takes the change by value, so the captured id and offset live in this frame until the awaited
// task ends.
Task<void> SettingsViewModel::runChange(std::shared_ptr<SettingsViewModel> self, Change change) {
    std::optional<std::string> failure;
    try {
        co_await change(*self->passwords_);
        self->snapshot = co_await self->passwords_->snapshot();
    } catch (...) {
        failure = describeError(std::current_exception());
    }
    if (failure) {
        self->errorMessage = std::move(*failure);
        // The quiet reload never writes errorMessage, so the text set just above survives it even
        // if the reload fails too.
        self->refreshAfterFailure();
    }
}

void SettingsViewModel::refreshAfterFailure() {
    spawn(executor_, quietReload(shared_from_this()));
}

Task<void> SettingsViewModel::quietReload(std::shared_ptr<SettingsViewModel> self) {
    try {
        self->snapshot = co_await self->passwords_->snapshot();
    } catch (...) {
        // A failed quiet reload keeps the rows as they are and says nothing.
    }
}

// A save already under way is not stopped by closing the editor here. When it finishes, its id
// check finds no open editor, or a newer one, and leaves that as it is.
void SettingsViewModel::clearTransientForms() {
    editor = std::nullopt;
    deleteCandidate = std::nullopt;
    spawn(executor_, cancelPendingApprovals(securePasswords_));
}

// Holds the service alone, not the view model. The co_return is what makes this function a
// coroutine, as it awaits nothing.
Task<void> SettingsViewModel::cancelPendingApprovals(
    std::shared_ptr<SecurePasswordService> service) {
    service->cancelAll();
    co_return;
}

}  // namespace Quillnest
