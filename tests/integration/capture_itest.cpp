// Field capture against a real application over AT-SPI, with the frontmost application read
// from the window manager, in the headless desktop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

#include "integration/DebianApps.h"
#include "integration/DesktopEnvironment.h"

namespace Quillnest {
namespace {

using ::testing::HasSubstr;
using ::testing::Optional;

// Checks which focused widgets AXInsertionTarget::capture accepts and what later makes a captured
// target invalid. Except where the test process shows a window itself, a test starts a target
// application with one widget focused, waits until it is ready and frontmost, and only then
// captures, because capture works on whatever application is in front at that moment. A
// ScopedLogCapture opened just before the step under test ties the logged reason to that step. The
// GTK tests reuse the fixture and run once for each toolkit version.
class CaptureTest : public ::testing::Test {
  protected:
    // Returned by value, so a test can put another accessibility binding into its copy without
    // touching the one the other tests use.
    static AXInsertionTarget::Environment environment() { return desktopEnvironment(); }
};

// A new application for each field means that the focus is there from the start and not moved
// there. The log has to stay empty through both capture and validation: success writes nothing in
// this category.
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

    // Opened after the capture, so only what follows the focus move is in it.
    ScopedLogCapture log;
    app.focus("notes");
    // The focus moves between two fields of one application, which therefore stays frontmost;
    // hence the true at the end.
    const std::string invalidated =
        "Target invalidated by AX focus notification; destinationFrontmost=true";
    EXPECT_TRUE(waitForLogLine(log, "AccessibilityTarget", invalidated));

    // Once that binding is gone, the one the other tests share still sees focus moves.
    target.reset();
    // The target was captured through this binding, so it is dropped first and the environment's
    // pointer after it.
    fresh.accessibility.reset();
    std::shared_ptr<AXInsertionTarget> shared = waitForValidCapture();
    ASSERT_NE(shared, nullptr);
    // The log still holds the line from the first focus move, with the same text. Without clearing
    // it, the wait below would succeed at once and prove nothing.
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
    // Qt reports the focus only while the window is active. With a usable field really focused,
    // the refusal below can only come from whose window it is.
    ASSERT_TRUE(pumpEventsUntil([&] { return field->hasFocus(); }));

    ScopedLogCapture log;
    EXPECT_EQ(AXInsertionTarget::capture(environment()), nullptr);
    // The comparison is with the whole list: a dump of the focused tree, as a refused button
    // produces, would be a second line and fail the test.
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
    // Stops the test here if a line is missing, since both are indexed below. The tree comes
    // first, then the reason.
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_THAT(lines[0], HasSubstr("Unsupported focused target tree: "));
    // The button is both focused and enabled, so it is refused for its kind and not for its state.
    EXPECT_THAT(lines[0], HasSubstr("button[focused=Optional(true),enabled=Optional(true)]"));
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
    // Waits for the notification itself, so that the validation below meets a focus change that
    // has already been recorded.
    ASSERT_TRUE(
        waitForLogLine(log, "AccessibilityTarget",
                       "Target invalidated by AX focus notification; destinationFrontmost=true"))
        << ::testing::PrintToString(log.messages("AccessibilityTarget"));
    EXPECT_EQ(target->validationError(),
              InputInjectionError(InputInjectionErrorCode::targetChanged));

