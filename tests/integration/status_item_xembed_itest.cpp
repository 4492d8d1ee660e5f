// The status item in a real XEmbed tray (trayer) on the headless desktop: the icon waits for the
// tray, embeds once it starts, its menu opens on a click, and choosing an item with the pointer
// runs its callback. A screenshot of the open menu is saved under the build folder.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/StatusItemController.h"
#include "base/Logger.h"
#include "base/QtExecutor.h"
#include "integration/DesktopEnvironment.h"

namespace Quillnest {
namespace {

using namespace std::chrono_literals;

QString shotsFolder() {
    const QString folder =
        QDir::cleanPath(QStringLiteral(QUILLNEST_TEST_APPS_DIR) + QStringLiteral("/../tray-shots"));
    QDir().mkpath(folder);
    return folder;
}

// The whole screen: the tray, and the menu when it is open.
void save(const QString& name) {
    const QString shot = shotsFolder() + QLatin1Char('/') + name;
    ASSERT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(shot, "PNG"));
    std::cout << "screenshot: " << shot.toStdString() << std::endl;
}

void xdotool(const QStringList& arguments) {
    ASSERT_EQ(QProcess::execute("xdotool", arguments), 0) << arguments.join(' ').toStdString();
}

void clickAt(const QPoint& global, int button) {
    xdotool({"mousemove", QString::number(global.x()), QString::number(global.y()), "click",
             QString::number(button)});
}

class StatusItemInTrayerTest : public ::testing::Test {
  protected:
    void TearDown() override {
        if (trayer.state() != QProcess::NotRunning) {
            trayer.kill();
            trayer.waitForFinished();
        }
    }

    void startTrayer() {
        trayer.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request",
                                "--height", "32", "--transparent", "false", "--tint", "0xdddddd"});
        ASSERT_TRUE(trayer.waitForStarted());
    }

    // The icon's place on the screen, once trayer has embedded it.
    bool waitForEmbeddedIcon() {
        return pumpEventsUntil(
            [&] {
                QSystemTrayIcon* icon = controller.trayIcon();
                return icon != nullptr && icon->isVisible() && !icon->geometry().isEmpty() &&
                       icon->geometry().x() > 0;
            },
            10s);
    }

    void openMenuWith(int button) {
        QMenu* menu = controller.menu();
        clickAt(controller.trayIcon()->geometry().center(), button);
        ASSERT_TRUE(pumpEventsUntil([menu] { return menu->isVisible(); }))
            << "the menu did not open on button " << button;
    }

    void choose(const QString& title) {
        QMenu* menu = controller.menu();
        for (QAction* action : menu->actions()) {
            if (action->text() == title) {
                clickAt(menu->mapToGlobal(menu->actionGeometry(action).center()), 1);
                return;
            }
        }
        FAIL() << "no item " << title.toStdString();
    }

    ScopedLogCapture log;
    QtExecutor executor;
    StatusItemController controller{executor, desktopTrayHostAvailable};
    QProcess trayer;
};

TEST_F(StatusItemInTrayerTest, TheIconWaitsForTheTrayThenEmbedsAndItsMenuWorks) {
    ASSERT_FALSE(desktopTrayHostAvailable()) << "this desktop has a tray before the test starts";
    std::vector<std::string> ran;
    controller.setOnInvoke([&] { ran.push_back("invoke"); });
    controller.setOnShowSettings([&] { ran.push_back("settings"); });
    controller.setOnQuit([&] { ran.push_back("quit"); });
    controller.install();
    EXPECT_EQ(controller.trayIcon(), nullptr);
    EXPECT_EQ(log.messages("StatusItem"),
              (std::vector<std::string>{
                  "Status item installed",
                  "No system tray is available; Quillnest works from its shortcut until one "
                  "appears"}));

    startTrayer();
    ASSERT_TRUE(waitForEmbeddedIcon()) << "the icon did not appear in trayer";
    EXPECT_EQ(controller.trayIcon()->toolTip(), QStringLiteral("Quillnest"));
    pumpEventsFor(200ms);
    save(QStringLiteral("tray-icon.png"));

    // The right button opens the menu, as the left one does.
    openMenuWith(3);
    pumpEventsFor(200ms);
    save(QStringLiteral("tray-menu.png"));

    // What the open menu shows, read from it.
    QMenu* menu = controller.menu();
    QStringList shown;
    for (QAction* action : menu->actions()) {
        shown << (action->isSeparator()
                      ? QStringLiteral("---")
                      : action->text() +
                            (action->shortcut().isEmpty() ? QString()
                                                          : " " + action->shortcut().toString()) +
                            (action->isEnabled() ? "" : " (disabled)"));
        if (!action->isSeparator()) {
            EXPECT_TRUE(menu->actionGeometry(action).isValid());
        }
    }
    EXPECT_EQ(shown,
              (QStringList{"Show Password Picker", "---", "Settings… Ctrl+,",
                           "Check for Updates… (disabled)", "---", "Quit Quillnest Ctrl+Q"}));

    // A click on the disabled item runs nothing and leaves the menu open.
    choose(QStringLiteral("Check for Updates…"));
    pumpEventsFor(200ms);
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(menu->isVisible());
    choose(QStringLiteral("Settings…"));
    ASSERT_TRUE(pumpEventsUntil([&] { return ran.size() == 1; }));
    EXPECT_FALSE(menu->isVisible());

    struct Choice {
        int button;
        const char* title;
        const char* callback;
    };
    const Choice choices[] = {{1, "Show Password Picker", "invoke"}, {1, "Quit Quillnest", "quit"}};
    for (const Choice& choice : choices) {
        SCOPED_TRACE(choice.title);
        pumpEventsFor(300ms);  // let the closed menu go before the next click
        openMenuWith(choice.button);
        choose(QString::fromUtf8(choice.title));
        ASSERT_TRUE(pumpEventsUntil([&] { return ran.back() == choice.callback; }));
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"settings", "invoke", "quit"}));
}

}  // namespace
}  // namespace Quillnest
