// The permissions manager over a fake trust probe and fake activations, on virtual time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Logger.h"
#include "base/ManualExecutor.h"
#include "fakes/FakeDesktopServices.h"
#include "invocation/PermissionsManager.h"

namespace Quillnest {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The path and the identifier in this line are those of the default program in make(), and the
// tests compare the whole line, so a change to either text has to be made in both places.
constexpr const char* kDeniedLine =
    "Accessibility trust is denied for /opt/quillnest/bin/quillnest (org.quillnest.Quillnest)";
constexpr const char* kGrantedLine =
    "Accessibility trust is granted for /opt/quillnest/bin/quillnest (org.quillnest.Quillnest)";

class PermissionsManagerTest : public ::testing::Test {
  protected:
    // Building a manager probes nothing. The tests below rely on this: they count the first probe
    // at the first refresh, start of monitoring or start of polling.
    std::unique_ptr<PermissionsManager> make(RunningProgram program = {
                                                 "/opt/quillnest/bin/quillnest",
                                                 "org.quillnest.Quillnest"}) {
        // The manager is given the fixture's own fakes, so a test can still switch
        // `trust->trusted` or read `desktop->calls` after the manager is built.
        return std::make_unique<PermissionsManager>(
            executor, PermissionsManager::Environment{trust, activation, desktop, program});
    }
    // Records every value the manager publishes from now on.
    void watch(PermissionsManager& manager) {
        subscription = manager.subscribeAccessibilityGranted(
            [this](bool granted) { published.push_back(granted); });
        // Drops whatever was delivered while subscribing, so the expected lists below hold whether
        // or not a new subscriber is first told the current value.
        published.clear();
    }
    std::vector<std::string> lines() const { return log.messages("Accessibility"); }

