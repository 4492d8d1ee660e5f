/*
 * Drives the password settings service through snapshots, adds, edits, moves and deletes, and
 * checks what each leaves behind when it succeeds, fails, is cancelled or overlaps another change.
 * The fixture joins a real metadata file in a temporary directory to fake biometrics and a fake
 * secret store, all run by one manual executor that moves when a test pumps it. A typical test
 * seeds the file and the store, arms a fault or a hold, starts a task, then compares file, cache,
 * stored items, prompts, write attempts and wiped buffers. Counters add up over a whole test, so
 * the order of calls decides the expected numbers.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/Logger.h"
#include "base/ManualExecutor.h"
#include "base/Resolver.h"
#include "base/Task.h"
#include "core/EntryCatalog.h"
#include "core/PasswordSettingsService.h"
#include "core/SecretStore.h"
#include "core/SecurePasswordService.h"
#include "fakes/FakeBiometrics.h"
#include "fakes/FakeSecretStore.h"
#include "support/FileSystemFaults.h"
#include "support/SecretBufferWipes.h"
#include "support/TaskRunner.h"
#include "unit/SecurePasswordServiceFixture.h"

using namespace Quillnest;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Quillnest::testing::bytesOf;
using Quillnest::testing::Outcome;
using Quillnest::testing::startTask;
using Op = SecretStoreOperation;

const Uuid kA = *Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
const Uuid kB = *Uuid::parse("7C9E6679-7425-40DE-944B-E07FC1F90AE7");
const Uuid kC = *Uuid::parse("16FD2706-8BAF-433B-82EB-8C7FADA847DA");
// No test seeds this id, so a change aimed at it has to end in entryNotFound.
const Uuid kUnknown = *Uuid::parse("886313E1-3B8A-5372-9B90-0C9AEE199E5D");

// promptCount compares each evaluated reason with this text, so a prompt worded differently fails
// whichever test counts prompts.
constexpr const char* kPromptReason = "Authorize this password settings change.";
// The one failing status the tests arm on the fake store. Expected errors are built from it
// through SecretStoreError::forStatus, so the status wording is not repeated here.
constexpr std::int32_t kKeyringFailure = SecretStoreStatus::secretServiceFailure;

EntryCatalog catalogOf(std::vector<EntryMetadata> entries) {
    return EntryCatalog{1, std::move(entries)};
}

// The usual starting list. Its order matters: tests pick rows by position, so states()[1] is the
// state of B.
const EntryCatalog kABC = catalogOf({{kA, "A"}, {kB, "B"}, {kC, "C"}});

// The real metadata file repository, counting every call, with writes that fail on request
// ("Write N failed.", N counting every attempt) and a write that, once done, holds its caller
// until released.
class CatalogStoreProbe final : public EntryCatalogStoring {
  public:
    explicit CatalogStoreProbe(fs::path file)
        : inner_(std::make_shared<EntryRepository>(std::move(file))) {}

    // Counted before the inner load runs, so a load that fails counts as well.
    Task<EntryCatalog> load() override {
        ++loads;
        co_return co_await inner_->load();
    }
    // An attempt takes its number first, then runs beforeSave, then may fail, and only then
    // reaches the file. A failed attempt uses up its number: after "Write 1 failed." the next call
    // is attempt 2.
    Task<void> save(EntryCatalog catalog) override {
        const int attempt = ++saves;
        // Runs before the failure check, so a test can act at the moment the service turns from
        // the secret store to the metadata, even for a write that is about to fail.
        if (beforeSave) {
            beforeSave(attempt);
        }
        if (failAll || failNext > 0) {
            // Counts down to zero and stays there. With failAll set and failNext at 0, writes keep
            // failing and the counter does not go negative.
            failNext = failNext > 0 ? failNext - 1 : 0;
            throw std::runtime_error("Write " + std::to_string(attempt) + " failed.");
        }
        co_await inner_->save(std::move(catalog));
        // Reached after the file has been written, so a held caller waits with its data already on
        // disk. A write that throws above does not get here and leaves the flag set for the next
        // one that succeeds.
        if (holdAfterNextWrite) {
            holdAfterNextWrite = false;
            co_await waitFor<void>([this](Resolver<void> resolver) { held.emplace(resolver); });
        }
    }
    // Empties `held` before resolving, so the resumed writer finds no old resolver there and a
    // second call does nothing.
    void releaseHeldWrite() {
        if (auto resolver = std::exchange(held, std::nullopt)) {
            resolver->resolve();
        }
    }

    int loads = 0;
    int saves = 0;
    // How many of the coming attempts fail. With 2, a change that tries three times succeeds on
    // its third.
    int failNext = 0;
    bool failAll = false;
    bool holdAfterNextWrite = false;
    std::function<void(int attempt)> beforeSave;
    // Filled while a write is being held; tests assert on it to be sure that the caller really
    // stopped there.
    std::optional<Resolver<void>> held;

  private:
    std::shared_ptr<EntryRepository> inner_;
};

// The cancel hook: records each call and really suspends, as the coordinator's teardown does.
struct HookProbe {
    int calls = 0;
    // Prompts shown before each call ended.
    std::vector<std::size_t> promptsAtEnd;
};

// What the observer saw of one wiped buffer: whether the vector was already empty, whether each
// byte of its storage read zero, and how long that storage was. No contents are kept.
struct WipeRecord {
    bool emptied;
    bool zeroed;
    std::size_t storage;
};

// Public, so that the tables of cases can arrange it.
class PasswordSettingsServiceTest : public ::testing::Test {
  public:
    // The default member initializers have already made the fakes when this body runs. The
    // "Quillnest" directory is named here but not created, which lets a test check that reading an
    // absent catalog leaves the disk alone.
    PasswordSettingsServiceTest() {
        file = fs::path(directory.path().toStdString()) / "Quillnest" / "entries.json";
        catalogStore = std::make_shared<CatalogStoreProbe>(file);
        // The clock reads wallNow at each call, so a test shifts wall time by changing that field,
        // without running any executor timer.
        securePasswords = SecurePasswordService::create(executor, biometrics, secrets,
                                                        [this] { return wallNow; });
        service = std::make_unique<PasswordSettingsService>(
            catalogStore, securePasswords, [this] { return cancelHook(&hook, biometrics.get()); });
        service->setPasswordWipeObserverForTesting(
            [this](const Bytes& emptied, std::span<const std::uint8_t> storage) {
                // An empty storage span would pass this loop as zeroed. That is why expectWiped
                // also demands a minimum storage size.
                bool zeroed = true;
                for (std::uint8_t byte : storage) {
                    zeroed = zeroed && byte == 0;
                }
                wipes.push_back({emptied.empty(), zeroed, storage.size()});
            });
    }
    // This body runs before any member is destroyed, so the executor shuts down while the service,
    // the fakes and the probes that its tasks may refer to still exist.
    ~PasswordSettingsServiceTest() override { executor.shutdown(); }

    // Counts evaluations over all contexts made so far, so the number grows through a test and is
    // not reset between changes. It is static because cancelHook needs it without a fixture
    // object.
    static std::size_t promptCount(const FakeBiometrics& biometrics) {
        std::size_t count = 0;
        for (const auto& context : biometrics.contexts()) {
            for (const auto& reason : context->evaluatedReasons()) {
                EXPECT_EQ(reason, kPromptReason);
                ++count;
            }
        }
        return count;
    }
    std::size_t prompts() const { return promptCount(*biometrics); }

    // The pointers are parameters, not lambda captures, because a coroutine copies its parameters
    // into its frame, while captures stay in the closure. `calls` rises on entry and promptsAtEnd
    // is filled after the wait, so together they tell a hook that was started from one that was
    // awaited to its end before the prompt.
    static Task<void> cancelHook(HookProbe* probe, FakeBiometrics* biometrics) {
        ++probe->calls;
        co_await waitFor<void>([](Resolver<void> resolver) { resolver.resolve(); });
        probe->promptsAtEnd.push_back(promptCount(*biometrics));
    }

    // The file and the secret store hold `catalog` and one item per entry ("pw-" + label).
    void seed(const EntryCatalog& catalog) {
        // Writes through the repository directly, not through the probe, so seeding leaves `loads`
        // and `saves` at 0. Seeding again replaces the file but does not touch a catalog the
        // service has already cached.
        EntryRepository::writeCatalog(file, catalog);
        for (const auto& entry : catalog.orderedEntries) {
            secrets->setItem(entry.id, bytesOf("pw-" + entry.label));
        }
    }
    // Reads the disk itself, past both the service's cache and the probe's counters. Nullopt means
    // that no file exists, which differs from a file with an empty list.
    std::optional<EntryCatalog> fileCatalog() const {
        if (!fs::exists(file)) {
            return std::nullopt;
        }
        return EntryRepository::readCatalog(file);
    }
    // Comparing raw bytes is stricter than comparing catalogs: it also notices a rewrite that
    // holds the same entries in another form.
    std::string fileBytes() const {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    template <class T>
    std::shared_ptr<Outcome<T>> start(Task<T> task) {
        // Pumps until nothing is ready, which need not mean the task is done: it may wait for a
        // prompt, a held store call or a held write. The outcome is shared so that it can be read
        // again after a later pump.
        auto outcome = startTask(executor, std::move(task));
        executor.runUntilIdle();
        return outcome;
    }
    // Runs to the end; the error, if any, is in the outcome.
    template <class T>
    Outcome<T> run(Task<T> task) {
        // For tasks that need no outside event to finish. One that is still waiting fails the
        // check here; use start for those.
        auto outcome = start(std::move(task));
        EXPECT_TRUE(outcome->done);
        return *outcome;
    }
    PasswordSettingsSnapshot snapshot() {
        auto outcome = run(service->snapshot());
        EXPECT_FALSE(outcome.error) << outcome.errorText();
        // A failed snapshot gives an empty one after the expectation above has reported it,
        // instead of reading an optional that holds nothing.
        return outcome.value.value_or(PasswordSettingsSnapshot{});
    }
    void expectSucceeds(Outcome<void> outcome) {
        EXPECT_TRUE(outcome.done);
        EXPECT_FALSE(outcome.error) << outcome.errorText();
    }
    // Each call takes a whole new snapshot and so asks the secret store again. Tests that inspect
    // the store's calls clear them at the right moment because of this.
    std::vector<EntrySecretState> states() {
        std::vector<EntrySecretState> result;
        for (const auto& row : snapshot().entries) {
            result.push_back(row.secretState);
        }
        return result;
    }
    std::size_t callsOf(Op operation) const {
        std::size_t count = 0;
        for (const auto& call : secrets->calls()) {
            // The comparison adds 1 for a match and 0 otherwise.
            count += call.operation == operation;
        }
        return count;
    }
    // Every wipe so far left a zeroed, emptied buffer of at least `length` bytes, `count` times.
    void expectWiped(std::size_t count, std::size_t length) {
        // Covers all wipes since the fixture was made. When the passwords differ in length,
        // callers pass the shortest one. The storage may be longer than the password, hence "at
        // least" below. A failed assertion leaves this helper, not the test that called it.
        ASSERT_EQ(wipes.size(), count);
        for (const auto& wipe : wipes) {
            EXPECT_TRUE(wipe.emptied);
            EXPECT_TRUE(wipe.zeroed);
            EXPECT_GE(wipe.storage, length);
        }
    }

    // Declared first, so destroyed last, after everything that was built on it.
    ManualExecutor executor;
    QTemporaryDir directory;
    fs::path file;
    // A fixed start of 438,000 hours past the clock's epoch, so that no result depends on the real
    // time.
    WallTime wallNow = WallTime(std::chrono::hours(24 * 365 * 50));
    std::shared_ptr<CatalogStoreProbe> catalogStore;
    std::shared_ptr<FakeBiometrics> biometrics = std::make_shared<FakeBiometrics>();
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    std::shared_ptr<SecurePasswordService> securePasswords;
    // Declared before the service that holds a pointer to it, and so destroyed after it.
    HookProbe hook;
    std::unique_ptr<PasswordSettingsService> service;
    std::vector<WipeRecord> wipes;
    ScopedLogCapture logs;
};

// ---- Errors --------------------------------------------------------------------------------

TEST(PasswordSettingsErrorTest, TextsAndEquality) {
    EXPECT_STREQ(PasswordSettingsError::entryNotFound().what(),
                 "That password entry no longer exists. Refresh Settings and try again.");
    EXPECT_STREQ(PasswordSettingsError::mutationInProgress().what(),
                 "Another password change is still in progress.");
    EXPECT_STREQ(PasswordSettingsError::metadataReconciliationPending("Disk full.").what(),
                 "The password was removed, but its label could not be updated on disk. "
                 "Quillnest will retry. Disk full.");
    // An empty reason still leaves the space that separates it from the sentence before.
    EXPECT_STREQ(PasswordSettingsError::metadataReconciliationPending("").what(),
                 "The password was removed, but its label could not be updated on disk. "
                 "Quillnest will retry. ");
    EXPECT_EQ(PasswordSettingsError::metadataReconciliationPending("x"),
              PasswordSettingsError::metadataReconciliationPending("x"));
    // The reason takes part in equality, so comparing whole errors in later tests also checks the
    // wrapped text, such as "Write 3 failed."
    EXPECT_FALSE(PasswordSettingsError::metadataReconciliationPending("x") ==
                 PasswordSettingsError::metadataReconciliationPending("y"));
    EXPECT_FALSE(PasswordSettingsError::entryNotFound() ==
                 PasswordSettingsError::mutationInProgress());
}

// ---- Snapshot and cache --------------------------------------------------------------------

TEST_F(PasswordSettingsServiceTest, EmptyCatalogGivesNoRowsAndAsksTheStoreNothing) {
    EXPECT_TRUE(snapshot().entries.empty());
    EXPECT_TRUE(secrets->calls().empty());
    EXPECT_EQ(catalogStore->loads, 1);
    // Loading where there is no file must not create the directory as a side effect.
    EXPECT_FALSE(fs::exists(file.parent_path()));
}

// Checks run in catalog order, so the single armed failure hits A and B's removed item is found by
// the second check. A failed check costs its own row the state but does not fail the snapshot.
// Just a clear "not there" is remembered; an error says nothing about the item, so A has to be
// asked again.
TEST_F(PasswordSettingsServiceTest, RowsInOrderMissingIsRememberedAndFailedCheckIsUnknown) {
    seed(kABC);
    secrets->removeItem(kB);
    secrets->failNext(Op::containsSecret, kKeyringFailure);  // the check of A

    const PasswordSettingsSnapshot first = snapshot();
    EXPECT_EQ(first, (PasswordSettingsSnapshot{{{kA, "A", EntrySecretState::unknown},
                                                {kB, "B", EntrySecretState::missing},
                                                {kC, "C", EntrySecretState::available}}}));
    EXPECT_EQ(service->knownMissingForTesting(), std::set<Uuid>{kB});

    // B is not asked again, even once its item is back; A's failure was not remembered.
    secrets->setItem(kB, bytesOf("back"));
    // Without this the calls of the first snapshot would be counted among the ids asked below.
    secrets->clearCalls();
    EXPECT_EQ(states(), (std::vector{EntrySecretState::available, EntrySecretState::missing,
                                     EntrySecretState::available}));
    std::vector<Uuid> asked;
    for (const auto& call : secrets->calls()) {
        asked.push_back(call.entryID);
    }
    EXPECT_EQ(asked, (std::vector{kA, kC}));
    EXPECT_EQ(catalogStore->loads, 1);
}

// A failed load must not leave an empty or partial catalog in the cache, since a later change
// would then write that over the user's list.
TEST_F(PasswordSettingsServiceTest, LoadFailureIsPassedOnAndNothingIsCached) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "{ not json";

    auto failed = run(service->snapshot());
    const auto error = failed.errorAs<EntryRepository::RepositoryError>();
    ASSERT_TRUE(error) << failed.errorText();
    EXPECT_EQ(error->kind(), EntryRepository::RepositoryError::Kind::corruptMetadata);
    // A change fails the same way, before any prompt.
    EXPECT_TRUE(run(service->deleteEntry(kA)).errorAs<EntryRepository::RepositoryError>());
    EXPECT_EQ(hook.calls, 0);
    EXPECT_FALSE(service->isMutatingForTesting());

    seed(catalogOf({{kA, "A"}}));
    EXPECT_EQ(snapshot().entries.size(), 1u);
    // Three loads: the failed snapshot, the failed delete and the snapshot that worked. Each
    // failure left the cache empty, so the next call had to read the file again.
    EXPECT_EQ(catalogStore->loads, 3);
    // Once loaded, the catalog is served from memory: a change on disk is not seen.
    EntryRepository::writeCatalog(file, kABC);
    EXPECT_EQ(snapshot().entries.size(), 1u);
    EXPECT_EQ(catalogStore->loads, 3);
}

TEST_F(PasswordSettingsServiceTest, ChecksThatWaitedThroughACancellationAreUnknown) {
    seed(kABC);
    // Fills the cache first, so the later snapshot goes straight to its item checks instead of
    // loading.
    EXPECT_EQ(snapshot().entries.size(), 3u);
    biometrics->setEvaluation(FakeEvaluation::pend());
    auto adding = start(service->add("New", SecretBuffer("secret")));
    ASSERT_EQ(biometrics->pendingContexts().size(), 1u);

    // The snapshot reads the cache at once, then its first check waits behind the prompt.
    auto rows = start(service->snapshot());
    EXPECT_FALSE(rows->done);
    // Ends the pending prompt and also the check queued behind it. The add must report the
    // cancellation, while the snapshot has to survive it.
    securePasswords->cancelAll();
    executor.runUntilIdle();

    ASSERT_TRUE(adding->done);
    EXPECT_EQ(adding->errorAs<BiometricAuthenticationError>(),
              BiometricAuthenticationError::cancelled());
    ASSERT_TRUE(rows->done);
    ASSERT_FALSE(rows->error) << rows->errorText();
    std::vector<EntrySecretState> seen;
    for (const auto& row : rows->value->entries) {
        seen.push_back(row.secretState);
    }
    // Only the check that was waiting when the cancellation came fails; the later ones run.
    EXPECT_EQ(seen, (std::vector{EntrySecretState::unknown, EntrySecretState::available,
                                 EntrySecretState::available}));
    // A check cut off by a cancellation is no proof that the item is gone, so nothing may be
    // remembered as missing.
    EXPECT_TRUE(service->knownMissingForTesting().empty());
    EXPECT_EQ(fileCatalog(), kABC);
    // The six bytes of "secret" are wiped although the add did not get past its prompt.
    expectWiped(1, 6);
}

// ---- Add -----------------------------------------------------------------------------------

TEST_F(PasswordSettingsServiceTest, AddAppendsTheTrimmedLabelStoresTheBytesAndLogs) {
    seed(catalogOf({{kA, "A"}}));
    // The label is trimmed but the password is not: its outer spaces belong to the secret and must
    // reach the store unchanged.
    expectSucceeds(run(service->add("  Work \n", SecretBuffer(" pass word "))));

    const auto written = fileCatalog();
    ASSERT_TRUE(written);
    ASSERT_EQ(written->orderedEntries.size(), 2u);
    EXPECT_EQ(written->orderedEntries[0], (EntryMetadata{kA, "A"}));
    const Uuid added = written->orderedEntries[1].id;
    EXPECT_EQ(written->orderedEntries[1].label, "Work");
    EXPECT_EQ(secrets->item(added), bytesOf(" pass word "));
    EXPECT_EQ(secrets->items().size(), 2u);
    EXPECT_EQ(catalogStore->saves, 1);
    EXPECT_EQ(prompts(), 1u);
    // The hook ran, and was awaited, before the prompt.
    EXPECT_EQ(hook.calls, 1);
    // The single 0 means that the hook had finished when no prompt had yet been shown.
    EXPECT_EQ(hook.promptsAtEnd, std::vector<std::size_t>{0});
    EXPECT_EQ(service->cachedCatalogForTesting(), written);
    EXPECT_FALSE(service->isMutatingForTesting());
    // " pass word " is 11 bytes: eight letters and three spaces.
    expectWiped(1, 11);

    const std::string id = added.toString();
    // The full lines are compared, so adding the label or the password to a message would fail
    // here. The entry id is the one variable part.
    EXPECT_EQ(logs.messages("PasswordSettings"),
              (std::vector<std::string>{"Starting add authentication for entry " + id,
                                        "Add authentication succeeded for entry " + id,
                                        "Add transaction committed for entry " + id}));
    for (const auto& line : logs.sink().records()) {
        EXPECT_EQ(line.level, LogLevel::Info);
    }
    EXPECT_EQ(states(), (std::vector{EntrySecretState::available, EntrySecretState::available}));
}

// One way for an add to fail, with the traces it should leave. `arrange` arms the fault after the
// seeding and the first snapshot, so neither of them can use it up.
struct AddFailureCase {
    const char* name;
    std::function<void(PasswordSettingsServiceTest&)> arrange;
    std::string error;
    std::size_t itemsAfter;         // 1: the seeded item alone; 2: the new item stayed
    int saves;                      // write attempts
    std::vector<const char*> logs;  // after "Starting add authentication for entry <id>"
};

class AddFailureTest : public PasswordSettingsServiceTest,
                       public ::testing::WithParamInterface<AddFailureCase> {};

// Runs each failing add twice: once with the fault, checking that file, cache and busy flag are as
// before, then without it, to show that no state of the first attempt blocks the second.
TEST_P(AddFailureTest, ChangesNothingAndTheNextAttemptPromptsAgain) {
    const AddFailureCase& c = GetParam();
    const EntryCatalog seeded = catalogOf({{kA, "A"}});
    seed(seeded);
    // Loads the catalog into the cache, so the cache comparison after the failure has something to
    // compare.
    ASSERT_EQ(snapshot().entries.size(), 1u);
    const std::string before = fileBytes();
    c.arrange(*this);

    auto failed = run(service->add("Work", SecretBuffer("secret")));
    EXPECT_EQ(failed.errorText(), c.error);
    EXPECT_EQ(fileBytes(), before);
    EXPECT_EQ(service->cachedCatalogForTesting(), seeded);
    EXPECT_EQ(secrets->items().size(), c.itemsAfter);
    EXPECT_EQ(catalogStore->saves, c.saves);
    EXPECT_EQ(hook.calls, 1);
    EXPECT_FALSE(service->isMutatingForTesting());
    expectWiped(1, 6);

    const auto lines = logs.messages("PasswordSettings");
    ASSERT_EQ(lines.size(), c.logs.size() + 1);
    ASSERT_EQ(lines[0].rfind("Starting add authentication for entry ", 0), 0u);
    // The service makes up the new id itself, so the test takes it from the first line: the text
    // form of a UUID is 36 characters long and ends the message. The later lines must carry the
    // same id.
    const std::string id = lines[0].substr(lines[0].size() - 36);
    for (std::size_t i = 0; i < c.logs.size(); ++i) {
        EXPECT_EQ(lines[i + 1], c.logs[i] + id);
    }
    for (const auto& line : logs.sink().records()) {
        if (line.category == "PasswordSettings") {
            // A refused prompt and a failed metadata commit are logged as errors, the other lines
            // as information. A failed item creation adds no error line in this category.
            EXPECT_EQ(line.level, line.message.rfind("Add authentication failed", 0) == 0 ||
                                          line.message.rfind("Metadata commit failed", 0) == 0
                                      ? LogLevel::Error
                                      : LogLevel::Info);
        }
    }

    // Nothing is left over: a second attempt asks again and succeeds.
    biometrics->setEvaluation(FakeEvaluation::succeed());
    secrets->clearFailures();
    catalogStore->failNext = 0;
    const std::size_t promptsBefore = prompts();
    expectSucceeds(run(service->add("Work", SecretBuffer("secret"))));
    // Counted from the prompts so far, since the failed attempt showed one too. An approval must
    // not carry over from one add to the next.
    EXPECT_EQ(prompts(), promptsBefore + 1);
    EXPECT_EQ(fileCatalog()->orderedEntries.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, AddFailureTest,
    ::testing::Values(
        AddFailureCase{"PromptCancelled",
                       [](PasswordSettingsServiceTest& t) {
                           // Refused at the prompt, so neither the store nor the file is reached:
                           // one item, no write attempt.
                           t.biometrics->setEvaluation(
                               FakeEvaluation::fail(BiometricAuthenticationError::cancelled()));
                       },
                       BiometricAuthenticationError::cancelled().what(),
                       1,
                       0,
                       {"Add authentication failed for entry "}},
        AddFailureCase{"CreateFails",
                       [](PasswordSettingsServiceTest& t) {
                           // The approval succeeds and the item creation fails. No write attempt
                           // follows, because the secret is stored before the metadata names it.
                           t.secrets->failNext(Op::createSecret, kKeyringFailure);
                       },
                       SecretStoreError::forStatus(kKeyringFailure).what(),
                       1,
                       0,
                       {"Add authentication succeeded for entry "}},
        AddFailureCase{
            "CommitFailsAndIsUndone",
            [](PasswordSettingsServiceTest& t) { t.catalogStore->failNext = 1; },
            "Write 1 failed.",
            1,
            1,
            {"Add authentication succeeded for entry ", "Metadata commit failed for entry "}},
        AddFailureCase{
            "CommitAndUndoFail",
            [](PasswordSettingsServiceTest& t) {
                t.catalogStore->failNext = 1;
                // Undoing an add means deleting the item just created. With that failing as well,
                // two items remain while the file still lists one entry, and the error has to
                // carry both reasons.
                t.secrets->failNext(Op::deleteSecret, kKeyringFailure);
            },
            "The password change could not be recorded, and cleanup also failed. "
            "Metadata: Write 1 failed. Cleanup: " +
                std::string(SecretStoreError::forStatus(kKeyringFailure).what()),
            2,
            1,
            {"Add authentication succeeded for entry ", "Metadata commit failed for entry "}}),
    [](const auto& info) { return std::string(info.param.name); });

// Bad input is refused before the catalog is loaded, the hook runs or a prompt appears, so the
// user is not asked to approve something that cannot succeed.
TEST_F(PasswordSettingsServiceTest, ValidationComesFirstAndTouchesNothing) {
    seed(catalogOf({{kA, "A"}}));
    struct Case {
        // A function and not a ready task, so each call and its password buffer are made when the
        // case runs.
        std::function<Task<void>()> call;
        PasswordValidationError error;
    };
    const std::vector<Case> cases = {
        {[&] { return service->add(" \t\n", SecretBuffer("secret")); },
         PasswordValidationError::blankLabel()},
        {[&] { return service->add("Work", SecretBuffer("")); },
         PasswordValidationError::emptyPassword()},
        {[&] { return service->add("Work", SecretBuffer("a\tb")); },
         PasswordValidationError::controlCharacter()},
        {[&] { return service->edit(kA, "", std::nullopt, false); },
         PasswordValidationError::blankLabel()},
        {[&] { return service->edit(kA, "A", SecretBuffer("line\n"), false); },
         PasswordValidationError::controlCharacter()},
    };
    for (const auto& c : cases) {
        auto outcome = run(c.call());
        EXPECT_EQ(outcome.errorAs<PasswordValidationError>(), c.error) << outcome.errorText();
    }
    EXPECT_EQ(catalogStore->loads, 0);
    EXPECT_EQ(hook.calls, 0);
    EXPECT_EQ(prompts(), 0u);
    EXPECT_TRUE(wipes.empty());  // no byte copy was made
}

// ---- Edit ----------------------------------------------------------------------------------

TEST_F(PasswordSettingsServiceTest, EditWithTheStoredLabelAndNoReplacementChangesNothing) {
    seed(catalogOf({{kA, "Caf\xC3\xA9"}}));
    // Three spellings of one label: the stored bytes, the same with outer whitespace, and "e"
    // followed by the combining accent U+0301 in place of the single character U+00E9. All must
    // count as unchanged, so the comparison cannot be of raw bytes.
    for (const char* label : {"Caf\xC3\xA9", "  Caf\xC3\xA9\t", "Cafe\xCC\x81"}) {
        expectSucceeds(run(service->edit(kA, label, std::nullopt, false)));
    }
    EXPECT_EQ(hook.calls, 0);
    EXPECT_EQ(prompts(), 0u);
    EXPECT_EQ(catalogStore->saves, 0);
    EXPECT_FALSE(service->isMutatingForTesting());
}

// A rename concerns the metadata alone. B's item is gone and known to be gone, and the rename must
// neither ask the store about it nor forget that it is missing.
TEST_F(PasswordSettingsServiceTest, RenameWritesTheFileOnceAndLeavesTheSecretAlone) {
    seed(kABC);
    secrets->removeItem(kB);
    ASSERT_EQ(states()[1], EntrySecretState::missing);
    // Drops the calls made by the snapshot, so the empty list expected below speaks for the rename
    // alone.
    secrets->clearCalls();

    expectSucceeds(run(service->edit(kB, " Bank ", std::nullopt, false)));
    EXPECT_EQ(fileCatalog(), catalogOf({{kA, "A"}, {kB, "Bank"}, {kC, "C"}}));
    EXPECT_EQ(catalogStore->saves, 1);
    EXPECT_EQ(prompts(), 1u);
    EXPECT_EQ(hook.promptsAtEnd, std::vector<std::size_t>{0});
    EXPECT_TRUE(secrets->calls().empty());
    EXPECT_EQ(service->knownMissingForTesting(), std::set<Uuid>{kB});
    EXPECT_TRUE(wipes.empty());
}

TEST_F(PasswordSettingsServiceTest, ReplaceWithTheSameLabelWritesOnlyTheSecret) {
    seed(kABC);
    expectSucceeds(run(service->edit(kB, "B", SecretBuffer("new secret"), false)));
    EXPECT_EQ(secrets->item(kB), bytesOf("new secret"));
    // With the label unchanged there is nothing to record in the file, so a write attempt here
    // would be one more way to fail for no gain.
    EXPECT_EQ(catalogStore->saves, 0);
    EXPECT_EQ(fileCatalog(), kABC);
    EXPECT_EQ(prompts(), 1u);
    expectWiped(1, 10);
}

TEST_F(PasswordSettingsServiceTest, ReplaceWithANewLabelWritesBothOrNeither) {
    seed(kABC);
    expectSucceeds(run(service->edit(kB, "Bank", SecretBuffer("second"), false)));
    EXPECT_EQ(secrets->item(kB), bytesOf("second"));
    EXPECT_EQ(fileCatalog(), catalogOf({{kA, "A"}, {kB, "Bank"}, {kC, "C"}}));
    EXPECT_EQ(catalogStore->saves, 1);

    // The write fails: the previous value is put back.
    catalogStore->failNext = 1;
    auto failed = run(service->edit(kB, "Brokerage", SecretBuffer("third"), false));
    // The successful edit above took number 1, so this attempt is number 2.
    EXPECT_EQ(failed.errorText(), "Write 2 failed.");
    EXPECT_EQ(secrets->item(kB), bytesOf("second"));
    EXPECT_EQ(fileCatalog(), catalogOf({{kA, "A"}, {kB, "Bank"}, {kC, "C"}}));

    // The write and the undo fail: both texts, the new value stays and the file stays old.
    catalogStore->failNext = 1;
    // By the time of the write attempt the new value is already saved, so this failure hits the
    // save that would put the old one back. Armed before the edit, it would strike the first save
    // and the undo would not be tested.
    catalogStore->beforeSave = [this](int) { secrets->failNext(Op::saveSecret, kKeyringFailure); };
    failed = run(service->edit(kB, "Brokerage", SecretBuffer("fourth"), false));
    EXPECT_EQ(failed.errorAs<SettingsTransactionError>(),
              SettingsTransactionError::metadataAndRollbackFailed(
                  "Write 3 failed.", SecretStoreError::forStatus(kKeyringFailure).what()));
    // Neither step back was possible, so the store keeps the new value under the old label. The
    // cache must follow the file, or the rows would show a name that was not recorded.
    EXPECT_EQ(secrets->item(kB), bytesOf("fourth"));
    EXPECT_EQ(fileCatalog(), catalogOf({{kA, "A"}, {kB, "Bank"}, {kC, "C"}}));
    EXPECT_EQ(service->cachedCatalogForTesting(), fileCatalog());
    EXPECT_FALSE(service->isMutatingForTesting());
    // Three passwords were handed in, of 6, 5 and 6 bytes, so the shortest sets the length.
    expectWiped(3, 5);
}

// The caller passes false for the repair flag, yet the service creates the item instead of saving
// over it, because an earlier snapshot found B missing. Success must also clear that memory, or
// the row would go on showing the old state.
TEST_F(PasswordSettingsServiceTest, AKnownMissingItemIsRepairedWithoutBeingAsked) {
    seed(kABC);
    secrets->removeItem(kB);
    ASSERT_EQ(states()[1], EntrySecretState::missing);

    expectSucceeds(run(service->edit(kB, "Bank", SecretBuffer("rebuilt"), false)));
    EXPECT_EQ(secrets->item(kB), bytesOf("rebuilt"));
    EXPECT_EQ(fileCatalog(), catalogOf({{kA, "A"}, {kB, "Bank"}, {kC, "C"}}));
    EXPECT_TRUE(service->knownMissingForTesting().empty());
    EXPECT_EQ(callsOf(Op::createSecret), 1u);
    EXPECT_EQ(callsOf(Op::saveSecret), 0u);
    // The row is asked about again.
    secrets->clearCalls();
    EXPECT_EQ(states()[1], EntrySecretState::available);
    // One check for each of the three rows. A B that was still remembered as missing would be
    // skipped and give two.
    EXPECT_EQ(callsOf(Op::containsSecret), 3u);
    expectWiped(1, 7);
}

TEST_F(PasswordSettingsServiceTest, ReplaceAndRepairRefuseTheWrongItemState) {
    seed(kABC);
    // No snapshot runs before the edits, so the service does not know that C's item is gone.
    secrets->removeItem(kC);
    // Repair asked for while the item exists.
    auto repaired = run(service->edit(kB, "Bank", SecretBuffer("x1"), true));
    EXPECT_EQ(repaired.errorAs<SecretStoreError>(), SecretStoreError::duplicateItem());
    EXPECT_STREQ(SecretStoreError::duplicateItem().what(),
                 "A password already exists for this entry.");
    EXPECT_EQ(secrets->item(kB), bytesOf("pw-B"));
    // Replace of an item that is gone but not known to be.
    auto replaced = run(service->edit(kC, "Car", SecretBuffer("x2"), false));
    EXPECT_EQ(replaced.errorAs<SecretStoreError>(), SecretStoreError::itemNotFound());
    EXPECT_FALSE(secrets->hasItem(kC));

    EXPECT_EQ(catalogStore->saves, 0);
    EXPECT_EQ(fileCatalog(), kABC);
    EXPECT_EQ(service->cachedCatalogForTesting(), kABC);
    // Both edits were approved first: the refusal comes from the store's own answer, not from a
    // check made before the prompt.
    EXPECT_EQ(prompts(), 2u);
    expectWiped(2, 2);
}

// The repair road finds an item after all (it came back by other means): the row stops
// showing it missing, and the next replacement takes the replace road instead of failing the
// same way until a restart.
TEST_F(PasswordSettingsServiceTest, AnItemARepairFindsIsNoLongerKnownMissing) {
    seed(kABC);
    secrets->removeItem(kB);
    ASSERT_EQ(states()[1], EntrySecretState::missing);
    // Put back after the snapshot has remembered B as missing, so the service now holds outdated
    // knowledge and takes the repair road on its own.
    secrets->setItem(kB, bytesOf("back"));

    // This edit still fails, since a repair may not overwrite what it finds. What counts is that
    // the failure corrects the memory, so the same call below succeeds.
    auto repaired = run(service->edit(kB, "B", SecretBuffer("x1"), false));
    EXPECT_EQ(repaired.errorAs<SecretStoreError>(), SecretStoreError::duplicateItem());
    EXPECT_TRUE(service->knownMissingForTesting().empty());
    EXPECT_EQ(states()[1], EntrySecretState::available);
    expectSucceeds(run(service->edit(kB, "B", SecretBuffer("x2"), false)));
    EXPECT_EQ(secrets->item(kB), bytesOf("x2"));
}

TEST_F(PasswordSettingsServiceTest, AChangeOfAnUnknownEntryFailsBeforeTheHook) {
    seed(kABC);
    const std::vector<std::function<Task<void>()>> calls = {
        [&] { return service->edit(kUnknown, "X", SecretBuffer("secret"), false); },
        [&] { return service->move(kUnknown, 1); },
        [&] { return service->deleteEntry(kUnknown); },
    };
    for (const auto& call : calls) {
        auto outcome = run(call());
        EXPECT_EQ(outcome.errorAs<PasswordSettingsError>(), PasswordSettingsError::entryNotFound());
    }
    EXPECT_EQ(hook.calls, 0);
    EXPECT_EQ(prompts(), 0u);
    EXPECT_EQ(catalogStore->saves, 0);
    EXPECT_FALSE(service->isMutatingForTesting());
    // Of the three calls just the edit carries a password, and its bytes are wiped even though the
    // entry lookup fails.
    expectWiped(1, 6);
}

// ---- Move ----------------------------------------------------------------------------------

struct MoveCase {
    const char* name;
    Uuid entry;
    // A signed distance in rows from the entry's present place; negative moves it up.
    std::int64_t offset;
    std::optional<std::vector<Uuid>> order;  // absent: nothing changes, nothing is asked
};

class MoveTest : public PasswordSettingsServiceTest,
                 public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MoveTest, MovesToTheTargetOrDoesNothing) {
    const MoveCase& c = GetParam();
    seed(kABC);
    // A move without a valid target is a success that does nothing, not an error, so both kinds of
    // case pass through here.
    expectSucceeds(run(service->move(c.entry, c.offset)));
    if (!c.order) {
        EXPECT_EQ(prompts(), 0u);
        EXPECT_EQ(hook.calls, 0);
        EXPECT_EQ(catalogStore->saves, 0);
        return;
    }
    std::vector<Uuid> order;
    const auto written = fileCatalog();
    ASSERT_TRUE(written);
    for (const auto& entry : written->orderedEntries) {
        order.push_back(entry.id);
    }
    EXPECT_EQ(order, *c.order);
    EXPECT_EQ(catalogStore->saves, 1);
    EXPECT_EQ(prompts(), 1u);
    EXPECT_EQ(hook.promptsAtEnd, std::vector<std::size_t>{0});
    EXPECT_EQ(service->cachedCatalogForTesting(), fileCatalog());
    EXPECT_TRUE(secrets->calls().empty());
}

// B sits at index 1, so simply adding this to its index would overflow a 64-bit signed number. The
// bounds have to be checked without forming that sum.
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

// Targets are not clamped: A at index 0 moved by 3 would land one past the last index, 2, so
// nothing changes. A moved by 2 lands at index 2 and the others close up, giving B, C, A. C moved
// by -2 goes to index 0, giving C, A, B.
INSTANTIATE_TEST_SUITE_P(Cases, MoveTest,
                         ::testing::Values(MoveCase{"FirstUp", kA, -1, std::nullopt},
                                           MoveCase{"LastDown", kC, 1, std::nullopt},
                                           MoveCase{"ByZero", kB, 0, std::nullopt},
                                           MoveCase{"PastTheEnd", kA, 3, std::nullopt},
                                           MoveCase{"HugeDown", kB, kMax, std::nullopt},
                                           MoveCase{"HugeUp", kB, kMin, std::nullopt},
                                           MoveCase{"FirstDownOne", kA, 1, std::vector{kB, kA, kC}},
                                           MoveCase{"FirstDownTwo", kA, 2, std::vector{kB, kC, kA}},
                                           MoveCase{"LastUpTwo", kC, -2, std::vector{kC, kA, kB}},
                                           MoveCase{"MiddleUp", kB, -1, std::vector{kB, kA, kC}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed move has changed nothing elsewhere, so it can be reported after one attempt. A delete
// differs: its item is already gone by then, and its write is retried.
TEST_F(PasswordSettingsServiceTest, AFailedMoveWriteIsTriedOnceAndChangesNothing) {
    seed(kABC);
    catalogStore->failNext = 1;
    auto failed = run(service->move(kA, 1));
    EXPECT_EQ(failed.errorText(), "Write 1 failed.");
    EXPECT_EQ(catalogStore->saves, 1);
    EXPECT_EQ(fileCatalog(), kABC);
    EXPECT_EQ(service->cachedCatalogForTesting(), kABC);
    EXPECT_FALSE(service->isMutatingForTesting());
}

// ---- Delete --------------------------------------------------------------------------------

TEST_F(PasswordSettingsServiceTest, DeleteRemovesTheItemAndTheLine) {
    seed(kABC);
    secrets->removeItem(kC);
    // Makes the service remember C as missing, so the second delete can show that the memory goes
    // with the entry.
    ASSERT_EQ(states()[2], EntrySecretState::missing);

    expectSucceeds(run(service->deleteEntry(kB)));
    EXPECT_FALSE(secrets->hasItem(kB));
    EXPECT_EQ(fileCatalog(), catalogOf({{kA, "A"}, {kC, "C"}}));
    // An item that is already gone counts as removed.
    expectSucceeds(run(service->deleteEntry(kC)));
    EXPECT_EQ(fileCatalog(), catalogOf({{kA, "A"}}));
    EXPECT_TRUE(service->knownMissingForTesting().empty());
    EXPECT_EQ(catalogStore->saves, 2);
    EXPECT_EQ(prompts(), 2u);
    // The count runs over the whole test: the first hook ended before any prompt, the second after
    // the first delete's prompt but before its own.
    EXPECT_EQ(hook.promptsAtEnd, (std::vector<std::size_t>{0, 1}));
}

// The item is deleted before the line. If the store refuses, the file must stay as it is, or a
// password would remain with no entry pointing to it.
TEST_F(PasswordSettingsServiceTest, AFailedSecretDeleteChangesNothing) {
    seed(kABC);
    secrets->failNext(Op::deleteSecret, kKeyringFailure);
    auto failed = run(service->deleteEntry(kB));
    EXPECT_EQ(failed.errorAs<SecretStoreError>(), SecretStoreError::forStatus(kKeyringFailure));
    EXPECT_TRUE(secrets->hasItem(kB));
    EXPECT_EQ(fileCatalog(), kABC);
    EXPECT_EQ(catalogStore->saves, 0);
}

TEST_F(PasswordSettingsServiceTest, ADeleteWriteIsRetriedUpToThreeTimes) {
    seed(kABC);
    // Attempts 1 and 2 fail and the third succeeds, so the delete reports success and leaves no
    // catalog pending.
    catalogStore->failNext = 2;
    expectSucceeds(run(service->deleteEntry(kA)));
    EXPECT_EQ(catalogStore->saves, 3);
    EXPECT_EQ(fileCatalog(), catalogOf({{kB, "B"}, {kC, "C"}}));
    EXPECT_FALSE(service->pendingCatalogForTesting());
}

// Once the item is gone a delete cannot be taken back, so after three failed writes the shortened
// list becomes both the cache and a pending catalog. Later snapshots try to write it until one
// succeeds, while the file still names B.
TEST_F(PasswordSettingsServiceTest, ADeleteWhoseWritesAllFailIsKeptAndWrittenLater) {
    seed(kABC);
    secrets->removeItem(kB);
    ASSERT_EQ(states()[1], EntrySecretState::missing);
    catalogStore->failAll = true;

    auto failed = run(service->deleteEntry(kB));
    EXPECT_EQ(failed.errorAs<PasswordSettingsError>(),
              PasswordSettingsError::metadataReconciliationPending("Write 3 failed."));
    EXPECT_EQ(failed.errorText(),
              "The password was removed, but its label could not be updated on disk. Quillnest "
              "will retry. Write 3 failed.");
    EXPECT_EQ(catalogStore->saves, 3);
    const EntryCatalog withoutB = catalogOf({{kA, "A"}, {kC, "C"}});
    EXPECT_EQ(service->cachedCatalogForTesting(), withoutB);
    EXPECT_EQ(service->pendingCatalogForTesting(), withoutB);
    EXPECT_TRUE(service->knownMissingForTesting().empty());
    EXPECT_EQ(fileCatalog(), kABC);

    // The write fails again: the snapshot still shows the list without the entry.
    EXPECT_EQ(snapshot().entries.size(), 2u);
    // A snapshot makes one attempt, not three, and its failure does not reach the caller.
    EXPECT_EQ(catalogStore->saves, 4);
    EXPECT_EQ(service->pendingCatalogForTesting(), withoutB);
    // The store accepts it again: one write, and the pending catalog is gone.
    catalogStore->failAll = false;
    EXPECT_EQ(snapshot().entries.size(), 2u);
    EXPECT_EQ(catalogStore->saves, 5);
    EXPECT_EQ(fileCatalog(), withoutB);
    EXPECT_FALSE(service->pendingCatalogForTesting());
    EXPECT_EQ(snapshot().entries.size(), 2u);
    // With nothing pending, a further snapshot writes nothing.
    EXPECT_EQ(catalogStore->saves, 5);
    // The list came from memory throughout. Loading the file again while the write was pending
    // would have brought B back.
    EXPECT_EQ(catalogStore->loads, 1);
}

// The metadata file's own failure, with the system's reason, is what the user reads in the
// errors that wrap it.
TEST_F(PasswordSettingsServiceTest, TheSystemsReasonForAFailedWriteReachesTheUser) {
    seed(kABC);
    ASSERT_EQ(snapshot().entries.size(), 3u);
    const std::string reason = "Could not save " + file.string() + ": Permission denied.";
    // Read and search rights remain, so the existing file can still be opened, but no new file can
    // be created in the directory.
    fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    {
        // Permission bits do not stop a process that runs as root, hence this guard, which lasts
        // until the end of the block.
        const WithoutFileAccessOverride asAPlainUser;
        const auto deleted = run(service->deleteEntry(kA));
        EXPECT_EQ(deleted.errorText(),
                  "The password was removed, but its label could not be updated on disk. "
                  "Quillnest will retry. " +
                      reason);

        // Armed after the delete, whose own deleteSecret call has to succeed.
        secrets->failNext(Op::deleteSecret, kKeyringFailure);  // the undo of the add
        const auto added = run(service->add("New", SecretBuffer("secret")));
        EXPECT_EQ(added.errorText(),
                  "The password change could not be recorded, and cleanup also failed. "
                  "Metadata: " +
                      reason + " Cleanup: " + SecretStoreError::forStatus(kKeyringFailure).what());
    }
    // Gives the write right back, without which the temporary directory could not be cleared of
    // its contents.
    fs::permissions(file.parent_path(), fs::perms::owner_all);
    EXPECT_EQ(fileCatalog(), kABC);
}

// A cancellation or the approval's expiry that lands while the keyring call runs cannot strand
// a change: afterwards the keyring and the file agree, the rows show what the keyring holds, and
// the next change works.
enum class Road { add, replace, repair, remove };

// Names the change to run, the store call to stop inside it, and what takes the approval away
// while that call is stopped.
struct WithdrawalCase {
    const char* name;
    Road road;
    Op held;
    std::function<void(PasswordSettingsServiceTest&)> withdraw;
};

// GoogleTest finds this by argument lookup and prints the case name. Without it, a struct holding
// a std::function would be shown as raw bytes.
void PrintTo(const WithdrawalCase& c, std::ostream* stream) {
    *stream << c.name;
}

class WithdrawalTest : public PasswordSettingsServiceTest,
                       public ::testing::WithParamInterface<WithdrawalCase> {};

TEST_P(WithdrawalTest, LeavesTheKeyringAndTheFileInAgreement) {
    const WithdrawalCase& c = GetParam();
    seed(kABC);
    if (c.road == Road::repair) {
        // Removed before the snapshot below, which then remembers B as missing. That memory alone
        // sends the edit further down to the repair road.
        secrets->removeItem(kB);
    }
    ASSERT_EQ(snapshot().entries.size(), 3u);
    secrets->holdNext(c.held);
    std::shared_ptr<Outcome<void>> change;
    switch (c.road) {
        case Road::add:
            change = start(service->add("New", SecretBuffer("secret")));
            break;
        case Road::replace:
        case Road::repair:
            // Replace and repair make the same call. Which road it takes depends on whether B is
            // known to be missing.
            change = start(service->edit(kB, "B", SecretBuffer("new"), false));
            break;
        case Road::remove:
            change = start(service->deleteEntry(kB));
            break;
    }
    ASSERT_TRUE(secrets->isHoldingCall());
    // The order is the point: the approval goes while the store call is still under way, and the
    // call then completes. The service must deal with a store that has changed under an approval
    // that no longer holds.
    c.withdraw(*this);
    secrets->releaseHeldCall();
    executor.runUntilIdle();
    ASSERT_TRUE(change->done);

    if (c.road == Road::remove) {
        // The item is gone, so the entry goes too: the delete is done.
        EXPECT_FALSE(change->error) << change->errorText();
        EXPECT_FALSE(secrets->hasItem(kB));
        EXPECT_EQ(fileCatalog(), catalogOf({{kA, "A"}, {kC, "C"}}));
        EXPECT_EQ(service->cachedCatalogForTesting(), fileCatalog());
        return;
    }
    // Undone, with the approval it still had.
    EXPECT_EQ(change->errorAs<BiometricAuthenticationError>(),
              BiometricAuthenticationError::cancelled());
    EXPECT_EQ(fileCatalog(), kABC);
    // An undone repair leaves A and C, two items. An undone add removes the new item and an undone
    // replacement restores the old value, so both end with three.
    EXPECT_EQ(secrets->items().size(), c.road == Road::repair ? 2u : 3u);
    EXPECT_EQ(secrets->item(kB),
              c.road == Road::repair ? std::nullopt : std::optional(bytesOf("pw-B")));
    EXPECT_EQ(states()[1],
              c.road == Road::repair ? EntrySecretState::missing : EntrySecretState::available);
    // The next change of the entry works: a repair of the missing item, a replacement of the
    // other.
    expectSucceeds(run(service->edit(kB, "B", SecretBuffer("again"), false)));
    EXPECT_EQ(secrets->item(kB), bytesOf("again"));
    EXPECT_TRUE(service->knownMissingForTesting().empty());
}

const auto kCancelAll = [](PasswordSettingsServiceTest& t) { t.securePasswords->cancelAll(); };
// Moves the executor's time, so timers due within 30 seconds fire while wallNow stays put.
const auto kExpiryTimer = [](PasswordSettingsServiceTest& t) {
    t.executor.advance(std::chrono::seconds(30));
};
// Shifts the wall clock past 30 seconds without firing a timer, which reaches the expiry by
// comparison of times alone. A delete has to finish its metadata write even so.
const auto kClockPast30s = [](PasswordSettingsServiceTest& t) {
    t.wallNow += std::chrono::seconds(31);
};

INSTANTIATE_TEST_SUITE_P(
    DuringTheKeyringCall, WithdrawalTest,
    ::testing::Values(WithdrawalCase{"AddCancelAll", Road::add, Op::createSecret, kCancelAll},
                      WithdrawalCase{"AddExpiry", Road::add, Op::createSecret, kExpiryTimer},
                      WithdrawalCase{"ReplaceCancelAll", Road::replace, Op::saveSecret, kCancelAll},
                      WithdrawalCase{"ReplaceExpiry", Road::replace, Op::saveSecret, kExpiryTimer},
                      WithdrawalCase{"RepairCancelAll", Road::repair, Op::createSecret, kCancelAll},
                      WithdrawalCase{"RepairExpiry", Road::repair, Op::createSecret, kExpiryTimer},
                      WithdrawalCase{"DeleteCancelAll", Road::remove, Op::deleteSecret, kCancelAll},
                      WithdrawalCase{"DeleteExpiry", Road::remove, Op::deleteSecret, kExpiryTimer},
                      WithdrawalCase{"DeleteClockPast30s", Road::remove, Op::deleteSecret,
                                     kClockPast30s}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- One change at a time ------------------------------------------------------------------

TEST_F(PasswordSettingsServiceTest, ASecondChangeIsRefusedWhileOneWaitsForItsApproval) {
    seed(kABC);
    biometrics->setEvaluation(FakeEvaluation::pend());
    // A rename carries no password, so it adds nothing to the wipe count checked further down.
    auto renaming = start(service->edit(kA, "Alpha", std::nullopt, false));
    ASSERT_EQ(biometrics->pendingContexts().size(), 1u);
    ASSERT_TRUE(service->isMutatingForTesting());

    // The third call would change nothing and normally succeeds without a prompt. While another
    // change runs it is refused too, since the label it compares with may be about to change.
    const std::vector<std::function<Task<void>()>> refused = {
        [&] { return service->add("Work", SecretBuffer("secret")); },
        [&] { return service->edit(kB, "B", SecretBuffer("other"), false); },
        [&] { return service->edit(kB, "B", std::nullopt, false); },
        [&] { return service->move(kB, 1); },
        [&] { return service->deleteEntry(kC); },
    };
    for (const auto& call : refused) {
        auto outcome = run(call());
        EXPECT_EQ(outcome.errorAs<PasswordSettingsError>(),
                  PasswordSettingsError::mutationInProgress())
            << outcome.errorText();
    }
    // Validation still comes first.
    EXPECT_EQ(run(service->add("  ", SecretBuffer("secret"))).errorAs<PasswordValidationError>(),
              PasswordValidationError::blankLabel());
    // Reading is not refused: the cache as it is now.
    auto rows = start(service->snapshot());
    EXPECT_FALSE(rows->done);  // its checks wait for the prompt to end

    EXPECT_EQ(hook.calls, 1);
    EXPECT_EQ(catalogStore->loads, 1);
    EXPECT_EQ(biometrics->pendingContexts().size(), 1u);
    // "secret" and "other" are 6 and 5 bytes, so 5 is the common minimum.
    expectWiped(2, 5);  // the refused add and replacement wiped their bytes at once

    biometrics->lastContext()->succeedPendingEvaluation();
    executor.runUntilIdle();
    ASSERT_TRUE(renaming->done);
    EXPECT_FALSE(renaming->error) << renaming->errorText();
    EXPECT_EQ(fileCatalog(), catalogOf({{kA, "Alpha"}, {kB, "B"}, {kC, "C"}}));
    ASSERT_TRUE(rows->done);
    // The snapshot took its labels from the cache before the rename was committed and waited just
    // for its item checks, so it shows the old name although it finishes afterwards.
    EXPECT_EQ(rows->value->entries[0].label, "A");
    EXPECT_FALSE(service->isMutatingForTesting());
    EXPECT_EQ(secrets->item(kB), bytesOf("pw-B"));
}

TEST_F(PasswordSettingsServiceTest, APendingWriteNeverLandsAfterTheRunningChangesWrite) {
    seed(kABC);
    ASSERT_EQ(snapshot().entries.size(), 3u);
    catalogStore->failAll = true;
    EXPECT_TRUE(run(service->deleteEntry(kC)).errorAs<PasswordSettingsError>());
    catalogStore->failAll = false;
    // The rename's own retry of the pending catalog fails, and its write is held once done.
    catalogStore->failNext = 1;
    catalogStore->holdAfterNextWrite = true;
    auto renaming = start(service->edit(kA, "Alpha", std::nullopt, false));
    ASSERT_TRUE(catalogStore->held);
    const EntryCatalog renamed = catalogOf({{kA, "Alpha"}, {kB, "B"}});
    EXPECT_EQ(fileCatalog(), renamed);

    // A snapshot now must not put the older pending catalog over the rename.
    const int saves = catalogStore->saves;
    // The pending catalog still lists the label "A". Writing it now would undo on disk what the
    // held rename has just written, so a snapshot leaves it alone while a change is running.
    EXPECT_EQ(snapshot().entries.size(), 2u);
    EXPECT_EQ(catalogStore->saves, saves);
    catalogStore->releaseHeldWrite();
    executor.runUntilIdle();
    ASSERT_TRUE(renaming->done);
    EXPECT_FALSE(renaming->error) << renaming->errorText();
    EXPECT_EQ(fileCatalog(), renamed);
    // The renamed list was built on the cache, which already lacked C, so its write also records
    // the delete and the pending catalog is no longer needed.
    EXPECT_FALSE(service->pendingCatalogForTesting());
}

}  // namespace

// ---- A password handed over ----------------------------------------------------------------

// A password of up to 15 bytes sits inside a std::string, whose move copies it; the buffer hands
// its storage over, and the service wipes that storage however the change ends, also when the
// task is dropped before it runs.
TEST_F(PasswordSettingsServiceTest, AHandedOverPasswordLeavesNoByteBehind) {
    seed(kABC);
    struct Case {
        const char* name;
        bool edit;
        bool dropped;
    };
    const Case cases[] = {{"add", false, false},
                          {"add, dropped before it runs", false, true},
                          {"edit", true, false},
                          {"edit, dropped before it runs", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so a wipe recorded for one case cannot satisfy the next.
        Quillnest::testing::ScopedSecretBufferWipes recorder;
        SecretBuffer password("short-pw");
        // Taken before the move and used afterwards as an address alone; it is not read through
        // once the buffer has changed hands.
        const std::uint8_t* storage = password.bytes().data();
        {
            // The task lives inside this block. In the dropped cases it is destroyed at the
            // closing brace without having run, and the password it took over has to be wiped on
            // that road too.
            Task<void> change = c.edit ? service->edit(kB, "B", std::move(password), false)
                                       : service->add("New", std::move(password));
            EXPECT_TRUE(password.empty());
            // The moved-from buffer gives up its pointer as well as its length, so the caller
            // keeps no second way to the bytes.
            EXPECT_EQ(password.bytes().data(), nullptr);
            if (!c.dropped) {
                expectSucceeds(run(std::move(change)));
            }
        }
        // Checked after the block, when the task is gone whether it ran or not, and by address, so
        // a wipe of some other copy does not count.
        EXPECT_TRUE(recorder.wipedAt(storage));
    }
}
