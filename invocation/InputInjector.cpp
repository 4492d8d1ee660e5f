#include "invocation/InputInjector.h"

#include <atomic>
#include <optional>
#include <stdexcept>

#include "base/Cancellation.h"
#include "base/SecureMemory.h"
#include "base/Sleep.h"
#include "invocation/AXInsertionTarget.h"
#include "invocation/InputInjectionError.h"

namespace Quillnest {

namespace {

std::atomic<InputInjector::ReleaseObserver> releaseObserver{nullptr};

// The password's text as UTF-16, in one buffer that never reallocates (so no stray copy is left
// on the heap) and is zeroed before it is freed, on every way out.
class DecodedText {
  public:
    DecodedText() = default;
    DecodedText(const DecodedText&) = delete;
    DecodedText& operator=(const DecodedText&) = delete;
    ~DecodedText() { release(); }

    // Strict UTF-8 (no overlong forms, surrogates or values past U+10FFFF). On invalid input
    // nothing is kept and the result is false.
    bool decode(TransientSecret::Bytes bytes) {
        release();
        // A UTF-8 sequence of n bytes never gives more than n UTF-16 units.
        units_.reserve(bytes.size());
        std::size_t i = 0;
        while (i < bytes.size()) {
            const std::uint8_t lead = bytes[i];
            std::size_t length = 0;
            char32_t scalar = 0;
            char32_t smallest = 0;
            if (lead < 0x80) {
                length = 1;
                scalar = lead;
            } else if (lead >= 0xC2 && lead <= 0xDF) {
                length = 2;
                scalar = lead & 0x1F;
                smallest = 0x80;
            } else if (lead >= 0xE0 && lead <= 0xEF) {
                length = 3;
                scalar = lead & 0x0F;
                smallest = 0x800;
            } else if (lead >= 0xF0 && lead <= 0xF4) {
                length = 4;
                scalar = lead & 0x07;
                smallest = 0x10000;
            } else {
                return fail();
            }
            if (bytes.size() - i < length) {
                return fail();
            }
            for (std::size_t k = 1; k < length; ++k) {
                const std::uint8_t next = bytes[i + k];
                if ((next & 0xC0) != 0x80) {
                    return fail();
                }
                scalar = (scalar << 6) | (next & 0x3F);
            }
            if (scalar < smallest || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
                return fail();
            }
            if (scalar < 0x10000) {
                units_.push_back(static_cast<char16_t>(scalar));
            } else {
                scalar -= 0x10000;
                units_.push_back(static_cast<char16_t>(0xD800 + (scalar >> 10)));
                units_.push_back(static_cast<char16_t>(0xDC00 + (scalar & 0x3FF)));
            }
            i += length;
        }
        return true;
    }

    std::span<const char16_t> units() const { return units_; }

    void release() noexcept {
        if (units_.capacity() == 0) {
            return;
        }
        units_.resize(units_.capacity());
        secureZero(units_.data(), units_.size() * sizeof(char16_t));
        if (InputInjector::ReleaseObserver observer = releaseObserver.load()) {
            observer(units_);
        }
        std::vector<char16_t>().swap(units_);
    }

  private:
    bool fail() {
        release();
        return false;
    }

