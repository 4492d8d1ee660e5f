#pragma once

#include <QDBusConnection>
#include <QPointer>

#include <atomic>
#include <memory>
#include <string>

#include "base/Task.h"
#include "core/BiometricAuthentication.h"

namespace Quillnest {

class FprintAvailability;
class FprintVerification;

// One approval context over fprintd: its availability from the default reader and the enrolled
// fingers of the current user, and at most one verification at a time behind our own prompt
// window. Must outlive an evaluation in progress (the caller holds it while it awaits).
class FprintContext final : public BiometricContext {
  public:
    FprintContext(QDBusConnection bus, std::shared_ptr<FprintAvailability> availability);
    ~FprintContext() override;

    // What fprintd last said, kept current in the background (FprintAvailability): never waits
    // for fprintd, never claims the reader, may run on any thread. A reader that another client
    // holds shows only when the prompt claims it, as the prompt's error.
    BiometricAvailability availability() override;
    Task<void> evaluate(std::string reason) override;
    void invalidate() override;
    bool isApproved() const override { return approved_; }
    bool isInvalidated() const override { return invalidated_; }

  private:
    QDBusConnection bus_;
    std::shared_ptr<FprintAvailability> availability_;
    std::atomic<bool> approved_{false};
    std::atomic<bool> invalidated_{false};
    QPointer<FprintVerification> verification_;
};

// Makes one context per call, each over fprintd on the given bus (the system bus unless a test
// gives another). Make it on the event loop's thread: from then on it keeps fprintd's state
// current for the availability of all its contexts.
class BiometricAuthenticator final : public BiometricContextCreating {
  public:
    explicit BiometricAuthenticator(QDBusConnection bus = QDBusConnection::systemBus());

    std::shared_ptr<BiometricContext> makeContext() override;

  private:
    QDBusConnection bus_;
    std::shared_ptr<FprintAvailability> availability_;
};

}  // namespace Quillnest
