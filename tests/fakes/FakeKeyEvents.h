#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Executor.h"
#include "base/Task.h"
#include "invocation/InputInjectionError.h"
#include "invocation/KeyEventPosting.h"

namespace Quillnest {

// Records every event posted through it, with the executor's time of posting, and answers the
// modifier query with what the test holds down. Each part can be made to fail.
class FakeKeyEvents final : public KeyEventPosting {
  public:
    struct Posted {
        std::int32_t processIdentifier;
        bool keyDown;
        std::uint16_t virtualKeyCode;
        std::uint64_t flags;
        std::u16string text;
        TimerTime at;
        int source;  // which source posted it, counting from 1
        std::optional<InputFocusWindow> destinationFocus;
    };

    explicit FakeKeyEvents(const Executor& clock) : clock_(clock) {}

    // Answered at every modifier read; the test changes it while typing waits.
    std::uint64_t heldModifiers = 0;
    bool failSourceCreation = false;
    // The n-th event made (counting from 1, over all sources) cannot be made.
    int failEventNumber = 0;
    // The n-th post (counting from 1) is not delivered (but still recorded).
    int failPostNumber = 0;
    // The pause the sources ask for before the n-th key-down (counting from 0, over all sources);
    // none past the end.
    std::vector<std::chrono::milliseconds> pausesBeforeKeyDowns;
    // Runs after each post is recorded.
    std::function<void(const Posted&)> onPost;
    // The window system's input focus. When set, a key-down whose destination names another
    // focus is refused as focusMoved and not recorded, as the X binding does.
    std::optional<InputFocusWindow> inputFocus;

    std::uint64_t combinedSessionModifierFlags() override;
    std::unique_ptr<KeyEventSource> makePrivateEventSource() override;

    const std::vector<Posted>& posted() const { return posted_; }
    // The texts of the posted key-downs, in order.
    std::vector<std::u16string> typedChunks() const;
    const std::vector<TimerTime>& modifierReads() const { return modifierReads_; }
    int sourcesMade() const { return sourcesMade_; }
    int sourcesAlive() const { return sourcesAlive_; }

  private:
    class Source;

    const Executor& clock_;
    std::vector<Posted> posted_;
    std::vector<TimerTime> modifierReads_;
    int sourcesMade_ = 0;
    int sourcesAlive_ = 0;
    int eventsMade_ = 0;
};

// How one insertion ended, for tests that run it as a task of its own.
struct InsertionOutcome {
    bool done = false;
    bool succeeded = false;
    bool cancelled = false;
    std::optional<InputInjectionErrorCode> error;
};

// Runs `insertion` and records its end in `outcome` instead of failing (through the one task
// runner of the tests, support/TaskRunner.h).
Task<void> recordOutcome(Task<void> insertion, InsertionOutcome& outcome);

}  // namespace Quillnest