    ScopedLogCapture log;
    ManualExecutor executor;
    std::shared_ptr<FakeAccessibilityTrust> trust = std::make_shared<FakeAccessibilityTrust>();
    std::shared_ptr<FakeApplicationActivation> activation =
        std::make_shared<FakeApplicationActivation>();
    std::shared_ptr<FakeDesktopOpening> desktop = std::make_shared<FakeDesktopOpening>();
    std::vector<bool> published;
    // Members are destroyed in reverse order, so this goes before `published`, the vector that its
    // callback writes to.
    Subscription subscription;
};

TEST_F(PermissionsManagerTest, FirstRefreshLogsEvenAnUnchangedDenialAndEveryRefreshPublishes) {
    auto manager = make();
    watch(*manager);

    manager->refresh();
    manager->refresh();
    EXPECT_THAT(lines(), ElementsAre(kDeniedLine));
    EXPECT_THAT(published, ElementsAre(false, false));
    EXPECT_EQ(log.sink().records().front().level, LogLevel::Info);

    // The third refresh finds a changed answer and logs it. The fourth finds the same answer and
    // only publishes, which gives two log lines against four published values.
    trust->trusted = true;
    manager->refresh();
    manager->refresh();
    EXPECT_THAT(lines(), ElementsAre(kDeniedLine, kGrantedLine));
    EXPECT_THAT(published, ElementsAre(false, false, true, true));
    EXPECT_TRUE(manager->accessibilityGranted());
}

TEST_F(PermissionsManagerTest, LogLineNamesWhatIsUnknownAboutTheRunningCopy) {
    struct Case {
        RunningProgram program;
        const char* line;
    };
    const Case cases[] = {
        {{"/usr/bin/quillnest", std::nullopt},
         "Accessibility trust is denied for /usr/bin/quillnest (no bundle identifier)"},
        {{std::nullopt, "org.quillnest.Quillnest"},
         "Accessibility trust is denied for an unknown executable (org.quillnest.Quillnest)"},
    };
    for (const Case& c : cases) {
        // The capture is shared by both cases. Without clearing it, the second case would see two
        // lines instead of its own one.
        log.sink().clear();
        // A new manager is built for each case because the first refresh of a manager logs even a
        // denial. Reusing one manager would log nothing for the second case, as the answer is
        // denied both times.
        make(c.program)->refresh();
        EXPECT_THAT(lines(), ElementsAre(c.line));
    }
}

TEST_F(PermissionsManagerTest, BeginMonitoringInstallsOneObserverAndRefreshesOnEveryCall) {
    auto manager = make();
    manager->beginMonitoring();
    manager->beginMonitoring();
    EXPECT_EQ(activation->observerCount(), 1u);
    EXPECT_EQ(trust->probes, 2);

    // Trust switched on elsewhere shows when the program comes back to the front.
    trust->trusted = true;
    activation->becomeActive();
    // The count goes from 2 to 3. If the second beginMonitoring had installed another observer,
    // one activation would have probed twice and given 4.
    EXPECT_EQ(trust->probes, 3);
    EXPECT_TRUE(manager->accessibilityGranted());

    // The manager must take its observer away when it is destroyed. Otherwise the activation below
    // would call into an object that no longer exists.
    manager.reset();
    EXPECT_EQ(activation->observerCount(), 0u);
    activation->becomeActive();
    EXPECT_EQ(trust->probes, 3);
}

TEST_F(PermissionsManagerTest, PollingRefreshesEveryHalfSecondAndCatchesARevocation) {
    trust->trusted = true;
    auto manager = make();
    manager->startPolling();
    // Polling probes at once when it starts and does not wait for the first interval to pass.
    EXPECT_EQ(trust->probes, 1);
    EXPECT_EQ(executor.pendingTimerCount(), 1u);

    // These two steps fix the interval from both sides: nothing has happened at 499 ms, and the
    // poll comes at 500 ms.
    executor.advance(499ms);
    EXPECT_EQ(trust->probes, 1);
    executor.advance(1ms);
    EXPECT_EQ(trust->probes, 2);

    trust->trusted = false;
    executor.advance(500ms);
    EXPECT_FALSE(manager->accessibilityGranted());
    EXPECT_THAT(lines(), ElementsAre(kGrantedLine, kDeniedLine));
    // Unchanged answers on later polls are not logged again.
    executor.advance(2s);
    // One probe at the start, one at 500 ms and one at 1000 ms make 3, and the 2 s just passed
    // hold four more intervals, so 7.
    EXPECT_EQ(trust->probes, 7);
    EXPECT_EQ(lines().size(), 2u);
}

TEST_F(PermissionsManagerTest, StartPollingTwiceKeepsOneTimerAndARestartBeginsAfresh) {
    auto manager = make();
    manager->startPolling();
    manager->startPolling();
    // The second start is ignored as a whole: it neither probes nor adds a timer.
    EXPECT_EQ(trust->probes, 1);
    EXPECT_EQ(executor.pendingTimerCount(), 1u);

    // Stops in the middle of an interval, so that time left over from the first start would show
    // after the restart.
    executor.advance(300ms);
    manager->stopPolling();
    EXPECT_FALSE(manager->isPolling());
    EXPECT_EQ(executor.pendingTimerCount(), 0u);
    executor.advance(5s);
    EXPECT_EQ(trust->probes, 1);

    manager->startPolling();
    // A restart probes at once, just as a first start does.
    EXPECT_EQ(trust->probes, 2);
    // The new timer counts from the restart, not from the first start.
    executor.advance(499ms);
    // If the 300 ms from before the stop still counted, the next poll would have come 200 ms after
    // the restart and the count would already be 3.
    EXPECT_EQ(trust->probes, 2);
    executor.advance(1ms);
    EXPECT_EQ(trust->probes, 3);
}

TEST_F(PermissionsManagerTest, AnObserverThatStopsPollingDuringAPollStopsTheTimer) {
    auto manager = make();
    manager->startPolling();
    // This callback runs inside the refresh that a poll makes. The start has made probe 1 already,
    // so the condition holds at the first timed poll, and the manager must not arm its next timer
    // once the callback returns.
    Subscription closer = manager->subscribeAccessibilityGranted([&](bool) {
        if (trust->probes == 2) {
            manager->stopPolling();
        }
    });
    executor.advance(500ms);
    EXPECT_EQ(executor.pendingTimerCount(), 0u);
    executor.advance(5s);
    EXPECT_EQ(trust->probes, 2);
}

TEST_F(PermissionsManagerTest, DestructionEndsPolling) {
    auto manager = make();
    manager->startPolling();
    manager.reset();
    // A timer left behind would fire into the destroyed manager, so it must be gone before time
    // moves on.
    EXPECT_EQ(executor.pendingTimerCount(), 0u);
    executor.advance(5s);
    EXPECT_EQ(trust->probes, 1);
}

TEST_F(PermissionsManagerTest, RequestingAccessSwitchesItOnAndRefreshes) {
    auto manager = make();
    watch(*manager);
    manager->requestAccessibility();
    EXPECT_EQ(trust->requests, 1);
    // The fake grants trust when asked unless told otherwise, so the refresh after the request
    // already publishes the new answer.
    EXPECT_THAT(published, ElementsAre(true));
    EXPECT_THAT(lines(), ElementsAre(kGrantedLine));

    // A request the desktop does not honour still refreshes, and the answer stays denied.
    trust->trusted = false;
    // The line above takes back the trust that the first request switched on. With this off as
    // well, the second request changes nothing and its refresh publishes false.
    trust->requestGrants = false;
    manager->requestAccessibility();
    EXPECT_THAT(published, ElementsAre(true, false));
}

TEST_F(PermissionsManagerTest, OpeningsGoToTheDesktopAndRevealNeedsAKnownExecutable) {
    auto manager = make();
    manager->openAccessibilitySettings();
    manager->openBiometricSettings();
    manager->revealRunningApp();
    EXPECT_THAT(desktop->calls, ElementsAre("accessibility settings", "fingerprint settings",
                                            "reveal /opt/quillnest/bin/quillnest"));

    desktop->calls.clear();
    // With no executable path there is nothing to show, so the desktop must not be called at all,
    // not even with an empty path.
    make({std::nullopt, "org.quillnest.Quillnest"})->revealRunningApp();
    EXPECT_THAT(desktop->calls, IsEmpty());
}

}  // namespace
}  // namespace Quillnest
