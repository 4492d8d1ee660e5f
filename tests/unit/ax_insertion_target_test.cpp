/*
 * Checks how a focused text field is captured as the place to type into, and when a captured
 * target stops being valid. Capture asks for trust, the frontmost application, its focused element
 * and an observer for focus changes, then reads the frontmost application again; a failure at one
 * of these steps gives no target and a logged reason. Validation repeats the checks against the
 * recorded state and reports the first that fails. Changes seen in between, through a notification
 * or an activation, mark the target as invalid for good. The tests alter a fake accessibility tree
 * and compare both the result and the exact log lines.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "base/Logger.h"
#include "fakes/FakeAccessibility.h"
#include "platform/atspi/AtspiRoles.h"

namespace Quillnest {
namespace {

using ::testing::ElementsAre;
using Lines = std::vector<std::string>;

constexpr std::int32_t editorPid = 4242;
constexpr std::int32_t otherPid = 5151;
// The application whose field is captured; it matches the process and name the fake desktop is
// built with. The other one below is a stranger, unknown to the fake tree unless a test adds it.
const FrontmostApplication editor{editorPid, "org.example.Editor"};
const FrontmostApplication other{otherPid, "org.example.Other"};

// Keeps only the lines of one category, so that messages from elsewhere cannot upset an exact
// comparison.
Lines targetLog(const ScopedLogCapture& log) {
    return log.messages("AccessibilityTarget");
}

// A frontmost-application query that answers from a script first, then from the fake desktop:
// for the checks that read the frontmost application twice and see it change in between.
struct ScriptedFrontmost {
    std::shared_ptr<FakeFrontmostApplication> desktop;
    // Shared, so that queries handed out earlier see what a test puts in later.
    std::shared_ptr<std::deque<std::optional<FrontmostApplication>>> script =
        std::make_shared<std::deque<std::optional<FrontmostApplication>>>();

    FrontmostApplicationQuery query() const {
        // Captures the two pointers by value and not this struct, so the query stays usable on its
        // own.
        return [desktop = desktop, script = script]() -> std::optional<FrontmostApplication> {
            // An entry without a value is an answer too: it says that no application is in front.
            // Only an empty script falls through to the desktop.
            if (!script->empty()) {
                std::optional<FrontmostApplication> next = script->front();
                script->pop_front();
                return next;
            }
            return desktop->frontmostApplication();
        };
    }
};

class AXInsertionTargetTest : public ::testing::Test {
  public:
    // The fake desktop's environment with one part exchanged: the frontmost query goes through the
    // script, which is empty unless a test fills it.
    AXInsertionTarget::Environment environment() const {
        AXInsertionTarget::Environment environment = desktop.environment();
        environment.frontmostApplication = scripted.query();
        return environment;
    }
    std::shared_ptr<AXInsertionTarget> capture() const {
        return AXInsertionTarget::capture(environment());
    }
    FakeAccessibility& ax() const { return *desktop.accessibility; }

    // Makes `element` the application's focused element without any other focus in the tree.
    void focusOnly(const AccessibilityElementPtr& element) const {
        // The default field gives up its own focus mark, or it would remain a second focused field
        // in the tree. The element itself is not marked as focused; a test that needs this sets it
        // separately.
        ax().setAttribute(desktop.field, AccessibilityAttribute::focused, false);
        ax().setAttribute(desktop.application, AccessibilityAttribute::focusedUIElement, element);
    }

    FakeFocusedFieldDesktop desktop{editorPid, "org.example.Editor"};
    // Declared after the desktop because it is initialised from it.
    ScriptedFrontmost scripted{desktop.frontmost};
};

// --- Capture

TEST_F(AXInsertionTargetTest, CapturesTheFocusedFieldAndObservesItsApplication) {
    ScopedLogCapture log;
    std::shared_ptr<AXInsertionTarget> target = capture();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->processIdentifier(), editorPid);
    // The one observer belongs to the target and lives as long as it does.
    EXPECT_EQ(ax().liveObserverCount(), 1);
    EXPECT_EQ(target->validationError(), std::nullopt);
    // A successful capture is silent; only refusals are logged.
    EXPECT_TRUE(targetLog(log).empty());

    // Releasing the last holder removes the observer.
    target.reset();
    EXPECT_EQ(ax().liveObserverCount(), 0);
}

TEST_F(AXInsertionTargetTest, AnEnvironmentWithoutABackendCapturesNothing) {
    // Shows that the full environment works, so the refusal below is due to the missing parts.
    EXPECT_NE(AXInsertionTarget::capture(environment()), nullptr);

    ScopedLogCapture log;
    // An environment with nothing in it is reported like one without trust, since that is the
    // first thing asked.
    EXPECT_EQ(AXInsertionTarget::capture({}), nullptr);
    EXPECT_THAT(targetLog(log), ElementsAre("Capture failed: Accessibility is not trusted"));
}

// One way to make a capture fail. The name serves as the test's name, and the expected log is the
// complete list of lines in order, not an extract.
struct CaptureFailure {
    const char* name;
    std::function<void(AXInsertionTargetTest&)> arrange;
    Lines expectedLog;
};
// GoogleTest finds this by argument lookup and prints the name, where it would otherwise print the
// raw bytes of the struct.
void PrintTo(const CaptureFailure& c, std::ostream* out) {
    *out << c.name;
}

class CaptureFailureTest : public AXInsertionTargetTest,
                           public ::testing::WithParamInterface<CaptureFailure> {};

TEST_P(CaptureFailureTest, FailsWithOneReasonAndLeavesNoObserver) {
    // Arranged before the log is opened, so that only the capture's own lines are compared.
    GetParam().arrange(*this);
    ScopedLogCapture log;
    EXPECT_EQ(capture(), nullptr);
    EXPECT_EQ(targetLog(log), GetParam().expectedLog);
    for (const LogRecord& record : log.sink().records()) {
        // A refused capture is ordinary and logged at Info, lower than the failures of validation
        // further down.
        EXPECT_EQ(record.level, LogLevel::Info) << record.message;
    }
    // Matters most for the failures after the observer was made, which must remove it again.
    EXPECT_EQ(ax().liveObserverCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CaptureFailureTest,
    ::testing::Values(
        CaptureFailure{"Untrusted",
                       [](AXInsertionTargetTest& t) { t.ax().setTrusted(false); },
                       {"Capture failed: Accessibility is not trusted"}},
        CaptureFailure{"NoFrontmostApplication",
                       [](AXInsertionTargetTest& t) { t.desktop.frontmost->setFrontmost({}); },
                       {"Capture failed: no frontmost application"}},
        CaptureFailure{"OwnProcessFrontmost",
                       [](AXInsertionTargetTest& t) {
                           // Process 1 stands for this program in the fake environment, and a
                           // target inside our own windows is refused.
                           t.desktop.frontmost->setFrontmost(FrontmostApplication{1, "own"});
                       },
                       {"Capture failed: Quillnest is frontmost"}},
        CaptureFailure{"FrontmostApplicationUnknownToAccessibility",
                       [](AXInsertionTargetTest& t) { t.desktop.frontmost->setFrontmost(other); },
                       {"Capture failed: frontmost application has no supported focused text "
                        "target"}},
        CaptureFailure{"NoFocusedElement",
                       [](AXInsertionTargetTest& t) {
                           // No focused element at all. There is nothing to describe, so the line
                           // about the target's tree is absent from the log; the unreadable case
                           // below ends the same way.
                           t.ax().removeAttribute(t.desktop.application,
                                                  AccessibilityAttribute::focusedUIElement);
                       },
                       {"Capture failed: frontmost application has no supported focused text "
                        "target"}},
        CaptureFailure{"FocusedElementUnreadable",
                       [](AXInsertionTargetTest& t) {
                           t.ax().failAttribute(t.desktop.application,
                                                AccessibilityAttribute::focusedUIElement);
                       },
                       {"Capture failed: frontmost application has no supported focused text "
                        "target"}},
        CaptureFailure{"ApplicationPidDiffers",
                       [](AXInsertionTargetTest& t) {
                           // The element was looked up for process 4242 but says that it belongs
                           // to 5151.
                           t.ax().overrideProcessIdentifier(t.desktop.application, otherPid);
                       },
                       {"Capture failed: Accessibility application PID mismatch"}},
        CaptureFailure{"ApplicationPidUnreadable",
                       [](AXInsertionTargetTest& t) {
                           // A process that cannot be read counts as a different one, not as a
                           // match.
                           t.ax().overrideProcessIdentifier(t.desktop.application, std::nullopt);
                       },
                       {"Capture failed: Accessibility application PID mismatch"}},
        CaptureFailure{"ObserverCreationFails",
                       [](AXInsertionTargetTest& t) {
                           t.ax().failObserverCreation(AccessibilityError::apiDisabled);
                       },
                       {"AXObserverCreate failed with error -4",
                        "Capture failed: could not observe focus changes"}},
        CaptureFailure{"ObserverCreationGivesNone",
                       [](AXInsertionTargetTest& t) {
                           // Success without an observer is still a failure: the capture looks at
                           // the observer and not only at the code, and logs error 0.
                           t.ax().failObserverCreation(AccessibilityError::success);
                       },
                       {"AXObserverCreate failed with error 0",
                        "Capture failed: could not observe focus changes"}},
        CaptureFailure{"NotificationRegistrationFails",
                       [](AXInsertionTargetTest& t) {
                           // Here the observer exists already and only the registration fails, so
                           // it has to be released on the way out.
                           t.ax().failAddNotification(AccessibilityError::notificationUnsupported);
                       },
                       {"AXObserverAddNotification failed with error -3",
                        "Capture failed: could not observe focus changes"}},
        CaptureFailure{"FrontmostChangesDuringCapture",
                       [](AXInsertionTargetTest& t) {
                           // The first read finds the editor, the second another application. This
                           // is how a switch in the middle of a capture is noticed.
                           t.scripted.script->assign({editor, other});
                       },
                       {"Capture failed: frontmost application changed during capture"}},
        CaptureFailure{"FrontmostGoneDuringCapture",
                       [](AXInsertionTargetTest& t) {
                           // The second read finds no application, which counts as a change too.
                           t.scripted.script->assign({editor, std::nullopt});
                       },
                       {"Capture failed: frontmost application changed during capture"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AXInsertionTargetTest, ReadsNoTreeWhenThisProgramIsFrontmost) {
    // The process alone decides; the missing name makes no difference.
    desktop.frontmost->setFrontmost(FrontmostApplication{1, std::nullopt});
    ax().resetAttributeReadCount();
    EXPECT_EQ(capture(), nullptr);
    // The comparison with our own process comes before any read of the tree, so the program never
    // queries itself.
    EXPECT_EQ(ax().attributeReadCount(), 0);
}

// --- Acceptance rule and roles

struct Acceptance {
    const char* name;
    std::optional<AccessibilityValue> enabled;  // absent: no such attribute
    std::optional<AccessibilityValue> focused;
    std::optional<AccessibilityValue> role;
    bool accepted;
};
void PrintTo(const Acceptance& c, std::ostream* out) {
    *out << c.name;
}

class AcceptanceTest : public AXInsertionTargetTest,
                       public ::testing::WithParamInterface<Acceptance> {};

TEST_P(AcceptanceTest, FocusedElementIsCapturedOnlyWhenEnabledFocusedAndOfAnAcceptedRole) {
    const Acceptance& c = GetParam();
    // Pairs each attribute with a pointer to the case's value, so one loop can set or remove all
    // three.
    const std::pair<std::string_view, const std::optional<AccessibilityValue>*> attributes[] = {
        {AccessibilityAttribute::enabled, &c.enabled},
        {AccessibilityAttribute::focused, &c.focused},
        {AccessibilityAttribute::role, &c.role}};
    for (const auto& [name, value] : attributes) {
        if (*value) {
            // The first star follows the pointer and the second opens the optional. An absent
            // value removes the attribute, so the field's usual defaults cannot hide the case.
            ax().setAttribute(desktop.field, name, **value);
        } else {
            ax().removeAttribute(desktop.field, name);
        }
    }
    std::shared_ptr<AXInsertionTarget> target = capture();
    EXPECT_EQ(target != nullptr, c.accepted);
}

// Values of the right and wrong kind are told apart below, so these are true booleans and not
// numbers.
const AccessibilityValue yes{true};
const AccessibilityValue no{false};
const AccessibilityValue textField{std::string("AXTextField")};

// The two states are read in opposite ways. Enabled is refused only by a real false: a missing
// attribute or the integer 0 passes. Focused needs a real true: a missing attribute or the integer
// 1 is refused. The role must be a text and one of the three accepted names.
INSTANTIATE_TEST_SUITE_P(
    Rule, AcceptanceTest,
    ::testing::Values(
        Acceptance{"TextField", yes, yes, textField, true},
        Acceptance{"TextArea", yes, yes, AccessibilityValue{std::string("AXTextArea")}, true},
        Acceptance{"ComboBox", yes, yes, AccessibilityValue{std::string("AXComboBox")}, true},
        Acceptance{"Button", yes, yes, AccessibilityValue{std::string("AXButton")}, false},
        Acceptance{"StaticText", yes, yes, AccessibilityValue{std::string("AXStaticText")}, false},
        Acceptance{"RoleMissing", yes, yes, std::nullopt, false},
        Acceptance{"RoleNotAText", yes, yes, AccessibilityValue{std::int64_t{7}}, false},
        Acceptance{"EnabledMissing", std::nullopt, yes,
                   AccessibilityValue{std::string("AXTextArea")}, true},
        Acceptance{"EnabledNotABoolean", AccessibilityValue{std::int64_t{0}}, yes, textField, true},
        Acceptance{"Disabled", no, yes, textField, false},
        Acceptance{"NotFocused", yes, no, textField, false},
        Acceptance{"FocusedMissing", yes, std::nullopt, textField, false},
        Acceptance{"FocusedNotABoolean", yes, AccessibilityValue{std::int64_t{1}}, textField,
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AXInsertionTargetTest, SecurePasswordFieldIsCapturedLikeAnyTextField) {
    // The subrole is extra information that the acceptance rule does not look at; the role is
    // still that of a text field.
    ax().setAttribute(desktop.field, "AXSubrole", std::string_view("AXSecureTextField"));
    EXPECT_NE(capture(), nullptr);
}

TEST_F(AXInsertionTargetTest, UnreadableEnabledCountsAsEnabledAndUnreadableFocusAsNotFocused) {
    // This failure stays in force for the second capture. As the first one passed with it, the
    // second refusal comes from the focus alone.
    ax().failAttribute(desktop.field, AccessibilityAttribute::enabled);
    EXPECT_NE(capture(), nullptr);
    ax().failAttribute(desktop.field, AccessibilityAttribute::focused);
    EXPECT_EQ(capture(), nullptr);
}

struct RoleMapping {
    AtspiRole role;
    bool editable;
    bool multiLine;
    std::string expected;
};

// A role maps onto an accepted name only when the element can be typed into, with the terminal as
// the exception. For example, an editable multi-line text becomes "AXTextArea", while the same
// role without the editable state keeps its plain name "text" and is refused later.
TEST(AtspiRoleMappingTest, EditableTextRolesMapOntoTheAcceptedRolesAndNothingElseDoes) {
    const RoleMapping cases[] = {
        {ATSPI_ROLE_ENTRY, true, false, "AXTextField"},
        {ATSPI_ROLE_PASSWORD_TEXT, true, false, "AXTextField"},
        {ATSPI_ROLE_TEXT, true, false, "AXTextField"},
        {ATSPI_ROLE_TEXT, true, true, "AXTextArea"},
        {ATSPI_ROLE_COMBO_BOX, true, false, "AXComboBox"},
        // Read-only texts and plain combo boxes take no typing.
        {ATSPI_ROLE_TEXT, false, false, "text"},
        {ATSPI_ROLE_TEXT, false, true, "text"},
        {ATSPI_ROLE_PASSWORD_TEXT, false, false, "password text"},
        {ATSPI_ROLE_COMBO_BOX, false, false, "combo box"},
        {ATSPI_ROLE_PUSH_BUTTON, true, false, "push button"},
        // Terminals take typing though they report no editable state.
        {ATSPI_ROLE_TERMINAL, false, false, "AXTextArea"},
        {ATSPI_ROLE_TERMINAL, true, true, "AXTextArea"},
    };
    for (const RoleMapping& c : cases) {
        // The rows share one test, so a failure names its row by the expected role and the two
        // states.
        SCOPED_TRACE(c.expected + (c.editable ? " editable" : "") + (c.multiLine ? " multi" : ""));
        EXPECT_EQ(accessibilityRoleName(c.role, c.editable, c.multiLine), c.expected);
    }
}

// --- The search below the focused element

TEST_F(AXInsertionTargetTest, FindsTheOneFocusedFieldInsideAFocusedGroup) {
    // The field lies two levels below the element the application reports as focused, so looking
    // only at direct children would miss it.
    AccessibilityElementPtr group = ax().addElement(desktop.window, "AXGroup");
    AccessibilityElementPtr inner = ax().addElement(group, "AXGroup");
    AccessibilityElementPtr field = ax().addElement(inner, "AXTextField");
    ax().addElement(group, "AXStaticText");
    focusOnly(group);
    ax().setAttribute(field, AccessibilityAttribute::focused, true);

    std::shared_ptr<AXInsertionTarget> target = capture();
    ASSERT_NE(target, nullptr);
    // Validation has to repeat the same search: the application still names the group, and only
    // the way down leads to the captured field.
    EXPECT_EQ(target->validationError(), std::nullopt);
}

// Two focused fields leave no way to tell which is meant, so the capture refuses instead of taking
// the first.
TEST_F(AXInsertionTargetTest, RefusesTwoFocusedFieldsUnderDifferentChildrenAndLogsTheTree) {
    AccessibilityElementPtr group = ax().addElement(desktop.window, "AXGroup");
    for (int i = 0; i < 2; ++i) {
        AccessibilityElementPtr box = ax().addElement(group, "AXGroup");
        ax().setAttribute(ax().addElement(box, "AXTextField"), AccessibilityAttribute::focused,
                          true);
    }
    focusOnly(group);

    ScopedLogCapture log;
    EXPECT_EQ(capture(), nullptr);
    // The tree is written from the top, with children in braces and separated by commas, and comes
    // before the line with the reason. It holds roles and states, not the content of the fields.
    EXPECT_THAT(targetLog(log),
                ElementsAre("Unsupported focused target tree: "
                            "AXGroup[focused=Optional(false),enabled=Optional(true)]{"
                            "AXGroup[focused=Optional(false),enabled=Optional(true)]{"
                            "AXTextField[focused=Optional(true),enabled=Optional(true)]},"
                            "AXGroup[focused=Optional(false),enabled=Optional(true)]{"
                            "AXTextField[focused=Optional(true),enabled=Optional(true)]}}",
                            "Capture failed: frontmost application has no supported focused text "
                            "target"));
}

TEST_F(AXInsertionTargetTest, FollowsTheChainOfFocusedElementsBeforeTheChildren) {
    AccessibilityElementPtr group = ax().addElement(desktop.window, "AXGroup");
    AccessibilityElementPtr viaChain = ax().addElement(desktop.window, "AXTextField");
    // A second focused field among the children would make them ambiguous; the chain wins first.
    for (int i = 0; i < 2; ++i) {
        ax().setAttribute(ax().addElement(group, "AXTextField"), AccessibilityAttribute::focused,
                          true);
    }
    ax().setAttribute(viaChain, AccessibilityAttribute::focused, true);
    // A focused element may name a more precise one in its turn. This link leads out of the
    // group's children, to a field beside it.
    ax().setAttribute(group, AccessibilityAttribute::focusedUIElement, viaChain);
    focusOnly(group);

    EXPECT_NE(capture(), nullptr);
}

TEST_F(AXInsertionTargetTest, ElementFocusingItselfIsNotFollowedAgainButItsChildrenAreSearched) {
    AccessibilityElementPtr group = ax().addElement(desktop.window, "AXGroup");
    AccessibilityElementPtr field = ax().addElement(group, "AXTextField");
    ax().setAttribute(field, AccessibilityAttribute::focused, true);
    // Another handle of the same element: equality is the platform's, not the pointer's.
    ax().setAttribute(group, AccessibilityAttribute::focusedUIElement, ax().alias(group));
    focusOnly(group);

    // Without the stop at an equal element the search would go round in a circle; stopping
    // altogether would miss the field among the children.
    EXPECT_NE(capture(), nullptr);
}

TEST_F(AXInsertionTargetTest, ChildrenListItemsThatAreNoElementsAreSkipped) {
    AccessibilityElementPtr group = ax().addElement(desktop.window, "AXGroup");
    AccessibilityElementPtr field = ax().addElement(desktop.window, "AXTextField");
    ax().setAttribute(field, AccessibilityAttribute::focused, true);
    // Replaces the group's children with a mixed list. The field stands between a text and a
    // number, so the search must get past a wrong item before it, and a wrong one after it must
    // not spoil the result.
    ax().setAttribute(group, AccessibilityAttribute::children,
                      AccessibilityValue{std::vector<AccessibilityValue>{
                          {std::string("not an element")}, {field}, {std::int64_t{3}}}});
    focusOnly(group);

    EXPECT_NE(capture(), nullptr);
}

// A search over a given number of elements and whether it should still find the field.
struct Budget {
    const char* name;
    int size;
    bool captured;
};
void PrintTo(const Budget& c, std::ostream* out) {
    *out << c.name;
}

class ChildrenBudgetTest : public AXInsertionTargetTest,
                           public ::testing::WithParamInterface<Budget> {};

// The group and its children: `size` elements in all, the last child the only focused field.
TEST_P(ChildrenBudgetTest, AWalkThatUsesTheWholeBudgetIsNeverTrusted) {
    AccessibilityElementPtr group = ax().addElement(desktop.window, "AXGroup");
    // Two of the elements are the group and the field. A size of 255 means 253 fillers and leaves
    // one of the 256 steps unused; 256 means 254 fillers and uses them all, and then the find is
    // not accepted.
    for (int i = 0; i < GetParam().size - 2; ++i) {
        ax().addElement(group, "AXStaticText");
    }
    // Added last, so the walk passes all the fillers before it reaches the field.
    ax().setAttribute(ax().addElement(group, "AXTextField"), AccessibilityAttribute::focused, true);
    focusOnly(group);

    EXPECT_EQ(capture() != nullptr, GetParam().captured);
}

INSTANTIATE_TEST_SUITE_P(Search, ChildrenBudgetTest,
                         ::testing::Values(Budget{"OneNodeLeft", 255, true},
                                           Budget{"AllNodesUsed", 256, false}),
                         [](const auto& info) { return std::string(info.param.name); });

class ChainBudgetTest : public AXInsertionTargetTest,
                        public ::testing::WithParamInterface<Budget> {};

// A chain of `size` elements, each the focused element of the one before; the last is the field.
TEST_P(ChainBudgetTest, AFieldReachedThroughTheChainIsTakenEvenWithTheBudgetUsedUp) {
    AccessibilityElementPtr first = ax().addElement(desktop.window, "AXGroup");
    AccessibilityElementPtr link = first;
    // Starts at 1 because the first element exists already. With a size of 256 the last round has
    // i = 255, and i + 1 = 256 makes that element the text field.
    for (int i = 1; i < GetParam().size; ++i) {
        AccessibilityElementPtr next =
            ax().addElement(link, i + 1 == GetParam().size ? "AXTextField" : "AXGroup");
        ax().setAttribute(link, AccessibilityAttribute::focusedUIElement, next);
        link = next;
    }
    ax().setAttribute(link, AccessibilityAttribute::focused, true);
    focusOnly(first);

    // Following the chain leads to one element at a time, so there is no second candidate to rule
    // out. The 256th element is therefore still taken, while the 257th lies beyond the budget.
    EXPECT_EQ(capture() != nullptr, GetParam().captured);
}

INSTANTIATE_TEST_SUITE_P(Search, ChainBudgetTest,
                         ::testing::Values(Budget{"LastNode", 256, true},
                                           Budget{"BeyondTheBudget", 257, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AXInsertionTargetTest, DiagnosticDescriptionStopsAfter32Elements) {
    AccessibilityElementPtr group = ax().addElement(desktop.window, "AXGroup");
    // With the group itself these are 41 elements, more than the description writes out.
    for (int i = 0; i < 40; ++i) {
        ax().addElement(group, "AXStaticText");
    }
    focusOnly(group);

    ScopedLogCapture log;
    EXPECT_EQ(capture(), nullptr);
    std::string expected =
        "Unsupported focused target tree: AXGroup[focused=Optional(false),enabled=Optional(true)]{";
    // The group uses one of the 32 places, so children 0 to 30 are written in full. Each of the
    // other 9 still leaves an ellipsis, which keeps the number of children visible.
    for (int i = 0; i < 40; ++i) {
        expected += i == 0 ? "" : ",";
        expected +=
            i < 31 ? "AXStaticText[focused=Optional(false),enabled=Optional(true)]" : "\u2026";
    }
    expected += "}";
    ASSERT_FALSE(targetLog(log).empty());
    // The description is the first line; the reason for the failed capture follows it.
    EXPECT_EQ(targetLog(log).front(), expected);
}

TEST_F(AXInsertionTargetTest, DiagnosticDescriptionWritesMissingValues) {
    AccessibilityElementPtr group = ax().addElement(desktop.window, "AXGroup");
    // A missing role is written as "unknown".
    ax().removeAttribute(group, AccessibilityAttribute::role);
    ax().setAttribute(group, AccessibilityAttribute::focused, AccessibilityValue{std::string("?")});
    ax().failAttribute(group, AccessibilityAttribute::enabled);
    AccessibilityElementPtr leaf = ax().addElement(group, "AXButton");
    ax().removeAttribute(leaf, AccessibilityAttribute::focused);
    // A number is not a boolean and is written as nil, though the acceptance rule would count the
    // element as enabled. The description shows what could be read, not how it was judged.
    ax().setAttribute(leaf, AccessibilityAttribute::enabled, AccessibilityValue{std::int64_t{1}});
    focusOnly(group);

    ScopedLogCapture log;
    EXPECT_EQ(capture(), nullptr);
    ASSERT_FALSE(targetLog(log).empty());
    EXPECT_EQ(targetLog(log).front(),
              "Unsupported focused target tree: "
              "unknown[focused=nil,enabled=nil]{AXButton[focused=nil,enabled=nil]}");
}

TEST_F(AXInsertionTargetTest, RefusedDisabledFieldIsLoggedWithItsEnabledState) {
    // The field is still focused and of the right role, so the log has to show the one state that
    // caused the refusal.
    ax().setAttribute(desktop.field, AccessibilityAttribute::enabled, false);

    ScopedLogCapture log;
    EXPECT_EQ(capture(), nullptr);
    EXPECT_THAT(targetLog(log),
                ElementsAre("Unsupported focused target tree: "
                            "AXTextField[focused=Optional(true),enabled=Optional(false)]",
                            "Capture failed: frontmost application has no supported focused text "
                            "target"));
}

// --- Validation

struct ValidationFailure {
    // One way to make a captured target fail its check, with the error the caller gets and the
    // single line that explains it. The arrangement also receives the target, because some cases
    // reach it directly.
    const char* name;
    std::function<void(AXInsertionTargetTest&, AXInsertionTarget&)> arrange;
    InputInjectionErrorCode expected;
    std::string expectedLine;
};
void PrintTo(const ValidationFailure& c, std::ostream* out) {
    *out << c.name;
}

class ValidationFailureTest : public AXInsertionTargetTest,
                              public ::testing::WithParamInterface<ValidationFailure> {};

TEST_P(ValidationFailureTest, FirstFailingCheckDecidesAndIsLogged) {
    std::shared_ptr<AXInsertionTarget> target = capture();
    ASSERT_NE(target, nullptr);
    // Comes after a successful capture, so the failure belongs to the validation.
    GetParam().arrange(*this, *target);

    // Opened after the arrangement, because recording an activation logs a line of its own that is
    // not expected here.
    ScopedLogCapture log;
    EXPECT_EQ(target->validationError(), InputInjectionError(GetParam().expected));
    // Exactly one line: the checks stop at the first that fails.
    EXPECT_THAT(targetLog(log), ElementsAre(GetParam().expectedLine));
    for (const LogRecord& record : log.sink().records()) {
        EXPECT_EQ(record.level, LogLevel::Default) << record.message;
    }
}

// Most rows spoil one thing and leave the rest as it was at capture, so each shows that its check
// is really made. Loss of trust is reported as a denied permission, the others as a changed
// target.
INSTANTIATE_TEST_SUITE_P(
    Checks, ValidationFailureTest,
    ::testing::Values(
        // Revoked trust is reported before everything else that is wrong.
        ValidationFailure{"TrustRevoked",
                          [](AXInsertionTargetTest& t, AXInsertionTarget& target) {
                              // Three things are wrong at once. Only the lost trust is reported,
                              // as it is checked first.
                              target.recordApplicationActivation(otherPid);
                              t.desktop.frontmost->setFrontmost(other);
                              t.ax().setTrusted(false);
                          },
                          InputInjectionErrorCode::permissionDenied,
                          "Target validation failed: Accessibility permission denied"},
        ValidationFailure{"AnotherApplicationWasActivated",
                          [](AXInsertionTargetTest&, AXInsertionTarget& target) {
                              // The editor is still in front and the field still focused, so only
                              // the remembered activation can make this fail.
                              target.recordApplicationActivation(otherPid);
                          },
                          InputInjectionErrorCode::targetChanged,
                          "Target validation failed: previously observed focus change"},
        ValidationFailure{"AnotherApplicationInFront",
                          [](AXInsertionTargetTest& t, AXInsertionTarget&) {
                              // The application is changed without an activation being recorded,
                              // so the check of the current frontmost application has to find it.
                              t.desktop.frontmost->setFrontmost(other);
                          },
                          InputInjectionErrorCode::targetChanged,
                          "Target validation failed: destination application is not frontmost"},
        ValidationFailure{"NoApplicationInFront",
                          [](AXInsertionTargetTest& t, AXInsertionTarget&) {
                              t.desktop.frontmost->setFrontmost({});
                          },
                          InputInjectionErrorCode::targetChanged,
                          "Target validation failed: destination application is not frontmost"},
        ValidationFailure{"FieldDisabled",
                          [](AXInsertionTargetTest& t, AXInsertionTarget&) {
                              // The same acceptance rule as at capture is applied again to the
                              // recorded element.
                              t.ax().setAttribute(t.desktop.field, AccessibilityAttribute::enabled,
                                                  false);
                          },
                          InputInjectionErrorCode::targetChanged,
                          "Target validation failed: original element is not an enabled focused "
                          "text field"},
        ValidationFailure{"FieldLostItsFocus",
                          [](AXInsertionTargetTest& t, AXInsertionTarget&) {
                              t.ax().setAttribute(t.desktop.field, AccessibilityAttribute::focused,
                                                  false);
                          },
                          InputInjectionErrorCode::targetChanged,
                          "Target validation failed: original element is not an enabled focused "
                          "text field"},
        ValidationFailure{"ApplicationFocusesAnotherField",
                          [](AXInsertionTargetTest& t, AXInsertionTarget&) {
                              // The original field keeps its own focus mark and passes that check,
                              // so the comparison with the application's focused element decides.
                              // Setting the attributes directly posts no notification, which would
                              // have invalidated the target earlier.
                              AccessibilityElementPtr second =
                                  t.ax().addElement(t.desktop.window, "AXTextField");
                              t.ax().setAttribute(second, AccessibilityAttribute::focused, true);
                              t.ax().setAttribute(t.desktop.application,
                                                  AccessibilityAttribute::focusedUIElement, second);
                          },
                          InputInjectionErrorCode::targetChanged,
                          "Target validation failed: current focused element differs from "
                          "captured element"},
        ValidationFailure{"FrontmostChangesDuringValidation",
                          [](AXInsertionTargetTest& t, AXInsertionTarget&) {
                              // The check reads the application at its beginning and at its end:
                              // the editor passes first, the other one is found by the second
                              // read.
                              t.scripted.script->assign({editor, other});
                          },
                          InputInjectionErrorCode::targetChanged,
                          "Target validation failed: destination application changed during "
                          "validation"},
        // Everything the accessibility tree and the window manager say is as at capture.
        ValidationFailure{"InputFocusTakenByAnotherWindow",
                          [](AXInsertionTargetTest& t, AXInsertionTarget&) {
                              *t.desktop.inputFocus = InputFocusWindow{0x1600003, 0x1600003};
                          },
                          InputInjectionErrorCode::targetChanged,
                          "Target validation failed: the input focus moved to another window"},
        ValidationFailure{"InputFocusOnAnotherWindowOfTheSameTopLevel",
                          [](AXInsertionTargetTest& t, AXInsertionTarget&) {
                              *t.desktop.inputFocus = InputFocusWindow{0x1200009, 0x400012};
                          },
                          InputInjectionErrorCode::targetChanged,
                          "Target validation failed: the input focus moved to another window"},
        ValidationFailure{"InputFocusUnreadable",
                          [](AXInsertionTargetTest& t, AXInsertionTarget&) {
                              *t.desktop.inputFocus = std::nullopt;
                          },
                          InputInjectionErrorCode::targetChanged,
                          "Target validation failed: the input focus moved to another window"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AXInsertionTargetTest, RecordsTheInputFocusAtCaptureAndComparesItOnlyWhenItCanBeRead) {
    std::shared_ptr<AXInsertionTarget> target = capture();
    ASSERT_NE(target, nullptr);
    // Both numbers are recorded and both must match later. The row above with 0x1200009 and
    // 0x400012 shares the second number and is still refused.
    EXPECT_EQ(target->inputFocusAtCapture(), (InputFocusWindow{0x1200007, 0x400012}));
    // Back on the recorded window, the target is valid again: the focus went nowhere for good.
    *desktop.inputFocus = InputFocusWindow{0x1600003, 0x1600003};
    // Nothing is remembered from this refusal, which is why the target is valid again once the
    // focus is back.
    EXPECT_NE(target->validationError(), std::nullopt);
    *desktop.inputFocus = InputFocusWindow{0x1200007, 0x400012};
    EXPECT_EQ(target->validationError(), std::nullopt);

    // An environment without the window system's focus records and compares nothing.
    AXInsertionTarget::Environment withoutFocus = environment();
    // Leaves out the query itself. This differs from a query that gives no answer, which makes a
    // target with a recorded focus fail.
    withoutFocus.inputFocus = nullptr;
    std::shared_ptr<AXInsertionTarget> unfocused = AXInsertionTarget::capture(withoutFocus);
    ASSERT_NE(unfocused, nullptr);
    EXPECT_EQ(unfocused->inputFocusAtCapture(), std::nullopt);
    *desktop.inputFocus = InputFocusWindow{0x1600003, 0x1600003};
    // The focus is on a foreign window at this point, and the target passes because it has nothing
    // to compare it with.
    EXPECT_EQ(unfocused->validationError(), std::nullopt);
}

// A failed check leaves no mark on the target. Only a recorded activation or a focus notification
// does, so asking at a moment when another application is in front does no lasting harm.
TEST_F(AXInsertionTargetTest, ValidationChangesNothing) {
    std::shared_ptr<AXInsertionTarget> target = capture();
    ASSERT_NE(target, nullptr);
    desktop.frontmost->setFrontmost(other);
    EXPECT_NE(target->validationError(), std::nullopt);
    desktop.frontmost->setFrontmost(editor);
    EXPECT_EQ(target->validationError(), std::nullopt);
}

// --- Invalidation

struct Activation {
    // An activation the target is told about, and whether it ends the target's validity. Without a
    // value, the process could not be determined.
    const char* name;
    std::optional<std::int32_t> processIdentifier;
    bool invalidates;
};
void PrintTo(const Activation& c, std::ostream* out) {
    *out << c.name;
}

class ActivationTest : public AXInsertionTargetTest,
                       public ::testing::WithParamInterface<Activation> {};

TEST_P(ActivationTest, OnlyTheFieldsOwnApplicationKeepsTheTargetValid) {
    std::shared_ptr<AXInsertionTarget> target = capture();
    ASSERT_NE(target, nullptr);

    ScopedLogCapture log;
    // The frontmost application stays the editor throughout, so the outcome depends only on the
    // process passed in here.
    target->recordApplicationActivation(GetParam().processIdentifier);
    if (GetParam().invalidates) {
        EXPECT_THAT(targetLog(log), ElementsAre("Target invalidated by application activation"));
        EXPECT_EQ(log.sink().records().front().level, LogLevel::Default);
        // The record is kept in the target and shows up at the next check.
        EXPECT_EQ(target->validationError(),
                  InputInjectionError(InputInjectionErrorCode::targetChanged));
    } else {
        EXPECT_TRUE(targetLog(log).empty());
        EXPECT_EQ(target->validationError(), std::nullopt);
    }
}

// An activation by an unknown process counts as one by another application; only a certain match
// with 4242 leaves the target valid.
INSTANTIATE_TEST_SUITE_P(Record, ActivationTest,
                         ::testing::Values(Activation{"OwnApplication", editorPid, false},
                                           Activation{"OtherApplication", otherPid, true},
                                           Activation{"UnknownApplication", std::nullopt, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AXInsertionTargetTest, InvalidationIsPermanentEvenWhenTheFocusComesBack) {
    std::shared_ptr<AXInsertionTarget> target = capture();
    ASSERT_NE(target, nullptr);
    AccessibilityElementPtr second = ax().addElement(desktop.window, "AXTextField");

    ScopedLogCapture log;
    // Unlike setting attributes, this also posts the notification that the target's observer
    // receives.
    ax().focus(second);
    EXPECT_THAT(
        targetLog(log),
        ElementsAre("Target invalidated by AX focus notification; destinationFrontmost=true"));
    EXPECT_EQ(log.sink().records().front().level, LogLevel::Default);

    // Puts everything back as it was at capture, and the field's own application even reports its
    // activation. Neither clears the earlier mark.
    ax().focus(desktop.field);
    target->recordApplicationActivation(editorPid);
    EXPECT_EQ(target->validationError(),
              InputInjectionError(InputInjectionErrorCode::targetChanged));
    // A fresh capture of the same field is valid: only the old target stays invalid.
    EXPECT_EQ(capture()->validationError(), std::nullopt);
}

// A notification is only a reason to look again. The target compares the current focus with its
// field, finds them equal and stays valid, so a repeated or late notification does not end a
// request.
TEST_F(AXInsertionTargetTest, FocusNotificationWhileTheFieldKeepsTheFocusChangesNothing) {
    std::shared_ptr<AXInsertionTarget> target = capture();
    ASSERT_NE(target, nullptr);

    ScopedLogCapture log;
    ax().postFocusChanged(desktop.application);
    EXPECT_TRUE(targetLog(log).empty());
    EXPECT_EQ(target->validationError(), std::nullopt);
}

TEST_F(AXInsertionTargetTest, FocusNotificationLogsWhetherTheFieldsApplicationIsStillInFront) {
    std::shared_ptr<AXInsertionTarget> target = capture();
    ASSERT_NE(target, nullptr);
    // This alone changes nothing in the target, as it is not told; the log below is opened
    // afterwards and holds only the line of the notification.
    desktop.frontmost->setFrontmost(other);

    ScopedLogCapture log;
    ax().focus(ax().addElement(desktop.window, "AXTextField"));
    // The target would be invalid either way. The flag tells a reader of the log whether the focus
    // moved inside the application or the application itself went to the back.
    EXPECT_THAT(targetLog(log), ElementsAre("Target invalidated by AX focus notification; "
                                            "destinationFrontmost=false"));
}

TEST_F(AXInsertionTargetTest, NotificationsOfAnotherApplicationAreNotSeen) {
    std::shared_ptr<AXInsertionTarget> target = capture();
    ASSERT_NE(target, nullptr);
    // A second application in the same tree, with its own field. The observer is bound to the
    // captured process, so the focus change there does not reach the target.
    AccessibilityElementPtr otherApplication = ax().addApplication(otherPid);
    AccessibilityElementPtr otherField = ax().addElement(otherApplication, "AXTextField");

    ScopedLogCapture log;
    ax().focus(otherField);
    EXPECT_TRUE(targetLog(log).empty());
    EXPECT_EQ(target->validationError(), std::nullopt);
}

TEST_F(AXInsertionTargetTest, ReleasedTargetNoLongerObserves) {
    std::shared_ptr<AXInsertionTarget> target = capture();
    ASSERT_NE(target, nullptr);
    // The last holder lets go, and the observer goes with it.
    target.reset();

    ScopedLogCapture log;
    // Moves the focus in the application that was observed. A registration left behind would now
    // call into a destroyed target; the empty log and the count of zero show that none is left.
    ax().focus(ax().addElement(desktop.window, "AXTextField"));
    EXPECT_TRUE(targetLog(log).empty());
    EXPECT_EQ(ax().liveObserverCount(), 0);
}

}  // namespace
}  // namespace Quillnest
