/*
 * Checks how the frontmost application is derived from X11 window properties and how a change of
 * it is reported. A fake window source supplies the active window and each window's process and
 * class, and the tracker reads through it. Tests move the active window, call
 * activeWindowChanged() and compare the activations that come back, where windows of one process
 * following each other count as one application. The class string parser and the list of
 * activation handlers are tested on their own.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "invocation/FrontmostApplication.h"
#include "platform/x11/ewmh/ActiveApplicationTracker.h"

namespace Quillnest {
namespace {

using ::testing::ElementsAre;
using namespace std::string_literals;

// Windows as a window manager publishes them; the test moves the active window.
class FakeWindows final : public ActiveWindowReading {
  public:
    struct Window {
        std::optional<std::int32_t> pid;
        std::optional<std::string> windowClass;
    };

    std::optional<WindowId> active;  // absent: no _NET_ACTIVE_WINDOW at all
    // A window missing from this table reads like one that has set no properties, which is how the
    // tests use window 0.
    std::map<WindowId, Window> windows;

    std::optional<WindowId> activeWindow() override { return active; }
    std::optional<std::int32_t> processIdentifier(WindowId window) override {
        auto it = windows.find(window);
        return it == windows.end() ? std::nullopt : it->second.pid;
    }
    std::optional<std::string> windowClass(WindowId window) override {
        auto it = windows.find(window);
        return it == windows.end() ? std::nullopt : it->second.windowClass;
    }
};

// The property holds an instance name and a class name, each ended by NUL. The class wins when it
// is not empty, so "gedit\0Gedit\0" gives "Gedit"; with an empty class, "instance\0\0" falls back
// to "instance"; with both empty there is no identifier. The s suffix keeps the embedded NULs, at
// which a plain C string would end.
TEST(FrontmostApplicationTest, BundleIdentifierIsTheWindowClassOrElseTheInstanceName) {
    struct Case {
        std::string windowClass;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"gedit\0Gedit\0"s, "Gedit"},  {"target_app\0target_app\0"s, "target_app"},
        {"instance\0\0"s, "instance"}, {"instance"s, "instance"},  // no terminating NUL
        {"\0Class"s, "Class"},         {"\0\0"s, std::nullopt},
        {""s, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.windowClass));
        EXPECT_EQ(bundleIdentifierFromWindowClass(c.windowClass), c.expected);
    }
}

class ActiveApplicationTrackerTest : public ::testing::Test {
  protected:
    // Windows 0x100 and 0x101 share process 100, 0x300 lacks a class, 0x400 lacks a process, and
    // 0x500 lacks both. The editor is active at first, so a tracker built without further changes
    // starts from it.
    ActiveApplicationTrackerTest() {
        windows.windows[0x100] = {100, "editor\0Editor\0"s};
        windows.windows[0x101] = {100, "editor\0Editor\0"s};  // a second window of the editor
        windows.windows[0x200] = {200, "term\0Terminal\0"s};
        windows.windows[0x300] = {300, std::nullopt};
        windows.windows[0x400] = {std::nullopt, "legacy\0Legacy\0"s};
        windows.windows[0x500] = {std::nullopt, std::nullopt};
        windows.active = 0x100;
    }

    // Activates each window in turn and records what the tracker reports.
    std::vector<std::optional<FrontmostApplication>> activate(
        ActiveApplicationTracker& tracker,
        std::initializer_list<std::optional<std::uint64_t>> order) {
        std::vector<std::optional<FrontmostApplication>> reported;
        for (const std::optional<std::uint64_t>& window : order) {
            windows.active = window;
            if (std::optional<ActiveApplicationTracker::Activation> activation =
                    tracker.activeWindowChanged()) {
                // Two levels of absence: no activation means nothing changed and adds nothing
                // here, while an activation with an absent application means that an unidentified
                // one came to the front and is recorded.
                reported.push_back(activation->application);
            }
        }
        return reported;
    }

    FakeWindows windows;
};

const FrontmostApplication editorApp{100, "Editor"};
const FrontmostApplication terminalApp{200, "Terminal"};

TEST_F(ActiveApplicationTrackerTest, FrontmostApplicationIsTheActiveWindowsProcessAndClass) {
    ActiveApplicationTracker tracker(windows);
    EXPECT_EQ(tracker.frontmostApplication(), editorApp);
    windows.active = 0x300;
    // A missing class still leaves a usable answer, because the process alone identifies the
    // application.
    EXPECT_EQ(tracker.frontmostApplication(), (FrontmostApplication{300, std::nullopt}));
    // No process: nothing the program could compare with a field's process.
    for (std::optional<std::uint64_t> window :
         {std::optional<std::uint64_t>(0x400), std::optional<std::uint64_t>(0),
          std::optional<std::uint64_t>()}) {
        windows.active = window;
        EXPECT_EQ(tracker.frontmostApplication(), std::nullopt);
    }
}

TEST_F(ActiveApplicationTrackerTest, ReportsEachApplicationThatBecomesActiveOnce) {
    ActiveApplicationTracker tracker(windows);
    // The tracker starts on the editor, so 0x100 and its sibling 0x101 report nothing. The first
    // 0x200 reports the terminal, the second is a repeat, and the return to 0x100 reports the
    // editor.
    EXPECT_THAT(activate(tracker, {0x100, 0x101, 0x200, 0x200, 0x100}),
                ElementsAre(terminalApp, editorApp));
}

TEST_F(ActiveApplicationTrackerTest, MomentsWithoutAnActiveWindowAreNoActivations) {
    // Having no active window must not make the tracker forget the editor: if it did, 0x101 and
    // the later 0x100 would each be reported as new.
    ActiveApplicationTracker tracker(windows);
    // Between two windows of one application; then from one application to another.
    EXPECT_THAT(activate(tracker, {0, 0x101, std::nullopt, 0x100, 0, 0x200}),
                ElementsAre(terminalApp));
}

TEST_F(ActiveApplicationTrackerTest, WindowsWithoutAProcessAreUnknownApplicationsEach) {
    ActiveApplicationTracker tracker(windows);
    // Without a process there is nothing to match on, so such windows are told apart by window:
    // the repeated 0x400 is reported once, yet 0x500 counts as another unknown application.
    EXPECT_THAT(activate(tracker, {0x400, 0x400, 0x500, 0x300, 0x100}),
                ElementsAre(std::nullopt, std::nullopt, FrontmostApplication{300, std::nullopt},
                            editorApp));
}

TEST_F(ActiveApplicationTrackerTest, FirstWindowAfterStartingWithoutOneIsAnActivation) {
    windows.active = std::nullopt;
    // With no window at the start there is no application to compare with, so 0x100 is reported
    // here, although the other tests treat it as the starting point.
    ActiveApplicationTracker tracker(windows);
    EXPECT_THAT(activate(tracker, {0, 0x100}), ElementsAre(editorApp));
}

TEST(ActivationHandlersTest, EndedSubscriptionsAreNotCalledEvenDuringANotification) {
    ActivationHandlers handlers;
    std::vector<std::string> calls;
    // Declared ahead of the first handler, which captures it by reference and ends it during the
    // notification, after it has been assigned below.
    Subscription second;
    Subscription first = handlers.add([&](const std::optional<FrontmostApplication>&) {
        calls.push_back("first");
        second.reset();
    });
    second = handlers.add(
        [&](const std::optional<FrontmostApplication>&) { calls.push_back("second"); });
    handlers.notify(editorApp);
    EXPECT_THAT(calls, ElementsAre("first"));
    // The first subscription alone remains; the second was removed while the notification was
    // under way.
    EXPECT_EQ(handlers.size(), 1u);

    first.reset();
    handlers.notify(std::nullopt);
    EXPECT_THAT(calls, ElementsAre("first"));
}

}  // namespace
}  // namespace Quillnest
