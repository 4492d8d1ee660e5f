// The login item on the headless desktop: the autostart entry is written where the desktop looks
// for it, GLib's desktop-entry parser reads it back and starts exactly the registered executable
// (whose path needs every kind of quoting), and switching off removes it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <memory>

#include "base/QtExecutor.h"
#include "base/Spawn.h"
#include "fakes/FakeDesktopServices.h"
#include "integration/DesktopEnvironment.h"
#include "invocation/LoginItemService.h"
#include "invocation/XdgAutostartLoginItem.h"
#include "platform/desktop/DesktopOpener.h"

namespace Quillnest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads the entry with Gio.DesktopAppInfo, as desktop sessions read autostart entries, prints
// "hidden=BOOL autostart=BOOL", and launches it.
constexpr const char* kReadAndLaunch = R"(
import sys, gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib
info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])
if info is None:
    sys.exit("not a desktop entry")
keys = info.get_boolean("Hidden"), info.get_string("X-GNOME-Autostart-enabled")
print("hidden=%s autostart=%s" % keys)
info.launch([], None)
)";

void writeExecutable(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    fs::permissions(file, fs::perms::owner_all);
}

class LoginItemOnDesktopTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(temporary.isValid()); }

    void setEnabled(LoginItemService& service, bool enabled) {
        spawn(executor, service.setEnabled(enabled));
        ASSERT_TRUE(pumpEventsUntil([&] { return !service.isBusy(); }));
        // The change has run once the busy flag went up and down again.
        pumpEventsFor(50ms);
        ASSERT_FALSE(service.isBusy());
    }

    QTemporaryDir temporary;
    fs::path root{temporary.path().toStdString()};
    QtExecutor executor;
    std::shared_ptr<FakeApplicationActivation> activation =
        std::make_shared<FakeApplicationActivation>();
};

TEST_F(LoginItemOnDesktopTest, TheEntryIsReadByTheDesktopParserStartsThisCopyAndGoesAway) {
    // Spaces, quotes, a dollar sign, a backquote and a backslash. (Not a percent sign: the entry
    // writes it as %%, as the rules say, but GLib looks the program up before it undoes that, and
    // so ignores such an entry.)
    const fs::path executable = root / R"(Quill "nest" $HOME `x` \ bin)" / "quillnest";
    const fs::path marker = root / "started";
    writeExecutable(executable, "#!/bin/sh\nprintf '%s' \"$0\" > '" + marker.string() + "'\n");

    const fs::path folder = XdgAutostartLoginItem::defaultAutostartFolder();
    EXPECT_EQ(folder,
              fs::path(qEnvironmentVariable("XDG_CONFIG_HOME").toStdString()) / "autostart");
    auto item = std::make_shared<XdgAutostartLoginItem>(folder, executable,
                                                        std::make_shared<DesktopOpener>());
    LoginItemService service(item, activation);
    service.beginMonitoring();
    ASSERT_EQ(service.state(), LoginItemState::notRegistered);

    setEnabled(service, true);
    EXPECT_EQ(service.state(), LoginItemState::enabled);
    EXPECT_EQ(service.failure(), std::nullopt);
    const fs::path entry = folder / "org.quillnest.Quillnest.desktop";
    ASSERT_TRUE(fs::exists(entry));

    QProcess parser;
    parser.start("/usr/bin/python3", {"-c", kReadAndLaunch, QString::fromStdString(entry)});
    ASSERT_TRUE(parser.waitForFinished(10000));
    EXPECT_EQ(parser.exitCode(), 0) << parser.readAllStandardError().toStdString();
    EXPECT_EQ(parser.readAllStandardOutput().trimmed(), "hidden=False autostart=true");
    ASSERT_TRUE(pumpEventsUntil([&] { return fs::exists(marker) && fs::file_size(marker) > 0; }))
        << "launching the entry started nothing";
    std::ifstream started(marker);
    std::string argument0((std::istreambuf_iterator<char>(started)), {});
    EXPECT_EQ(argument0, executable.string());

    setEnabled(service, false);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(service.state(), LoginItemState::notRegistered);
}

TEST_F(LoginItemOnDesktopTest, OpeningLoginItemsOpensTheAutostartFolderWithTheFolderHandler) {
    const fs::path opened = root / "opened";
    const fs::path opener = root / "bin" / "open-folder";
    writeExecutable(opener, "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.string() + "'\n");
    const fs::path folder = root / "config" / "autostart";
    DesktopOpener::Options options;
    options.folderOpener = QString::fromStdString(opener.string());
    XdgAutostartLoginItem item(folder, root / "quillnest",
                               std::make_shared<DesktopOpener>(options));

    item.openSystemSettingsLoginItems();
    EXPECT_TRUE(fs::is_directory(folder));
    ASSERT_TRUE(pumpEventsUntil([&] { return fs::exists(opened) && fs::file_size(opened) > 0; }));
    std::ifstream in(opened);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), folder.string());
}

}  // namespace
}  // namespace Quillnest
