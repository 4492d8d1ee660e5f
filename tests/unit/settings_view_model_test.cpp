// The settings view model's algorithms over the real password services (keyring, fingerprint
// reader and desktop faked), on the manual executor.
#include <gtest/gtest.h>

#include "unit/SettingsFixture.h"

namespace Quillnest::testing {
namespace {

// Ends with a blank of its own, so the service's text is appended directly.
constexpr const char* kLoadPrefix =
    "Password metadata could not be loaded. The existing file was left unchanged. ";

using SettingsViewModelTest = SettingsFixture;

TEST_F(SettingsViewModelTest, StartsEmptyWithTheAvailabilityReadOnceAndLoadsNothing) {
    EXPECT_TRUE(model->snapshot.value().entries.empty());
    EXPECT_FALSE(model->isLoading.value());
    EXPECT_FALSE(model->editor.value());
    EXPECT_FALSE(model->deleteCandidate.value());
    EXPECT_FALSE(model->errorMessage.value());
    EXPECT_EQ(model->biometricAvailability.value(),
              BiometricAvailability::available(BiometricKind::touchID));
    // Reading the availability uses a biometric context, so the number of contexts counts the
    // reads.
    EXPECT_EQ(biometrics->contextCount(), 1u);
    // Building the model must not touch the metadata; rows appear only after a refresh.
    EXPECT_EQ(probe->snapshots, 0);
}

TEST_F(SettingsViewModelTest, RefreshTwiceRunsOneReloadAndRefreshesTheLoginItemBothTimes) {
    seed({{idA, "Work"}, {idB, "Home"}});
    // Keeps the first reload unfinished, so the second refresh is sure to overlap it.
    probe->holdNextSnapshot = true;
    // A baseline, because building the model may already have read the login item.
    const int statusReads = loginSystem->statusReads;
    // Changed after the model read it, so seeing the new value later proves that refresh() read it
    // again.
    biometrics->setAvailability(BiometricAvailability::lockedOut());

    model->refresh();
    executor.runUntilIdle();
    // The executor has nothing left to run, yet loading stays true because the reload waits for
    // the held snapshot.
    EXPECT_TRUE(model->isLoading.value());
    EXPECT_EQ(model->biometricAvailability.value(), BiometricAvailability::lockedOut());

    // The second refresh: the login item only; the availability is not read again.
    biometrics->setAvailability(BiometricAvailability::notEnrolled());
    const std::size_t contexts = biometrics->contextCount();
    model->refresh();
    executor.runUntilIdle();
    EXPECT_EQ(loginSystem->statusReads, statusReads + 2);
    EXPECT_EQ(biometrics->contextCount(), contexts);
    EXPECT_EQ(model->biometricAvailability.value(), BiometricAvailability::lockedOut());

    probe->releaseHeldSnapshot();
    executor.runUntilIdle();
    // The second refresh was dropped and not queued: two calls, one snapshot.
    EXPECT_EQ(probe->snapshots, 1);
    EXPECT_FALSE(model->isLoading.value());
    EXPECT_EQ(rowLabels(), (std::vector<std::string>{"Work", "Home"}));

    // Once the reload is over, a refresh reads the availability and reloads again.
    load();
    EXPECT_EQ(probe->snapshots, 2);
    EXPECT_EQ(model->biometricAvailability.value(), BiometricAvailability::notEnrolled());
}

TEST_F(SettingsViewModelTest, AFailedLoadShowsTheMetadataTextAndKeepsRowsAndFile) {
    seed({{idA, "Work"}});
    load();
    ASSERT_EQ(rowLabels(), std::vector<std::string>{"Work"});

    // A reload that fails keeps the rows it had.
    probe->failNextSnapshot = "The disk is gone.";
    load();
    EXPECT_EQ(model->errorMessage.value(), std::string(kLoadPrefix) + "The disk is gone.");
    EXPECT_EQ(rowLabels(), std::vector<std::string>{"Work"});
    // The flag has to be cleared on failure too. A refresh during loading starts no reload, so a
    // stuck flag would block later ones.
    EXPECT_FALSE(model->isLoading.value());
}

TEST_F(SettingsViewModelTest, ACorruptMetadataFileGetsThePrefixWithOneBlankAndStaysAsItWas) {
    // Nothing was seeded, so the folder may not exist yet and opening the file would fail.
    std::filesystem::create_directories(file.parent_path());
    // Cut off inside the array, so it can't be parsed. The stream is a temporary that closes at
    // the end of the statement, so the text is on disk before the bytes are read back.
    std::ofstream(file) << "{\"schemaVersion\": 1, \"orderedEntries\": [";
    const std::string before = fileBytes();
    load();
    ASSERT_TRUE(model->errorMessage.value());
    const std::string& message = *model->errorMessage.value();
    // Makes sure that there is text after the prefix before the character there is examined.
    ASSERT_GT(message.size(), std::string(kLoadPrefix).size());
    EXPECT_EQ(message.substr(0, std::string(kLoadPrefix).size()), kLoadPrefix);
    // Exactly one blank between the two sentences.
    EXPECT_NE(message[std::string(kLoadPrefix).size()], ' ');
    EXPECT_TRUE(model->snapshot.value().entries.empty());
    EXPECT_EQ(fileBytes(), before);
    // The secrets are not asked about when the list of entries itself can't be read.
    EXPECT_EQ(secrets->calls().size(), 0u);
}

TEST_F(SettingsViewModelTest, BeginAddOpensTheAddEditorOnlyWhileBiometricsAreAvailable) {
    const BiometricAvailability unusable[] = {
        BiometricAvailability::notEnrolled(), BiometricAvailability::lockedOut(),
        BiometricAvailability::unavailable(), BiometricAvailability::unsupported()};
    for (const BiometricAvailability& availability : unusable) {
        SCOPED_TRACE(toString(availability));
        // Sets the model's own value while the faked reader still reports a usable sensor.
        // beginAdd() therefore has to go by the value the model holds, not by a new reading.
        model->biometricAvailability = availability;
        model->beginAdd();
        EXPECT_FALSE(model->editor.value());
        // The refusal is silent: neither an editor nor an alert.
        EXPECT_FALSE(model->errorMessage.value());
    }
    model->biometricAvailability = BiometricAvailability::available(BiometricKind::touchID);
    model->beginAdd();
    ASSERT_TRUE(model->editor.value());
    // A copy, because the second beginAdd() replaces the value in the model.
    const EntryEditorRequest first = *model->editor.value();
    EXPECT_TRUE(first.isAdd());
    EXPECT_EQ(first.label, "");
    EXPECT_EQ(first.passwordField, PasswordFieldPresentation::newSecret);
    model->beginAdd();
    // Two add requests look alike except for their identity, which lets a late save tell its own
    // editor from a newer one.
    EXPECT_NE(model->editor.value()->id, first.id);
}

TEST_F(SettingsViewModelTest, EditRequestsOfTheRowsCarryTheirPresentationAndAFreshIdentity) {
    const SettingsEntry available{idA, "Work", EntrySecretState::available};
    const SettingsEntry missing{idB, "Home", EntrySecretState::missing};
    const SettingsEntry unknown{idC, "Bank", EntrySecretState::unknown};
    struct Case {
        EntryEditorRequest request;
        Uuid entryID;
        bool repair;
        PasswordFieldPresentation presentation;
    };
    // An unknown secret is presented like a missing one, so the form doesn't claim a saved
    // password. The same missing entry gets a different presentation for an edit than for a
    // repair, which demands a replacement.
    const Case cases[] = {
        {EntryEditorRequest::forEdit(available), idA, false,
         PasswordFieldPresentation::savedSecret},
        {EntryEditorRequest::forEdit(missing), idB, false,
         PasswordFieldPresentation::missingSecret},
        {EntryEditorRequest::forEdit(unknown), idC, false,
         PasswordFieldPresentation::missingSecret},
        {EntryEditorRequest::forRepair(missing), idB, true,
         PasswordFieldPresentation::replacementRequired},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.request.edit());
        EXPECT_EQ(c.request.edit()->entryID, c.entryID);
        EXPECT_EQ(c.request.edit()->repair, c.repair);
        EXPECT_EQ(c.request.passwordField, c.presentation);
        // The request's identity belongs to one opening of the editor, not to the entry, so
        // editing the same row twice gives two identities.
        EXPECT_NE(c.request.id, c.entryID);
    }
    EXPECT_NE(EntryEditorRequest::forEdit(available).id, EntryEditorRequest::forEdit(available).id);
}

TEST_F(SettingsViewModelTest, SaveSendsWhatTheModeAsksForAndReloadsTheRows) {
    seed({{idA, "Work"}, {idB, "Home"}});
    // Leaves Home in the metadata without its password, which is the state a repair is for.
    secrets->removeItem(idB);
    load();
    struct Case {
        const char* name;
        EntryEditorRequest request;
        std::string label;
        std::string password;
        // No value means that the stored password is kept; an empty string is a real replacement
        // that reaches the service. The rename and the empty repair differ in just this.
        std::optional<std::string> sentReplacement;
        std::optional<std::string> failure;
    };
    const SettingsEntry work{idA, "Work", EntrySecretState::available};
    const SettingsEntry home{idB, "Home", EntrySecretState::missing};
    const Case cases[] = {
        // A blank field keeps the stored password: a label change only.
        {"rename", EntryEditorRequest::forEdit(work), "Office", "", std::nullopt, std::nullopt},
        // A repair passes the empty password on, and the service refuses it.
        {"empty repair", EntryEditorRequest::forRepair(home), "Home", "", "", "Enter a password."},
        {"repair", EntryEditorRequest::forRepair(home), "Home", "  new pw ", "  new pw ",
         std::nullopt},
    };
    // The cases share one store and their order matters: the empty repair must fail and leave Home
    // without a password, or the repair after it would have nothing to mend.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        probe->edits.clear();
        // Opens the editor as the window would, so that its closing or staying open can be
        // observed.
        model->editor = c.request;
        auto outcome = start(model->saveEditor(c.request, c.label, SecretBuffer(c.password)));
        ASSERT_TRUE(outcome->done);
        ASSERT_EQ(probe->edits.size(), 1u);
        EXPECT_EQ(probe->edits[0].label, c.label);
        EXPECT_EQ(probe->edits[0].replacement, c.sentReplacement);
        EXPECT_EQ(probe->edits[0].repairMissing, c.request.edit()->repair);
        if (c.failure) {
            // The failure goes back to the caller as the result and is not also put in
            // errorMessage, which would show it twice.
            EXPECT_EQ(*outcome->value, EntryEditorSaveResult::failed(*c.failure));
            // The sheet stays open with its message; no alert.
            EXPECT_EQ(model->editor.value(), c.request);
            EXPECT_FALSE(model->errorMessage.value());
        } else {
            EXPECT_EQ(*outcome->value, EntryEditorSaveResult::saved());
            EXPECT_FALSE(model->editor.value());
        }
    }
    EXPECT_EQ(fileLabels(), (std::vector<std::string>{"Office", "Home"}));
    // The blanks around the password are part of it and must be stored untouched.
    EXPECT_EQ(secrets->item(idB), bytesOf("  new pw "));
    EXPECT_EQ(secrets->item(idA), bytesOf("pw-Work"));
    // Home was missing before; the reload after the repair has to pick up its new state.
    EXPECT_EQ(model->snapshot.value().entries.at(1).secretState, EntrySecretState::available);
    EXPECT_EQ(rowLabels(), (std::vector<std::string>{"Office", "Home"}));
}

