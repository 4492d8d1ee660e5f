#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/Logger.h"
#include "core/CapturedInsertionTarget.h"
#include "invocation/Accessibility.h"
#include "invocation/FrontmostApplication.h"
#include "invocation/InputFocus.h"
#include "invocation/InputInjectionError.h"

namespace Quillnest {

// The focused text field of another application, captured when a request begins, and the
// proof, before every keystroke, that it still has the keyboard focus.
//
// Every call is made on the event loop. The target may be held by services that run elsewhere,
// so the one flag that changes after capture is guarded by a lock.
class AXInsertionTarget final : public CapturedInsertionTarget,
                                public CapturedTargetIdentity,
                                public TargetChangeRecording,
                                public std::enable_shared_from_this<AXInsertionTarget> {
  public:
    // What the capture reads: the accessibility backend, the desktop's frontmost application,
    // this program's own process (whose windows are never a target) and the window system's
    // input focus (absent: not compared).
    struct Environment {
        std::shared_ptr<AccessibilityInspecting> accessibility;
        FrontmostApplicationQuery frontmostApplication;
        std::int32_t ownProcessIdentifier = currentProcessIdentifier();
        InputFocusQuery inputFocus;
    };

    // Every search visits at most this many elements, every diagnostic description at most
    // the second number, so a request never walks an unbounded tree of another application.
    static constexpr int searchNodeBudget = 256;
    static constexpr int descriptionNodeBudget = 32;

    // The single enabled, focused text field, text area or combo box of the frontmost
    // application (never of this program), observed for focus changes from now on; absent
    // (with one log line saying why) when there is none. The composition root builds the
    // environment; one without a backend captures nothing, as if untrusted.
    static std::shared_ptr<AXInsertionTarget> capture(Environment environment);

    // Absent when the field may receive text now; otherwise permissionDenied or targetChanged.
    // Last of all, the input focus must be the one recorded at capture: synthesized keys go to
    // that window whatever the accessibility tree says. Never changes the target.
    std::optional<InputInjectionError> validationError() const;

    // The input focus when the field was captured; absent when the environment has no input
    // focus or it could not be read. Typing compares it right before each burst of keys.
    const std::optional<InputFocusWindow>& inputFocusAtCapture() const { return inputFocus_; }

    // The activation of any application other than the field's own (or of an unknown one)
    // invalidates the target for good.
    void recordApplicationActivation(std::optional<std::int32_t> processIdentifier) override;

    std::int32_t processIdentifier() const override { return processIdentifier_; }

    // Removes the focus observer.
    ~AXInsertionTarget() override;

    AXInsertionTarget(const AXInsertionTarget&) = delete;
    AXInsertionTarget& operator=(const AXInsertionTarget&) = delete;

  private:
    struct MakeKey {};

  public:
    // Only capture() makes targets.
    AXInsertionTarget(MakeKey, Environment environment, std::int32_t processIdentifier,
                      AccessibilityElementPtr element, AccessibilityElementPtr application);

  private:
    static std::int32_t currentProcessIdentifier();

    static AccessibilityElementPtr copyElement(AccessibilityInspecting& accessibility,
                                               const AccessibilityElementPtr& element,
                                               std::string_view attribute);
    static std::vector<AccessibilityElementPtr> copyElements(AccessibilityInspecting& accessibility,
                                                             const AccessibilityElementPtr& element,
                                                             std::string_view attribute);
    static std::optional<bool> boolAttribute(AccessibilityInspecting& accessibility,
                                             const AccessibilityElementPtr& element,
                                             std::string_view attribute);
    static std::optional<std::string> stringAttribute(AccessibilityInspecting& accessibility,
                                                      const AccessibilityElementPtr& element,
                                                      std::string_view attribute);
    static bool isSupportedTextTarget(AccessibilityInspecting& accessibility,
                                      const AccessibilityElementPtr& element);
    static AccessibilityElementPtr focusedTextTarget(AccessibilityInspecting& accessibility,
                                                     const AccessibilityElementPtr& application);
    static AccessibilityElementPtr focusedTextTargetFrom(AccessibilityInspecting& accessibility,
                                                         const AccessibilityElementPtr& element,
                                                         int& remainingNodes);
    static std::string targetTreeDescription(AccessibilityInspecting& accessibility,
                                             const AccessibilityElementPtr& element,
                                             int& remainingNodes);

    bool beginObservingFocus();
    void recordFocusChange();
    bool isFrontmost(std::int32_t processIdentifier) const;
    std::optional<FrontmostApplication> frontmostApplication() const;

    const Environment environment_;
    const std::int32_t processIdentifier_;
    const AccessibilityElementPtr element_;
    const AccessibilityElementPtr application_;
    const std::optional<InputFocusWindow> inputFocus_;
    mutable std::mutex lock_;
    bool focusChanged_ = false;  // guarded by lock_; once true, never reset
    std::unique_ptr<AccessibilityObserver> observer_;
};

}  // namespace Quillnest
