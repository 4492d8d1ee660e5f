// The status item's menu, callbacks and its wait for a tray, on the offscreen platform and
// virtual time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QKeySequence>
#include <QMenu>
#include <QSystemTrayIcon>

#include <chrono>
#include <memory>
#include <string>

#include "app/StatusItemController.h"
#include "base/Logger.h"
#include "base/ManualExecutor.h"

namespace Quillnest {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Installs a StatusItemController whose tray probe and clock belong to the test, then checks its
// menu, callbacks, icon and log. The probe counts its calls and answers from a flag, so a test can
// withhold the tray and let it appear later, while the ManualExecutor moves the retry timer
// without real waiting. The menu exists from install() on, with or without a tray; the tray icon
// exists only once a probe has succeeded. The last test needs no controller and examines the
// pixels of the drawn icon.
constexpr const char* kNoTray =
    "No system tray is available; Quillnest works from its shortcut until one appears";

class StatusItemControllerTest : public ::testing::Test {
  protected:
    // Finds an item by its visible text. A miss is recorded as a failure and gives null, so the
    // log names the missing item before a caller uses the result.
    QAction* action(const QString& text) const {
        for (QAction* candidate : controller->menu()->actions()) {
            if (candidate->text() == text) {
                return candidate;
            }
        }
        ADD_FAILURE() << "no menu item " << text.toStdString();
        return nullptr;
    }
    std::vector<std::string> lines() const { return log.messages("StatusItem"); }

    ScopedLogCapture log;
    ManualExecutor executor;
    bool trayPresent = true;
    int probes = 0;
    // Declared last because the controller uses the executor and its probe reaches the members
    // above through this. Members are destroyed in reverse order, so the controller goes before
    // anything it uses.
    std::unique_ptr<StatusItemController> controller =
        std::make_unique<StatusItemController>(executor, [this] {
            ++probes;
            return trayPresent;
        });
};

TEST_F(StatusItemControllerTest, MenuHasFourCommandsAndTwoSeparatorsInOrder) {
    controller->install();
    struct Row {
        const char* text;  // empty for a separator
        QKeySequence shortcut;
        bool enabled;
    };
    const Row rows[] = {
        {"Show Password Picker", {}, true},
        {"", {}, true},
        {"Settings…", QKeySequence(Qt::CTRL | Qt::Key_Comma), true},
        // No updater on this system: shown, but not offered.
        {"Check for Updates…", {}, false},
        {"", {}, true},
        {"Quit Quillnest", QKeySequence(Qt::CTRL | Qt::Key_Q), true},
    };
    const QList<QAction*> actions = controller->menu()->actions();
    // Has to be an ASSERT: the loop below indexes actions by row and would run past the end of a
    // shorter menu.
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(std::size(rows)));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        const bool separator = std::string(rows[i].text).empty();
        EXPECT_EQ(actions[i]->isSeparator(), separator);
        EXPECT_EQ(actions[i]->text(), QString::fromUtf8(rows[i].text));
        EXPECT_EQ(actions[i]->shortcut(), rows[i].shortcut);
        EXPECT_EQ(actions[i]->isEnabled(), rows[i].enabled);
    }
    // One character, not three full stops.
    EXPECT_TRUE(actions[2]->text().endsWith(QChar(0x2026)));
    // toString() gives the portable form by default, so the expected text does not depend on the
    // platform's key names.
    EXPECT_EQ(actions[2]->shortcut().toString(), QStringLiteral("Ctrl+,"));
    EXPECT_EQ(actions[5]->shortcut().toString(), QStringLiteral("Ctrl+Q"));
}

TEST_F(StatusItemControllerTest, EachCommandRunsTheCallbackSetWhenItIsChosen) {
    controller->install();
    // Unset callbacks: choosing does nothing.
    for (const char* text : {"Show Password Picker", "Settings…", "Quit Quillnest"}) {
        action(QString::fromUtf8(text))->trigger();
    }

    std::vector<std::string> ran;
    // Set after install(), so the menu has to look up its callback when an item is chosen, not
    // when the menu is built.
    controller->setOnInvoke([&] { ran.push_back("invoke"); });
    controller->setOnShowSettings([&] { ran.push_back("settings"); });
    controller->setOnQuit([&] { ran.push_back("quit"); });
    action("Show Password Picker")->trigger();
    action("Settings…")->trigger();
    action("Quit Quillnest")->trigger();
    action("Check for Updates…")->trigger();  // disabled: QAction ignores it
    // One entry for each enabled command in the order chosen; the earlier triggers without
    // callbacks and the disabled update item added nothing.
    EXPECT_THAT(ran, ElementsAre("invoke", "settings", "quit"));

    // A callback replaced later is the one that runs.
    controller->setOnInvoke([&] { ran.push_back("new invoke"); });
    action("Show Password Picker")->trigger();
    EXPECT_EQ(ran.back(), "new invoke");
    EXPECT_TRUE(static_cast<bool>(controller->onInvoke()));
}