TEST_F(SettingsViewModelTest, AddAppendsTheEntryWithOnePrompt) {
    seed({{idA, "Work"}});
    load();
    const EntryEditorRequest request = EntryEditorRequest::forAdd();
    model->editor = request;
    auto outcome = start(model->saveEditor(request, "  Bank ", SecretBuffer("p@ss word")));
    EXPECT_EQ(*outcome->value, EntryEditorSaveResult::saved());
    // Storing the password and adding the entry to the file share one approval.
    EXPECT_EQ(prompts(), 1u);
    ASSERT_EQ(probe->adds.size(), 1u);
    // The view model passes the label on as typed. The file holds "Bank", so the trimming happens
    // behind the service, while the password is never trimmed on the way.
    EXPECT_EQ(probe->adds[0], (std::pair<std::string, std::string>{"  Bank ", "p@ss word"}));
    EXPECT_EQ(fileLabels(), (std::vector<std::string>{"Work", "Bank"}));
    EXPECT_EQ(rowLabels(), (std::vector<std::string>{"Work", "Bank"}));
    EXPECT_FALSE(model->editor.value());
}

TEST_F(SettingsViewModelTest, ALateSaveLeavesANewerEditorOpen) {
    seed({{idA, "Work"}});
    load();
    // Holds the approval open, so the test can act while the save is under way.
    biometrics->setEvaluation(FakeEvaluation::pend());
    const EntryEditorRequest first =
        EntryEditorRequest::forEdit(model->snapshot.value().entries[0]);
    model->editor = first;
    auto outcome = start(model->saveEditor(first, "Office", SecretBuffer("")));
    ASSERT_TRUE(pendingPrompt());

    // The user opened another editor meanwhile.
    const EntryEditorRequest second = EntryEditorRequest::forAdd();
    model->editor = second;
    // Approval comes only after the second editor is open. The save succeeds and reloads the rows,
    // but it may close only the editor it was started for.
    pendingPrompt()->succeedPendingEvaluation();
    executor.runUntilIdle();
    EXPECT_EQ(*outcome->value, EntryEditorSaveResult::saved());
    EXPECT_EQ(model->editor.value(), second);
    EXPECT_EQ(rowLabels(), std::vector<std::string>{"Office"});
}