    // Putting the focus back does not make the field valid again.
    app.focus("first");
    // A new capture succeeds only once the focus is back on a supported field. This shows that the
    // old target is refused for its history, not for where the focus is now.
    ASSERT_NE(waitForValidCapture(), nullptr);
    // Drops the invalidation line and whatever the capture attempts logged, leaving exactly the
    // one line of the next validation.
    log.sink().clear();
    EXPECT_EQ(target->validationError(),
              InputInjectionError(InputInjectionErrorCode::targetChanged));
    EXPECT_EQ(
        log.messages("AccessibilityTarget"),
        std::vector<std::string>{"Target validation failed: previously observed focus change"});
}

// GTK 4 reports sensitivity without the enabled state and shows its containers as visible but
// never showing; GTK 3 does neither. Both kinds of field must be captured.
class GtkCaptureTest : public CaptureTest, public ::testing::WithParamInterface<int> {
  protected:
    // The application's fields in window order, read through the binding.
    static std::vector<AccessibilityElementPtr> fieldsOf(std::int32_t processIdentifier) {
        AccessibilityInspecting& accessibility = *desktopAccessibility();
        const auto childrenOf = [&](const AccessibilityElementPtr& element) {
            std::vector<AccessibilityElementPtr> children;
            std::optional<AccessibilityValue> value =
                accessibility.attributeValue(element, AccessibilityAttribute::children);
            // A missing attribute or a value that is not a list counts as no children. An item
            // that is not an element makes std::get throw, which fails the test.
            if (auto* items = value ? std::get_if<std::vector<AccessibilityValue>>(&value->content)
                                    : nullptr) {
                for (const AccessibilityValue& item : *items) {
                    children.push_back(std::get<AccessibilityElementPtr>(item.content));
                }
            }
            return children;
        };
        // Level 0 goes from the application to its first window, level 1 from there to the box;
        // the return then lists the box's children.
        AccessibilityElementPtr element = accessibility.applicationElement(processIdentifier);
        // Application, window, box, fields.
        for (int level = 0; level < 2 && element; ++level) {
            // An element without children sets the pointer to null, which ends the loop and gives
            // an empty result.
            const std::vector<AccessibilityElementPtr> children = childrenOf(element);
            element = children.empty() ? nullptr : children.front();
        }
        return element ? childrenOf(element) : std::vector<AccessibilityElementPtr>{};
    }
};

TEST_P(GtkCaptureTest, CapturesEntryAndPasswordEntryFocusedBeforeAndAfterTheBindingStarted) {
    for (const char* field : {"first", "password"}) {
        SCOPED_TRACE(field);
        TargetApp app(gtkTargetProgram(GetParam(), field));
        ASSERT_TRUE(app.ready());
        ASSERT_TRUE(waitUntilFrontmost(app.pid()));

        // Once the window has the focus, a binding of its own has seen no focus event of it and
        // walks the window.
        ASSERT_NE(waitForValidCapture(), nullptr);
        AXInsertionTarget::Environment fresh = environment();
        fresh.accessibility = std::make_shared<AtspiAccessibility>();
        ScopedLogCapture log;
        std::shared_ptr<AXInsertionTarget> before = AXInsertionTarget::capture(fresh);
        ASSERT_NE(before, nullptr) << ::testing::PrintToString(log.messages("AccessibilityTarget"));
        EXPECT_EQ(before->processIdentifier(), app.pid());
        EXPECT_EQ(before->validationError(), std::nullopt);

        // Focused after: the move away and back is told by focus events.
        app.focus(QString(field) == "first" ? "password" : "first");
        // The move away must be seen before the focus goes back, or the capture below could
        // succeed on the original focus. Any error will do here.
        ASSERT_TRUE(pumpEventsUntil([&] { return before->validationError().has_value(); }));
        app.focus(field);
        std::shared_ptr<AXInsertionTarget> after = waitForValidCapture();
        ASSERT_NE(after, nullptr) << ::testing::PrintToString(log.messages("AccessibilityTarget"));
        EXPECT_EQ(after->processIdentifier(), app.pid());
    }
}

TEST_P(GtkCaptureTest, InsensitiveEntryIsDisabledAndAFieldMadeInsensitiveIsRefused) {
    TargetApp app(gtkTargetProgram(GetParam(), "first"));
    ASSERT_TRUE(app.ready());
    ASSERT_TRUE(waitUntilFrontmost(app.pid()));
    const std::vector<AccessibilityElementPtr> fields = fieldsOf(app.pid());
    ASSERT_EQ(fields.size(), 3u);
    std::vector<std::optional<bool>> enabled;
    for (const AccessibilityElementPtr& field : fields) {
        std::optional<AccessibilityValue> value =
            desktopAccessibility()->attributeValue(field, AccessibilityAttribute::enabled);
        // An absent attribute stays nullopt, distinct from false: an insensitive entry that
        // reported nothing would give {true, true, nullopt} and fail the comparison.
        enabled.push_back(value ? std::optional(std::get<bool>(value->content)) : std::nullopt);
    }
    EXPECT_EQ(enabled, (std::vector<std::optional<bool>>{true, true, false}));

    std::shared_ptr<AXInsertionTarget> target = waitForValidCapture();
    ASSERT_NE(target, nullptr);
    app.send("sensitive first 0");
    // The change reaches this process through events, so the validation is repeated while they are
    // pumped. A different error does not end the wait.
    EXPECT_TRUE(pumpEventsUntil([&] {
        return target->validationError() ==
               InputInjectionError(InputInjectionErrorCode::targetChanged);
    }));
    // Whether the toolkit keeps the focus on it (GTK 3) or moves it away (GTK 4), a fresh capture
    // takes nothing.
    EXPECT_EQ(AXInsertionTarget::capture(environment()), nullptr);
}

// The parameter is the GTK major version handed to gtkTargetProgram; the values 3 and 4 give tests
// ending in Gtk3 and Gtk4.
INSTANTIATE_TEST_SUITE_P(Toolkits, GtkCaptureTest, ::testing::Values(3, 4),
                         [](const auto& info) { return "Gtk" + std::to_string(info.param); });

}  // namespace
}  // namespace Quillnest
