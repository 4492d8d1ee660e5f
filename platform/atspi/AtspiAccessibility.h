#pragma once

#include <memory>

#include "invocation/Accessibility.h"

namespace Quillnest {

// The accessibility interface over AT-SPI 2 (libatspi). Every call is a synchronous D-Bus call
// made on the event loop; libatspi's events arrive there too (Qt runs a GLib main loop).
//
// - Trust: the AT-SPI bus is switched on (org.a11y.Status.IsEnabled) and the X server has
//   XTest; prompting switches IsEnabled on.
// - An application's "AXFocusedUIElement" is the element that last gained the focus in it,
//   tracked from focus events since this object was made, as long as it still holds the focus;
//   otherwise a bounded walk of the application's active window looks for it. Other elements
//   have no focused element.
// - An application's element is made only after asking the application for the relations of
//   its root: Chromium-based applications build their tree (windows and pages) only once an
//   assistive technology has done that.
// - "AXChildren", "AXEnabled" (enabled or sensitive state: GTK 4 sets only the second),
//   "AXFocused" (focused state) and "AXRole" (see AtspiRoles.h) are read from the element.
// - The walk for the focus enters only elements that are showing or visible (GTK 4 containers
//   are visible without ever showing).
// - The focus observer delivers every element that gains the focus inside the observed
//   application (a move of the focus); a loss alone is not delivered.
// - Inside a snapshot, an element's states (enabled, focused and what the role depends on) and
//   its role are fetched once; a focus event drops what the snapshot fetched.
//
// Make one per process, on the main thread, and keep it (the capture keeps it alive).
class AtspiAccessibility final : public AccessibilityInspecting {
  public:
    AtspiAccessibility();
    ~AtspiAccessibility() override;
    AtspiAccessibility(const AtspiAccessibility&) = delete;
    AtspiAccessibility& operator=(const AtspiAccessibility&) = delete;

    bool isProcessTrusted() override;
    bool isProcessTrustedPrompting() override;
    AccessibilityElementPtr applicationElement(std::int32_t processIdentifier) override;
    std::optional<AccessibilityValue> attributeValue(const AccessibilityElementPtr& element,
                                                     std::string_view attribute) override;
    bool elementsEqual(const AccessibilityElementPtr& a, const AccessibilityElementPtr& b) override;
    std::optional<std::int32_t> processIdentifier(const AccessibilityElementPtr& element) override;
    AccessibilityObserverCreation createObserver(std::int32_t processIdentifier,
                                                 AccessibilityObserverCallback callback) override;
    void beginSnapshot() override;
    void endSnapshot() override;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace Quillnest
