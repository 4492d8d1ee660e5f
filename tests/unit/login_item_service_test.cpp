// The login item service over a fake start-at-login service and fake activations.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Logger.h"
#include "base/ManualExecutor.h"
#include "base/Spawn.h"
#include "fakes/FakeDesktopServices.h"
#include "invocation/LoginItemService.h"

namespace Quillnest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The closing "boom" is the error text the tests hand to the fake, which the service puts after
// its own sentence. Change it here and in every failWith and answer call together.
constexpr const char* kAddFailed = "Quillnest could not be added to your login items. boom";
constexpr const char* kRemoveFailed = "Quillnest could not be removed from your login items. boom";

// Holds one service over fakes that outlive it. Because service is declared last it is destroyed
// first, while the executor, the log capture and both fakes still exist.
class LoginItemServiceTest : public ::testing::Test {
  protected:
    // Sets the fake's status before the constructor runs, since tests read state() straight after
    // make() with no refresh in between. A loop that calls make() again gets a new service but the
    // same fakes, so failWith, requests and statusReads carry over from the case before.
    LoginItemService& make(LoginItemStatus status) {
        system->current = status;
        service = std::make_unique<LoginItemService>(system, activation);
        return *service;
    }
    // Runs one setEnabled to its end (or to where the fake holds it).
    void setEnabled(bool enabled) {
        // The change is a coroutine, so nothing can be checked until the executor has driven it.
        // With holdChanges set, runUntilIdle returns while the change is still open and the
        // service still busy.
        spawn(executor, service->setEnabled(enabled));
        executor.runUntilIdle();
    }
    std::vector<std::string> lines() const { return log.messages("LoginItem"); }

    ScopedLogCapture log;
    ManualExecutor executor;
    std::shared_ptr<FakeLoginItemSystem> system = std::make_shared<FakeLoginItemSystem>();
    std::shared_ptr<FakeApplicationActivation> activation =
        std::make_shared<FakeApplicationActivation>();
    std::unique_ptr<LoginItemService> service;
};

TEST_F(LoginItemServiceTest, StateFollowsTheSystemStatusAndAnUnknownStatusIsUnavailable) {
    struct Case {
        LoginItemStatus status;
        LoginItemState state;
    };
    // The last row casts a number that matches none of the named statuses; it has to land on
    // unavailable, just as notFound does.
    const Case cases[] = {
        {LoginItemStatus::enabled, LoginItemState::enabled},
        {LoginItemStatus::notRegistered, LoginItemState::notRegistered},
        {LoginItemStatus::requiresApproval, LoginItemState::requiresApproval},
        {LoginItemStatus::notFound, LoginItemState::unavailable},
        {static_cast<LoginItemStatus>(42), LoginItemState::unavailable},
    };
    for (const Case& c : cases) {
        // make() also stores the service it returns, so the two lines below look at the same
        // object.
        EXPECT_EQ(make(c.status).state(), c.state) << static_cast<int>(c.status);
        EXPECT_FALSE(service->isBusy());
        EXPECT_EQ(service->failure(), std::nullopt);
    }
}

TEST_F(LoginItemServiceTest, ASuccessfulChangeRefreshesTheStateAndLogsNothing) {
    make(LoginItemStatus::notRegistered);
    std::vector<LoginItemState> states;
    std::vector<bool> busy;
    // Subscribing delivers the current value at once, so the list starts with notRegistered before
    // any change is made.
    Subscription s1 =
        service->subscribeState([&](LoginItemState state) { states.push_back(state); });
    Subscription s2 = service->subscribeBusy([&](bool value) { busy.push_back(value); });

    setEnabled(true);
    EXPECT_EQ(service->state(), LoginItemState::enabled);
    setEnabled(false);
    EXPECT_EQ(service->state(), LoginItemState::notRegistered);

    EXPECT_THAT(system->requests, ElementsAre(true, false));
    // Three entries for two changes: the value on subscribing, then one per call.
    EXPECT_THAT(states, ElementsAre(LoginItemState::notRegistered, LoginItemState::enabled,
                                    LoginItemState::notRegistered));
    // False on subscribing, then true and false around each of the two calls, which makes five.
    EXPECT_THAT(busy, ElementsAre(false, true, false, true, false));
    EXPECT_THAT(lines(), IsEmpty());
}

TEST_F(LoginItemServiceTest, AFailedChangeKeepsItsSentenceAndRequestedValueAndLogsTheError) {
    struct Case {
        LoginItemStatus status;
        bool enable;
        const char* message;
        const char* line;
    };
    const Case cases[] = {
        {LoginItemStatus::notRegistered, true, kAddFailed, "Login item registration failed: boom"},
        {LoginItemStatus::enabled, false, kRemoveFailed, "Login item removal failed: boom"},
    };
    for (const Case& c : cases) {
        // The capture is shared by both cases. Without the clear, the second case would find two
        // lines where it expects one.
        log.sink().clear();
        make(c.status);
        system->failWith = "boom";
        setEnabled(c.enable);
        // The failure keeps the requested value beside the sentence, because a later refresh
        // compares that value with the state to decide whether the failure is settled.
        EXPECT_EQ(service->failure(), (LoginItemFailure{c.message, c.enable}));
        // A failed request leaves the system's status as it was, so the refreshed state is still
        // the one mapped from the starting status.
        EXPECT_EQ(service->state(), LoginItemService::stateFor(c.status));
        EXPECT_FALSE(service->isBusy());
        EXPECT_THAT(lines(), ElementsAre(c.line));
        EXPECT_EQ(log.sink().records().back().level, LogLevel::Error);
    }
}

