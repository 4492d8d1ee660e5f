#pragma once

#include <QDBusConnection>

#include <optional>

#include "invocation/AccessibilityTrust.h"

namespace Quillnest {

// Accessibility trust on an X11 session: the AT-SPI bus launcher is on the session bus
// (org.a11y.Bus), it tells applications to expose themselves (org.a11y.Status IsEnabled), and the
// X server has XTest. Asking never starts the launcher; switching on does (setting IsEnabled
// D-Bus-activates it where the desktop installs it). Main thread.
class A11yTrustProbe final : public AccessibilityTrustProbing {
  public:
    explicit A11yTrustProbe(QDBusConnection sessionBus = QDBusConnection::sessionBus());

    bool isTrusted() override;
    void requestTrust() override;

    bool busReachable();
    std::optional<bool> isEnabled();
    // Asked of the X server once: its extensions do not change while it runs.
    bool xtestPresent();

  private:
    QDBusConnection bus_;
    std::optional<bool> xtest_;
};

}  // namespace Quillnest
