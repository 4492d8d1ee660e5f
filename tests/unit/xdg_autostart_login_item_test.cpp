// The autostart entry behind the login item, in a temporary config folder, and the Desktop Entry
// quoting of its Exec line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "base/ManualExecutor.h"
#include "base/Spawn.h"
#include "fakes/FakeDesktopServices.h"
#include "invocation/XdgAutostartLoginItem.h"

namespace Quillnest {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Optional;

// Tests the Exec line's quoting and parsing on plain strings, then the login item that keeps such
// an entry as a file in an autostart folder. The fixture places the folder and a small executable
// under a temporary directory; make() builds an item over them, and run() drives a change on a
// ManualExecutor and turns its exception into text. The checks then read the file or the status
// back. Ownership decides most outcomes: the item rewrites or removes an entry only if its Exec
// line starts the running executable.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Makes the parent folders first, so a test can place an entry before any item has created the
// autostart folder. The temporary stream closes at the end of its statement, so the text is on
// disk when the function returns.
void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

TEST(DesktopEntryExecTest, ArgumentsAreQuotedAndEscapedAndReadBackAsTheyWere) {
    struct Case {
        const char* argument;
        const char* value;  // as it stands after "Exec="
    };
    // Two layers of escaping apply in turn: a double quote first gets one backslash from the
    // quoting rule, then the string escapes double that backslash. A percent sign is doubled
    // because a single one begins a field code, and a line break is written as a backslash and an
    // n.
    const Case cases[] = {
        {"/usr/bin/quillnest", R"("/usr/bin/quillnest")"},
        {"/home/a b/Quill nest", R"("/home/a b/Quill nest")"},
        // A backslash takes four: the quoting rule doubles it, the string escapes double that.
        {R"(/odd\dir/q)", R"("/odd\\\\dir/q")"},
        {R"(/a"b`c$d/q)", R"("/a\\"b\\`c\\$d/q")"},
        {"/50%/q", R"("/50%%/q")"},
        {"/line\nbreak/q", R"("/line\nbreak/q")"},
        {"/it's (here); & <there>|~#*?/q", R"("/it's (here); & <there>|~#*?/q")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        const std::string value = DesktopEntry::quotedExecArgument(c.argument);
        EXPECT_EQ(value, c.value);
        // The way back must give one single argument equal to the input, so spaces and shell
        // characters may not split it.
        EXPECT_THAT(DesktopEntry::execArguments(value), Optional(ElementsAre(c.argument)));
    }
}

TEST(DesktopEntryExecTest, ReadsUnquotedArgumentsDropsFieldCodesAndRefusesBrokenQuoting) {
    // Five words go in and four come out: %U is dropped entirely and leaves no empty argument
    // behind.
    EXPECT_THAT(DesktopEntry::execArguments("env FOO=1 quillnest %U --flag"),
                Optional(ElementsAre("env", "FOO=1", "quillnest", "--flag")));
    // A string escape is undone before the arguments are split.
    EXPECT_THAT(DesktopEntry::execArguments(R"("a\sb" c\sd)"),
                Optional(ElementsAre("a b", "c", "d")));
    // An unclosed quote makes the entire line unreadable; no partial argument list is returned.
    EXPECT_EQ(DesktopEntry::execArguments(R"("/no/end)"), std::nullopt);
}

TEST(DesktopEntryExecTest, ValuesComeFromTheDesktopEntryGroupOnly) {
    const std::string text =
        "# Exec=/commented\n[Other]\nExec=/other\n[Desktop Entry]\n Exec = /ours \nHidden=true\n";
    // Passes over the commented line and the same key in the other group, and trims the spaces
    // around both key and value.
    EXPECT_EQ(DesktopEntry::value(text, "Exec"), "/ours");
    EXPECT_EQ(DesktopEntry::value(text, "Hidden"), "true");
    EXPECT_EQ(DesktopEntry::value(text, "Name"), std::nullopt);
}

class XdgAutostartLoginItemTest : public ::testing::Test {
  protected:
    // Stops here if there is no temporary directory, because every path below is built from it.
    void SetUp() override {
        ASSERT_TRUE(temporary.isValid());
        fs::create_directories(executable.parent_path());
        writeFile(executable, "#!/bin/sh\n");
        fs::permissions(executable, fs::perms::owner_all);
    }

    std::unique_ptr<XdgAutostartLoginItem> make(std::optional<fs::path> running) {
        return std::make_unique<XdgAutostartLoginItem>(folder, running, desktop);
    }
    // Runs a change to its end; the error's text, or empty on success.
    std::string run(Task<> change) {
        // Error and flag are shared with the coroutine, whose frame may outlive this call if the
        // change never finishes.
        auto error = std::make_shared<std::string>();
        auto done = std::make_shared<bool>(false);
        // The lambda captures nothing on purpose: a coroutine's parameters are moved into its
        // frame, but captures would die with the temporary lambda at its first suspension.
        spawn(executor,
              [](Task<> task, std::shared_ptr<std::string> error,
                 std::shared_ptr<bool> done) -> Task<> {
                  try {
                      co_await std::move(task);
                  } catch (const std::exception& failure) {
                      *error = failure.what();
                  }
                  *done = true;
              }(std::move(change), error, done));
        executor.runUntilIdle();
        // A change still suspended when the executor is idle would leave the error empty and look
        // like a success; this check tells the two apart.
        EXPECT_TRUE(*done);
        return *error;
    }

    // Each path below is computed from the ones before it, so the order of these members must
    // stay.
    QTemporaryDir temporary;
    fs::path root{temporary.path().toStdString()};
    fs::path folder = root / "config" / "autostart";
    fs::path entry = folder / "org.quillnest.Quillnest.desktop";
    // The folder name contains a space, so an Exec line without quotes would be split in the wrong
    // place.
    fs::path executable = root / "opt" / "Quill nest" / "quillnest";
    ManualExecutor executor;
    std::shared_ptr<FakeDesktopOpening> desktop = std::make_shared<FakeDesktopOpening>();
};

TEST_F(XdgAutostartLoginItemTest, RegisteringWritesTheEntryAndRemovingDeletesIt) {
    auto item = make(executable);
    EXPECT_EQ(item->entryPath(), entry);
    EXPECT_EQ(item->status(), LoginItemStatus::notRegistered);

    EXPECT_EQ(run(item->registerItem()), "");
    // Compares the file as a whole, so added or reordered keys count as changes too. The path is
    // merely put in quotes here, which holds as long as the temporary folder's path has no
    // character that needs escaping.
    EXPECT_EQ(readFile(entry),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Quillnest\n"
              "Exec=\"" +
                  executable.string() +
                  "\"\n"
                  "Terminal=false\n"
                  "X-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(item->status(), LoginItemStatus::enabled);
    // Registering again rewrites our own entry.
    EXPECT_EQ(run(item->registerItem()), "");

    EXPECT_EQ(run(item->unregisterItem()), "");
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(item->status(), LoginItemStatus::notRegistered);
    // Nothing to remove is no failure.
    EXPECT_EQ(run(item->unregisterItem()), "");
}

TEST_F(XdgAutostartLoginItemTest, AHiddenOrDisabledEntryIsNotRegisteredAndOursIsEnabledAgain) {
    // Built with the same quoting the item uses, so the entry names our executable and counts as
    // ours although it is switched off.
    const std::string exec = "Exec=" + DesktopEntry::quotedExecArgument(executable.string()) + "\n";
    // Two separate ways to switch an entry off; either one alone must read as not registered.
    const std::string hidden[] = {
        "[Desktop Entry]\nType=Application\n" + exec + "Hidden=true\n",
        "[Desktop Entry]\nType=Application\n" + exec + "X-GNOME-Autostart-enabled=false\n",
    };
    for (const std::string& text : hidden) {
        writeFile(entry, text);
        auto item = make(executable);
        EXPECT_EQ(item->status(), LoginItemStatus::notRegistered) << text;
        EXPECT_EQ(run(item->registerItem()), "");
        EXPECT_EQ(item->status(), LoginItemStatus::enabled);
    }
}

TEST_F(XdgAutostartLoginItemTest, AnEntryStartingAnotherProgramIsNeverOverwrittenOrRemoved) {
    // One entry is active and the other hidden, to show that the refusal depends on which program
    // is named and not on whether the entry is in effect.
    const std::string foreign[] = {
        "[Desktop Entry]\nType=Application\nExec=/usr/bin/quillnest --old\n",
        "[Desktop Entry]\nType=Application\nExec=/usr/bin/quillnest\nHidden=true\n",
    };
    for (const std::string& text : foreign) {
        SCOPED_TRACE(text);
        writeFile(entry, text);
        auto item = make(executable);
        // The message names the program alone, without the --old argument of the first entry.
        const std::string refusal = "The autostart entry “" + entry.string() +
                                    "” starts “/usr/bin/quillnest”, not this copy of Quillnest. "
                                    "Change or remove that entry, then try again.";
        EXPECT_EQ(run(item->registerItem()), refusal);
        EXPECT_EQ(run(item->unregisterItem()), refusal);
        // The text must be identical after both refused changes.
        EXPECT_EQ(readFile(entry), text);
    }
    // An active foreign entry still starts a Quillnest at login, so the switch reads on.
    writeFile(entry, foreign[0]);
    EXPECT_EQ(make(executable)->status(), LoginItemStatus::enabled);

    // Without an Exec line there is no program to name, so the message falls back to general words
    // and the entry is still left alone.
    writeFile(entry, "[Desktop Entry]\nType=Application\n");
    EXPECT_THAT(run(make(executable)->registerItem()), HasSubstr("starts another program, not"));
}

TEST_F(XdgAutostartLoginItemTest, AProgramNamedWithoutAPathIsLookedUpOnPath) {
    const char* saved = std::getenv("PATH");
    // Copied at once, because setenv() may invalidate the pointer that getenv() returned.
    const std::string previous = saved != nullptr ? saved : "";
    // The first folder does not exist, so the lookup has to move on to the second, where the
    // executable lies.
    setenv("PATH", ("/nonexistent:" + executable.parent_path().string()).c_str(), 1);
    writeFile(entry, "[Desktop Entry]\nType=Application\nExec=quillnest %U\n");
    // The result is stored and PATH put back before anything is checked, so later tests do not see
    // the changed value.
    const std::string error = run(make(executable)->unregisterItem());
    setenv("PATH", previous.c_str(), 1);
    EXPECT_EQ(error, "");
    EXPECT_FALSE(fs::exists(entry));
}

TEST_F(XdgAutostartLoginItemTest, WithoutTheExecutablePathTheItemIsUnavailable) {
    auto item = make(std::nullopt);
    // notFound differs from notRegistered: without a path there is nothing an entry could start.
    EXPECT_EQ(item->status(), LoginItemStatus::notFound);
    EXPECT_EQ(run(item->registerItem()), "The location of this copy of Quillnest is unknown.");
    EXPECT_FALSE(fs::exists(entry));
}

TEST_F(XdgAutostartLoginItemTest, AFolderThatCannotBeMadeFailsWithASentence) {
    // A regular file takes the place of the parent folder, so config/autostart cannot be created.
    // This fails for every user, while removed permissions would not stop root.
    writeFile(root / "config", "not a folder");
    const std::string error = run(make(executable)->registerItem());
    EXPECT_THAT(error, HasSubstr("could not be made: "));
    EXPECT_EQ(error.back(), '.');
}

TEST_F(XdgAutostartLoginItemTest, OpeningLoginItemsMakesAndOpensTheAutostartFolder) {
    // SetUp() makes only the executable's folder, so the autostart folder has to come from this
    // call.
    make(executable)->openSystemSettingsLoginItems();
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_THAT(desktop->calls, ElementsAre("open " + folder.string()));
}

}  // namespace
}  // namespace Quillnest
