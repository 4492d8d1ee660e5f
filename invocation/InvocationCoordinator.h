#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/Executor.h"
#include "base/Logger.h"
#include "base/Observable.h"
#include "base/Spawn.h"
#include "base/Task.h"
#include "base/Uuid.h"
#include "core/EntryCatalog.h"
#include "core/InvocationSession.h"
#include "core/PasswordAction.h"
#include "core/SecurePasswordService.h"
#include "invocation/AXInsertionTarget.h"
#include "invocation/FrontmostApplication.h"
#include "invocation/InputInjector.h"
#include "invocation/InvocationCatalogProvider.h"
#include "invocation/KeyEventPosting.h"
#include "invocation/PasswordClipboard.h"
#include "invocation/PasswordPicker.h"
#include "invocation/Pasteboard.h"

namespace Quillnest {

// Runs one password request at a time, from the shortcut (or "Show Password Picker") until the
// password has been typed or copied, or the request has been abandoned: capture the focused
// field, get the biometric approval, load the entries, wait for the field to be focused again,
// show the picker, then check, read and type or copy the chosen password.
//
// Everything runs on the main executor. While a task awaits a service, any other event may run
// (cancel(), an activation, a picker callback, the expiry, begin()); every step compares its
// request's identifier with the current one before it acts, so an abandoned request never
// touches a later one. A failure ends in at most one "Password not delivered" message, and only
// while its request is still current; a cancellation ends silently.
//
// Owned by std::shared_ptr (make it with create()): its tasks and callbacks hold it weakly.
class InvocationCoordinator final : public std::enable_shared_from_this<InvocationCoordinator> {
  public:
    using CaptureTarget = std::function<std::shared_ptr<AXInsertionTarget>()>;
    // Fails with CancellationError when the sleeping task is cancelled.
    using Sleep = std::function<Task<void>(std::uint64_t nanoseconds)>;
    using PresentError = std::function<void(const std::string& message)>;

    // The wait for the captured field after the prompt: 25 ms polls, at most 40 while this
    // program or an authentication interface is in front, 20 while anything else is, counted
    // apart and never reset.
    static constexpr std::uint64_t targetPollInterval = 25'000'000;
    static constexpr int ownPollBudget = 40;
    static constexpr int otherPollBudget = 20;

    static constexpr const char* fallbackFailureMessage =
        "Quillnest could not complete the password request.";

    // Every collaborator, passed in by whoever composes the program (standardCollaborators()
    // makes the production set from the desktop's bindings).
    struct Collaborators {
        std::shared_ptr<PasswordPicking> picker;
        std::shared_ptr<PasswordInjecting> inputInjector;
        std::shared_ptr<PasswordCopying> clipboard;
        // The focused text field of the frontmost application, or null.
        CaptureTarget captureTarget;
        FrontmostApplicationQuery frontmostApplication;
        // Where application activations come from; watched for the coordinator's whole life.
        std::shared_ptr<FrontmostApplicationProviding> activations;
        WallClock now;
        Sleep sleep;
        PresentError presentError;
        // This program's process: its windows (the picker, the fingerprint prompt) are "our own".
        std::int32_t ownProcessIdentifier = 0;
    };

    // The desktop's bindings that the production collaborators sit on. The key events must
    // outlive the coordinator.
    struct Bindings {
        // With `inputFocus` set (XTestKeyEvents::inputFocusWindow), so that typing never goes to
        // a window that took the X input focus.
        AXInsertionTarget::Environment captureEnvironment;
        std::shared_ptr<FrontmostApplicationProviding> applications;
        KeyEventPosting* keyEvents = nullptr;
        std::shared_ptr<PasteboardAccessing> pasteboard;
        // The presses in other applications that close the picker (XInputPointerPresses).
        std::shared_ptr<PointerPressMonitoring> pointerPresses;
    };

    // The picker panel, typing over the key events, the concealed clipboard copy, the capture in
    // the given environment, the applications' frontmost query and activations, the system
    // clock, the executor's sleep and the "Password not delivered" alert.
    static Collaborators standardCollaborators(Executor& executor, Bindings bindings);

    // The sleep of the running task on its executor's timers.
    static Task<void> executorSleep(std::uint64_t nanoseconds);

    // Shows the "Password not delivered" alert modally; the default error presentation.
    static void showError(const std::string& message);

    // `executor` runs the request's tasks. Throws std::invalid_argument when a collaborator is
    // missing.
    static std::shared_ptr<InvocationCoordinator> create(
        Executor& executor, std::shared_ptr<EntryCatalogStoring> repository,
        std::shared_ptr<SecurePasswordService> securePasswordService, Collaborators collaborators);

