/*
 * Tests how the password list is kept in a JSON file: decoding, validating, encoding and writing
 * it, and what happens when one of these fails. Most tests use a fixture with a temporary folder,
 * run load and save as tasks on a manual executor, and compare the file byte for byte with stored
 * fixtures. A refused load or save has to report its exact error and leave what was on disk as it
 * was. The last tests cover trimming, invalid UTF-8 and the order of overlapping calls.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QTemporaryDir>

#include <cerrno>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/AtomicFile.h"
#include "base/ManualExecutor.h"
#include "base/Spawn.h"
#include "base/Task.h"
#include "core/EntryCatalog.h"
#include "support/FileSystemFaults.h"
#include "support/TaskRunner.h"

using namespace Quillnest;
namespace fs = std::filesystem;

namespace {

using RepositoryError = EntryRepository::RepositoryError;

// The space at the end belongs to the prefix, because the detail is appended directly after it.
const char* const kCorruptPrefix = "The password metadata file is corrupt. It was not changed. ";

// Read in binary mode, since the tests compare exact bytes. A file that cannot be opened gives an
// empty string and no error.
std::string fixture(const char* name) {
    std::ifstream in(fs::path(QUILLNEST_SOURCE_DIR) / "tests/fixtures" / name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Creates the folders above the file and replaces earlier content. The stream is a temporary, so
// it is closed and the bytes are handed to the system before the function returns.
void writeFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// The result of parse is dereferenced unchecked, so the text must be a valid UUID; the constants
// below are the only callers.
Uuid uuid(const char* text) {
    return *Uuid::parse(text);
}

const Uuid kFirst = uuid("0F8FAD5B-D9CB-469F-A165-70867728950E");
const Uuid kSecond = uuid("7C9E6679-7425-40DE-944B-E07FC1F90AE7");
const Uuid kThird = uuid("16FD2706-8BAF-433B-82EB-8C7FADA847DA");
const Uuid kFourth = uuid("886313E1-3B8A-5372-9B90-0C9AEE199E5D");

// Nothing is validated here, which lets tests build catalogs with a wrong version, repeated ids or
// blank labels.
EntryCatalog catalogOf(std::vector<EntryMetadata> entries, std::int64_t version = 1) {
    return EntryCatalog{version, std::move(entries)};
}

// The catalog of fixture entries-four.json: keys sorted but entries in their own order, a
// repeated label, and a label that needs every kind of escape.
EntryCatalog fourEntries() {
    return catalogOf({{kFirst, "B"},
                      {kSecond, "A"},
                      {kThird, "  Bank/Work \"main\" \\ \xC3\xA9 \xE2\x9C\x93\n\t\x01\x1F "},
                      {kFourth, "A"}});
}

// What an operation threw, as the error of type E it must be.
template <class E, class F>
std::optional<E> errorOf(F operation) {
    // Only errors of type E are caught. An error of another type leaves the helper and fails the
    // test, so a wrong kind of failure is not mistaken for the expected one. An empty result means
    // that nothing was thrown.
    try {
        operation();
    } catch (const E& error) {
        return error;
    }
    return std::nullopt;
}

template <class F>
std::optional<RepositoryError> repositoryErrorOf(F operation) {
    return errorOf<RepositoryError>(std::move(operation));
}

template <class F>
std::optional<FileError> fileErrorOf(F operation) {
    return errorOf<FileError>(std::move(operation));
}

// The names in a folder: a failed save leaves no temporary file behind.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Gives each test its own temporary folder and executor. The app folder is only named here and not
// created, so tests can observe when the repository creates it.
class EntryRepositoryTest : public ::testing::Test {
  protected:
    fs::path root() const { return fs::path(folder.path().toStdString()); }
    fs::path appFolder() const { return root() / "Quillnest"; }
    fs::path file() const { return appFolder() / "entries.json"; }

    // Calling get hands back the result or throws the error the task ended with, which is what
    // errorOf and the catch blocks in the tests rely on.
    EntryCatalog load(EntryCatalogStoring& store) {
        return Quillnest::testing::runTask(executor, store.load()).get();
    }
    void save(EntryCatalogStoring& store, EntryCatalog catalog) {
        Quillnest::testing::runTask(executor, store.save(std::move(catalog))).get();
    }

    // Declared before the executor and therefore destroyed after it, so the folder is still there
    // while the executor goes away.
    QTemporaryDir folder;
    ManualExecutor executor;
};

}  // namespace

TEST_F(EntryRepositoryTest, FirstStartLoadsEmptyAndCreatesNothingUntilTheFirstSave) {
    EntryRepository repository(file());
    // A file that does not exist is the normal first start and loads as an empty catalog of
    // version 1, not as an error.
    EXPECT_EQ(load(repository), EntryCatalog());
    EXPECT_EQ(load(repository).schemaVersion, 1);
    EXPECT_FALSE(fs::exists(appFolder()));

    // Even an empty catalog is written out, and this save has to create the missing folder first.
    save(repository, EntryCatalog());
    EXPECT_EQ(readFile(file()), fixture("entries-empty.json"));
    EXPECT_EQ(load(repository), EntryCatalog());
}

// Comparing with a stored fixture pins the layout itself. A round trip alone would also pass if
// encoder and decoder shared the same mistake.
TEST_F(EntryRepositoryTest, WritesTheExactLayoutAndReadsItBack) {
    EntryRepository repository(file());
    save(repository, fourEntries());
    EXPECT_EQ(readFile(file()), fixture("entries-four.json"));
    EXPECT_EQ(load(repository), fourEntries());
    // A second save of the same catalog writes the same bytes.
    save(repository, load(repository));
    EXPECT_EQ(readFile(file()), fixture("entries-four.json"));
}

// Decodes the stored bytes directly, without a file, a task or the encoder.
TEST_F(EntryRepositoryTest, DecodesTheFixturesItDidNotWrite) {
    EXPECT_EQ(EntryRepository::decode(fixture("entries-four.json")), fourEntries());
    EXPECT_EQ(EntryRepository::decode(fixture("entries-empty.json")), EntryCatalog());
}

// Unknown keys are accepted on load but not kept: future and note are gone after the save. The id
// comes back in upper case, and the spaces around the label survive.
TEST_F(EntryRepositoryTest, ReadsAnyLayoutExtraKeysAndLowerCaseIdsAndWritesThemCanonically) {
    writeFile(file(), R"({"future":{"x":[1,2]},"schemaVersion":1,"orderedEntries":[
        {"label":" spaced ","id":"0f8fad5b-d9cb-469f-a165-70867728950e","note":"old"}]})");
    EntryRepository repository(file());
    const EntryCatalog loaded = load(repository);
    EXPECT_EQ(loaded, catalogOf({{kFirst, " spaced "}}));

    save(repository, loaded);
    // Keys are sorted, a space stands on both sides of the colon, and there is no line break after
    // the last brace.
    EXPECT_EQ(readFile(file()),
              "{\n"
              "  \"orderedEntries\" : [\n"
              "    {\n"
              "      \"id\" : \"0F8FAD5B-D9CB-469F-A165-70867728950E\",\n"
              "      \"label\" : \" spaced \"\n"
              "    }\n"
              "  ],\n"
              "  \"schemaVersion\" : 1\n"
              "}");
}

// The rows also fix the order of the checks: decoding, version, unique ids, labels. Version 2
// without orderedEntries is therefore corrupt, version 2 with a blank label is unsupported, and a
// repeated id together with a blank label is reported as the repeated id.
TEST_F(EntryRepositoryTest, BadFilesAreReportedAndLeftAsTheyAre) {
    const std::string valid = fixture("entries-four.json");
    const std::string unique = std::string(kCorruptPrefix) + "Entry identifiers must be unique.";
    const std::string label = std::string(kCorruptPrefix) + "Every entry must have a label.";
    const std::string version2 =
        "Password metadata uses unsupported schema version 2. It was not changed.";
    // The label is pasted in without escaping, so a row can pass a JSON escape such as \n or a raw
    // byte such as FF and have it reach the decoder as it is.
    const auto entry = [](const char* id, const char* labelText) {
        return std::string(R"({"id":")") + id + R"(","label":")" + labelText + R"("})";
    };
    // The version is text so that rows can pass 1.5 or a quoted 1. The name hides the fixture's
    // method file, which is why the loop below writes this->file().
    const auto file = [](const std::string& version, const std::string& entries) {
        return R"({"schemaVersion":)" + version + R"(,"orderedEntries":[)" + entries + "]}";
    };
    const char* a = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    const char* b = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
    struct Case {
        const char* name;
        std::string content;
        RepositoryError::Kind kind;
        // The whole description, or empty when only the corrupt prefix is fixed (the
        // decoder's own words follow it).
        std::string description;
    };
    const auto corrupt = RepositoryError::Kind::corruptMetadata;
    const auto unsupported = RepositoryError::Kind::unsupportedSchema;
    // The value 18446744073709551615 is 2^64 - 1 and lies above 9223372036854775807, the largest
    // signed 64-bit number, so it must be refused and not wrap around to -1. The last row's label
    // is made only of non-ASCII white space and line separators, which count as blank just like
    // ordinary spaces.
    const Case cases[] = {
        {"zero bytes", "", corrupt, ""},
        {"not JSON", "entries", corrupt, ""},
        {"truncated", valid.substr(0, valid.size() / 2), corrupt, ""},
        {"not UTF-8", file("1", entry(a, "\xFF")), corrupt, ""},
        {"an array", "[]", corrupt, ""},
        {"orderedEntries missing", R"({"schemaVersion":1})", corrupt, ""},
        {"schemaVersion missing", R"({"orderedEntries":[]})", corrupt, ""},
        {"schemaVersion as text", file(R"("1")", ""), corrupt, ""},
        {"schemaVersion as a fraction", file("1.5", ""), corrupt, ""},
        {"schemaVersion beyond 64 bits", file("18446744073709551615", ""), corrupt, ""},
        {"orderedEntries an object", R"({"schemaVersion":1,"orderedEntries":{}})", corrupt, ""},
        {"entry not an object", file("1", "[]"), corrupt, ""},
        {"label missing", file("1", std::string(R"({"id":")") + a + "\"}"), corrupt, ""},
        {"id missing", file("1", R"({"label":"x"})"), corrupt, ""},
        {"id a number", file("1", R"({"id":7,"label":"x"})"), corrupt, ""},
        {"id not a UUID", file("1", entry("bank", "x")), corrupt, ""},
        {"id in braces", file("1", entry("{0F8FAD5B-D9CB-469F-A165-70867728950E}", "x")), corrupt,
         ""},
        {"label a number", file("1", std::string(R"({"id":")") + a + R"(","label":1})"), corrupt,
         ""},
        {"a future format with other keys", R"({"schemaVersion":2,"entries":[]})", corrupt, ""},
        {"version 2", file("2", entry(a, "x")), unsupported, version2},
        {"version 2 with a blank label", file("2", entry(a, " ")), unsupported, version2},
        {"version 0", file("0", ""), unsupported,
         "Password metadata uses unsupported schema version 0. It was not changed."},
        {"negative version", file("-3", ""), unsupported,
         "Password metadata uses unsupported schema version -3. It was not changed."},
        {"repeated id", file("1", entry(a, "x") + "," + entry(b, "y") + "," + entry(a, "z")),
         corrupt, unique},
        {"repeated id in other case",
         file("1", entry(a, "x") + "," + entry("0f8fad5b-d9cb-469f-a165-70867728950e", "y")),
         corrupt, unique},
        {"repeated id and a blank label", file("1", entry(a, " ") + "," + entry(a, "x")), corrupt,
         unique},
        {"blank label", file("1", entry(a, "x") + "," + entry(b, R"( \n\t\r )")), corrupt, label},
        {"empty label", file("1", entry(a, "")), corrupt, label},
        {"label of wide spaces and separators",
         file("1", entry(a, "\xC2\xA0\xE3\x80\x80\xE2\x80\xA8\xC2\x85")), corrupt, label},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(this->file(), c.content);
        EntryRepository repository(this->file());
        const auto error = repositoryErrorOf([&] { load(repository); });
        ASSERT_TRUE(error) << "the file must not load";
        EXPECT_EQ(error->kind(), c.kind);
        // An empty description means that the decoder's own wording follows the prefix. That
        // wording is left open, and only its presence is checked.
        if (!c.description.empty()) {
            EXPECT_EQ(error->what(), c.description);
        } else {
            const std::string description = error->what();
            // Searching backwards from position 0 can match only at the very start, so this asks
            // whether the text begins with the prefix.
            EXPECT_EQ(description.rfind(kCorruptPrefix, 0), 0u) << description;
            EXPECT_GT(description.size(), std::string(kCorruptPrefix).size()) << description;
        }
        // Loading must not repair, rename or empty a bad file, since it may be the only copy of
        // the user's list.
        EXPECT_EQ(readFile(this->file()), c.content) << "the file must stay as it was";
    }
}

// Inputs the decoder's fuzz target reached (fuzz/entries_fuzz.cpp): each fails with the
// repository's own error, or decodes to a catalog that is written and read back unchanged.
TEST(EntryDecodingTest, InputsFoundByTheFuzzerDecodeOrFailWithTheRepositorysError) {
    using Kind = RepositoryError::Kind;
    struct Case {
        const char* input;
        std::optional<Kind> failure;  // absent: decodes and validates
    };
    // A version of -0 is read as 0 and is unsupported, while a number too long for 64 bits is
    // corrupt. The first row has version 0 too, but its entry is a number, and decoding fails
    // before the version is looked at. The last row is accepted although it holds an escaped null
    // character and names schemaVersion twice.
    const Case cases[] = {
        {R"({"orderedEntries":[4651615],"schemaVersion":0})", Kind::corruptMetadata},
        {R"({"orderedEntries":[],"schemaVersion":-0})", Kind::unsupportedSchema},
        {R"({"schemaVersion":999999999999999999999990,"orderedEntries":[]})",
         Kind::corruptMetadata},
        {R"({"schemaVersion":1,"orderedEntries":[{"label":"x","id":"0f8fad5z-d9cb-469f-a165-70867728950e"}]})",
         Kind::corruptMetadata},
        {R"({"schemaVersion":1,"orderedEntries":[{"label":"x","id":"0f8fad5b-d9cb-469f-a1672036854775809"}]})",
         Kind::corruptMetadata},
        {R"({"schemaVersion":1,"orderedEntries":[{"label":"\u0000 \ud83d\ude00\/","id":"0f8fad5b-d9cb-469f-a165-70867728950e"}],"schemaVersion":1})",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // Decoding, validating and encoding all run inside the helper, so a RepositoryError from
        // any of these steps becomes the result of the row.
        const auto error = repositoryErrorOf([&] {
            const EntryCatalog catalog = EntryRepository::decode(c.input);
            EntryRepository::validate(catalog);
            const std::string written = EntryRepository::encode(catalog);
            EXPECT_EQ(EntryRepository::decode(written), catalog);
            // Encoding must be stable: decoding the written text and encoding it again gives the
            // same bytes.
            EXPECT_EQ(EntryRepository::encode(EntryRepository::decode(written)), written);
        });
        // Reduces the error to its kind, or to nothing on success, so that one comparison covers
        // both the failing rows and the accepted one.
        EXPECT_EQ(error ? std::optional(error->kind()) : std::nullopt, c.failure);
    }
}

// The reason is read back with detail for a corrupt file and the number with version for an
// unsupported schema. The corrupt message is the fixed prefix followed by the detail.
TEST_F(EntryRepositoryTest, ErrorsCarryTheirPayloads) {
    const auto corrupt = RepositoryError::corruptMetadata("why");
    EXPECT_EQ(corrupt.kind(), RepositoryError::Kind::corruptMetadata);
    EXPECT_EQ(corrupt.detail(), "why");
    EXPECT_EQ(std::string(corrupt.what()), std::string(kCorruptPrefix) + "why");
    const auto unsupported = RepositoryError::unsupportedSchema(7);
    EXPECT_EQ(unsupported.kind(), RepositoryError::Kind::unsupportedSchema);
    EXPECT_EQ(unsupported.version(), 7);
}

// Saving applies the same checks in the same order as loading: version first, then unique ids,
// then labels. Otherwise the repository could write a file that it would refuse to read.
TEST_F(EntryRepositoryTest, InvalidCatalogsAreNeverWritten) {
    struct Case {
        const char* name;
        EntryCatalog catalog;
        std::string description;
    };
    const Case cases[] = {
        {"version 2", catalogOf({{kFirst, "x"}}, 2),
         "Password metadata uses unsupported schema version 2. It was not changed."},
        {"version 2 with a blank label", catalogOf({{kFirst, " "}}, 2),
         "Password metadata uses unsupported schema version 2. It was not changed."},
        {"repeated id", catalogOf({{kFirst, "x"}, {kSecond, "y"}, {kFirst, "z"}}),
         std::string(kCorruptPrefix) + "Entry identifiers must be unique."},
        {"repeated id and a blank label", catalogOf({{kFirst, "x"}, {kFirst, "\n"}}),
         std::string(kCorruptPrefix) + "Entry identifiers must be unique."},
        {"blank label", catalogOf({{kFirst, "x"}, {kSecond, " \n \t "}}),
         std::string(kCorruptPrefix) + "Every entry must have a label."},
        {"empty label", catalogOf({{kFirst, ""}}),
         std::string(kCorruptPrefix) + "Every entry must have a label."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Into a folder that does not exist yet: nothing is created.
        EntryRepository fresh(root() / "fresh" / "Quillnest" / "entries.json");
        auto error = repositoryErrorOf([&] { save(fresh, c.catalog); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->what(), c.description);
        // The check is on the outermost missing folder, which shows that validation comes before
        // any folder is created.
        EXPECT_FALSE(fs::exists(root() / "fresh"));

        // Over an existing file: it stays byte for byte.
        EntryRepository repository(file());
        // Puts a known good file in place for each row, so the comparison below detects a single
        // changed byte.
        save(repository, fourEntries());
        error = repositoryErrorOf([&] { save(repository, c.catalog); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->what(), c.description);
        EXPECT_EQ(readFile(file()), fixture("entries-four.json"));
    }
}

TEST_F(EntryRepositoryTest, FileSystemFailuresPassThroughUnchanged) {
    // A folder where the file should be cannot be read.
    fs::create_directories(file());
    EntryRepository unreadable(file());
    try {
        load(unreadable);
        FAIL() << "reading a folder must fail";
    } catch (const fs::filesystem_error& error) {
        // Two error codes are equal only if value and category both match, so the error has to use
        // the generic category as well as the right number.
        EXPECT_EQ(error.code(), std::error_code(EISDIR, std::generic_category()));
        EXPECT_EQ(error.path1(), file());
    }
    EXPECT_THROW(save(unreadable, fourEntries()), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(file()));

    // A file where the folder should be: the folder cannot be created.
    writeFile(root() / "blocked", "x");
    EntryRepository blocked(root() / "blocked" / "entries.json");
    // The parent of the target is a plain file here, so creating the folder fails before anything
    // can be written. The next line checks that this file was left alone.
    EXPECT_THROW(save(blocked, fourEntries()), fs::filesystem_error);
    EXPECT_EQ(readFile(root() / "blocked"), "x");
}

// Each scene prepares one kind of failure and then calls the attempt it is given, which saves a
// changed catalog and checks the error, the old content and the names left in the folder.
TEST_F(EntryRepositoryTest, FailedSavesSayWhyAndLeaveThePreviousFile) {
    struct Case {
        const char* name;
        // Sets up the scene around the folder of the file and runs `attempt` in it (or, where
        // this machine cannot set it up, does not).
        std::function<void(const std::function<void()>& attempt)> scene;
        std::errc code;
        std::string reason;
        // By default only the file itself may remain, so a leftover temporary file fails the row.
        // The full disk row also lists the filler that its own scene creates.
        std::set<std::string> namesAfter = {"entries.json"};
    };
    const auto savePrevious = [this] { EntryRepository::writeCatalog(file(), fourEntries()); };
    const Case cases[] = {
        {"a folder in the file's place",
         [&](const auto& attempt) {
             fs::create_directories(file() / "inside");
             attempt();
             EXPECT_TRUE(fs::is_directory(file() / "inside"));
         },
         std::errc::is_a_directory, "Is a directory"},
        {"a folder the user may not write",
         [&](const auto& attempt) {
             // The order matters: the earlier version has to be saved while the folder can still
             // be written, and only then is the write permission taken away.
             savePrevious();
             fs::permissions(appFolder(), fs::perms::owner_read | fs::perms::owner_exec);
             {
                 // Permission bits do not stop a process that may override file access, as root
                 // usually can, so the attempt runs within the scope of this guard.
                 const WithoutFileAccessOverride asAPlainUser;
                 attempt();
             }
             // Without the write permission back, remove_all could not clear the folder for the
             // next row.
             fs::permissions(appFolder(), fs::perms::owner_all);
         },
         std::errc::permission_denied, "Permission denied"},
        {"a full disk",
         [&](const auto& attempt) {
             // A file system can only be mounted on a folder that exists.
             fs::create_directories(appFolder());
             onPrivateFileSystem(
                 appFolder(), 64 * 1024, false,
                 [&] {
                     // The earlier version must be stored before the space is used up, or there
                     // would be nothing to compare with after the failed save.
                     savePrevious();
                     fillFileSystem(appFolder());
                 },
                 attempt);
         },
         std::errc::no_space_on_device,
         "No space left on device",
         {"entries.json", "filler"}},
        {"a read-only file system",
         [&](const auto& attempt) {
             fs::create_directories(appFolder());
             onPrivateFileSystem(appFolder(), 64 * 1024, true, savePrevious, attempt);
         },
         std::errc::read_only_file_system, "Read-only file system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(appFolder());
        // Stays false when a scene could not be set up. The row is then reported as skipped and
        // does not pass silently.
        bool attempted = false;
        c.scene([&] {
            attempted = true;
            // One entry fewer than the stored catalog, so a save that partly went through would
            // show up as different bytes.
            EntryCatalog changed = fourEntries();
            changed.orderedEntries.pop_back();
            const auto error = fileErrorOf([&] { EntryRepository::writeCatalog(file(), changed); });
            // A failed ASSERT returns from this lambda only. The scene that called it goes on and
            // can still undo its changes, such as the folder permissions.
            ASSERT_TRUE(error) << "the save must fail";
            EXPECT_EQ(error->code(), std::make_error_code(c.code));
            EXPECT_EQ(error->path1(), file());
            EXPECT_EQ(std::string(error->what()),
                      "Could not save " + file().string() + ": " + c.reason + ".");
            // In the row with a folder in the file's place there is no earlier file to compare;
            // its scene checks the folder itself.
            if (fs::is_regular_file(file())) {
                EXPECT_EQ(readFile(file()), fixture("entries-four.json"));
            }
            EXPECT_EQ(namesIn(appFolder()), c.namesAfter);
        });
        if (!attempted) {
            std::cout << "[  SKIPPED ] " << c.name << ": this machine cannot mount a file system\n";
        }
    }
}

TEST_F(EntryRepositoryTest, ASymbolicLinkInTheFilesPlaceIsRefusedAndNeverFollowed) {
    const fs::path elsewhere = root() / "elsewhere.json";
    const std::string linkReason =
        ": it is a symbolic link, and Quillnest does not follow links in place of its own files.";
    struct Case {
        const char* name;
        fs::path target;
        bool targetExists;
    };
    // The second link points to nothing, so a check that follows links would see no file at all.
    // The third leads to an endless stream of zeros, and a load that followed it would not reach
    // an end.
    const Case cases[] = {
        {"to a metadata file", elsewhere, true},
        {"to nothing", root() / "nothing.json", false},
        {"to a device that never ends", "/dev/zero", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(appFolder());
        // The target is written again for each row, so the comparison at the end shows whether
        // this row's save went through the link.
        writeFile(elsewhere, fixture("entries-four.json"));
        fs::create_directories(appFolder());
        fs::create_symlink(c.target, file());
        EntryRepository repository(file());

        // A missing file loads as an empty catalog. A link to nothing must not be taken for that,
        // or the user would see an empty list and no error.
        auto error = fileErrorOf([&] { load(repository); });
        ASSERT_TRUE(error) << "the load must fail, not give an empty list";
        EXPECT_EQ(error->code(), std::make_error_code(std::errc::too_many_symbolic_link_levels));
        EXPECT_EQ(std::string(error->what()), "Could not read " + file().string() + linkReason);

        error = fileErrorOf([&] { save(repository, catalogOf({{kFirst, "new"}})); });
        ASSERT_TRUE(error) << "the save must fail";
        EXPECT_EQ(std::string(error->what()), "Could not save " + file().string() + linkReason);
        // The save may neither replace the link with a regular file nor write through it. The
        // link, its target and the content of the other file are therefore checked one by one.
        EXPECT_TRUE(fs::is_symlink(file()));
        EXPECT_EQ(fs::read_symlink(file()), c.target);
        // For the link to nothing this also shows that the save did not create the target.
        EXPECT_EQ(fs::exists(c.target), c.targetExists);
        EXPECT_EQ(readFile(elsewhere), fixture("entries-four.json"));
        EXPECT_EQ(namesIn(appFolder()), std::set<std::string>{"entries.json"});
    }
}

TEST_F(EntryRepositoryTest, OnlyARegularFileWithinTheSizeLimitIsRead) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        // Absent: the size passes and the content decides.
        std::optional<std::errc> code;
        std::string reason;
    };
    // Returns the action to run later, with the size copied into it. Growing the file with
    // resize_file writes no data, so on a file system with sparse files even 600 MB takes almost
    // no space.
    const auto sparseFile = [this](std::uintmax_t size) {
        return [this, size] {
            writeFile(file(), "");
            fs::resize_file(file(), size);
        };
    };
    // The limit is inclusive: a file of exactly kDataFileSizeLimit bytes is read, and one byte
    // more is refused.
    const Case cases[] = {
        {"a FIFO, which would block a reader", [this] { ::mkfifo(file().c_str(), 0600); },
         std::errc::invalid_argument, "it is not a regular file"},
        {"a sparse file one byte above the limit", sparseFile(kDataFileSizeLimit + 1),
         std::errc::file_too_large, "it is larger than 4 MiB, the most this file may hold"},
        {"a sparse file of 600 MB", sparseFile(600'000'000), std::errc::file_too_large,
         "it is larger than 4 MiB, the most this file may hold"},
        {"a file of exactly the limit", sparseFile(kDataFileSizeLimit), std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(appFolder());
        fs::create_directories(appFolder());
        c.arrange();
        // Takes the type from the entry itself, without following a link or opening the file.
        // Opening a FIFO for reading would wait for a writer.
        const fs::file_status before = fs::symlink_status(file());
        // Asking for the size of something that is not a regular file is an error, so the FIFO row
        // uses 0.
        const std::uintmax_t sizeBefore = fs::is_regular_file(before) ? fs::file_size(file()) : 0;
        EntryRepository repository(file());

        // The grown file holds only zero bytes, which are not JSON. A RepositoryError, and not a
        // FileError, proves that the size was accepted and the content was read.
        if (!c.code) {
            EXPECT_TRUE(repositoryErrorOf([&] { load(repository); })) << "read, then corrupt";
            continue;
        }
        const auto error = fileErrorOf([&] { load(repository); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), std::make_error_code(*c.code));
        EXPECT_EQ(std::string(error->what()),
                  "Could not read " + file().string() + ": " + c.reason + ".");
        EXPECT_EQ(fs::symlink_status(file()).type(), before.type()) << "left as it was";
        if (fs::is_regular_file(before)) {
            EXPECT_EQ(fs::file_size(file()), sizeBefore);
        }
    }
    // Nothing but a regular file is replaced either.
    fs::remove_all(appFolder());
    fs::create_directories(appFolder());
    ::mkfifo(file().c_str(), 0600);
    EntryRepository repository(file());
    // The catalog is valid, so the error can only come from what stands in the file's place.
    const auto error = fileErrorOf([&] { save(repository, fourEntries()); });
    ASSERT_TRUE(error);
    EXPECT_EQ(std::string(error->what()),
              "Could not save " + file().string() + ": it is not a regular file.");
    EXPECT_TRUE(fs::is_fifo(file()));
}

TEST_F(EntryRepositoryTest, ACatalogTooLargeForItsFileIsNotSaved) {
    EntryRepository repository(file());
    save(repository, fourEntries());
    const auto error = fileErrorOf([&] {
        // The label alone already has as many bytes as the limit, and the id, keys and braces
        // around it push the encoded text over it.
        save(repository, catalogOf({{kFirst, std::string(kDataFileSizeLimit, 'x')}}));
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), std::make_error_code(std::errc::file_too_large));
    EXPECT_EQ(std::string(error->what()),
              "Could not save " + file().string() +
                  ": the password list would be larger than 4 MiB, the most this file may hold.");
    // The size is checked before the old file is replaced, so the earlier catalog is still
    // complete.
    EXPECT_EQ(readFile(file()), fixture("entries-four.json"));
}

TEST_F(EntryRepositoryTest, FoldersAndFilesAreTheUsersAlone) {
    // With a umask of 022 new folders would usually get 0755 and new files 0644. The stricter
    // modes expected below must therefore come from the repository and not from the environment.
    const ScopedUmask usual(022);
    const fs::path data = root() / "data";
    const fs::path entries = data / "Quillnest" / "entries.json";
    EntryRepository repository(entries);
    save(repository, fourEntries());
    EXPECT_EQ(permissionsOf(data), 0700u);
    EXPECT_EQ(permissionsOf(data / "Quillnest"), 0700u);
    EXPECT_EQ(permissionsOf(entries), 0600u);

    // A file that an older build left readable by others becomes private with the next save;
    // a folder that exists keeps its permissions.
    fs::permissions(entries, fs::perms::owner_read | fs::perms::owner_write |
                                 fs::perms::group_read | fs::perms::others_read);
    // Sets the folder to 0750, which differs from the 0700 the repository gives to new folders, so
    // a change by the next save would be noticed.
    fs::permissions(data / "Quillnest",
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    save(repository, catalogOf({{kFirst, "B"}}));
    EXPECT_EQ(permissionsOf(entries), 0600u);
    EXPECT_EQ(permissionsOf(data / "Quillnest"), 0750u);
    EXPECT_EQ(load(repository), catalogOf({{kFirst, "B"}}));
}

TEST_F(EntryRepositoryTest, StandardLocationIsUnderTheDataHomeWhichConstructionCreates) {
    // The environment belongs to the whole process, so the old value is kept and put back at the
    // end. The flag below tells a variable that is set but empty from one that is not set.
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    const bool hadValue = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    const fs::path dataHome = root() / "home" / "data";
    // Has to be set before the repository is constructed, because the default constructor works
    // out the path from it.
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dataHome.string()));
    {
        const ScopedUmask usual(022);
        EntryRepository repository;
        EXPECT_EQ(repository.fileURL(), dataHome / "Quillnest" / "entries.json");
        EXPECT_TRUE(fs::is_directory(dataHome));
        EXPECT_EQ(permissionsOf(dataHome), 0700u);
        // Both missing levels of the data home are created as private folders, not just the last
        // one.
        EXPECT_EQ(permissionsOf(root() / "home"), 0700u);
        EXPECT_FALSE(fs::exists(dataHome / "Quillnest"));
        EXPECT_EQ(load(repository), EntryCatalog());
        // Construction creates the data home, but neither construction nor a load creates the app
        // folder; that waits for the first save.
        EXPECT_FALSE(fs::exists(dataHome / "Quillnest"));
    }
    // A data home that cannot be created fails construction with the file-system error.
    writeFile(root() / "plain-file", "x");
    // A folder cannot be created below a plain file, so the constructor itself has to throw.
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((root() / "plain-file" / "data").string()));
    EXPECT_THROW(EntryRepository(), fs::filesystem_error);
    if (hadValue) {
        qputenv("XDG_DATA_HOME", saved);
    } else {
        qunsetenv("XDG_DATA_HOME");
    }
}

// The first round loads and the second saves. Both must fail with the detail as the whole message,
// without a prefix.
TEST_F(EntryRepositoryTest, UnavailableStoreFailsEveryCallWithItsDetail) {
    UnavailableEntryRepository store("x");
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            if (attempt == 0) {
                load(store);
            } else {
                save(store, EntryCatalog());
            }
            FAIL() << "must fail";
        } catch (const UnavailableEntryRepository::UnavailableError& error) {
            EXPECT_STREQ(error.what(), "x");
        }
    }
}

TEST(TrimmingTest, TrimsUnicodeWhiteSpaceAndLineBreaksAtBothEnds) {
    // White space is recognised by character and not by byte. The pair C2 A0 is removed as a
    // no-break space, but C2 alone, its first byte, is an incomplete sequence and stays.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"  a b  ", "a b"},
        {"\t\n\r\x0B\x0Cx\n", "x"},
        {"\xC2\xA0x\xE3\x80\x80", "x"},      // no-break space, ideographic space
        {"\xE2\x80\xA8x\xE2\x80\xA9", "x"},  // line and paragraph separators
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // a zero-width space is not white space
        {" \xFF ", "\xFF"},                  // a stray byte is kept
        {"\xC2", "\xC2"},                    // as is a cut-off sequence
    };
    for (const auto& [text, trimmed] : cases) {
        EXPECT_EQ(trimmingWhitespaceAndNewlines(text), trimmed) << text;
    }
}

TEST(EntryEncodingTest, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    // The literal is split because a hex escape takes every hex digit that follows: written
    // together, the b would become part of the escape after FF.
    const EntryCatalog catalog = catalogOf({{kFirst,
                                             "a\xFF"
                                             "b\xE2\x9C"}});
    const EntryCatalog back = EntryRepository::decode(EntryRepository::encode(catalog));
    // EF BF BD is the replacement character U+FFFD. The stray FF becomes one of them, and the
    // cut-off sequence E2 9C becomes two, one for each byte.
    EXPECT_EQ(back.orderedEntries.at(0).label,
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD\xEF\xBF\xBD");
}

namespace {

// An executor whose blocking work waits until the test runs it, so overlapping calls can be
// seen.
class HeldBlockingExecutor final : public Executor {
  public:
    // Keeps only a reference, so the inner executor must outlive this one. In the test below it is
    // a member of the fixture and does.
    explicit HeldBlockingExecutor(ManualExecutor& inner) : inner_(inner) {}
    // Pending tasks are destroyed in this body because held and the base class still exist here;
    // members go right after it.
    ~HeldBlockingExecutor() override { destroyPendingTasks(); }
    // Everything except blocking work is passed on, so running the inner executor moves the tasks
    // forward up to their next file access.
    void post(std::function<void()> work) override { inner_.post(std::move(work)); }
    TimerId scheduleAfter(Nanoseconds delay, std::function<void()> work) override {
        return inner_.scheduleAfter(delay, std::move(work));
    }
    void cancelTimer(TimerId id) override { inner_.cancelTimer(id); }
    TimerTime now() const override { return inner_.now(); }
    // Only stores the work. A task that is waiting for it stays suspended until the test takes the
    // work out and runs it.
    void runBlocking(std::function<void()> work) override { held.push_back(std::move(work)); }

    std::deque<std::function<void()>> held;

  private:
    ManualExecutor& inner_;
};

}  // namespace

TEST_F(EntryRepositoryTest, CallsRunOneAtATimeInTheOrderTheyCame) {
    HeldBlockingExecutor blocking(executor);
    EntryRepository repository(file());
    const EntryCatalog first = catalogOf({{kFirst, "first"}});
    const EntryCatalog second = catalogOf({{kSecond, "second"}});
    std::optional<EntryCatalog> loaded;
    bool invalidFailed = false;

    auto saveFirst = spawn(blocking, repository.save(first));
    // The repository and the flag are passed as arguments and not captured. The lambda object is
    // gone at the end of this statement while its coroutine goes on, so captures would dangle, but
    // references to the test's own variables stay valid.
    auto saveInvalid = spawn(blocking, [](EntryRepository& r, bool& failed) -> Task<void> {
        try {
            // Version 9 is not supported, so this call fails in the middle of the queue, with a
            // save and a load still waiting behind it.
            co_await r.save(catalogOf({}, 9));
        } catch (const RepositoryError&) {
            failed = true;
        }
    }(repository, invalidFailed));
    auto saveSecond = spawn(blocking, repository.save(second));
    auto load =
        spawn(blocking, [](EntryRepository& r, std::optional<EntryCatalog>& out) -> Task<void> {
            out = co_await r.load();
        }(repository, loaded));

    // Each step lets exactly one call do its file work.
    for (int step = 0; step < 4; ++step) {
        executor.runUntilIdle();
        // Exactly one piece of work proves that the calls do not overlap: none would mean a stuck
        // queue, and two would mean two calls at the file at once. The four steps are the first
        // save, the invalid save, the second save and the load.
        ASSERT_EQ(blocking.held.size(), 1u) << "step " << step;
        // Taken out of the queue before it runs, so the next step finds only what was added since.
        auto work = std::move(blocking.held.front());
        blocking.held.pop_front();
        work();
    }
    // The last piece of work has run, but the tasks still need the executor to take in its result
    // and finish.
    executor.runUntilIdle();
    EXPECT_TRUE(blocking.held.empty());
    EXPECT_TRUE(saveFirst.isDone() && saveInvalid.isDone() && saveSecond.isDone() && load.isDone());
    EXPECT_TRUE(invalidFailed) << "a failed call hands the turn on as well";
    // The load was started last, so it has to see the second catalog and not the first.
    EXPECT_EQ(loaded, second);
}
