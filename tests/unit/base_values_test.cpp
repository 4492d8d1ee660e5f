/*
 * Checks the observable value, UUID parsing and printing, log formatting, and a preferences store
 * kept in a JSON file. The store's tests use a temporary folder and mostly write through one
 * FileDefaults object, then read through a new one on the same path, so only what reached the disk
 * counts. Several of them first put something unusable at that path, and then look at the file
 * system directly to see what was moved, replaced or left alone.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "base/AtomicFile.h"
#include "base/Defaults.h"
#include "base/Logger.h"
#include "base/Observable.h"
#include "base/Uuid.h"
#include "support/FileSystemFaults.h"

using namespace Quillnest;

// Subscribing delivers the present value 1 at once, which is why it leads the list. After the
// reset the value still changes to 3, but the handler no longer hears of it.
TEST(ObservableTest, DeliversCurrentValueThenEveryAssignment) {
    Observable<int> value(1);
    std::vector<int> seen;
    auto subscription = value.subscribe([&](const int& v) { seen.push_back(v); });
    value = 2;
    value = 2;  // equal values are delivered too
    subscription.reset();
    value = 3;
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 2}));
    EXPECT_EQ(value.value(), 3);
}

TEST(ObservableTest, HandlerMayUnsubscribeWhileNotified) {
    Observable<int> value(0);
    std::vector<int> seen;
    // Declared before subscribing because the handler refers to it, and the handler already runs
    // during subscribe with value 0, when this is still empty. The reset therefore waits for value
    // 1, and ends the subscription from inside its own handler.
    Subscription first;
    first = value.subscribe([&](const int& v) {
        seen.push_back(v);
        if (v == 1) {
            first.reset();
        }
    });
    value = 1;
    value = 2;
    EXPECT_EQ(seen, (std::vector<int>{0, 1}));
    EXPECT_EQ(value.subscriberCount(), 0u);
}

TEST(ObservableTest, SubscriptionMayOutliveTheObservable) {
    Subscription subscription;
    {
        Observable<std::string> value("a");
        subscription = value.subscribe([](const std::string&) {});
    }
    // The observable is gone by now, so ending the subscription must not reach back into it.
    subscription.reset();
}

TEST(UuidTest, ParsesEitherCaseAndPrintsCanonicalUpperCase) {
    const auto lower = Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    const auto upper = Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
    // Stops the test here if either parse failed, as the lines below dereference both results.
    ASSERT_TRUE(lower && upper);
    EXPECT_EQ(*lower, *upper);
    EXPECT_EQ(lower->toString(), "0F8FAD5B-D9CB-469F-A165-70867728950E");
}

TEST(UuidTest, RejectsMalformedText) {
    // Three entries have the 36 characters of a well-formed UUID, so a length check alone would
    // accept them: one lacks the first hyphen and has an extra digit, one ends in G, one starts
    // with a space.
    for (const char* text :
         {"", "0F8FAD5B-D9CB-469F-A165-70867728950", "0F8FAD5BD9CB-469F-A165-70867728950E0",
          "0F8FAD5B-D9CB-469F-A165-70867728950G", " 0F8FAD5B-D9CB-469F-A165-70867728950",
          "{0F8FAD5B-D9CB-469F-A165-708677289}"}) {
        EXPECT_FALSE(Uuid::parse(text)) << text;
    }
}

TEST(UuidTest, RandomIsVersionFourAndDistinct) {
    std::set<Uuid> seen;
    for (int i = 0; i < 200; ++i) {
        const Uuid id = Uuid::random();
        const std::string text = id.toString();
        // Index 14 opens the third group and holds the version digit. Index 19 opens the fourth,
        // whose top two bits are fixed to 10, which leaves only 8, 9, A or B.
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
        EXPECT_EQ(Uuid::parse(text), id);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(LoggerTest, FormatsArgumentsByTheirPrivacy) {
    struct Case {
        const char* format;
        std::vector<LogArgument> arguments;
        const char* expected;
    };
    // Without a privacy mark, text is hidden and a number is shown; an explicit mark overrides
    // this, as in "pid <private>". A bool format also takes an integer, so 0 prints as false. The
    // pair %% uses up no argument, and a placeholder with no argument left prints <missing>.
    const Case cases[] = {
        {"entry %{public}s", {std::string("ABC")}, "entry ABC"},
        {"label %s", {std::string("secret")}, "label <private>"},
        {"label %@", {std::string("secret")}, "label <private>"},
        {"status %{public}d", {std::int64_t(-25300)}, "status -25300"},
        {"pid %d", {std::int64_t(42)}, "pid 42"},
        {"pid %{private}d", {std::int64_t(42)}, "pid <private>"},
        {"focused %{bool,public}d", {true}, "focused true"},
        {"focused %{bool,public}d", {std::int64_t(0)}, "focused false"},
        {"100%% done %{public}s", {std::string("x")}, "100% done x"},
        {"no argument %{public}s", {}, "no argument <missing>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatLogMessage(c.format, c.arguments), c.expected) << c.format;
    }
}

TEST(LoggerTest, CaptureSeesCategoryLevelAndMessage) {
    // Has to exist before the message is logged in order to receive it.
    ScopedLogCapture capture;
    Logger("Hotkey").error("Shortcut registration failed with status %{public}d", -9878);
    const auto records = capture.sink().records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].subsystem, "org.quillnest.Quillnest");
    EXPECT_EQ(records[0].category, "Hotkey");
    EXPECT_EQ(records[0].level, LogLevel::Error);
    EXPECT_EQ(records[0].message, "Shortcut registration failed with status -9878");
}

TEST(FileDefaultsTest, KeepsValueTypesApartAcrossReload) {
    QTemporaryDir dir;
    // The "Quillnest" folder does not exist yet, so the first write has to create it.
    const std::filesystem::path file =
        std::filesystem::path(dir.path().toStdString()) / "Quillnest" / "defaults.json";
    {
        FileDefaults defaults(file);
        defaults.setInteger("a", 300);
        defaults.setString("b", "300");
        defaults.setUnsigned("c", 0x80000);
        defaults.set("d", true);
        defaults.setInteger("gone", 1);
        defaults.remove("gone");
    }
    FileDefaults reloaded(file);
    // The type must be stored along with the value: the number 300 and the text "300" come back as
    // different things, and 0x80000 comes back unsigned, not as a signed integer.
    EXPECT_EQ(reloaded.object("a"), DefaultsValue(std::int64_t(300)));
    EXPECT_EQ(reloaded.object("b"), DefaultsValue(std::string("300")));
    EXPECT_EQ(reloaded.object("c"), DefaultsValue(std::uint64_t(0x80000)));
    EXPECT_EQ(reloaded.object("d"), DefaultsValue(true));
    EXPECT_FALSE(reloaded.object("gone"));
}

TEST(FileDefaultsTest, UnreadableFileIsKeptAsideBeforeItIsReplaced) {
    QTemporaryDir dir;
    const std::filesystem::path file =
        std::filesystem::path(dir.path().toStdString()) / "defaults.json";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the store opens the file.
    std::ofstream(file) << "{ not json";
    FileDefaults defaults(file);
    EXPECT_FALSE(defaults.object("a"));
    defaults.setInteger("a", 1);
    // By this second write the file is the store's own readable one. It must not be moved aside
    // too, or it would take the place of the text kept from before.
    defaults.setInteger("b", 2);
    std::ifstream aside(file.string() + ".unreadable");
    std::string content((std::istreambuf_iterator<char>(aside)), {});
    EXPECT_EQ(content, "{ not json");
    EXPECT_EQ(FileDefaults(file).object("b"), DefaultsValue(std::int64_t(2)));
}

namespace {

// Gives an empty string for a file that cannot be opened, so a missing file and an empty one look
// alike to the caller.
std::string contentOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

}  // namespace

// Whatever is in the file's place is never followed, written through or waited on: it counts as
// unreadable and is moved aside, as it is, before the first write.
TEST(FileDefaultsTest, WhatIsInTheFilesPlaceIsNeverFollowedNorWaitedOn) {
    namespace fs = std::filesystem;
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    const fs::path file = root / "Quillnest" / "defaults.json";
    const fs::path aside = file.string() + ".unreadable";
    const fs::path victim = root / "victim.json";
    // Well-formed preferences with a value for "a". If the store followed a link to this file, the
    // lookup of "a" below would find 7.
    const std::string victimContent = R"({"a":{"type":"integer","value":7}})";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> expectAside;
    };
    // Each case arranges what sits in the file's place and then states how it must look once moved
    // aside. The FIFO has no writer, so a plain blocking open for reading would hang the test.
    const Case cases[] = {
        {"a symbolic link to another defaults file", [&] { fs::create_symlink(victim, file); },
         [&] { EXPECT_EQ(fs::read_symlink(aside), victim); }},
        {"a FIFO", [&] { ::mkfifo(file.c_str(), 0600); }, [&] { EXPECT_TRUE(fs::is_fifo(aside)); }},
        {"a file above the size limit",
         [&] {
             std::ofstream(file) << victimContent;
             // Pads the file with zero bytes to one byte above the limit, the smallest size that
             // is too large.
             fs::resize_file(file, kDataFileSizeLimit + 1);
         },
         [&] { EXPECT_EQ(fs::file_size(aside), kDataFileSizeLimit + 1); }},
        {"readable JSON, but an unreadable file planted as the place to keep it aside",
         [&] {
             std::ofstream(file) << "{ not json";
             // Here the link sits where the old file is to be kept. Writing through it would
             // overwrite the victim, which is compared further down.
             fs::create_symlink(victim, aside);
         },
         [&] {
             EXPECT_FALSE(fs::is_symlink(aside)) << "replaced, not written through";
             EXPECT_EQ(contentOf(aside), "{ not json");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears both the file and the copy set aside by the previous case, so no case sees the
        // leftovers of another.
        fs::remove_all(root / "Quillnest");
        fs::create_directories(root / "Quillnest");
        std::ofstream(victim) << victimContent;
        c.arrange();

        FileDefaults defaults(file);
        EXPECT_FALSE(defaults.object("a")) << "nothing is read from it";
        defaults.setInteger("b", 2);

        EXPECT_EQ(contentOf(victim), victimContent);
        // symlink_status looks at the entry itself; fs::status would follow a link and report its
        // target as a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
        EXPECT_EQ(permissionsOf(file), 0600u);
        c.expectAside();
        EXPECT_EQ(FileDefaults(file).object("b"), DefaultsValue(std::int64_t(2)));
    }
}

TEST(FileDefaultsTest, TheFolderAndTheFileAreTheUsersAlone) {
    namespace fs = std::filesystem;
    // With this mask, folders asked for with 0777 become 0755 and files asked for with 0666 become
    // 0644. The stricter modes below thus have to come from the store itself, also for the parent
    // folder it creates.
    const ScopedUmask usual(022);
    QTemporaryDir dir;
    const fs::path config = fs::path(dir.path().toStdString()) / "config";
    FileDefaults defaults(config / "Quillnest" / "defaults.json");
    defaults.setInteger("a", 1);
    EXPECT_EQ(permissionsOf(config), 0700u);
    EXPECT_EQ(permissionsOf(config / "Quillnest"), 0700u);
    EXPECT_EQ(permissionsOf(config / "Quillnest" / "defaults.json"), 0600u);
}

// Inputs the preferences decoder's fuzz target reached (fuzz/defaults_fuzz.cpp): values that do
// not fit their type are dropped, and what is read survives a rewrite unchanged.
TEST(FileDefaultsTest, InputsFoundByTheFuzzerKeepTheirValuesAcrossARewrite) {
    using Values = FileDefaults::Values;
    struct Case {
        const char* input;
        std::optional<Values> values;  // absent: unreadable
    };
    // -0 reads as the integer 0, and 1 is accepted as a real. -1 does not fit an unsigned, and
    // 9223372036854775808 is one above the largest signed 64-bit integer, so both are dropped. Of
    // repeated keys the last counts: the second "a" wins, and "type" ends as string, which does
    // not match the number 1. A dropped value leaves a readable, perhaps empty set, while an array
    // at the top level is unreadable as a whole.
    const Case cases[] = {
        {R"({"b":{"type":"integer","value":-0},"c":{"type":"unsigned","value":-1},)"
         R"("d":{"type":"integer","value":9223372036854775808},"e":{"type":"real","value":1}})",
         Values{{"b", DefaultsValue(std::int64_t(0))}, {"e", DefaultsValue(1.0)}}},
        {R"({"a":{"type":"string","value":"\u0000\ud83d\ude00"},"a":{"type":"boolean","value":true}})",
         Values{{"a", DefaultsValue(true)}}},
        {R"({"a":{"value":1,"type":"integer","type":"string"}})", Values{}},
        {R"([{"type":"integer","value":1}])", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const std::optional<Values> values = FileDefaults::decode(c.input);
        EXPECT_EQ(values, c.values);
        if (values) {
            // Decoding what was just encoded must give the same set, so saving a file again does
            // not alter the values.
            EXPECT_EQ(FileDefaults::decode(FileDefaults::encode(*values)), values);
        }
    }
}
