// Application activations read from the window manager (EWMH), and what they do to a captured
// field, in the headless desktop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>

#include "integration/DesktopEnvironment.h"

namespace Quillnest {
namespace {

using ::testing::ElementsAre;

class ActivationTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(frontmost_->isConnected()); }

    // Each test watches activations from a source of its own, made before its windows appear.
    std::shared_ptr<EwmhFrontmostApplication> frontmost_ =
        std::make_shared<EwmhFrontmostApplication>();
};

TEST_F(ActivationTest, FrontmostApplicationIsTheActiveWindowsProcessAndWindowClass) {
    TargetApp app("first");
    ASSERT_TRUE(app.ready());
    ASSERT_TRUE(waitUntilFrontmost(app.pid()));
    EXPECT_EQ(frontmost_->frontmostApplication(), (FrontmostApplication{app.pid(), "target_app"}));
}

TEST_F(ActivationTest, ReportsEveryApplicationThatBecomesActiveOnce) {
    std::vector<std::optional<FrontmostApplication>> activations;
    Subscription subscription =
        frontmost_->observeActivations([&](const std::optional<FrontmostApplication>& application) {
            activations.push_back(application);
        });

    // The window manager's property says which window is active now, not which one was: each
    // step waits until its activation has arrived, or a quick switch back would hide it.
    const auto lastActivationIs = [&](const FrontmostApplication& application) {
        return pumpEventsUntil(
            [&] { return !activations.empty() && activations.back() == application; });
    };
    TargetApp first("first");
    ASSERT_TRUE(first.ready());
    const FrontmostApplication a{first.pid(), "target_app"};
    ASSERT_TRUE(lastActivationIs(a));
    TargetApp second("first");
    ASSERT_TRUE(second.ready());
    const FrontmostApplication b{second.pid(), "target_app"};
    ASSERT_TRUE(lastActivationIs(b));
    ASSERT_TRUE(first.activate());
    ASSERT_TRUE(lastActivationIs(a));
    // Nothing more arrives for the same application, nor for the moments between windows.
    pumpEventsFor(std::chrono::milliseconds(200));
    EXPECT_THAT(activations, ElementsAre(a, b, a));

    subscription.reset();
    ASSERT_TRUE(second.activate());
    pumpEventsFor(std::chrono::milliseconds(200));
    EXPECT_EQ(activations.size(), 3u);
}

TEST_F(ActivationTest, ActivatingAnotherWindowInvalidatesTheCapturedFieldForGood) {
    TargetApp app("first");
    ASSERT_TRUE(app.ready());
    ASSERT_TRUE(waitUntilFrontmost(app.pid()));
    std::shared_ptr<AXInsertionTarget> target = AXInsertionTarget::capture(desktopEnvironment());
    ASSERT_NE(target, nullptr);

    // What the coordinator does with activations while a password is being typed.
    Subscription subscription = frontmost_->observeActivations(
        [target](const std::optional<FrontmostApplication>& application) {
            target->recordApplicationActivation(
                application ? std::optional(application->processIdentifier) : std::nullopt);
        });

    ScopedLogCapture log;
    TargetApp other("first");
    ASSERT_TRUE(other.ready());
    ASSERT_TRUE(
        waitForLogLine(log, "AccessibilityTarget", "Target invalidated by application activation"))
        << ::testing::PrintToString(log.messages("AccessibilityTarget"));
    EXPECT_EQ(target->validationError(),
              InputInjectionError(InputInjectionErrorCode::targetChanged));

    // Back in front with its field focused, the application is capturable again; the old target
    // stays invalid.
    ASSERT_TRUE(app.activate());
    ASSERT_NE(waitForValidCapture(), nullptr);
    EXPECT_EQ(target->validationError(),
              InputInjectionError(InputInjectionErrorCode::targetChanged));
}

}  // namespace
}  // namespace Quillnest
