// The status item on a StatusNotifierItem host: a stand-in watcher and host on the session bus
// (tests/sni/sni_host.py) reads the item and its menu over D-Bus as a panel does, and clicks its
// items; each click runs the item's callback.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/StatusItemController.h"
#include "base/Logger.h"
#include "base/QtExecutor.h"
#include "integration/DesktopEnvironment.h"

namespace Quillnest {
namespace {

using namespace std::chrono_literals;

// The stand-in host, and the JSON lines it prints.
class StatusNotifierHost {
  public:
    StatusNotifierHost() {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start("/usr/bin/python3",
                       {QStringLiteral(QUILLNEST_SOURCE_DIR) + "/tests/sni/sni_host.py"});
    }
    ~StatusNotifierHost() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(2000)) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    // The next line that has `key`.
    std::optional<QJsonObject> waitFor(const QString& key) {
        std::optional<QJsonObject> found;
        pumpEventsUntil(
            [&] {
                while (process_.canReadLine()) {
                    const QJsonObject line = QJsonDocument::fromJson(process_.readLine()).object();
                    if (line.contains(key)) {
                        found = line;
                        return true;
                    }
                }
                return false;
            },
            10s);
        return found;
    }
    void click(int id) { process_.write(QByteArray("click ") + QByteArray::number(id) + "\n"); }

  private:
    QProcess process_;
};

TEST(StatusItemOnStatusNotifierHostTest, TheHostReadsTheItemAndItsMenuAndClicksRunCallbacks) {
    StatusNotifierHost host;
    ASSERT_TRUE(host.waitFor("ready")) << "the stand-in host did not start";
    ASSERT_TRUE(desktopTrayHostAvailable());

    ScopedLogCapture log;
    QtExecutor executor;
    StatusItemController controller(executor, desktopTrayHostAvailable);
    std::vector<std::string> ran;
    controller.setOnInvoke([&] { ran.push_back("invoke"); });
    controller.setOnShowSettings([&] { ran.push_back("settings"); });
    controller.setOnQuit([&] { ran.push_back("quit"); });
    controller.install();
    ASSERT_NE(controller.trayIcon(), nullptr);
    EXPECT_EQ(log.messages("StatusItem"), std::vector<std::string>{"Status item installed"});

    const std::optional<QJsonObject> item = host.waitFor("registered");
    ASSERT_TRUE(item) << "the item never registered with the watcher";
    const QJsonObject properties = item->value("properties").toObject();
    // ToolTip is (icon name, icon pixmaps, title, text).
    EXPECT_EQ(properties.value("ToolTip").toArray().at(2).toString(), QStringLiteral("Quillnest"));
    EXPECT_TRUE(!properties.value("IconName").toString().isEmpty() ||
                properties.value("IconPixmap").toArray().size() > 0)
        << "the item shows no icon";

    struct Row {
        const char* label;  // empty for a separator
        bool enabled;
        const char* shortcut;  // the key of the item's shortcut, after "Control"
    };
    const Row rows[] = {
        {"Show Password Picker", true, nullptr}, {"", true, nullptr}, {"Settings…", true, ","},
        {"Check for Updates…", false, nullptr},  {"", true, nullptr}, {"Quit Quillnest", true, "Q"},
    };
    const QJsonArray menu = item->value("menu").toArray();
    ASSERT_EQ(menu.size(), static_cast<qsizetype>(std::size(rows)))
        << QJsonDocument(menu).toJson().toStdString();
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].label);
        const QJsonObject entry = menu.at(i).toObject();
        const bool separator = std::string(rows[i].label).empty();
        EXPECT_EQ(entry.value("type").toString() == "separator", separator);
        if (!separator) {
            EXPECT_EQ(entry.value("label").toString(), QString::fromUtf8(rows[i].label));
            EXPECT_EQ(entry.value("enabled").toBool(), rows[i].enabled);
        }
        const QJsonArray shortcut = entry.value("shortcut").toArray();
        if (rows[i].shortcut != nullptr) {
            EXPECT_EQ(shortcut.at(0).toArray(),
                      (QJsonArray{"Control", QString::fromUtf8(rows[i].shortcut)}));
        } else {
            EXPECT_TRUE(shortcut.isEmpty());
        }
    }

    // Clicked in the host's menu: each item runs its own callback.
    struct Click {
        int row;
        const char* callback;
    };
    const Click clicks[] = {{0, "invoke"}, {2, "settings"}, {5, "quit"}};
    for (const Click& click : clicks) {
        host.click(menu.at(click.row).toObject().value("id").toInt());
        ASSERT_TRUE(host.waitFor("clicked"));
        ASSERT_TRUE(pumpEventsUntil([&] { return !ran.empty() && ran.back() == click.callback; }))
            << click.callback;
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"invoke", "settings", "quit"}));
}

}  // namespace
}  // namespace Quillnest

// Qt decides on its tray protocol once, reading the watcher through an introspected interface
// whose meta-object QtDBus keeps in the session-bus connection's cache for the life of the
// process; the leak check would report it (QtDBus is built without frame pointers, so no deeper
// frame can name it). This binary only.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6DBus.so.6\n";
}
