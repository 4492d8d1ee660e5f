// Field capture against a real application over AT-SPI, with the frontmost application read
// from the window manager, in the headless desktop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

#include "integration/DesktopEnvironment.h"

namespace Quillnest {
namespace {

using ::testing::HasSubstr;

class CaptureTest : public ::testing::Test {
  protected:
    static AXInsertionTarget::Environment environment() { return desktopEnvironment(); }
};

TEST_F(CaptureTest, CapturesTheFocusedFieldOfEveryKindWithItsProcess) {
    for (const char* field : {"first", "password", "notes"}) {
        SCOPED_TRACE(field);
        TargetApp app(field);
        ASSERT_TRUE(app.ready());
        ASSERT_TRUE(waitUntilFrontmost(app.pid()));

        ScopedLogCapture log;
        std::shared_ptr<AXInsertionTarget> target = AXInsertionTarget::capture(environment());
        ASSERT_NE(target, nullptr) << ::testing::PrintToString(log.messages("AccessibilityTarget"));
        EXPECT_EQ(target->processIdentifier(), app.pid());
        EXPECT_EQ(target->validationError(), std::nullopt);
        EXPECT_TRUE(log.messages("AccessibilityTarget").empty());
    }
}

TEST_F(CaptureTest, FindsAFieldFocusedBeforeTheBindingStartedAndSeesTheFocusMove) {
    TargetApp app("password");
    ASSERT_TRUE(app.ready());
    ASSERT_TRUE(waitUntilFrontmost(app.pid()));
    // A binding of its own has seen no focus event of this application: it walks the window.
    AXInsertionTarget::Environment fresh = environment();
    fresh.accessibility = std::make_shared<AtspiAccessibility>();

    std::shared_ptr<AXInsertionTarget> target = AXInsertionTarget::capture(fresh);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->validationError(), std::nullopt);

    ScopedLogCapture log;
    app.focus("notes");
    const std::string invalidated =
        "Target invalidated by AX focus notification; destinationFrontmost=true";
    EXPECT_TRUE(waitForLogLine(log, "AccessibilityTarget", invalidated));

    // Once that binding is gone, the one the other tests share still sees focus moves.
    target.reset();
    fresh.accessibility.reset();
    std::shared_ptr<AXInsertionTarget> shared = waitForValidCapture();
    ASSERT_NE(shared, nullptr);
    log.sink().clear();
    app.focus("first");
    EXPECT_TRUE(waitForLogLine(log, "AccessibilityTarget", invalidated));
}

TEST_F(CaptureTest, RefusesThisProgramsOwnWindowWithoutReadingIt) {
    QWidget window;
    window.setWindowTitle("Quillnest capture test");
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    layout->addWidget(field);
    window.show();
    // Through the window manager, as a click would.
    ASSERT_TRUE(runXdotool({"windowactivate", "--sync", QString::number(window.winId())}));
    field->setFocus();
    ASSERT_TRUE(waitUntilFrontmost(static_cast<std::int32_t>(QCoreApplication::applicationPid())));
    ASSERT_TRUE(pumpEventsUntil([&] { return field->hasFocus(); }));

    ScopedLogCapture log;
    EXPECT_EQ(AXInsertionTarget::capture(environment()), nullptr);
    EXPECT_EQ(log.messages("AccessibilityTarget"),
              std::vector<std::string>{"Capture failed: Quillnest is frontmost"});
}

TEST_F(CaptureTest, RefusesAFocusedButtonAndLogsWhatHasTheFocus) {
    TargetApp app("button");
    ASSERT_TRUE(app.ready());
    ASSERT_TRUE(waitUntilFrontmost(app.pid()));

    ScopedLogCapture log;
    EXPECT_EQ(AXInsertionTarget::capture(environment()), nullptr);
    const std::vector<std::string> lines = log.messages("AccessibilityTarget");
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_THAT(lines[0], HasSubstr("Unsupported focused target tree: "));
    EXPECT_THAT(lines[0], HasSubstr("button[focused=Optional(true)]"));
    EXPECT_EQ(lines[1],
              "Capture failed: frontmost application has no supported focused text target");
}

TEST_F(CaptureTest, FocusMovingToAnotherFieldInvalidatesTheTargetForGood) {
    TargetApp app("first");
    ASSERT_TRUE(app.ready());
    ASSERT_TRUE(waitUntilFrontmost(app.pid()));
    std::shared_ptr<AXInsertionTarget> target = AXInsertionTarget::capture(environment());
    ASSERT_NE(target, nullptr);

    ScopedLogCapture log;
    app.focus("second");
    ASSERT_TRUE(
        waitForLogLine(log, "AccessibilityTarget",
                       "Target invalidated by AX focus notification; destinationFrontmost=true"))
        << ::testing::PrintToString(log.messages("AccessibilityTarget"));
    EXPECT_EQ(target->validationError(),
              InputInjectionError(InputInjectionErrorCode::targetChanged));

    // Putting the focus back does not make the field valid again.
    app.focus("first");
    ASSERT_NE(waitForValidCapture(), nullptr);
    log.sink().clear();
    EXPECT_EQ(target->validationError(),
              InputInjectionError(InputInjectionErrorCode::targetChanged));
    EXPECT_EQ(
        log.messages("AccessibilityTarget"),
        std::vector<std::string>{"Target validation failed: previously observed focus change"});
}

}  // namespace
}  // namespace Quillnest
