/*
 * Lets a test drive the settings view model step by step and check both what it asked for and what
 * reached storage. A call goes from the view model to the probe, which records it and passes it on
 * to the real service, and that service writes the metadata file and the fake keyring. Seed the
 * entries before loading, since the view model sees them only through a reload. Queued work moves
 * only when the manual executor is run, so the helpers here run it until it is idle.
 */
#pragma once

// The settings view model over the real password services, on fakes of the keyring, the
// fingerprint reader and the desktop, with the real metadata file in a temporary folder and the
// manual executor. Shared by the view model, pane, editor and window tests.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Defaults.h"
#include "base/ManualExecutor.h"
#include "base/Resolver.h"
#include "core/EntryCatalog.h"
#include "core/PasswordSettingsService.h"
#include "core/SecurePasswordService.h"
#include "core/Settings.h"
#include "fakes/FakeBiometrics.h"
#include "fakes/FakeDesktopServices.h"
#include "fakes/FakeSecretStore.h"
#include "invocation/LoginItemService.h"
#include "invocation/PermissionsManager.h"
#include "settings/SettingsViewModel.h"
#include "support/TaskRunner.h"
#include "unit/SecurePasswordServiceFixture.h"

namespace Quillnest::testing {

// Stands between the view model and the real password settings service: counts and records
// every call, and can fail or hold the next snapshot (which the real service, serving its
// cache, cannot be made to fail once it has loaded).
class PasswordSettingsProbe final : public PasswordSettingsEditing {
  public:
    // The arguments of one edit, with the secret copied out as plain text so that a test can
    // compare it after the buffer has been moved on. An absent replacement means that none was
    // passed, which differs from an empty one.
    struct EditCall {
        Uuid entryID;
        std::string label;
        std::optional<std::string> replacement;
        bool repairMissing;
    };

    explicit PasswordSettingsProbe(std::shared_ptr<PasswordSettingsService> service)
        : inner_(makePasswordSettingsEditing(std::move(service))) {}

    Task<PasswordSettingsSnapshot> snapshot() override {
        // Counted before the hold and the failure, so a held or failed snapshot counts too.
        ++snapshots;
        if (holdNextSnapshot) {
            // Cleared before the wait, so that only this call is held and later ones pass through.
            // There is one slot for the resolver: release a held snapshot before holding another.
            holdNextSnapshot = false;
            co_await waitFor<void>([this](Resolver<void> resolver) { held_.emplace(resolver); });
        }
        // Checked after the hold, so a test can hold a snapshot, ask for the failure while it
        // waits, and then release it into the exception.
        if (failNextSnapshot) {
            // The text is moved out first because the reset destroys the string it lives in.
            std::string text = std::exchange(*failNextSnapshot, std::string());
            failNextSnapshot.reset();
            throw std::runtime_error(text);
        }
        co_return co_await inner_->snapshot();
    }
    Task<void> add(std::string label, SecretBuffer password) override {
        // Recorded before the moves below, and so also when the real service then refuses the
        // call.
        adds.push_back({label, std::string(password.text())});
        return inner_->add(std::move(label), std::move(password));
    }
    Task<void> edit(Uuid entryID, std::string label, std::optional<SecretBuffer> replacement,
                    bool repairMissing) override {
        edits.push_back(
            {entryID, label,
             replacement ? std::optional<std::string>(replacement->text()) : std::nullopt,
             repairMissing});
        return inner_->edit(entryID, std::move(label), std::move(replacement), repairMissing);
    }
    Task<void> move(Uuid entryID, std::int64_t offset) override {
        moves.push_back({entryID, offset});
        return inner_->move(entryID, offset);
    }
    Task<void> deleteEntry(Uuid entryID) override {
        deletes.push_back(entryID);
        return inner_->deleteEntry(entryID);
    }

    // Lets the held snapshot go on. The slot is emptied before the resolver is called, so whatever
    // runs as a result can hold again; with nothing held this does nothing.
    void releaseHeldSnapshot() {
        if (auto resolver = std::exchange(held_, std::nullopt)) {
            resolver->resolve();
        }
    }

    int snapshots = 0;
    std::optional<std::string> failNextSnapshot;
    bool holdNextSnapshot = false;
    std::vector<std::pair<std::string, std::string>> adds;
    std::vector<EditCall> edits;
    std::vector<std::pair<Uuid, std::int64_t>> moves;
    std::vector<Uuid> deletes;

  private:
    std::shared_ptr<PasswordSettingsEditing> inner_;
    std::optional<Resolver<void>> held_;
};

class SettingsFixture : public ::testing::Test {
  public:
    static constexpr const char* kPromptReason = "Authorize this password settings change.";