    std::vector<char16_t> units_;
};

bool isHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Chunks of at most `limit` code units, cut only between scalars, so a surrogate pair is never
// split (a grapheme may be). The chunks are views into `text`.
std::vector<std::span<const char16_t>> utf16Chunks(std::span<const char16_t> text,
                                                   std::size_t limit) {
    std::vector<std::span<const char16_t>> chunks;
    if (limit < 2) {
        return chunks;
    }
    std::size_t start = 0;
    std::size_t length = 0;
    for (std::size_t i = 0; i < text.size();) {
        const bool pair =
            isHighSurrogate(text[i]) && i + 1 < text.size() && isLowSurrogate(text[i + 1]);
        const std::size_t width = pair ? 2 : 1;
        if (length + width > limit) {
            if (length > 0) {
                chunks.push_back(text.subspan(start, length));
            }
            start = i;
            length = 0;
        }
        length += width;
        i += width;
    }
    if (length > 0) {
        chunks.push_back(text.subspan(start, length));
    }
    return chunks;
}

}  // namespace

InputInjector::InputInjector(Executor& executor, KeyEventPosting& events)
    : executor_(executor), events_(events), generation_(Uuid::random()) {}

void InputInjector::cancelInsertion() {
    generation_ = Uuid::random();
}

void InputInjector::setReleaseObserverForTesting(ReleaseObserver observer) {
    releaseObserver.store(observer);
}

void InputInjector::throwIfValidationFails(const AXInsertionTarget& target) const {
    if (std::optional<InputInjectionError> error = target.validationError()) {
        throw *error;
    }
}

Task<void> InputInjector::insert(std::shared_ptr<TransientSecret> secret,
                                 std::shared_ptr<CapturedInsertionTarget> captured) {
    const Uuid operation = generation_;
    // Cancellation between chunks relies on running on the one main-thread executor.
    if (&(co_await currentTask()).executor() != &executor_) {
        throw std::logic_error("InputInjector::insert runs on the executor it was made with");
    }
    const auto* target = dynamic_cast<const AXInsertionTarget*>(captured.get());
    if (target == nullptr) {
        throw InputInjectionError(InputInjectionErrorCode::unavailableTarget);
    }
    throwIfValidationFails(*target);
    co_await waitForModifierRelease(operation);
    if (generation_ != operation) {
        throw CancellationError();
    }
    throwIfValidationFails(*target);

    DecodedText text;
    const bool valid =
        secret != nullptr && secret->withUnsafeBytes([&text](TransientSecret::Bytes bytes) {
            return text.decode(bytes);
        });
    if (!valid) {
        throw InputInjectionError(InputInjectionErrorCode::invalidUTF8);
    }
    // `text` is zeroed and freed when this frame ends, however it ends.
    co_await postUnicode(text.units(), *target, operation);
}

Task<void> InputInjector::waitForModifierRelease(Uuid operation) {
    for (int poll = 0; poll < kModifierPolls; ++poll) {
        if (generation_ != operation) {
            throw InputInjectionError(InputInjectionErrorCode::modifiersHeld);
        }
        if ((events_.combinedSessionModifierFlags() & kModifierMask) == 0) {
            co_return;
        }
        try {
            co_await sleepFor(kModifierPollInterval);
        } catch (const CancellationError&) {
            // A cancelled task's pauses end at once; the wait still takes its 20 polls.
        }
    }
    throw InputInjectionError(InputInjectionErrorCode::modifiersHeld);
}

Task<void> InputInjector::postUnicode(std::span<const char16_t> text,
                                      const AXInsertionTarget& target, Uuid operation) {
    const std::unique_ptr<KeyEventSource> source = events_.makePrivateEventSource();
    if (source == nullptr) {
        throw InputInjectionError(InputInjectionErrorCode::eventCreationFailed);
    }
    const KeyEventDestination destination{target.processIdentifier(), target.inputFocusAtCapture()};
    for (std::span<const char16_t> chunk : utf16Chunks(text, kChunkLimit)) {
        if (generation_ != operation) {
            throw CancellationError();
        }
        throwIfValidationFails(target);
        const std::unique_ptr<KeyEvent> down = source->makeKeyEvent(0, true);
        const std::unique_ptr<KeyEvent> up = source->makeKeyEvent(0, false);
        if (down == nullptr || up == nullptr) {
            throw InputInjectionError(InputInjectionErrorCode::eventCreationFailed);
        }
        down->setFlags(0);
        up->setFlags(0);
        down->setUnicodeString(chunk);
        up->setUnicodeString(chunk);
        if (const std::chrono::milliseconds pause = source->delayBeforePosting(*down);
            pause > std::chrono::milliseconds(0)) {
            // The field may have lost the focus meanwhile: it is checked again after the pause.
            co_await sleepFor(pause);
            if (generation_ != operation) {
                throw CancellationError();
            }
            throwIfValidationFails(target);
        }

        const KeyEventPostResult downResult = source->postToProcess(destination, *down);
        if (downResult == KeyEventPostResult::focusMoved) {
            // Nothing of the chunk went out: another window has the focus.
            throw InputInjectionError(InputInjectionErrorCode::targetChanged);
        }
        const bool downPosted = downResult == KeyEventPostResult::posted;
        bool interrupted = false;
        try {
            co_await sleepFor(kKeyHold);
        } catch (const CancellationError&) {
            interrupted = true;
        }
        // A key that went down always comes up, also when the task was cancelled meanwhile.
        const bool upPosted = source->postToProcess(destination, *up) == KeyEventPostResult::posted;
        if (interrupted) {
            throw CancellationError();
        }
        if (!downPosted || !upPosted) {
            throw InputInjectionError(InputInjectionErrorCode::eventCreationFailed);
        }
    }
}

}  // namespace Quillnest
