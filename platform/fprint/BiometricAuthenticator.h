#pragma once

#include <QDBusConnection>
#include <QPointer>

#include <atomic>
#include <memory>
#include <string>

#include "base/Task.h"
#include "core/BiometricAuthentication.h"

namespace Quillnest {

class FprintVerification;

// One approval context over fprintd: its availability from the default reader and the enrolled
// fingers of the current user, and at most one verification at a time behind our own prompt
// window. Must outlive an evaluation in progress (the caller holds it while it awaits).
class FprintContext final : public BiometricContext {
  public:
    explicit FprintContext(QDBusConnection bus);
    ~FprintContext() override;

    // Asks fprintd without any prompt: briefly claims and releases the reader to learn whether
    // another client holds it.
    BiometricAvailability availability() override;
    Task<void> evaluate(std::string reason) override;
    void invalidate() override;
    bool isApproved() const override { return approved_; }
    bool isInvalidated() const override { return invalidated_; }

  private:
    QDBusConnection bus_;
    std::atomic<bool> approved_{false};
    std::atomic<bool> invalidated_{false};
    QPointer<FprintVerification> verification_;
};

// Makes one context per call, each over fprintd on the given bus (the system bus unless a test
// gives another).
class BiometricAuthenticator final : public BiometricContextCreating {
  public:
    explicit BiometricAuthenticator(QDBusConnection bus = QDBusConnection::systemBus());

    std::shared_ptr<BiometricContext> makeContext() override;

  private:
    QDBusConnection bus_;
};

}  // namespace Quillnest
