#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/FakeFrontmostApplication.h"
#include "invocation/AXInsertionTarget.h"
#include "invocation/Accessibility.h"

namespace Quillnest {

// An accessibility tree that a test builds in memory. Make it with std::make_shared (targets
// keep their backend alive). Notifications are delivered at once, on the caller's stack: the test
// plays the event loop.
//
// New elements have "AXRole" as given, "AXEnabled" true, "AXFocused" false and an empty
// "AXChildren" list; every attribute can be replaced, removed or made to fail.
//
// Inside a snapshot, as in the AT-SPI binding, a repeated read of an element's attribute gives
// what its first read in the snapshot gave, until a focus notification is posted.
class FakeAccessibility final : public AccessibilityInspecting {
  public:
    FakeAccessibility();
    ~FakeAccessibility() override;

    // --- Building the tree

    // An application of this process, role "AXApplication", without a focused element.
    AccessibilityElementPtr addApplication(std::int32_t processIdentifier);
    // A new element appended to the parent's "AXChildren".
    AccessibilityElementPtr addElement(const AccessibilityElementPtr& parent,
                                       std::string_view role);
    // Another handle of the same element: equal to it, at a different address.
    AccessibilityElementPtr alias(const AccessibilityElementPtr& element);

    void setAttribute(const AccessibilityElementPtr& element, std::string_view attribute,
                      AccessibilityValue value);
    void setAttribute(const AccessibilityElementPtr& element, std::string_view attribute,
                      AccessibilityElementPtr value);
    void setAttribute(const AccessibilityElementPtr& element, std::string_view attribute,
                      bool value);
    void setAttribute(const AccessibilityElementPtr& element, std::string_view attribute,
                      std::string_view value);
    // (Without it a string literal would be taken as a Boolean.)
    void setAttribute(const AccessibilityElementPtr& element, std::string_view attribute,
                      const char* value) {
        setAttribute(element, attribute, std::string_view(value));
    }
    // The attribute has no value (the read fails as for a missing attribute).
    void removeAttribute(const AccessibilityElementPtr& element, std::string_view attribute);
    // Every read of the attribute fails, whatever its value.
    void failAttribute(const AccessibilityElementPtr& element, std::string_view attribute);

    // Moves the keyboard focus of the element's application to it: the earlier focused element
    // of that application loses "AXFocused", this one gains it, and it becomes the application's
    // "AXFocusedUIElement". Then posts the focus-change notification unless told not to.
    void focus(const AccessibilityElementPtr& element, bool notify = true);
    // Delivers the focus-change notification of the element's application to its observers.
    void postFocusChanged(const AccessibilityElementPtr& application);

    // --- Behaviour of the calls

    void setTrusted(bool trusted) { trusted_ = trusted; }
    int promptCount() const { return promptCount_; }
    // What processIdentifier() answers for this element (absent: the read fails).
    void overrideProcessIdentifier(const AccessibilityElementPtr& element,
                                   std::optional<std::int32_t> processIdentifier);
    // The next observer creations fail with this code (success: they give no observer).
    void failObserverCreation(AccessibilityError error) {
        failCreation_ = true;
        createError_ = error;
    }
    void failAddNotification(AccessibilityError error) { addError_ = error; }

    // --- What happened

    // Observers that exist and are scheduled on the event loop.
    int liveObserverCount() const;
    int attributeReadCount() const { return readCount_; }
    void resetAttributeReadCount() { readCount_ = 0; }

    // --- AccessibilityInspecting

    bool isProcessTrusted() override { return trusted_; }
    bool isProcessTrustedPrompting() override;
    AccessibilityElementPtr applicationElement(std::int32_t processIdentifier) override;
    std::optional<AccessibilityValue> attributeValue(const AccessibilityElementPtr& element,
                                                     std::string_view attribute) override;
    bool elementsEqual(const AccessibilityElementPtr& a, const AccessibilityElementPtr& b) override;
    std::optional<std::int32_t> processIdentifier(const AccessibilityElementPtr& element) override;
    AccessibilityObserverCreation createObserver(std::int32_t processIdentifier,
                                                 AccessibilityObserverCallback callback) override;
    void beginSnapshot() override { ++snapshotDepth_; }
    void endSnapshot() override;

    struct Node;
    struct Registry;

  private:
    Node& node(const AccessibilityElementPtr& element) const;
    static std::optional<AccessibilityValue> currentValue(const Node& source,
                                                          std::string_view attribute);
    AccessibilityElementPtr handle(Node& node);

    std::vector<std::unique_ptr<Node>> nodes_;
    std::shared_ptr<Registry> registry_;
    bool trusted_ = true;
    int promptCount_ = 0;
    int readCount_ = 0;
    AccessibilityError createError_ = AccessibilityError::success;
    bool failCreation_ = false;
    AccessibilityError addError_ = AccessibilityError::success;
    int snapshotDepth_ = 0;
    // What reads inside the current snapshot gave, by element and attribute.
    std::map<std::pair<const Node*, std::string>, std::optional<AccessibilityValue>, std::less<>>
        snapshot_;

    friend class FakeAccessibilityObserver;
};

// One application with one window holding an enabled, focused text field, in front: the usual
// start of a test of the capture or of typing.
struct FakeFocusedFieldDesktop {
    explicit FakeFocusedFieldDesktop(std::int32_t processIdentifier = 4242,
                                     std::string bundleIdentifier = "org.example.Editor");

    // The environment that captures the field (this program's own process is 1).
    AXInsertionTarget::Environment environment() const;
    std::shared_ptr<AXInsertionTarget> capture() const;

    std::int32_t processIdentifier;
    std::shared_ptr<FakeAccessibility> accessibility;
    std::shared_ptr<FakeFrontmostApplication> frontmost;
    // The window system's input focus as the environment reads it; the field's window at first.
    std::shared_ptr<std::optional<InputFocusWindow>> inputFocus;
    AccessibilityElementPtr application;
    AccessibilityElementPtr window;
    AccessibilityElementPtr field;
};

}  // namespace Quillnest