TEST_F(LoginItemServiceTest, AFailedEnableWhileAlreadyEnabledShowsNothing) {
    make(LoginItemStatus::enabled);
    system->failWith = "boom";
    std::vector<std::optional<LoginItemFailure>> failures;
    // The four values in order: none on subscribing, none again as the change begins, the failure
    // itself, then none once the refresh finds the login item on, which is what was asked for.
    Subscription s = service->subscribeFailure(
        [&](const std::optional<LoginItemFailure>& failure) { failures.push_back(failure); });

    setEnabled(true);
    EXPECT_EQ(service->failure(), std::nullopt);
    // Set, then cleared by the refresh of the same call; the error is still logged.
    ASSERT_EQ(failures.size(), 4u);
    EXPECT_EQ(failures[2], (LoginItemFailure{kAddFailed, true}));
    EXPECT_THAT(lines(), ElementsAre("Login item registration failed: boom"));
}

TEST_F(LoginItemServiceTest, ARefreshClearsAFailureOnceTheStateShowsTheRequestedValue) {
    // Requires approval counts as on: it settles a failed enable but not a failed disable.
    struct Case {
        LoginItemStatus before;
        bool enable;
        LoginItemStatus later;
        bool cleared;
    };
    // In the third row notFound maps to unavailable, which does not show the item as on, so the
    // failed enable stays. In the fourth, the item still counts as on while off was asked for, so
    // that failure stays too.
    const Case cases[] = {
        {LoginItemStatus::notRegistered, true, LoginItemStatus::enabled, true},
        {LoginItemStatus::notRegistered, true, LoginItemStatus::requiresApproval, true},
        {LoginItemStatus::notRegistered, true, LoginItemStatus::notFound, false},
        {LoginItemStatus::enabled, false, LoginItemStatus::requiresApproval, false},
        {LoginItemStatus::enabled, false, LoginItemStatus::notRegistered, true},
    };
    for (const Case& c : cases) {
        // Monitoring has to start before becomeActive() is called below, as it installs the
        // observer that does the refresh.
        make(c.before).beginMonitoring();
        system->failWith = "boom";
        setEnabled(c.enable);
        // The refresh inside the failed call does not settle the failure, since the fake still
        // reports the status from before the request.
        ASSERT_TRUE(service->failure().has_value());

        // The user changes it elsewhere and comes back to the program.
        system->current = c.later;
        activation->becomeActive();
        EXPECT_EQ(service->failure().has_value(), !c.cleared)
            << static_cast<int>(c.later) << " after a failed " << (c.enable ? "enable" : "disable");
    }
}

TEST_F(LoginItemServiceTest, ASecondChangeWhileOneRunsIsDroppedAndTouchesNothing) {
    make(LoginItemStatus::notRegistered);
    system->failWith = "boom";
    setEnabled(true);
    ASSERT_TRUE(service->failure().has_value());

    // "Try Again", held by the system until the test answers.
    system->holdChanges = true;
    setEnabled(true);
    // The new change cleared the old failure when it began.
    EXPECT_TRUE(service->isBusy());
    EXPECT_EQ(service->failure(), std::nullopt);

    int notices = 0;
    Subscription s1 = service->subscribeState([&](LoginItemState) { ++notices; });
    Subscription s2 = service->subscribeBusy([&](bool) { ++notices; });
    Subscription s3 = service->subscribeFailure([&](const auto&) { ++notices; });
    // Each subscription has just reported its current value, so the count starts again from zero
    // to see only what the dropped call causes.
    notices = 0;
    const int reads = system->statusReads;
    setEnabled(false);
    EXPECT_EQ(notices, 0);
    EXPECT_EQ(system->statusReads, reads);
    // The two entries are the failed change and the held one. The disable in between did not reach
    // the system.
    EXPECT_THAT(system->requests, ElementsAre(true, true));

    // Ends the held change with an error. The coroutine resumes only when the executor runs, so
    // the results are read after the next line.
    system->answer("boom");
    executor.runUntilIdle();
    EXPECT_FALSE(service->isBusy());
    EXPECT_EQ(service->failure(), (LoginItemFailure{kAddFailed, true}));
}

TEST_F(LoginItemServiceTest, BeginMonitoringTwiceInstallsOneObserverAndRefreshesTwice) {
    make(LoginItemStatus::notRegistered);
    // Building the service already reads the status, so the reads are counted from here: two calls
    // to beginMonitoring add exactly two.
    const int reads = system->statusReads;
    service->beginMonitoring();
    service->beginMonitoring();
    EXPECT_EQ(activation->observerCount(), 1u);
    EXPECT_EQ(system->statusReads, reads + 2);

    system->current = LoginItemStatus::enabled;
    activation->becomeActive();
    EXPECT_EQ(service->state(), LoginItemState::enabled);

    // The fixture still holds the activation fake, so the test can see that destroying the service
    // took its observer away.
    service.reset();
    EXPECT_EQ(activation->observerCount(), 0u);
}

TEST_F(LoginItemServiceTest, OpeningTheLoginItemsGoesToTheSystemService) {
    make(LoginItemStatus::notRegistered).openSystemSettingsLoginItems();
    EXPECT_EQ(system->settingsOpened, 1);
}

}  // namespace
}  // namespace Quillnest