    InvocationCoordinator(const InvocationCoordinator&) = delete;
    InvocationCoordinator& operator=(const InvocationCoordinator&) = delete;
    // Stops watching activations; cancels nothing.
    ~InvocationCoordinator();

    // Starts a request from idle; with the picker open, closes it instead. Ignored while a
    // request is authenticating, waiting for its field or typing.
    void begin();
    // Ends whatever request is in progress at once and discards its approval.
    void cancel();
    // Ends the request like cancel() and discards every approval, the reusable one included.
    Task<void> cancelAndWait();

    // Run after the picker's configure button has ended the request (opens the settings window).
    std::function<void()> onConfigure;

    // Where the request stands; for diagnostics and tests.
    enum class Phase { idle, authenticating, choosing, inserting };
    Phase phase() const;

    // The sentence the "Password not delivered" alert shows for a failure that is not silent.
    static std::string failureMessage(const std::exception_ptr& error);

    // Whether the bundle identifier names a system authentication interface.
    static bool isAuthenticationUserInterface(const std::optional<std::string>& bundleIdentifier);

    // An application became active (either value absent when the desktop did not say).
    void applicationActivated(std::optional<std::int32_t> processIdentifier,
                              const std::optional<std::string>& bundleIdentifier);

  private:
    struct Invocation {
        Uuid id;
        std::shared_ptr<AXInsertionTarget> target;
        std::optional<FrontmostApplication> origin;

        std::optional<std::int32_t> targetProcessIdentifier() const;
    };
    struct Authenticating {
        Invocation invocation;
    };
    struct Choosing {
        Invocation invocation;
        InvocationSession session;
        InvocationCatalogProvider::Snapshot snapshot;
    };
    struct Inserting {
        Invocation invocation;
    };
    using State = std::variant<std::monostate, Authenticating, Choosing, Inserting>;

    struct ConstructionKey {};

  public:
    InvocationCoordinator(ConstructionKey, Executor& executor,
                          std::shared_ptr<EntryCatalogStoring> repository,
                          std::shared_ptr<SecurePasswordService> securePasswordService,
                          Collaborators collaborators);

  private:
    const Invocation* currentInvocation() const;
    std::optional<Uuid> currentID() const;
    template <class S>
    bool isCurrentIn(const Uuid& invocationID) const;

    void connectPicker();
    void observeActivations();

    void select(const Uuid& invocationID, const Uuid& entryID, PasswordAction action);
    void cancel(const Uuid& invocationID);
    void finish(const Uuid& invocationID);
    void scheduleExpiry(const Uuid& invocationID, double seconds);
    void report(const std::exception_ptr& error, const Uuid& invocationID);

    // Whether `front` counts against the budget of our own windows and authentication prompts.
    bool isOwnPoll(const std::optional<FrontmostApplication>& front) const;

    static Task<void> requestTask(std::weak_ptr<InvocationCoordinator> coordinator,
                                  Invocation invocation);
    Task<void> runRequest(Invocation invocation);
    // Returns once the field may receive text; fails with its error, with targetChanged when
    // a budget runs out, or with CancellationError once the request is no longer in `phase`.
    Task<void> waitForTarget(std::shared_ptr<AXInsertionTarget> target, Uuid invocationID,
                             Phase phase, std::string_view firstPollLine);
    static Task<void> selectionTask(std::weak_ptr<InvocationCoordinator> coordinator,
                                    Invocation invocation, InvocationSession session,
                                    InvocationCatalogProvider::Snapshot snapshot, Uuid entryID,
                                    PasswordAction action);
    Task<void> runSelection(Invocation invocation, InvocationSession session,
                            InvocationCatalogProvider::Snapshot snapshot, Uuid entryID,
                            PasswordAction action);
    static Task<void> expiryTask(std::weak_ptr<InvocationCoordinator> coordinator, Sleep sleep,
                                 Uuid invocationID, std::uint64_t nanoseconds);

    Executor& executor_;
    Logger logger_{"Invocation"};
    std::shared_ptr<PasswordPicking> picker_;
    std::shared_ptr<PasswordInjecting> inputInjector_;
    std::shared_ptr<PasswordCopying> clipboard_;
    std::shared_ptr<SecurePasswordService> securePasswordService_;
    InvocationCatalogProvider catalog_;
    CaptureTarget captureTarget_;
    FrontmostApplicationQuery frontmostApplication_;
    std::shared_ptr<FrontmostApplicationProviding> activations_;
    WallClock now_;
    Sleep sleep_;
    PresentError presentError_;
    std::int32_t ownProcessIdentifier_;
    State state_;
    TaskHandle<void> operationTask_;
    TaskHandle<void> expiryTask_;
    Subscription activationObserver_;
};

}  // namespace Quillnest
