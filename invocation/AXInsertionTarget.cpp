/*
 * Pins down the focused text field of the frontmost application and later proves that it still has
 * the focus. capture() checks the trust, searches the application's tree for one field, starts an
 * observer and then looks at the frontmost application again; a failed step gives null. After
 * that, focus notifications and application activations can set focusChanged_ under lock_, and
 * validationError() combines that lasting flag with fresh reads. The capture, the validation and
 * the notification handler all search through focusedTextTarget(), so they agree on what counts as
 * the field.
 */
#include "invocation/AXInsertionTarget.h"

#include <QCoreApplication>

#include <utility>

namespace Quillnest {

namespace {

// Built on first use, so it does not depend on the order in which static objects are initialised.
const Logger& logger() {
    static const Logger instance("AccessibilityTarget");
    return instance;
}

// The accepted roles, in this order. A password field is a text field like any other.
constexpr std::string_view acceptedRoles[] = {
    AccessibilityRole::textField,
    AccessibilityRole::textArea,
    AccessibilityRole::comboBox,
};

}  // namespace

// Qt gives a 64-bit process id; it is narrowed to the type that the comparison in capture() uses.
std::int32_t AXInsertionTarget::currentProcessIdentifier() {
    return static_cast<std::int32_t>(QCoreApplication::applicationPid());
}

// inputFocus_ reads the member environment_, because the parameter has already been moved from;
// this relies on environment_ being declared before inputFocus_ in the class. If the focus cannot
// be read here, the member stays empty, and validationError() then accepts only a reading that is
// empty too.
AXInsertionTarget::AXInsertionTarget(MakeKey, Environment environment,
                                     std::int32_t processIdentifier,
                                     AccessibilityElementPtr element,
                                     AccessibilityElementPtr application)
    : environment_(std::move(environment)),
      processIdentifier_(processIdentifier),
      element_(std::move(element)),
      application_(std::move(application)),
      inputFocus_(environment_.inputFocus ? environment_.inputFocus() : std::nullopt) {}

AXInsertionTarget::~AXInsertionTarget() {
    // Destroying the observer takes it off the event loop; its registration ends with it.
    observer_.reset();
}

std::shared_ptr<AXInsertionTarget> AXInsertionTarget::capture(Environment environment) {
    // The other methods dereference environment_.accessibility without a test; this check is what
    // lets them.
    if (!environment.accessibility || !environment.accessibility->isProcessTrusted()) {
        logger().info("Capture failed: Accessibility is not trusted");
        return nullptr;
    }
    AccessibilityInspecting& accessibility = *environment.accessibility;

    // Asked once before the search and once after the observer is running, so that a switch in
    // between is noticed. An environment without this query counts as having no frontmost
    // application.
    const auto queryFrontmost = [&environment]() -> std::optional<FrontmostApplication> {
        return environment.frontmostApplication ? environment.frontmostApplication() : std::nullopt;
    };
    const std::optional<FrontmostApplication> frontmost = queryFrontmost();
    if (!frontmost) {
        logger().info("Capture failed: no frontmost application");
        return nullptr;
    }
    if (frontmost->processIdentifier == environment.ownProcessIdentifier) {
        logger().info("Capture failed: Quillnest is frontmost");
        return nullptr;
    }

    AccessibilityElementPtr application =
        accessibility.applicationElement(frontmost->processIdentifier);
    AccessibilityElementPtr element =
        application ? focusedTextTarget(accessibility, application) : nullptr;
    if (!element) {
        logger().info("Capture failed: frontmost application has no supported focused text target");
        return nullptr;
    }

    // The element is asked which process owns it. If the answer differed from the frontmost id,
    // the target would watch one process while the keys went to another.
    const std::optional<std::int32_t> processIdentifier =
        accessibility.processIdentifier(application);
    if (!processIdentifier || *processIdentifier != frontmost->processIdentifier) {
        logger().info("Capture failed: Accessibility application PID mismatch");
        return nullptr;
    }

    // The environment is copied, not moved, because queryFrontmost refers to it and runs again
    // below. The target must be owned by a shared_ptr before beginObservingFocus(), which calls
    // weak_from_this(); that is why observing does not start in the constructor.
    auto target = std::make_shared<AXInsertionTarget>(MakeKey{}, environment, *processIdentifier,
                                                      std::move(element), std::move(application));
    if (!target->beginObservingFocus()) {
        logger().info("Capture failed: could not observe focus changes");
        return nullptr;
    }

    // The tree walk and the registration can be slow, and the user may switch applications
    // meanwhile. Returning null here drops the only owner of the target, so its observer goes with
    // it.
    const std::optional<FrontmostApplication> stillFrontmost = queryFrontmost();
    if (!stillFrontmost || stillFrontmost->processIdentifier != frontmost->processIdentifier) {
        logger().info("Capture failed: frontmost application changed during capture");
        return nullptr;
    }
    return target;
}

// The checks stop at the first failure. A lost permission gives permissionDenied; the other
// failures give targetChanged.
std::optional<InputInjectionError> AXInsertionTarget::validationError() const {
    AccessibilityInspecting& accessibility = *environment_.accessibility;
    // The checks below read the field's states several times; one fetch made for this
    // validation serves them all, and the next validation fetches afresh.
    const AccessibilitySnapshot snapshot(accessibility);
    // Read again on every validation, since the permission can be withdrawn after the capture.
    if (!accessibility.isProcessTrusted()) {
        logger().notice("Target validation failed: Accessibility permission denied");
        return InputInjectionError(InputInjectionErrorCode::permissionDenied);
    }

    bool focusChanged = false;
    {
        // The lock covers just the copy, not the logging or the slow accessibility calls. A focus
        // that was seen elsewhere and has since come back would pass the reads below; this flag
        // still refuses it.
        std::lock_guard guard(lock_);
        focusChanged = focusChanged_;
    }
    if (focusChanged) {
        logger().notice("Target validation failed: previously observed focus change");
        return InputInjectionError(InputInjectionErrorCode::targetChanged);
    }

    const std::optional<FrontmostApplication> frontmost = frontmostApplication();
    if (!frontmost || frontmost->processIdentifier != processIdentifier_) {
        logger().notice("Target validation failed: destination application is not frontmost");
        return InputInjectionError(InputInjectionErrorCode::targetChanged);
    }

    // This asks the captured field about itself; the next check asks the application where its
    // focus is. Both must agree, because a field may still report itself focused while the
    // application already names another one.
    if (!isSupportedTextTarget(accessibility, element_)) {
        logger().notice(
            "Target validation failed: original element is not an enabled focused text field");
        return InputInjectionError(InputInjectionErrorCode::targetChanged);
    }

    const AccessibilityElementPtr current = focusedTextTarget(accessibility, application_);
    if (!current || !accessibility.elementsEqual(current, element_)) {
        logger().notice(
            "Target validation failed: current focused element differs from captured element");
        return InputInjectionError(InputInjectionErrorCode::targetChanged);
    }

    // The accessibility reads above take time, so the application that was in front before them
    // may no longer be.
    if (!isFrontmost(frontmost->processIdentifier)) {
        logger().notice(
            "Target validation failed: destination application changed during validation");
        return InputInjectionError(InputInjectionErrorCode::targetChanged);
    }

    // Any client can move the input focus without the accessibility tree or the window manager
    // telling: a window that took it would receive the keys.
    if (environment_.inputFocus && environment_.inputFocus() != inputFocus_) {
        logger().notice("Target validation failed: the input focus moved to another window");
        return InputInjectionError(InputInjectionErrorCode::targetChanged);
    }
    return std::nullopt;
}

// Example: for a target in process 400, an activation of 400 changes nothing, while one of 512 or
// of an unknown process sets the flag. No accessibility read is made here, so going back to the
// field does not undo it.
void AXInsertionTarget::recordApplicationActivation(std::optional<std::int32_t> processIdentifier) {
    if (processIdentifier && *processIdentifier == processIdentifier_) {
        return;
    }
    logger().notice("Target invalidated by application activation");
    std::lock_guard guard(lock_);
    focusChanged_ = true;
}

bool AXInsertionTarget::beginObservingFocus() {
    AccessibilityInspecting& accessibility = *environment_.accessibility;
    // The observer holds the target weakly: a notification for a target that is gone does
    // nothing, and one for a live target keeps it alive while it is handled.
    std::weak_ptr<AXInsertionTarget> context = weak_from_this();
    AccessibilityObserverCreation creation = accessibility.createObserver(
        processIdentifier_, [context](const AccessibilityElementPtr&, std::string_view) {
            if (std::shared_ptr<AXInsertionTarget> target = context.lock()) {
                target->recordFocusChange();
            }
        });
    // When the backend reports success but gives no observer, the logged number is 0.
    if (creation.error != AccessibilityError::success || !creation.observer) {
        logger().info("AXObserverCreate failed with error %{public}d",
                      static_cast<std::int32_t>(creation.error));
        return false;
    }

    // Registered on the application, not on the field, so that a move of the focus to another of
    // its elements is reported as well.
    const AccessibilityError added = creation.observer->addNotification(
        application_, AccessibilityNotification::focusedUIElementChanged);
    if (added != AccessibilityError::success) {
        logger().info("AXObserverAddNotification failed with error %{public}d",
                      static_cast<std::int32_t>(added));
        return false;
    }

    // The target takes ownership only after the registration succeeded and before delivery starts.
    // On the early returns above, the local creation object destroys the observer.
    observer_ = std::move(creation.observer);
    observer_->scheduleOnEventLoop();
    return true;
}

// The notification's own element and name are ignored, and the current focus is looked up afresh.
// Finding no field counts as a change, whether nothing suitable is focused, the focus is ambiguous
// or the search ran out of visits.
void AXInsertionTarget::recordFocusChange() {
    AccessibilityInspecting& accessibility = *environment_.accessibility;
    // The focus moved inside the field's own hierarchy, or came back to it.
    const AccessibilityElementPtr current = focusedTextTarget(accessibility, application_);
    if (current && accessibility.elementsEqual(current, element_)) {
        return;
    }
    // Whether the application is still in front matters only to the log; the flag is set either
    // way.
    logger().notice(
        "Target invalidated by AX focus notification; destinationFrontmost=%{bool,public}d",
        isFrontmost(processIdentifier_));
    std::lock_guard guard(lock_);
    focusChanged_ = true;
}

std::optional<FrontmostApplication> AXInsertionTarget::frontmostApplication() const {
    return environment_.frontmostApplication ? environment_.frontmostApplication() : std::nullopt;
}

// An unknown frontmost application counts as not being this one.
bool AXInsertionTarget::isFrontmost(std::int32_t processIdentifier) const {
    const std::optional<FrontmostApplication> frontmost = frontmostApplication();
    return frontmost && frontmost->processIdentifier == processIdentifier;
}

// A failed read, a missing value and a value of another kind all give null, so callers need a
// single test.
AccessibilityElementPtr AXInsertionTarget::copyElement(AccessibilityInspecting& accessibility,
                                                       const AccessibilityElementPtr& element,
                                                       std::string_view attribute) {
    std::optional<AccessibilityValue> value = accessibility.attributeValue(element, attribute);
    if (!value) {
        return nullptr;
    }
    if (auto* found = std::get_if<AccessibilityElementPtr>(&value->content)) {
        return *found;
    }
    return nullptr;
}

// List items that are not elements, and null handles, are left out, so callers can use each result
// without a test. A failed read looks the same as an empty list.
std::vector<AccessibilityElementPtr> AXInsertionTarget::copyElements(
    AccessibilityInspecting& accessibility, const AccessibilityElementPtr& element,
    std::string_view attribute) {
    std::vector<AccessibilityElementPtr> elements;
    std::optional<AccessibilityValue> value = accessibility.attributeValue(element, attribute);
    if (!value) {
        return elements;
    }
    if (auto* items = std::get_if<std::vector<AccessibilityValue>>(&value->content)) {
        for (const AccessibilityValue& item : *items) {
            if (auto* found = std::get_if<AccessibilityElementPtr>(&item.content);
                found && *found) {
                elements.push_back(*found);
            }
        }
    }
    return elements;
}

// Absent is kept apart from false because isSupportedTextTarget() treats the two differently for
// the enabled state.
std::optional<bool> AXInsertionTarget::boolAttribute(AccessibilityInspecting& accessibility,
                                                     const AccessibilityElementPtr& element,
                                                     std::string_view attribute) {
    std::optional<AccessibilityValue> value = accessibility.attributeValue(element, attribute);
    if (value) {
        if (auto* flag = std::get_if<bool>(&value->content)) {
            return *flag;
        }
    }
    return std::nullopt;
}

// Values of another kind are not converted: a number gives no text.
std::optional<std::string> AXInsertionTarget::stringAttribute(
    AccessibilityInspecting& accessibility, const AccessibilityElementPtr& element,
    std::string_view attribute) {
    std::optional<AccessibilityValue> value = accessibility.attributeValue(element, attribute);
    if (value) {
        if (auto* text = std::get_if<std::string>(&value->content)) {
            return *text;
        }
    }
    return std::nullopt;
}

bool AXInsertionTarget::isSupportedTextTarget(AccessibilityInspecting& accessibility,
                                              const AccessibilityElementPtr& element) {
    // A missing or unreadable enabled value counts as enabled.
    if (boolAttribute(accessibility, element, AccessibilityAttribute::enabled) == false) {
        return false;
    }
    // Unlike the enabled state, a missing focused value refuses the element. So enabled absent
    // with focused true can pass, while enabled true with focused absent cannot.
    if (boolAttribute(accessibility, element, AccessibilityAttribute::focused) != true) {
        return false;
    }
    const std::optional<std::string> role =
        stringAttribute(accessibility, element, AccessibilityAttribute::role);
    if (!role) {
        return false;
    }
    for (std::string_view accepted : acceptedRoles) {
        if (*role == accepted) {
            return true;
        }
    }
    return false;
}

// The walk starts at the element the application names as focused, not at the application itself,
// and each call gets the full budget of 256 visits.
AccessibilityElementPtr AXInsertionTarget::focusedTextTarget(
    AccessibilityInspecting& accessibility, const AccessibilityElementPtr& application) {
    const AccessibilityElementPtr focused =
        copyElement(accessibility, application, AccessibilityAttribute::focusedUIElement);
    if (!focused) {
        return nullptr;
    }
    int remainingNodes = searchNodeBudget;
    if (AccessibilityElementPtr found =
            focusedTextTargetFrom(accessibility, focused, remainingNodes)) {
        return found;
    }
    // The description is a second walk with its own budget, since the search may have used up the
    // first one.
    int descriptionNodes = descriptionNodeBudget;
    logger().info("Unsupported focused target tree: %{public}s",
                  targetTreeDescription(accessibility, focused, descriptionNodes));
    return nullptr;
}

// The budget is passed by reference through the whole recursion, so it limits the total number of
// visits, not just the depth. It also ends cycles: two elements that name each other as focused go
// back and forth until it reaches zero.
AccessibilityElementPtr AXInsertionTarget::focusedTextTargetFrom(
    AccessibilityInspecting& accessibility, const AccessibilityElementPtr& element,
    int& remainingNodes) {
    if (remainingNodes < 1) {
        return nullptr;
    }
    --remainingNodes;

    // A match ends the descent, so elements inside an accepted field are not searched and cannot
    // count as a second one.
    if (isSupportedTextTarget(accessibility, element)) {
        return element;
    }

    // The chain of focused elements first: it leads straight to the field in most applications.
    const AccessibilityElementPtr focused =
        copyElement(accessibility, element, AccessibilityAttribute::focusedUIElement);
    // An element may name itself as focused; following that would burn the whole budget on one
    // element. If the chain finds nothing, the children are still searched with the visits that
    // are left.
    if (focused && !accessibility.elementsEqual(focused, element)) {
        if (AccessibilityElementPtr found =
                focusedTextTargetFrom(accessibility, focused, remainingNodes)) {
            return found;
        }
    }

    // The loop goes on after the first hit, because a second one changes the answer.
    std::vector<AccessibilityElementPtr> hits;
    for (const AccessibilityElementPtr& child :
         copyElements(accessibility, element, AccessibilityAttribute::children)) {
        if (AccessibilityElementPtr found =
                focusedTextTargetFrom(accessibility, child, remainingNodes)) {
            hits.push_back(std::move(found));
        }
    }
    // An exhausted walk may have missed a second field: never trust it.
    if (remainingNodes <= 0) {
        // This also refuses a walk that ended exactly at the limit. A container with 255 childless
        // children uses all 256 visits, and a field found among them is still dropped, because
        // zero looks the same as a walk cut short.
        return nullptr;
    }
    // Two focused fields are an ambiguous focus: refuse rather than guess.
    return hits.size() == 1 ? hits.front() : nullptr;
}

// Writes the tree depth first, for example
// unknown[focused=nil,enabled=Optional(true)]{AXTextField[focused=Optional(false),enabled=Optional(true)]}.
// Only roles and the two states are read, so what a field contains does not reach the log.
std::string AXInsertionTarget::targetTreeDescription(AccessibilityInspecting& accessibility,
                                                     const AccessibilityElementPtr& element,
                                                     int& remainingNodes) {
    if (remainingNodes < 1) {
        return "\u2026";
    }
    --remainingNodes;

    // Three spellings, because a missing enabled value is accepted while a false one is not.
    const auto written = [](std::optional<bool> value) {
        return !value ? "nil" : (*value ? "Optional(true)" : "Optional(false)");
    };
    std::string description =
        stringAttribute(accessibility, element, AccessibilityAttribute::role).value_or("unknown");
    // Both states the acceptance rule reads, so that a refused field shows why.
    description += "[focused=";
    description += written(boolAttribute(accessibility, element, AccessibilityAttribute::focused));
    description += ",enabled=";
    description += written(boolAttribute(accessibility, element, AccessibilityAttribute::enabled));
    description += "]";

    const std::vector<AccessibilityElementPtr> children =
        copyElements(accessibility, element, AccessibilityAttribute::children);
    if (children.empty()) {
        return description;
    }
    description += "{";
    // Once the budget is spent, each further sibling adds an ellipsis without being read. With 32
    // visits, a root with 40 childless children shows itself, 31 children and 9 ellipses.
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (i > 0) {
            description += ",";
        }
        description += targetTreeDescription(accessibility, children[i], remainingNodes);
    }
    description += "}";
    return description;
}

}  // namespace Quillnest