TEST_F(SettingsViewModelTest, ClearingTheFormsDuringASaveCancelsItsPromptAndReopensNothing) {
    seed({{idA, "Work"}});
    load();
    biometrics->setEvaluation(FakeEvaluation::pend());
    const EntryEditorRequest request =
        EntryEditorRequest::forEdit(model->snapshot.value().entries[0]);
    model->editor = request;
    // Both forms are open, so clearing must deal with the two of them.
    model->deleteCandidate = model->snapshot.value().entries[0];
    auto outcome = start(model->saveEditor(request, "Office", SecretBuffer("")));
    ASSERT_TRUE(pendingPrompt());

    model->clearTransientForms();
    // Both close at once; the approvals are discarded by the task that follows.
    EXPECT_FALSE(model->editor.value());
    EXPECT_FALSE(model->deleteCandidate.value());
    EXPECT_TRUE(pendingPrompt());
    // clearTransientForms() only schedules the discarding of approvals; the prompt goes away once
    // the executor runs.
    executor.runUntilIdle();
    EXPECT_FALSE(pendingPrompt());
    ASSERT_TRUE(outcome->done);
    // The cancelled save still completes, with the cancellation as its result. It must not hang,
    // bring the editor back or raise an alert for a form that is gone.
    EXPECT_EQ(*outcome->value,
              EntryEditorSaveResult::failed(BiometricAuthenticationError::cancelled().what()));
    EXPECT_FALSE(model->editor.value());
    EXPECT_FALSE(model->errorMessage.value());
    EXPECT_EQ(fileLabels(), std::vector<std::string>{"Work"});
}

