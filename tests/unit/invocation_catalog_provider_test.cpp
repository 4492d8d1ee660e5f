// The invocation side's view of the catalog, over the real metadata file.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/ManualExecutor.h"
#include "base/Spawn.h"
#include "base/Task.h"
#include "core/EntryCatalog.h"
#include "invocation/InvocationCatalogProvider.h"

namespace Quillnest {
namespace {

namespace fs = std::filesystem;
using Snapshot = InvocationCatalogProvider::Snapshot;

// The real metadata file store, counting its loads.
class CountingCatalogStore final : public EntryCatalogStoring {
  public:
    // Wraps another store and forwards both calls to it, so the tests read and write a real file
    // while still seeing how often the provider asks for it.
    explicit CountingCatalogStore(std::shared_ptr<EntryCatalogStoring> inner)
        : inner_(std::move(inner)) {}
    Task<EntryCatalog> load() override {
        // Counted before the inner store is awaited, so a load that then throws is counted too.
        ++loads;
        co_return co_await inner_->load();
    }
    Task<void> save(EntryCatalog catalog) override { co_await inner_->save(std::move(catalog)); }

    int loads = 0;

  private:
    std::shared_ptr<EntryCatalogStoring> inner_;
};

// What a provider task ended with.
template <class T>
struct Result {
    // Exactly one of the two fields is set once the task has finished. If both are empty, the task
    // is still suspended.
    std::optional<T> value;
    std::exception_ptr error;
};

struct Runner {
    // Writes into the caller's result by reference, so that object must outlive the coroutine. No
    // member is used, which is why a temporary Runner is enough to start it.
    template <class T>
    Task<void> capture(Task<T> task, Result<T>& result) const {
        try {
            result.value = co_await std::move(task);
        } catch (...) {
            result.error = std::current_exception();
        }
    }
};

class InvocationCatalogProviderTest : public ::testing::Test {
  protected:
    // Runs before the members are destroyed, so the executor is shut down while the store and the
    // provider still exist.
    ~InvocationCatalogProviderTest() override { executor.shutdown(); }

    // Drives a task to its end on the manual executor and hands back its value or its exception,
    // so a test can check a failure without a try block around each call.
    template <class T>
    Result<T> run(Task<T> task) {
        Result<T> result;
        spawn(executor, Runner{}.capture(std::move(task), result));
        executor.runUntilIdle();
        return result;
    }
    void write(const std::vector<EntryMetadata>& entries) {
        EntryRepository::writeCatalog(file, EntryCatalog{1, entries});
    }
    // Leaves a JSON object without its closing brace. Call write() first: fopen creates the file
    // but not the directory it lies in.
    void corrupt() {
        std::FILE* out = std::fopen(file.c_str(), "w");
        ASSERT_NE(out, nullptr);
        std::fputs("{\"schemaVersion\": 1", out);
        std::fclose(out);
    }

    ManualExecutor executor;
    QTemporaryDir directory;
    // Members are initialised in the order they are declared: the path needs the directory, the
    // store needs the path and the provider needs the store.
    const fs::path file = fs::path(directory.path().toStdString()) / "Quillnest" / "entries.json";
    std::shared_ptr<CountingCatalogStore> store =
        std::make_shared<CountingCatalogStore>(std::make_shared<EntryRepository>(file));
    InvocationCatalogProvider provider{store};
    const EntryMetadata mail{Uuid::random(), "Mail"};
    const EntryMetadata bank{Uuid::random(), "Bank"};
    // Shares its label with mail but not its id, so a snapshot that merged entries by label would
    // lose one.
    const EntryMetadata mail2{Uuid::random(), "Mail"};
};

TEST_F(InvocationCatalogProviderTest, TheSnapshotHoldsEveryEntryInStoredOrder) {
    EXPECT_EQ(run(provider.snapshot()).value, Snapshot{}) << "no metadata file: no entries";

    write({bank, mail, mail2});
    EXPECT_EQ(run(provider.snapshot()).value, (Snapshot{{bank, mail, mail2}}));
}

TEST_F(InvocationCatalogProviderTest, AChosenEntryMustBeInTheSnapshotAndInAFreshLoad) {
    struct Case {
        const char* name;
        std::vector<EntryMetadata> shown;
        std::vector<EntryMetadata> nowStored;
        bool eligible;
        int loads;
    };
    // Keeps the id of mail under a new label. The entry must stay eligible, which shows that the
    // match is made by id.
    const EntryMetadata renamedMail{mail.id, "Personal mail"};
    // The loads column fixes the order of the checks: an entry missing from the shown snapshot is
    // refused with 0 loads, and the file is read once only for an entry that was shown.
    const Case cases[] = {
        {"unchanged", {mail, bank}, {mail, bank}, true, 1},
        {"relabelled", {mail, bank}, {renamedMail, bank}, true, 1},
        {"moved", {mail, bank}, {bank, mail}, true, 1},
        {"deleted after the picker opened", {mail, bank}, {bank}, false, 1},
        {"not shown, though stored", {bank}, {mail, bank}, false, 0},
        {"nothing shown", {}, {mail}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.nowStored);
        store->loads = 0;

        const Result<bool> result = run(provider.remainsEligible(mail.id, Snapshot{c.shown}));

        EXPECT_EQ(result.value, c.eligible);
        EXPECT_EQ(store->loads, c.loads);
    }
}

TEST_F(InvocationCatalogProviderTest, LoadFailuresPassThroughUnchanged) {
    write({mail});
    // Taken while the file is still readable. The entry is then in the snapshot, so the check
    // below has to go on to the load that fails.
    const Snapshot shown = *run(provider.snapshot()).value;
    corrupt();

    const Result<bool> check = run(provider.remainsEligible(mail.id, shown));
    ASSERT_TRUE(check.error) << "a corrupt file is no answer";
    EXPECT_THROW(std::rethrow_exception(check.error), EntryRepository::RepositoryError);
    EXPECT_THROW(std::rethrow_exception(run(provider.snapshot()).error),
                 EntryRepository::RepositoryError);

    InvocationCatalogProvider unavailable{std::make_shared<UnavailableEntryRepository>("gone")};
    const Result<Snapshot> failed = run(unavailable.snapshot());
    try {
        std::rethrow_exception(failed.error);
    } catch (const UnavailableEntryRepository::UnavailableError& error) {
        EXPECT_STREQ(error.what(), "gone");
    } catch (...) {
        ADD_FAILURE() << "another error";
    }
}

}  // namespace
}  // namespace Quillnest
