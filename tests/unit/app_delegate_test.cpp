/*
 * Checks the program's outer life: the single instance, the log lines at launch and exit, the main
 * menu and the windows it opens. The delegate under test owns a recording coordinator, and both
 * that coordinator and the terminate callback write to one list of calls, so a test can compare
 * the order of everything that was asked for. A launch has to come first in most tests, because it
 * starts the coordinator and builds the menu. The window tests also run Qt's events, as exposure,
 * activation and deletion happen there.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "app/AppDelegate.h"
#include "base/Logger.h"
#include "fakes/FakeSingleInstance.h"

using namespace Quillnest;
using Strings = std::vector<std::string>;

namespace {

// The composition root as the delegate sees it; records the calls and makes a plain window
// (with a layout, as the settings window has) on the first showSettings().
class RecordingCoordinator final : public AppCoordinating {
  public:
    // The list is held by reference and must outlive the coordinator.
    explicit RecordingCoordinator(Strings& calls) : calls_(calls) {}

    void start() override { calls_.push_back("start"); }
    void stop() override { calls_.push_back("stop"); }
    void showSettings() override {
        // Recorded at each call, while the window is made only at the first.
        calls_.push_back("showSettings");
        if (!window) {
            window = std::make_unique<QWidget>();
            // The window owns this layout, and the menu bar is later looked up through it.
            new QVBoxLayout(window.get());
            if (decorate_) {
                decorate_(*window);
            }
        }
        window->show();
        window->activateWindow();
    }
    // Works in either order: the decorator is kept for a window still to come and applied at once
    // to one that exists.
    void setSettingsWindowDecorator(std::function<void(QWidget&)> decorate) override {
        decorate_ = std::move(decorate);
        if (window) {
            decorate_(*window);
        }
    }

    std::unique_ptr<QWidget> window;

  private:
    Strings& calls_;
    std::function<void(QWidget&)> decorate_;
};

class AppDelegateTest : public ::testing::Test {
  protected:
    AppDelegateTest() {
        // The delegate takes ownership, so a plain pointer is kept for looking at the coordinator;
        // it is valid as long as the delegate is.
        auto recording = std::make_unique<RecordingCoordinator>(calls);
        coordinator = recording.get();
        delegate = std::make_unique<AppDelegate>(std::move(recording), instances,
                                                 [this] { calls.push_back("terminate"); });
    }
    ~AppDelegateTest() override {
        // The window owns the menu bar once it has it; it goes before the delegate.
        if (coordinator->window) {
            coordinator->window.reset();
        }
    }

    Strings logLines() const { return log.messages("AppDelegate"); }

    // The titles of the main menu's one submenu, separators as "-", disabled items in brackets,
    // shortcuts after a tab.
    Strings menuItems() const {
        // Without a menu bar, or with more or fewer than one submenu, the result is empty, so a
        // comparison fails instead of the test crashing.
        Strings items;
        QMenuBar* bar = delegate->mainMenu();
        if (bar == nullptr || bar->actions().size() != 1) {
            return items;
        }
        for (QAction* action : bar->actions().front()->menu()->actions()) {
            if (action->isSeparator()) {
                items.push_back("-");
                continue;
            }
            std::string item = action->text().toStdString();
            if (!action->shortcut().isEmpty()) {
                // For example "Settings…" with its shortcut becomes "Settings…\tCtrl+,".
                item += "\t" + action->shortcut().toString().toStdString();
            }
            items.push_back(action->isEnabled() ? item : "[" + item + "]");
        }
        return items;
    }

    // Needs a launch before it, since the main menu does not exist until then. Titles are compared
    // exactly, including the ellipsis character.
    QAction* menuAction(const QString& title) const {
        for (QAction* action : delegate->mainMenu()->actions().front()->menu()->actions()) {
            if (action->text() == title) {
                return action;
            }
        }
        return nullptr;
    }

    // The log, the list and the instance fake are declared before the delegate, so they are still
    // there while it is destroyed.
    ScopedLogCapture log;
    Strings calls;
    FakeSingleInstance instances;
    RecordingCoordinator* coordinator = nullptr;
    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(AppDelegateTest, TheOneInstanceLogsLaunchingThenStartsTheRootAndBuildsTheMenu) {
    EXPECT_EQ(delegate->applicationDidFinishLaunching(), AppDelegate::Launch::started);

    EXPECT_EQ(logLines(), Strings{"Quillnest launching"});
    EXPECT_EQ(calls, Strings{"start"});
    EXPECT_EQ(instances.showRequestsSent, 0);
    EXPECT_NE(delegate->mainMenu(), nullptr);
}

// Whether or not the running instance answers, the later launch starts nothing; only the reported
// result differs.
TEST_F(AppDelegateTest, ALaterLaunchAsksTheRunningInstanceAndStartsNothing) {
    struct Case {
        bool answers;
        AppDelegate::Launch launch;
    };
    for (const Case& c : {Case{true, AppDelegate::Launch::handedOver},
                          Case{false, AppDelegate::Launch::unanswered}}) {
        // A separate fake, list and delegate for each case, as the fixture's own instance is not
        // held elsewhere.
        FakeSingleInstance held;
        held.heldElsewhere = true;
        held.runningInstanceAnswers = c.answers;
        Strings own;
        AppDelegate second(std::make_unique<RecordingCoordinator>(own), held,
                           [&own] { own.push_back("terminate"); });

        EXPECT_EQ(second.applicationDidFinishLaunching(), c.launch);
        // Termination after a launch that never started must neither stop the root nor log.
        second.applicationWillTerminate();

        EXPECT_EQ(held.showRequestsSent, 1);
        EXPECT_TRUE(own.empty()) << "the second root is never started or stopped";
        EXPECT_EQ(second.mainMenu(), nullptr);
    }
    EXPECT_TRUE(logLines().empty()) << "a later launch logs nothing";
}

TEST_F(AppDelegateTest, ALaterLaunchShowsTheSettingsOfTheRunningInstance) {
    delegate->applicationDidFinishLaunching();

    // Plays the request of a later launch into the delegate that is running.
    ASSERT_TRUE(instances.showRequest());

    EXPECT_EQ(calls, (Strings{"start", "showSettings"}));
}

// However many exit paths are taken afterwards, the first one decides: one log line and one stop.
TEST_F(AppDelegateTest, TerminationLogsThenStopsTheRootOnce) {
    delegate->applicationDidFinishLaunching();

    delegate->applicationWillTerminate();
    delegate->applicationWillTerminate();
    delegate->applicationWillExitWithoutDisplay();

    EXPECT_EQ(logLines(), (Strings{"Quillnest launching", "Quillnest terminating"}));
    EXPECT_EQ(calls, (Strings{"start", "stop"}));
}

// The same calls in the other order. The exit without a display comes first and uses up the
// termination, so the later call does not stop the root.
TEST_F(AppDelegateTest, LosingTheDisplayOnlyLogsTheTermination) {
    delegate->applicationDidFinishLaunching();

    delegate->applicationWillExitWithoutDisplay();
    delegate->applicationWillTerminate();

    EXPECT_EQ(logLines(), (Strings{"Quillnest launching", "Quillnest terminating"}));
    EXPECT_EQ(calls, Strings{"start"}) << "its bindings would talk to a display that is gone";
}

TEST_F(AppDelegateTest, ClosingTheLastWindowNeverQuits) {
    delegate->applicationDidFinishLaunching();
    delegate->openSettings();
    // The close must be that of a window really on screen, or the check would prove little.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(coordinator->window.get()));

    coordinator->window->close();
    // Gives a quit that the close might have posted the chance to run.
    QApplication::processEvents();

    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
    EXPECT_FALSE(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
    EXPECT_EQ(calls, (Strings{"start", "showSettings"}));
}

TEST_F(AppDelegateTest, TheMainMenuHoldsAboutSettingsUpdatesAndQuit) {
    delegate->applicationDidFinishLaunching();

    ASSERT_EQ(delegate->mainMenu()->actions().size(), 1);
    EXPECT_EQ(delegate->mainMenu()->actions().front()->text(), "Quillnest");
    // The brackets mark the update command as disabled, and the tab sets off the shortcut.
    EXPECT_EQ(menuItems(), (Strings{"About Quillnest", "-", "Settings…\tCtrl+,", "-",
                                    "[Check for Updates…]", "-", "Quit Quillnest\tCtrl+Q"}));
}

TEST_F(AppDelegateTest, MenuCommandsReachTheRootAndTheEventLoop) {
    delegate->applicationDidFinishLaunching();

    menuAction("Settings…")->trigger();
    menuAction("Quit Quillnest")->trigger();

    // Both commands act inside trigger(), so no events need to run before this check.
    EXPECT_EQ(calls, (Strings{"start", "showSettings", "terminate"}));
}

TEST_F(AppDelegateTest, TheSettingsWindowShowsTheMainMenuAndTakesItsShortcuts) {
    delegate->applicationDidFinishLaunching();
    delegate->openSettings();
    QWidget* window = coordinator->window.get();
    // Qt delivers a window's shortcuts only while that window is active, so the key clicks below
    // depend on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));

    EXPECT_EQ(window->layout()->menuBar(), delegate->mainMenu());

    QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
    QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
    // The first showSettings comes from openSettings() and the second from Ctrl+comma.
    EXPECT_EQ(calls, (Strings{"start", "showSettings", "showSettings", "terminate"}));
}

TEST_F(AppDelegateTest, AboutShowsOneBoxOfOurOwn) {
    delegate->applicationDidFinishLaunching();

    menuAction("About Quillnest")->trigger();
    QWidget* box = delegate->aboutBox();
    ASSERT_NE(box, nullptr);
    menuAction("About Quillnest")->trigger();

    EXPECT_EQ(delegate->aboutBox(), box) << "a second About raises the open box";
    EXPECT_EQ(box->windowTitle(), "About Quillnest");
    box->close();
    QApplication::processEvents();
    // The box is deleted later, not at once, and processEvents() alone does not carry out such
    // deletions. Sending them explicitly lets the pointer become null.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(delegate->aboutBox(), nullptr);
}

}  // namespace
