/*
 * Imitates key-event posting: sources made here create events, ask for pauses and post into one
 * shared record. The counters behind scripted failures and pauses live in the fake, so they run on
 * across sources. recordOutcome() turns the end of an insertion task into plain flags.
 */
#include "fakes/FakeKeyEvents.h"

#include <memory>

#include "base/Cancellation.h"
#include "support/TaskRunner.h"

namespace Quillnest {

// Works on its owner's state by reference, even in its destructor, so the fake must outlive its
// sources.
class FakeKeyEvents::Source final : public KeyEventSource {
  public:
    Source(FakeKeyEvents& owner, int number) : owner_(owner), number_(number) {
        ++owner_.sourcesAlive_;
    }
    ~Source() override { --owner_.sourcesAlive_; }

    std::unique_ptr<KeyEvent> makeKeyEvent(std::uint16_t virtualKeyCode, bool keyDown) override {
        // Failed attempts count too; the default 0 never matches because the count starts at 1.
        if (++owner_.eventsMade_ == owner_.failEventNumber) {
            return nullptr;
        }
        return std::make_unique<KeyEvent>(virtualKeyCode, keyDown);
    }

    std::chrono::milliseconds delayBeforePosting(const KeyEvent& event) override {
        // Key-downs recorded so far index the pauses: after two, the next one waits
        // pausesBeforeKeyDowns[2]. A key-down refused as focusMoved is not recorded, so a retry
        // gets the same pause.
        const std::size_t keyDowns = owner_.typedChunks().size();
        if (!event.isKeyDown() || keyDowns >= owner_.pausesBeforeKeyDowns.size()) {
            return std::chrono::milliseconds(0);
        }
        return owner_.pausesBeforeKeyDowns[keyDowns];
    }

    KeyEventPostResult postToProcess(const KeyEventDestination& destination,
                                     const KeyEvent& event) override {
        // Key-ups skip this check, so a key already pressed can be released after the focus moves.
        if (event.isKeyDown() && owner_.inputFocus && destination.inputFocus &&
            owner_.inputFocus != destination.inputFocus) {
            return KeyEventPostResult::focusMoved;
        }
        const auto text = event.unicodeString();
        owner_.posted_.push_back({destination.processIdentifier, event.isKeyDown(),
                                  event.virtualKeyCode(), event.flags(),
                                  std::u16string(text.begin(), text.end()), owner_.clock_.now(),
                                  number_, destination.inputFocus});
        // Decided before onPost runs, so a callback that changes failPostNumber affects later
        // posts only.
        const bool delivered = static_cast<int>(owner_.posted_.size()) != owner_.failPostNumber;
        if (owner_.onPost) {
            owner_.onPost(owner_.posted_.back());
        }
        return delivered ? KeyEventPostResult::posted : KeyEventPostResult::failed;
    }

  private:
    FakeKeyEvents& owner_;
    int number_;
};

std::uint64_t FakeKeyEvents::combinedSessionModifierFlags() {
    modifierReads_.push_back(clock_.now());
    return heldModifiers;
}

std::unique_ptr<KeyEventSource> FakeKeyEvents::makePrivateEventSource() {
    if (failSourceCreation) {
        return nullptr;
    }
    // Sources are numbered from 1; a failed creation uses no number.
    return std::make_unique<Source>(*this, ++sourcesMade_);
}

std::vector<std::u16string> FakeKeyEvents::typedChunks() const {
    std::vector<std::u16string> chunks;
    for (const Posted& event : posted_) {
        if (event.keyDown) {
            chunks.push_back(event.text);
        }
    }
    return chunks;
}

Task<void> recordOutcome(Task<void> insertion, InsertionOutcome& outcome) {
    auto ended = std::make_shared<testing::Outcome<void>>();
    co_await testing::OutcomeRecorder{}.capture(std::move(insertion), ended);
    outcome.succeeded = ended->succeeded();
    if (auto error = ended->errorAs<InputInjectionError>()) {
        outcome.error = error->code();
    }
    outcome.cancelled = ended->errorAs<CancellationError>().has_value();
    // Set last, so once `done` is true the other fields are final. An error of another type leaves
    // `error` and `cancelled` unset.
    outcome.done = true;
}

}  // namespace Quillnest
