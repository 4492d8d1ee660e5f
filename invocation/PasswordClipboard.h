#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/Executor.h"
#include "base/Spawn.h"
#include "base/Task.h"
#include "core/TransientSecret.h"
#include "invocation/Pasteboard.h"

namespace Quillnest {

// How the invocation coordinator puts a chosen password on the clipboard.
class PasswordCopying {
  public:
    virtual ~PasswordCopying() = default;
    // Fails with InputInjectionError(invalidUTF8) before touching the clipboard when the
    // secret's bytes are not UTF-8. Only reads the secret; the caller clears it.
    virtual void copy(const TransientSecret& secret) = 0;
};

// How long the computer has been suspended since it started: CLOCK_BOOTTIME less
// CLOCK_MONOTONIC on Linux.
Nanoseconds timeSuspendedSinceBoot();

// Copies a password marked as concealed (clipboard history tools skip it) and clears the
// clipboard 60 seconds later, unless something else has been copied meanwhile. The 60 seconds
// count time asleep: a computer suspended after a copy clears it at the latest a second after it
// wakes, where the executor's timers (which stop during suspend) alone would wait a minute more.
class PasswordClipboard final : public PasswordCopying {
  public:
    using SuspendedTime = std::function<Nanoseconds()>;

    // The public marker type by which a writer tells clipboard history tools that the content is
    // confidential; written with an empty value.
    static constexpr std::string_view concealedType = "org.nspasteboard.ConcealedType";
    // The same marker as KDE's clipboard and other Linux managers read it, with the value
    // "secret".
    static constexpr std::string_view passwordManagerHintType = "x-kde-passwordManagerHint";
    static constexpr std::string_view plainTextType = "text/plain";
    static constexpr Nanoseconds clearDelay = std::chrono::seconds(60);
    // The clear wakes this often to see whether the 60 seconds, asleep included, are over.
    static constexpr Nanoseconds clearCheckInterval = std::chrono::seconds(1);

    // The clear task runs on `main` and keeps `pasteboard` alive until it has run; its 60
    // seconds are `main`'s timer time plus `suspended`.
    PasswordClipboard(std::shared_ptr<PasteboardAccessing> pasteboard, Executor& main,
                      SuspendedTime suspended = timeSuspendedSinceBoot);
    // Leaves a pending clear to run: it does not refer to the component.
    ~PasswordClipboard() override = default;

    void copy(const TransientSecret& secret) override;

    // At exit, before the clipboard goes: clears our last copy if nothing was copied since, so
    // that it never lives on in a clipboard manager that takes over what an exiting program
    // owns. The pending clear is dropped either way.
    void clearBeforeExit();

  private:
    static Task<void> clearWhenUnchanged(std::shared_ptr<PasteboardAccessing> pasteboard,
                                         std::int64_t changeCount, SuspendedTime suspended);

    std::shared_ptr<PasteboardAccessing> pasteboard_;
    Executor& main_;
    SuspendedTime suspended_;
    TaskHandle<void> clearTask_;
    // The change count right after our last copy, until it has been cleared.
    std::optional<std::int64_t> copiedChangeCount_;
};

}  // namespace Quillnest
