#pragma once

namespace Quillnest {

// Whether the desktop lets this program read other applications' fields and type into them. On
// this desktop that is a switch of the session, not a grant to one program: the accessibility
// bus must be there with applications told to expose themselves (org.a11y.Status IsEnabled), and
// the X server must accept synthetic key events (XTest).
class AccessibilityTrustProbing {
  public:
    virtual ~AccessibilityTrustProbing() = default;
    // Asks without changing anything.
    virtual bool isTrusted() = 0;
    // Switches accessibility on for the session. Applications that started before may need a
    // restart before they expose their fields.
    virtual void requestTrust() = 0;
};

}  // namespace Quillnest