TEST_F(SettingsViewModelTest, ASavedChangeWhoseReloadFailsIsReportedFailedAndStands) {
    seed({{idA, "Work"}});
    load();
    const EntryEditorRequest request =
        EntryEditorRequest::forEdit(model->snapshot.value().entries[0]);
    model->editor = request;
    // Fails only the reload after the save; the change itself goes through.
    probe->failNextSnapshot = "The rows could not be read.";
    const int snapshots = probe->snapshots;
    auto outcome = start(model->saveEditor(request, "Office", SecretBuffer("replaced")));
    // The label and the password are already stored at this point, so a failed result does not
    // mean that nothing was changed.
    EXPECT_EQ(*outcome->value, EntryEditorSaveResult::failed("The rows could not be read."));
    EXPECT_EQ(fileLabels(), std::vector<std::string>{"Office"});
    EXPECT_EQ(secrets->item(idA), bytesOf("replaced"));
    EXPECT_EQ(model->editor.value(), request);
    EXPECT_FALSE(model->errorMessage.value());
    // Then the rows are reloaded quietly.
    EXPECT_EQ(probe->snapshots, snapshots + 2);
    // The second, quiet reload succeeds, so the rows show the new label although the editor is
    // still open with the failure.
    EXPECT_EQ(rowLabels(), std::vector<std::string>{"Office"});
}

