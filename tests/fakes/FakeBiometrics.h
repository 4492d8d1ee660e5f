#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Resolver.h"
#include "base/Task.h"
#include "core/BiometricAuthentication.h"

namespace Quillnest {

// How a fake context answers evaluate(): at once with success or with an error, or not until
// the test answers it (to test what runs while a prompt is up).
struct FakeEvaluation {
    enum class Kind { succeed, fail, pend };
    Kind kind = Kind::succeed;
    BiometricAuthenticationError error = BiometricAuthenticationError::failed();

    static FakeEvaluation succeed() { return {}; }
    static FakeEvaluation fail(BiometricAuthenticationError error) {
        return {Kind::fail, std::move(error)};
    }
    static FakeEvaluation pend() { return {Kind::pend}; }
};

// What a context is made with.
struct FakeContextScript {
    BiometricAvailability availability = BiometricAvailability::available(BiometricKind::touchID);
    FakeEvaluation evaluation = FakeEvaluation::succeed();
};

// A context that behaves as the real binding does: invalidate() fails a pending evaluation with
// `cancelled`, evaluating an invalidated context fails with `cancelled`, and a successful
// evaluation approves it.
class FakeBiometricContext final : public BiometricContext {
  public:
    explicit FakeBiometricContext(FakeContextScript script = {}) : script_(std::move(script)) {}

    BiometricAvailability availability() override;
    Task<void> evaluate(std::string reason) override;
    void invalidate() override;
    bool isApproved() const override { return approved_; }
    bool isInvalidated() const override { return invalidated_; }

    // Script changes apply to later calls.
    void setAvailability(BiometricAvailability availability) {
        script_.availability = availability;
    }
    void setEvaluation(FakeEvaluation evaluation) { script_.evaluation = std::move(evaluation); }
    // Marks the context approved without a prompt (for tests of the store's callers).
    void approve() { approved_ = true; }

    // The pending evaluation, if any: answer it (the waiter resumes via the executor).
    bool isEvaluationPending() const { return pending_.has_value(); }
    void succeedPendingEvaluation();
    void failPendingEvaluation(BiometricAuthenticationError error);

    std::size_t invalidateCount() const { return invalidateCount_; }
    std::size_t availabilityCount() const { return availabilityCount_; }
    // The reason of every evaluate() call, in order.
    const std::vector<std::string>& evaluatedReasons() const { return reasons_; }

  private:
    FakeContextScript script_;
    bool approved_ = false;
    bool invalidated_ = false;
    std::size_t invalidateCount_ = 0;
    std::size_t availabilityCount_ = 0;
    std::vector<std::string> reasons_;
    std::optional<Resolver<void>> pending_;
};

// The context factory: each makeContext() takes the next queued script, or the default one.
// Every context made is kept, in order, so tests can inspect and answer it.
class FakeBiometrics final : public BiometricContextCreating {
  public:
    std::shared_ptr<BiometricContext> makeContext() override;

    // The script of every context made when the queue is empty.
    void setDefaultScript(FakeContextScript script) { defaultScript_ = std::move(script); }
    FakeContextScript& defaultScript() { return defaultScript_; }
    // Shorthands for the default script.
    void setAvailability(BiometricAvailability availability) {
        defaultScript_.availability = availability;
    }
    void setEvaluation(FakeEvaluation evaluation) {
        defaultScript_.evaluation = std::move(evaluation);
    }
    // The script of the next context made (queued in order).
    void scriptNextContext(FakeContextScript script) { queued_.push_back(std::move(script)); }

    const std::vector<std::shared_ptr<FakeBiometricContext>>& contexts() const { return contexts_; }
    std::size_t contextCount() const { return contexts_.size(); }
    // The last context made; null when none was.
    std::shared_ptr<FakeBiometricContext> lastContext() const {
        return contexts_.empty() ? nullptr : contexts_.back();
    }
    // The contexts whose evaluation is pending.
    std::vector<std::shared_ptr<FakeBiometricContext>> pendingContexts() const;

  private:
    FakeContextScript defaultScript_;
    std::deque<FakeContextScript> queued_;
    std::vector<std::shared_ptr<FakeBiometricContext>> contexts_;
};

}  // namespace Quillnest