    // The order follows the dependencies: the repository needs the path, the password service
    // needs the repository and the secure service, the probe wraps that service, and the view
    // model takes the probe instead of the service itself.
    SettingsFixture() {
        file = std::filesystem::path(directory.path().toStdString()) / "Quillnest" / "entries.json";
        catalogStore = std::make_shared<EntryRepository>(file);
        // The clock is read through the fixture at each call, so a test moves time by assigning
        // wallNow.
        securePasswords = SecurePasswordService::create(executor, biometrics, secrets,
                                                        [this] { return wallNow; });
        passwordSettings = std::make_shared<PasswordSettingsService>(
            catalogStore, securePasswords, [] { return NoRequest{}.cancel(); });
        probe = std::make_shared<PasswordSettingsProbe>(passwordSettings);
        settings = std::make_shared<Settings>(*defaults);
        permissions = std::make_shared<PermissionsManager>(
            executor, PermissionsManager::Environment{trust, activation, desktop});
        loginItem = std::make_shared<LoginItemService>(loginSystem, activation);
        model = SettingsViewModel::create(executor, settings, permissions, loginItem, probe,
                                          securePasswords);
    }
    // Runs before the members are destroyed, so the executor is shut down while the objects its
    // tasks use still exist.
    ~SettingsFixture() override { executor.shutdown(); }

    // The cancel hook: no request is ever running here. A member coroutine: clang 14 cannot
    // build an inline static or free one with -fsanitize=function.
    struct NoRequest {
        Task<void> cancel() const { co_return; }
    };

    // The file and the keyring hold these entries, each with the password "pw-" + label.
    void seed(const std::vector<EntryMetadata>& entries) {
        // Neither write tells the view model, so follow this with load().
        EntryRepository::writeCatalog(file, EntryCatalog{1, entries});
        for (const auto& entry : entries) {
            secrets->setItem(entry.id, bytesOf("pw-" + entry.label));
        }
    }
    // The labels in stored order, read from disk at each call; empty while no file has been
    // written.
    std::vector<std::string> fileLabels() const {
        std::vector<std::string> labels;
        if (std::filesystem::exists(file)) {
            for (const auto& entry : EntryRepository::readCatalog(file).orderedEntries) {
                labels.push_back(entry.label);
            }
        }
        return labels;
    }
    // The untranslated content, for checks that a file was left alone byte for byte. A missing
    // file also gives an empty string.
    std::string fileBytes() const {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The labels as the view model holds them; compare with fileLabels() to see whether the two
    // agree.
    std::vector<std::string> rowLabels() const {
        std::vector<std::string> labels;
        for (const auto& row : model->snapshot.value().entries) {
            labels.push_back(row.label);
        }
        return labels;
    }

    // Every fingerprint prompt shown so far (each evaluated context once).
    std::size_t prompts() const {
        std::size_t count = 0;
        for (const auto& context : biometrics->contexts()) {
            count += context->evaluatedReasons().size();
        }
        return count;
    }
    // The prompt now showing, if any.
    std::shared_ptr<FakeBiometricContext> pendingPrompt() const {
        // With several prompts pending, the last in the fake's list is taken.
        const auto pending = biometrics->pendingContexts();
        return pending.empty() ? nullptr : pending.back();
    }

    // Returns once the executor is idle, even if the task has not finished: one that waits for a
    // held snapshot is picked up again by releasing it and running the executor.
    template <class T>
    std::shared_ptr<Outcome<T>> start(Task<T> task) {
        auto outcome = startTask(executor, std::move(task));
        executor.runUntilIdle();
        return outcome;
    }
    // Refreshes and runs the reload to its end.
    void load() {
        model->refresh();
        executor.runUntilIdle();
    }

    const Uuid idA = *Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
    const Uuid idB = *Uuid::parse("7C9E6679-7425-40DE-944B-E07FC1F90AE7");
    const Uuid idC = *Uuid::parse("16FD2706-8BAF-433B-82EB-8C7FADA847DA");

    // Declared first, so that it is destroyed after the services built on it.
    ManualExecutor executor;
    QTemporaryDir directory;
    std::filesystem::path file;
    // A fixed start of 24 * 365 * 50 = 438,000 hours, so that results do not depend on the real
    // clock.
    WallTime wallNow = WallTime(std::chrono::hours(24 * 365 * 50));
    std::shared_ptr<EntryRepository> catalogStore;
    // Members with an initialiser exist before the constructor body runs, which is why the body
    // can hand these fakes to the services it builds.
    std::shared_ptr<FakeBiometrics> biometrics = std::make_shared<FakeBiometrics>();
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    std::shared_ptr<SecurePasswordService> securePasswords;
    std::shared_ptr<PasswordSettingsService> passwordSettings;
    std::shared_ptr<PasswordSettingsProbe> probe;
    std::unique_ptr<MemoryDefaults> defaults = std::make_unique<MemoryDefaults>();
    std::shared_ptr<Settings> settings;
    std::shared_ptr<FakeAccessibilityTrust> trust = std::make_shared<FakeAccessibilityTrust>();
    std::shared_ptr<FakeApplicationActivation> activation =
        std::make_shared<FakeApplicationActivation>();
    std::shared_ptr<FakeDesktopOpening> desktop = std::make_shared<FakeDesktopOpening>();
    std::shared_ptr<FakeLoginItemSystem> loginSystem = std::make_shared<FakeLoginItemSystem>();
    std::shared_ptr<PermissionsManager> permissions;
    std::shared_ptr<LoginItemService> loginItem;
    std::shared_ptr<SettingsViewModel> model;
};

}  // namespace Quillnest::testing