TEST_F(SettingsViewModelTest, AFailedMoveShowsTheServiceTextAloneAndReloads) {
    seed({{idA, "A"}, {idB, "B"}, {idC, "C"}});
    load();
    biometrics->setEvaluation(FakeEvaluation::pend());
    // A copy, so the rows passed to move() don't change when the model reloads.
    const auto rows = model->snapshot.value().entries;
    model->move(rows[0], +1);
    executor.runUntilIdle();
    ASSERT_TRUE(pendingPrompt());
    // A second click while the first change waits for its approval.
    const int snapshots = probe->snapshots;
    // Refused at once and not queued. The alert has the service's text without the loading prefix,
    // and one reload brings the rows back in line with the file.
    model->move(rows[1], +1);
    executor.runUntilIdle();
    EXPECT_EQ(model->errorMessage.value(), "Another password change is still in progress.");
    EXPECT_EQ(probe->snapshots, snapshots + 1);

    pendingPrompt()->succeedPendingEvaluation();
    executor.runUntilIdle();
    // Only the first move took effect: A went one place down, past B. The refused move of B left
    // no trace.
    EXPECT_EQ(rowLabels(), (std::vector<std::string>{"B", "A", "C"}));
    EXPECT_EQ(fileLabels(), (std::vector<std::string>{"B", "A", "C"}));
}

TEST_F(SettingsViewModelTest, AFailedSilentReloadIsSwallowed) {
    seed({{idA, "A"}, {idB, "B"}});
    load();
    // The move fails at its approval, and the reload that follows it fails as well.
    biometrics->setEvaluation(FakeEvaluation::fail(BiometricAuthenticationError::failed()));
    probe->failNextSnapshot = "The quiet reload failed.";
    model->move(model->snapshot.value().entries[0], +1);
    executor.runUntilIdle();
    // The user sees why the move failed; the later reload error must not overwrite it.
    EXPECT_EQ(model->errorMessage.value(), BiometricAuthenticationError::failed().what());
    EXPECT_EQ(rowLabels(), (std::vector<std::string>{"A", "B"}));
}

TEST_F(SettingsViewModelTest, ConfirmDeleteClosesThePromptBeforeTheApprovalIsAsked) {
    seed({{idA, "A"}, {idB, "B"}});
    load();
    // Without a candidate, confirming does nothing: no prompt and no call to the service.
    model->confirmDelete();
    executor.runUntilIdle();
    EXPECT_EQ(prompts(), 0u);
    EXPECT_TRUE(probe->deletes.empty());

    std::vector<std::size_t> promptsWhenClosed;
    // Records how many prompts had been shown each time the candidate became empty. Subscribing
    // may itself report the empty start value, so the check below looks at the last entry only.
    Subscription watch =
        model->deleteCandidate.subscribe([&](const std::optional<SettingsEntry>& entry) {
            if (!entry) {
                promptsWhenClosed.push_back(prompts());
            }
        });
    model->deleteCandidate = model->snapshot.value().entries[0];
    model->confirmDelete();
    // Cleared inside the call, before the executor runs any of the deletion, so the confirmation
    // is gone by the time the system's prompt appears.
    EXPECT_FALSE(model->deleteCandidate.value());
    executor.runUntilIdle();
    EXPECT_EQ(promptsWhenClosed.back(), 0u);
    EXPECT_EQ(prompts(), 1u);
    // One approval removes both the stored password and the entry in the file.
    EXPECT_FALSE(secrets->hasItem(idA));
    EXPECT_EQ(rowLabels(), std::vector<std::string>{"B"});
    EXPECT_EQ(fileLabels(), std::vector<std::string>{"B"});
    EXPECT_FALSE(model->errorMessage.value());
}

}  // namespace
}  // namespace Quillnest::testing