TEST_F(StatusItemControllerTest, InstallingTwiceKeepsOneItemAndLogsOnce) {
    controller->install();
    // The addresses are kept to show that the second install() leaves the same objects in place
    // and does not build equal ones.
    QMenu* menu = controller->menu();
    QSystemTrayIcon* icon = controller->trayIcon();
    ASSERT_NE(icon, nullptr);
    controller->install();

    EXPECT_EQ(controller->menu(), menu);
    EXPECT_EQ(controller->trayIcon(), icon);
    // Four commands and two separators; a menu filled twice would have 12.
    EXPECT_EQ(controller->menu()->actions().size(), 6);
    EXPECT_THAT(lines(), ElementsAre("Status item installed"));
    EXPECT_EQ(log.sink().records().front().level, LogLevel::Info);
    EXPECT_EQ(icon->toolTip(), QStringLiteral("Quillnest"));
    EXPECT_EQ(icon->contextMenu(), menu);
    EXPECT_FALSE(icon->icon().isNull());
}

TEST_F(StatusItemControllerTest, WithoutATrayTheIconWaitsAndAppearsOnceOneIsThere) {
    trayPresent = false;
    controller->install();
    EXPECT_EQ(controller->trayIcon(), nullptr);
    // The menu exists already; the program works without the icon.
    EXPECT_EQ(controller->menu()->actions().size(), 6);

    executor.advance(3s);
    // One probe from install() itself and one for each second that passed, at 1, 2 and 3 seconds.
    EXPECT_EQ(probes, 4);
    EXPECT_EQ(controller->trayIcon(), nullptr);
    // Four probes failed, yet the missing tray is logged once; repeated tries stay silent.
    EXPECT_THAT(lines(), ElementsAre("Status item installed", kNoTray));

    trayPresent = true;
    // Brings the fifth probe, at 4 seconds, the first one to find a tray.
    executor.advance(1s);
    ASSERT_NE(controller->trayIcon(), nullptr);
    EXPECT_EQ(controller->trayIcon()->contextMenu(), controller->menu());
    EXPECT_THAT(lines(), ElementsAre("Status item installed", kNoTray,
                                     "A system tray appeared; the status item is shown"));
    EXPECT_EQ(executor.pendingTimerCount(), 0u);
    executor.advance(5s);
    // Five more seconds add no probe, because the retry timer ended with the success.
    EXPECT_EQ(probes, 5);
}

TEST_F(StatusItemControllerTest, DestructionWhileWaitingForATrayEndsTheWait) {
    trayPresent = false;
    controller->install();
    controller.reset();
    // The destructor has to cancel the retry timer, or it would later fire into a controller that
    // is gone.
    EXPECT_EQ(executor.pendingTimerCount(), 0u);
    executor.advance(5s);
    EXPECT_EQ(probes, 1);
}

TEST(StatusItemIconTest, TheDrawnKeyShowsAtEveryTraySize) {
    const QIcon icon = StatusItemController::drawnKeyIcon();
    for (int size : {16, 22, 24, 32, 48}) {
        const QImage image = icon.pixmap(size, size).toImage();
        // The scan below relies on the image having exactly this size, and a scaled pixmap would
        // also distort the pixel count.
        ASSERT_EQ(image.width(), size);
        int opaque = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                // Counts pixels that are more than half opaque, so faint antialiased edges do not
                // add to the shape.
                opaque += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
            }
        }
        // A key, not an empty square and not a filled one.
        EXPECT_GT(opaque, size * size / 10) << size;
        EXPECT_LT(opaque, size * size / 2) << size;
    }
}

}  // namespace
}  // namespace Quillnest
