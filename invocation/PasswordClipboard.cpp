#include "invocation/PasswordClipboard.h"

#include <time.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <utility>

#include "base/Cancellation.h"
#include "base/SecretBuffer.h"
#include "base/Sleep.h"
#include "base/Spawn.h"
#include "invocation/InputInjectionError.h"

namespace Quillnest {

namespace {

// Well-formed UTF-8 only: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUtf8(TransientSecret::Bytes bytes) {
    if (bytes.size() > INT32_MAX) {
        return false;
    }
    const auto length = static_cast<std::int32_t>(bytes.size());
    std::int32_t at = 0;
    while (at < length) {
        UChar32 scalar = 0;
        U8_NEXT(bytes.data(), at, length, scalar);
        if (scalar < 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

Nanoseconds timeSuspendedSinceBoot() {
    const auto read = [](clockid_t clock) {
        timespec now{};
        clock_gettime(clock, &now);
        return std::chrono::seconds(now.tv_sec) + Nanoseconds(now.tv_nsec);
    };
    // Never negative: the two reads are a moment apart.
    return std::max(read(CLOCK_BOOTTIME) - read(CLOCK_MONOTONIC), Nanoseconds(0));
}

PasswordClipboard::PasswordClipboard(std::shared_ptr<PasteboardAccessing> pasteboard,
                                     Executor& main, SuspendedTime suspended)
    : pasteboard_(std::move(pasteboard)), main_(main), suspended_(std::move(suspended)) {}

void PasswordClipboard::copy(const TransientSecret& secret) {
    std::optional<SecretBuffer> password;
    secret.withUnsafeBytes([&password](TransientSecret::Bytes bytes) {
        if (isUtf8(bytes)) {
            password.emplace(bytes);
        }
    });
    if (!password) {
        throw InputInjectionError(InputInjectionErrorCode::invalidUTF8);
    }

    pasteboard_->declareTypes({std::string(plainTextType), std::string(concealedType),
                               std::string(passwordManagerHintType)});
    pasteboard_->setString(password->text(), plainTextType);
    pasteboard_->setString("", concealedType);
    pasteboard_->setString("secret", passwordManagerHintType);
    const std::int64_t changeCount = pasteboard_->changeCount();
    copiedChangeCount_ = changeCount;

    // Only the newest copy is ever cleared, by its own task.
    clearTask_.cancel();
    clearTask_ = spawn(main_, clearWhenUnchanged(pasteboard_, changeCount, suspended_));
}

void PasswordClipboard::clearBeforeExit() {
    clearTask_.cancel();
    const std::optional<std::int64_t> copied = std::exchange(copiedChangeCount_, std::nullopt);
    if (copied && pasteboard_->changeCount() == *copied) {
        pasteboard_->clearContents();
    }
}

Task<void> PasswordClipboard::clearWhenUnchanged(std::shared_ptr<PasteboardAccessing> pasteboard,
                                                 std::int64_t changeCount,
                                                 SuspendedTime suspended) {
    TaskStateBase& task = co_await currentTask();
    const Executor& executor = task.executor();
    // Timer time stops while the computer sleeps; with the time asleep added it does not.
    const auto continuousNow = [&executor, &suspended] {
        return executor.now().time_since_epoch() + (suspended ? suspended() : Nanoseconds(0));
    };
    const Nanoseconds deadline = continuousNow() + clearDelay;
    for (Nanoseconds left = clearDelay; left > Nanoseconds(0); left = deadline - continuousNow()) {
        try {
            co_await sleepFor(std::min(left, clearCheckInterval));
        } catch (const CancellationError&) {
            // A cancelled sleep is no error of its own; the check below stops the task.
        }
        if (task.isCancelled()) {
            co_return;
        }
    }
    // A different count means someone has copied something since: leave their content alone.
    if (pasteboard->changeCount() == changeCount) {
        pasteboard->clearContents();
    }
}

}  // namespace Quillnest
