#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/Executor.h"
#include "base/Task.h"
#include "base/Uuid.h"
#include "core/CapturedInsertionTarget.h"
#include "core/TransientSecret.h"
#include "invocation/KeyEventPosting.h"

namespace Quillnest {

class AXInsertionTarget;

// How the invocation coordinator reaches the typing component.
class PasswordInjecting {
  public:
    virtual ~PasswordInjecting() = default;

    // Types the secret's text into the captured field. Fails with InputInjectionError or with
    // CancellationError; chunks typed before a failure stay typed.
    virtual Task<void> insert(std::shared_ptr<TransientSecret> secret,
                              std::shared_ptr<CapturedInsertionTarget> target) = 0;

    // Stops typing in flight at its next check.
    virtual void cancelInsertion() = 0;
};

// Types a password as synthesized key events that carry its text, in chunks, checking before
// each chunk that the captured field is still the focused one. Shows and logs nothing.
class InputInjector final : public PasswordInjecting {
  public:
    static constexpr std::uint64_t kModifierMask = 0x1E0000;  // Shift, Control, Option, Command
    static constexpr int kModifierPolls = 20;
    static constexpr std::chrono::nanoseconds kModifierPollInterval = std::chrono::milliseconds(25);
    static constexpr std::size_t kChunkLimit = 20;  // UTF-16 code units per pair of events
    static constexpr std::chrono::nanoseconds kKeyHold = std::chrono::milliseconds(12);

    // `executor` is the main-thread executor: insertions run in tasks on it and sleep on its
    // timers.
    InputInjector(Executor& executor, KeyEventPosting& events);

    Task<void> insert(std::shared_ptr<TransientSecret> secret,
                      std::shared_ptr<CapturedInsertionTarget> target) override;
    void cancelInsertion() override;

    // Tests only: called with each buffer that held text decoded from a secret, already zeroed,
    // just before it is freed.
    using ReleaseObserver = void (*)(std::span<const char16_t> buffer);
    static void setReleaseObserverForTesting(ReleaseObserver observer);

  private:
    Task<void> waitForModifierRelease(Uuid operation);
    Task<void> postUnicode(std::span<const char16_t> text, const AXInsertionTarget& target,
                           Uuid operation);
    void throwIfValidationFails(const AXInsertionTarget& target) const;

    Executor& executor_;
    KeyEventPosting& events_;
    Uuid generation_;
};

}  // namespace Quillnest
