// Load and save of a 1,000-entry catalog through EntryRepository on a scratch folder, and the
// encoding and decoding alone, to tell the file work from the format work.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "base/ManualExecutor.h"
#include "base/Spawn.h"
#include "base/Task.h"
#include "core/EntryCatalog.h"

using namespace Quillnest;
namespace fs = std::filesystem;

namespace {

// Random ids make each call return a different catalog, so callers build it ahead of their timed
// loop. The title's last three bytes are one check mark in UTF-8, which puts non-ASCII text
// through the format code.
EntryCatalog bigCatalog() {
    EntryCatalog catalog;
    for (int i = 0; i < 1000; ++i) {
        catalog.orderedEntries.push_back(
            {Uuid::random(), "Account " + std::to_string(i) + " / work \xE2\x9C\x93"});
    }
    return catalog;
}

class ScratchFolder {
  public:
    ScratchFolder() {
        // mkdtemp overwrites the six X's in place, so it needs this writable string, which then
        // holds the real folder name.
        std::string pattern = (fs::temp_directory_path() / "catalog-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            throw std::runtime_error("no scratch folder");
        }
        path_ = pattern;
    }
    ~ScratchFolder() {
        // With an error_code a failed removal is ignored instead of throwing out of the
        // destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Runs one repository call to its end on the manual executor (file work runs inline there).
template <class T>
T drive(ManualExecutor& executor, Task<T> task) {
    std::optional<T> result;
    // The lambda captures nothing: a coroutine keeps its parameters in its own frame, whereas
    // captures would die with this temporary lambda. `out` still refers to the local above, which
    // is filled once the inner task has returned a value.
    auto handle = spawn(executor, [](Task<T> inner, std::optional<T>& out) -> Task<void> {
        out.emplace(co_await std::move(inner));
    }(std::move(task), result));
    executor.runUntilIdle();
    if (!result) {
        throw std::runtime_error("the call did not finish");
    }
    return std::move(*result);
}

void drive(ManualExecutor& executor, Task<void> task) {
    auto handle = spawn(executor, std::move(task));
    executor.runUntilIdle();
    // A void task leaves no value to look for, so the handle tells whether it finished.
    if (!handle.isDone()) {
        throw std::runtime_error("the call did not finish");
    }
}

void BM_RepositorySave(benchmark::State& state) {
    ScratchFolder folder;
    ManualExecutor executor;
    EntryRepository repository(folder.path() / "Quillnest" / "entries.json");
    const EntryCatalog catalog = bigCatalog();
    for (auto _ : state) {
        // The first save finds no Quillnest folder or file in the scratch folder; later ones meet
        // the file of the save before.
        drive(executor, repository.save(catalog));
    }
    state.counters["bytes"] = static_cast<double>(fs::file_size(repository.fileURL()));
}
BENCHMARK(BM_RepositorySave)->Unit(benchmark::kMillisecond);

void BM_RepositoryLoad(benchmark::State& state) {
    ScratchFolder folder;
    ManualExecutor executor;
    EntryRepository repository(folder.path() / "Quillnest" / "entries.json");
    // Saved once, untimed, so that every load reads the same file.
    drive(executor, repository.save(bigCatalog()));
    for (auto _ : state) {
        EntryCatalog loaded = drive(executor, repository.load());
        benchmark::DoNotOptimize(loaded);
    }
}
BENCHMARK(BM_RepositoryLoad)->Unit(benchmark::kMillisecond);

void BM_Encode(benchmark::State& state) {
    const EntryCatalog catalog = bigCatalog();
    for (auto _ : state) {
        std::string bytes = EntryRepository::encode(catalog);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond);

void BM_DecodeAndValidate(benchmark::State& state) {
    const std::string bytes = EntryRepository::encode(bigCatalog());
    for (auto _ : state) {
        EntryCatalog catalog = EntryRepository::decode(bytes);
        EntryRepository::validate(catalog);
        benchmark::DoNotOptimize(catalog);
    }
}
BENCHMARK(BM_DecodeAndValidate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
