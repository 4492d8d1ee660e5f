#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Quillnest {

// One element of an application's accessibility tree (an application, a window, a field...).
// Opaque: only the backend that made it can read it. Compare elements with
// AccessibilityInspecting::elementsEqual, never by address: two handles may name one element.
class AccessibilityElement {
  public:
    virtual ~AccessibilityElement() = default;
};
using AccessibilityElementPtr = std::shared_ptr<const AccessibilityElement>;

// The attribute and role names the field capture reads. Every backend maps its own model onto
// these names.
namespace AccessibilityAttribute {
inline constexpr std::string_view focusedUIElement = "AXFocusedUIElement";
inline constexpr std::string_view children = "AXChildren";
inline constexpr std::string_view enabled = "AXEnabled";
inline constexpr std::string_view focused = "AXFocused";
inline constexpr std::string_view role = "AXRole";
}  // namespace AccessibilityAttribute

namespace AccessibilityRole {
inline constexpr std::string_view textField = "AXTextField";
inline constexpr std::string_view textArea = "AXTextArea";
inline constexpr std::string_view comboBox = "AXComboBox";
}  // namespace AccessibilityRole

namespace AccessibilityNotification {
// Sent when the focused element of an application changes.
inline constexpr std::string_view focusedUIElementChanged = "AXFocusedUIElementChanged";
}  // namespace AccessibilityNotification

// The value of one attribute. A list may hold values of any kind; a number stands for every
// value that is neither an element, a list, a Boolean nor a text.
struct AccessibilityValue {
    std::variant<AccessibilityElementPtr, std::vector<AccessibilityValue>, bool, std::string,
                 std::int64_t>
        content;
};

// Status codes of the observer calls; logged as numbers.
enum class AccessibilityError : std::int32_t {
    success = 0,
    failure = -1,
    illegalArgument = -2,
    notificationUnsupported = -3,
    apiDisabled = -4,
};

// Delivers the notifications registered on it to the callback it was made with, on the event
// loop, once it has been scheduled there. Destroying it stops every delivery and ends its
// registrations.
class AccessibilityObserver {
  public:
    virtual ~AccessibilityObserver() = default;
    // Registers one notification of one element of the observer's process.
    virtual AccessibilityError addNotification(const AccessibilityElementPtr& element,
                                               std::string_view notification) = 0;
    // Starts delivering on the event loop.
    virtual void scheduleOnEventLoop() = 0;
};

// Called on the event loop with the element the notification came from and its name.
using AccessibilityObserverCallback =
    std::function<void(const AccessibilityElementPtr& element, std::string_view notification)>;

struct AccessibilityObserverCreation {
    AccessibilityError error = AccessibilityError::success;
    // Absent on an error; a backend may also give none without an error.
    std::unique_ptr<AccessibilityObserver> observer;
};

// The accessibility API as the field capture uses it. Every call is synchronous, on the event
// loop, and may be slow when the other application is busy: callers keep their walks bounded.
class AccessibilityInspecting {
  public:
    virtual ~AccessibilityInspecting() = default;

    // Whether this process may read other applications' elements and post keyboard events.
    virtual bool isProcessTrusted() = 0;
    // The same, first asking the system to grant the trust where it can.
    virtual bool isProcessTrustedPrompting() = 0;

    // The element of the application with this process identifier; absent when no such
    // application is known to the accessibility system. A present element may still fail reads.
    virtual AccessibilityElementPtr applicationElement(std::int32_t processIdentifier) = 0;

    // Absent when the read fails or the attribute has no value.
    virtual std::optional<AccessibilityValue> attributeValue(const AccessibilityElementPtr& element,
                                                             std::string_view attribute) = 0;

    virtual bool elementsEqual(const AccessibilityElementPtr& a,
                               const AccessibilityElementPtr& b) = 0;

    // The process of the application that owns the element; absent when that cannot be read.
    virtual std::optional<std::int32_t> processIdentifier(
        const AccessibilityElementPtr& element) = 0;

    // An observer of notifications from one process's elements.
    virtual AccessibilityObserverCreation createObserver(
        std::int32_t processIdentifier, AccessibilityObserverCallback callback) = 0;

    // Between these two calls the backend may answer a read of an element's attribute from
    // what it fetched from the application for an earlier read of that element since the
    // begin call (one fetch of an element's states serves both "AXEnabled" and "AXFocused"),
    // so one check of several attributes costs fewer round trips. Snapshots nest; the end of the
    // outermost one forgets everything fetched, and every read outside a snapshot asks the
    // application. Use AccessibilitySnapshot rather than calling these directly.
    virtual void beginSnapshot() = 0;
    virtual void endSnapshot() = 0;
};

// One snapshot: reads that may share fetches (see AccessibilityInspecting::beginSnapshot), for
// the life of this object.
class AccessibilitySnapshot {
  public:
    explicit AccessibilitySnapshot(AccessibilityInspecting& accessibility)
        : accessibility_(accessibility) {
        accessibility_.beginSnapshot();
    }
    ~AccessibilitySnapshot() { accessibility_.endSnapshot(); }
    AccessibilitySnapshot(const AccessibilitySnapshot&) = delete;
    AccessibilitySnapshot& operator=(const AccessibilitySnapshot&) = delete;

  private:
    AccessibilityInspecting& accessibility_;
};

}  // namespace Quillnest
