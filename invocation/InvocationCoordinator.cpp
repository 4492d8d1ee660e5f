/*
 * Drives a password request through one state variant. begin() spawns the request task, which goes
 * from the approval to the open picker; the picker's callback then spawns a second task that types
 * or copies the chosen entry. Both tasks suspend, so they look for their own identifier in the
 * expected phase before they go on. finish() ends a request from inside its task, while cancel()
 * ends it from outside and also stops the tasks, closes the picker and discards the approval. The
 * expiry timer runs beside them and ends the request through the same cancel().
 */
#include "invocation/InvocationCoordinator.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <utility>

#include <unistd.h>

#include "base/Cancellation.h"
#include "base/Sleep.h"
#include "core/BiometricAuthentication.h"
#include "core/SecretStore.h"
#include "invocation/InputInjectionError.h"
#include "invocation/PasswordNotDeliveredAlert.h"

namespace Quillnest {

namespace {

// After the picker closes, the window manager hands the focus back to the field's window within
// a few milliseconds; polling as slowly as after the prompt would add most of a poll to every
// typed password. The same second (or half second) of patience, in finer steps.
constexpr std::uint64_t kPickerPollInterval = 5'000'000;
// 25 ms over 5 ms gives 5 picker polls for each prompt poll, so multiplying the budgets by it
// keeps the total waiting time. The integer division is exact only while the prompt interval is a
// multiple of the picker interval.
constexpr int kPickerPollsPerPromptPoll =
    static_cast<int>(InvocationCoordinator::targetPollInterval / kPickerPollInterval);

// Both lines are literals because waitForTarget takes the text as a view and reads it after
// suspending; a temporary string could be gone by then.
constexpr const char* kAwaitingAfterPromptLine =
    "Invocation %{public}s awaiting the original target after the prompt";
constexpr const char* kAwaitingAfterPickerLine =
    "Invocation %{public}s awaiting the original target after the picker";

// The switch has no default, so a compiler can warn when an error code is added without a
// sentence. A value outside the enumeration still gets the fallback.
const char* sentenceFor(InputInjectionErrorCode code) {
    switch (code) {
        case InputInjectionErrorCode::permissionDenied:
            return "Accessibility access was removed. Grant access in Settings and try again.";
        case InputInjectionErrorCode::unavailableTarget:
            return "Quillnest could not verify the original text input.";
        case InputInjectionErrorCode::targetChanged:
            return "The original input is no longer focused. Nothing more was typed.";
        case InputInjectionErrorCode::modifiersHeld:
            return "Release the shortcut modifier keys, then invoke Quillnest again.";
        case InputInjectionErrorCode::eventCreationFailed:
        case InputInjectionErrorCode::invalidUTF8:
            return "The system could not create a safe text insertion event for this password.";
    }
    return InvocationCoordinator::fallbackFailureMessage;
}

std::string orFallback(std::string description) {
    return description.empty() ? InvocationCoordinator::fallbackFailureMessage : description;
}

// tolower needs a value in the unsigned char range. A negative char from a non-ASCII byte would be
// undefined behaviour, hence the lambda's parameter type.
std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Truncates like a conversion to an unsigned count of nanoseconds, bounded by the approval's
// validity: a clock set back cannot keep the picker open past the approval.
std::uint64_t expiryNanoseconds(double seconds) {
    // The minimum is taken while still in floating point, because converting a double too large
    // for the integer type would be undefined. The caller has already ruled out zero and negative
    // times; they are not checked here. 1.5 seconds becomes 1'500'000'000, unless the validity is
    // shorter.
    const double bound = static_cast<double>(
        std::chrono::nanoseconds(SecurePasswordService::approvalValidity).count());
    return static_cast<std::uint64_t>(std::min(seconds * 1'000'000'000.0, bound));
}

// A wait for the field: how often it polls and how many polls of each kind it allows.
struct PollRule {
    std::uint64_t interval;
    int ownBudget;
    int otherBudget;
};

}  // namespace

// ---- Construction ------------------------------------------------------------------------------

InvocationCoordinator::Collaborators InvocationCoordinator::standardCollaborators(
    Executor& executor, Bindings bindings) {
    if (bindings.keyEvents == nullptr || bindings.applications == nullptr ||
        bindings.pasteboard == nullptr) {
        throw std::invalid_argument("InvocationCoordinator needs the desktop's bindings");
    }
    Collaborators collaborators;
    collaborators.picker = std::make_shared<PasswordPicker>(
        executor, systemClock(), locatePointerOnScreen, std::move(bindings.pointerPresses));
    collaborators.inputInjector = std::make_shared<InputInjector>(executor, *bindings.keyEvents);
    collaborators.clipboard = std::make_shared<PasswordClipboard>(bindings.pasteboard, executor);
    // Read here because the next statement moves the environment into the capture closure.
    collaborators.ownProcessIdentifier = bindings.captureEnvironment.ownProcessIdentifier;
    collaborators.captureTarget = [environment = std::move(bindings.captureEnvironment)] {
        return AXInsertionTarget::capture(environment);
    };
    // The query holds the source weakly, while `activations` below holds it strongly, so the
    // source lives as long as the coordinator does. Once it is gone the query reports nothing in
    // front, which isOwnPoll() counts against the budget for other programs.
    std::weak_ptr<FrontmostApplicationProviding> applications = bindings.applications;
    collaborators.frontmostApplication = [applications]() -> std::optional<FrontmostApplication> {
        if (auto source = applications.lock()) {
            return source->frontmostApplication();
        }
        return std::nullopt;
    };
    collaborators.activations = std::move(bindings.applications);
    collaborators.now = systemClock();
    collaborators.sleep = &InvocationCoordinator::executorSleep;
    collaborators.presentError = &InvocationCoordinator::showError;
    return collaborators;
}

Task<void> InvocationCoordinator::executorSleep(std::uint64_t nanoseconds) {
    // The count is capped at what Nanoseconds can represent; a larger value converted directly
    // could wrap into a negative delay.
    co_await sleepFor(Nanoseconds(static_cast<Nanoseconds::rep>(
        std::min<std::uint64_t>(nanoseconds, std::numeric_limits<Nanoseconds::rep>::max()))));
}

void InvocationCoordinator::showError(const std::string& message) {
    showPasswordNotDeliveredAlert(message);
}

std::shared_ptr<InvocationCoordinator> InvocationCoordinator::create(
    Executor& executor, std::shared_ptr<EntryCatalogStoring> repository,
    std::shared_ptr<SecurePasswordService> securePasswordService, Collaborators collaborators) {
    // The wiring comes after make_shared because weak_from_this() is empty until a shared_ptr owns
    // the object; done in the constructor, the callbacks would find no coordinator.
    // ConstructionKey is a private type that steers callers to create() while make_shared can
    // still use the public constructor.
    auto coordinator = std::make_shared<InvocationCoordinator>(
        ConstructionKey{}, executor, std::move(repository), std::move(securePasswordService),
        std::move(collaborators));
    coordinator->connectPicker();
    coordinator->observeActivations();
    return coordinator;
}

// A process identifier of 0 means that none was given and is replaced by that of the running
// process.
InvocationCoordinator::InvocationCoordinator(
    ConstructionKey, Executor& executor, std::shared_ptr<EntryCatalogStoring> repository,
    std::shared_ptr<SecurePasswordService> securePasswordService, Collaborators collaborators)
    : executor_(executor),
      picker_(std::move(collaborators.picker)),
      inputInjector_(std::move(collaborators.inputInjector)),
      clipboard_(std::move(collaborators.clipboard)),
      securePasswordService_(std::move(securePasswordService)),
      catalog_(std::move(repository)),
      captureTarget_(std::move(collaborators.captureTarget)),
      frontmostApplication_(std::move(collaborators.frontmostApplication)),
      activations_(std::move(collaborators.activations)),
      now_(std::move(collaborators.now)),
      sleep_(std::move(collaborators.sleep)),
      presentError_(std::move(collaborators.presentError)),
      ownProcessIdentifier_(collaborators.ownProcessIdentifier != 0
                                ? collaborators.ownProcessIdentifier
                                : static_cast<std::int32_t>(::getpid())) {
    // The members are tested, since the arguments have been moved from by now. The repository is
    // not in the list because catalog_ has already thrown for a null one during initialization.
    if (picker_ == nullptr || inputInjector_ == nullptr || clipboard_ == nullptr ||
        securePasswordService_ == nullptr || !captureTarget_ || !frontmostApplication_ ||
        activations_ == nullptr || !now_ || !sleep_ || !presentError_) {
        throw std::invalid_argument("InvocationCoordinator is missing a collaborator");
    }
}

InvocationCoordinator::~InvocationCoordinator() {
    activationObserver_.reset();
    // The picker is shared and may outlive this object, so it is not left with closures that can
    // no longer reach a coordinator.
    picker_->onSelection = nullptr;
    picker_->onDismiss = nullptr;
    picker_->onConfigure = nullptr;
}

// The callbacks capture the coordinator weakly: it holds the picker, so a strong capture would
// form a cycle that frees neither. Each callback locks it for the length of its call, so a
// cancellation inside cannot destroy the object under it.
void InvocationCoordinator::connectPicker() {
    std::weak_ptr<InvocationCoordinator> weak = weak_from_this();
    picker_->onSelection = [weak](const Uuid& invocationID, const Uuid& entryID,
                                  PasswordAction action) {
        if (auto self = weak.lock()) {
            self->select(invocationID, entryID, action);
        }
    };
    picker_->onDismiss = [weak](const Uuid& invocationID) {
        if (auto self = weak.lock()) {
            self->cancel(invocationID);
        }
    };
    picker_->onConfigure = [weak] {
        if (auto self = weak.lock()) {
            self->cancel();
        }
        // Looked up again: cancel() may have let the last other holder go.
        if (auto self = weak.lock()) {
            // The handler is copied before it is called, so it may assign onConfigure without
            // destroying the function that is running.
            if (auto configure = self->onConfigure) {
                configure();
            }
        }
    };
}

void InvocationCoordinator::observeActivations() {
    std::weak_ptr<InvocationCoordinator> weak = weak_from_this();
    // An unknown application is passed on as two absent values rather than dropped, since
    // applicationActivated() counts it as a foreign one.
    activationObserver_ = activations_->observeActivations(
        [weak](const std::optional<FrontmostApplication>& application) {
            if (auto self = weak.lock()) {
                self->applicationActivated(
                    application ? std::optional(application->processIdentifier) : std::nullopt,
                    application ? application->bundleIdentifier : std::nullopt);
            }
        });
}

// ---- State -------------------------------------------------------------------------------------

std::optional<std::int32_t> InvocationCoordinator::Invocation::targetProcessIdentifier() const {
    if (target == nullptr) {
        return std::nullopt;
    }
    return target->processIdentifier();
}

InvocationCoordinator::Phase InvocationCoordinator::phase() const {
    // The cases are positions in the State variant, so reordering or inserting alternatives there
    // needs the same change here. Index 0, the empty state, is idle.
    switch (state_.index()) {
        case 1:
            return Phase::authenticating;
        case 2:
            return Phase::choosing;
        case 3:
            return Phase::inserting;
        default:
            return Phase::idle;
    }
}

// The result points into state_ and is valid only until the next assignment to it. Code that
// changes the state or awaits must copy what it needs first.
const InvocationCoordinator::Invocation* InvocationCoordinator::currentInvocation() const {
    return std::visit(
        [](const auto& state) -> const Invocation* {
            if constexpr (std::is_same_v<std::decay_t<decltype(state)>, std::monostate>) {
                return nullptr;
            } else {
                return &state.invocation;
            }
        },
        state_);
}

std::optional<Uuid> InvocationCoordinator::currentID() const {
    const Invocation* invocation = currentInvocation();
    return invocation != nullptr ? std::optional(invocation->id) : std::nullopt;
}

// Demands both the phase and the identifier. A request that has moved on to Choosing is no longer
// current for a step that belongs to Authenticating, though its identifier still matches.
template <class S>
bool InvocationCoordinator::isCurrentIn(const Uuid& invocationID) const {
    const S* state = std::get_if<S>(&state_);
    return state != nullptr && state->invocation.id == invocationID;
}

bool InvocationCoordinator::isAuthenticationUserInterface(
    const std::optional<std::string>& bundleIdentifier) {
    if (!bundleIdentifier.has_value()) {
        return false;
    }
    // Two names match anywhere in the identifier, the third only as a whole.
    // "com.apple.SecurityAgent" matches once lowercased, while "com.apple.securityagent.helper"
    // does not.
    const std::string identifier = lowercased(*bundleIdentifier);
    return identifier.find("coreauth") != std::string::npos ||
           identifier.find("localauthentication") != std::string::npos ||
           identifier == "com.apple.securityagent";
}

// With nothing reported in front the answer is false, so such a poll uses up the smaller budget.
bool InvocationCoordinator::isOwnPoll(const std::optional<FrontmostApplication>& front) const {
    return front.has_value() && (front->processIdentifier == ownProcessIdentifier_ ||
                                 (front->bundleIdentifier.has_value() &&
                                  isAuthenticationUserInterface(front->bundleIdentifier)));
}

// ---- The request -------------------------------------------------------------------------------

void InvocationCoordinator::begin() {
    // The picker is tested first because a request that is choosing is not idle either; the next
    // test alone would ignore the shortcut instead of closing the picker.
    if (picker_->isVisible()) {
        cancel();
        return;
    }
    if (!std::holds_alternative<std::monostate>(state_)) {
        return;
    }
    // The capture runs before the frontmost query.
    std::shared_ptr<AXInsertionTarget> target = captureTarget_();
    const Uuid id = Uuid::random();
    std::optional<FrontmostApplication> origin = frontmostApplication_();
    logger_.notice("Invocation %{public}s authenticating; target: %{bool,public}d", id.toString(),
                   target != nullptr);
    Invocation invocation{id, std::move(target), std::move(origin)};
    // The state is set before the task is spawned, so the task's checks find its request current.
    // Both hold copies of the invocation that share one target, which is how an activation
    // recorded through the state reaches the field the task is checking.
    state_ = Authenticating{invocation};
    operationTask_ = spawn(executor_, requestTask(weak_from_this(), std::move(invocation)));
}

Task<void> InvocationCoordinator::requestTask(std::weak_ptr<InvocationCoordinator> coordinator,
                                              Invocation invocation) {
    // From here on the task holds the coordinator strongly, since runRequest() uses its members
    // after each await. If the coordinator is gone before the task first runs, the request ends
    // without asking for approval.
    const std::shared_ptr<InvocationCoordinator> self = coordinator.lock();
    if (self == nullptr) {
        co_return;
    }
    co_await self->runRequest(std::move(invocation));
}

Task<void> InvocationCoordinator::runRequest(Invocation invocation) {
    const Uuid id = invocation.id;
    std::exception_ptr failure;
    try {
        const InvocationSession session =
            co_await securePasswordService_->beginInvocation(id, invocation.target);
        logger_.notice("Invocation %{public}s authenticated", id.toString());
        InvocationCatalogProvider::Snapshot snapshot = co_await catalog_.snapshot();
        // The prompt and the load both suspend, and cancel() or another begin() may have run
        // meanwhile. The approval is discarded by identifier, and finish() ignores a request that
        // is no longer current, so a later one keeps its state.
        if (!isCurrentIn<Authenticating>(id)) {
            securePasswordService_->cancelInvocation(id);
            finish(id);
            co_return;
        }
        // Without a field nothing suspends between the check above and the picker, so the check
        // need not be repeated.
        if (invocation.target != nullptr) {
            co_await waitForTarget(invocation.target, id, Phase::authenticating,
                                   kAwaitingAfterPromptLine);
        }
        // Measured after the wait, whose sleeps can use up about 1.5 seconds of the approval.
        // Exactly zero counts as expired, and an approval that ran out here ends the request
        // without a message.
        const double remaining = std::chrono::duration<double>(session.expiresAt - now_()).count();
        if (!(remaining > 0)) {
            securePasswordService_->cancelInvocation(id);
            finish(id);
            co_return;
        }
        // The wait's last poll found the request current and returned without suspending.
        const bool canType = invocation.target != nullptr;
        // Choosing is entered before the picker opens, because select() refuses a choice in any
        // other phase.
        state_ = Choosing{invocation, session, snapshot};
        picker_->show(id, snapshot.entries, canType);
        logger_.notice("Invocation %{public}s choosing; picker displayed", id.toString());
        scheduleExpiry(id, remaining);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // report() must come before finish(): it presents a failure only while the request is current,
    // and finish() resets the state. Until the message has been presented the request still
    // occupies the state, so begin() does not start another.
    securePasswordService_->cancelInvocation(id);
    report(failure, id);
    finish(id);
}

Task<void> InvocationCoordinator::waitForTarget(std::shared_ptr<AXInsertionTarget> target,
                                                Uuid invocationID, Phase phase,
                                                std::string_view firstPollLine) {
    // After the prompt this gives 25 ms with budgets of 40 and 20; after the picker, 5 ms with 200
    // and 100. Both allow one second of sleep for our own windows and half a second for others,
    // 1.5 seconds if a wait uses up both.
    const PollRule rule =
        phase == Phase::authenticating
            ? PollRule{targetPollInterval, ownPollBudget, otherPollBudget}
            : PollRule{kPickerPollInterval, ownPollBudget * kPickerPollsPerPromptPoll,
                       otherPollBudget * kPickerPollsPerPromptPoll};
    int ownPolls = 0;
    int otherPolls = 0;
    for (;;) {
        // These tests run again after each sleep and before the field is queried, so a request
        // abandoned meanwhile ends as a cancellation, which report() keeps silent.
        co_await checkCancellation();
        const bool current = phase == Phase::authenticating
                                 ? isCurrentIn<Authenticating>(invocationID)
                                 : isCurrentIn<Inserting>(invocationID);
        if (!current) {
            throw CancellationError();
        }
        const std::optional<InputInjectionError> error = target->validationError();
        if (!error.has_value()) {
            co_return;
        }
        // Only targetChanged can pass by itself, when the focus comes back; another error ends the
        // wait at once.
        if (error->code() != InputInjectionErrorCode::targetChanged) {
            throw *error;
        }
        // The front application is asked for at each failed poll, so one wait may draw on both
        // budgets. After the prompt, the 21st failure with another program in front throws, even
        // if few of the 40 own polls are used.
        int& polls = isOwnPoll(frontmostApplication_()) ? ownPolls : otherPolls;
        const int budget = &polls == &ownPolls ? rule.ownBudget : rule.otherBudget;
        if (polls >= budget) {
            throw InputInjectionError(InputInjectionErrorCode::targetChanged);
        }
        ++polls;
        // The sum grows by one in each round, so this holds for the first failed poll alone and a
        // long wait logs a single line.
        if (ownPolls + otherPolls == 1) {
            logger_.notice(firstPollLine, invocationID.toString());
        }
        co_await sleep_(rule.interval);
    }
}

// ---- The selection -----------------------------------------------------------------------------

void InvocationCoordinator::select(const Uuid& invocationID, const Uuid& entryID,
                                   PasswordAction action) {
    Choosing* choosing = std::get_if<Choosing>(&state_);
    // The first selection moves the state to Inserting, so a second one fails this test, as does
    // one that belongs to an earlier picker.
    if (choosing == nullptr || choosing->invocation.id != invocationID) {
        return;
    }
    // Everything needed is taken out before state_ is assigned, because the assignment destroys
    // the object `choosing` points to.
    Invocation invocation = choosing->invocation;
    InvocationSession session = choosing->session;
    InvocationCatalogProvider::Snapshot snapshot = std::move(choosing->snapshot);
    state_ = Inserting{invocation};
    logger_.notice("Invocation %{public}s selection received", invocationID.toString());
    // The request task has ended; the expiry keeps running.
    operationTask_ = spawn(executor_, selectionTask(weak_from_this(), std::move(invocation),
                                                    session, std::move(snapshot), entryID, action));
}

Task<void> InvocationCoordinator::selectionTask(std::weak_ptr<InvocationCoordinator> coordinator,
                                                Invocation invocation, InvocationSession session,
                                                InvocationCatalogProvider::Snapshot snapshot,
                                                Uuid entryID, PasswordAction action) {
    const std::shared_ptr<InvocationCoordinator> self = coordinator.lock();
    if (self == nullptr) {
        co_return;
    }
    co_await self->runSelection(std::move(invocation), session, std::move(snapshot), entryID,
                                action);
}

Task<void> InvocationCoordinator::runSelection(Invocation invocation, InvocationSession session,
                                               InvocationCatalogProvider::Snapshot snapshot,
                                               Uuid entryID, PasswordAction action) {
    const Uuid id = invocation.id;
    // Null for a copy, which needs no focused field and so skips both the wait and the later
    // check.
    const std::shared_ptr<AXInsertionTarget> checkedTarget =
        action == PasswordAction::type ? invocation.target : nullptr;
    // Declared outside the try block so that the failure path can clear the secret when typing or
    // copying throws.
    std::shared_ptr<TransientSecret> secret;
    std::exception_ptr failure;
    try {
        if (checkedTarget != nullptr) {
            logger_.notice("Checking original target");
            // The picker had the keyboard focus; the field gets it back a moment after the
            // picker closed.
            co_await waitForTarget(checkedTarget, id, Phase::inserting, kAwaitingAfterPickerLine);
        }
        // The entry may have been deleted while the picker was open. That ends the request without
        // a message, since no exception is thrown and report() is not reached.
        const bool eligible = co_await catalog_.remainsEligible(entryID, std::move(snapshot));
        if (!eligible) {
            securePasswordService_->cancelInvocation(id);
            finish(id);
            co_return;
        }
        if (checkedTarget != nullptr) {
            // Checked again because the catalog load suspends and the focus may have moved since
            // the wait. A changed field now fails at once, with no further wait, and before the
            // entry is consumed.
            if (std::optional<InputInjectionError> error = checkedTarget->validationError()) {
                throw *error;
            }
        }
        ConsumedPassword consumed =
            co_await securePasswordService_->consumeSelectedEntry(session, entryID, action);
        secret = consumed.secret;
        // The request may have been cancelled while the secret was being read. Clearing the secret
        // is all that is left to do, because the cancellation has already reset the state and told
        // the service.
        if (!isCurrentIn<Inserting>(id)) {
            secret->clear();
            co_return;
        }
        // The target returned by the service decides here, not `action`: a result without one goes
        // to the clipboard.
        if (consumed.target != nullptr) {
            co_await inputInjector_->insert(secret, consumed.target);
            logger_.notice("Insertion completed");
        } else {
            clipboard_->copy(*secret);
            logger_.notice("Copied to clipboard");
        }
        secret->clear();
        finish(id);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (secret != nullptr) {
        secret->clear();
    }
    securePasswordService_->cancelInvocation(id);
    report(failure, id);
    finish(id);
}

// ---- Ending a request --------------------------------------------------------------------------

void InvocationCoordinator::finish(const Uuid& invocationID) {
    // While idle, currentID() is absent and so differs from every identifier. A task that finishes
    // after cancel() therefore changes nothing, and one whose successor has already begun cannot
    // end it.
    if (currentID() != invocationID) {
        return;
    }
    state_ = std::monostate{};
    // Not cancelled: it is normally the caller.
    operationTask_ = TaskHandle<void>();
    expiryTask_.cancel();
    expiryTask_ = TaskHandle<void>();
    inputInjector_->cancelInsertion();
}

void InvocationCoordinator::cancel() {
    // The identifier is read before the state is cleared, as the service needs it at the end. The
    // state then goes idle ahead of the other steps, so callbacks and tasks set off by them find
    // no current request. When already idle, the picker and the injector are still told to stop;
    // only the service is left out.
    const std::optional<Uuid> id = currentID();
    state_ = std::monostate{};
    // exchange empties the member before the old handle is cancelled, so code that the
    // cancellation sets off finds no task there.
    std::exchange(operationTask_, TaskHandle<void>()).cancel();
    std::exchange(expiryTask_, TaskHandle<void>()).cancel();
    // An open picker reports onDismiss, which finds the state idle already.
    picker_->dismiss();
    inputInjector_->cancelInsertion();
    if (id.has_value()) {
        // The service runs on this executor and discards at once: the approval can no longer
        // be consumed, and a prompt showing for it is withdrawn, when cancel() returns.
        securePasswordService_->cancelInvocation(*id);
    }
}

void InvocationCoordinator::cancel(const Uuid& invocationID) {
    // Keeps a late dismissal or timer from ending a request that started after the one it belongs
    // to.
    if (currentID() == invocationID) {
        cancel();
    }
}

Task<void> InvocationCoordinator::cancelAndWait() {
    // Kept alive until every approval is gone.
    const std::shared_ptr<InvocationCoordinator> self = shared_from_this();
    state_ = std::monostate{};
    std::exchange(operationTask_, TaskHandle<void>()).cancel();
    std::exchange(expiryTask_, TaskHandle<void>()).cancel();
    picker_->dismiss();
    inputInjector_->cancelInsertion();
    // Unlike the call in cancel(), this does not depend on a current request, so approvals are
    // discarded while idle too. Nothing in this function suspends: once its body has run, all the
    // steps have been taken.
    securePasswordService_->cancelAll();
    co_return;
}

void InvocationCoordinator::scheduleExpiry(const Uuid& invocationID, double seconds) {
    expiryTask_.cancel();
    // The sleep function is passed as a copy because the static task does not hold the coordinator
    // while it waits; a pending timer does not keep the coordinator alive.
    expiryTask_ = spawn(
        executor_, expiryTask(weak_from_this(), sleep_, invocationID, expiryNanoseconds(seconds)));
}

Task<void> InvocationCoordinator::expiryTask(std::weak_ptr<InvocationCoordinator> coordinator,
                                             Sleep sleep, Uuid invocationID,
                                             std::uint64_t nanoseconds) {
    try {
        co_await sleep(nanoseconds);
    } catch (...) {
        co_return;
    }
    // A cancellation can arrive when the sleep is already over but the task has not yet resumed.
    // The sleep then returns normally, and only this test notices.
    if ((co_await currentTask()).isCancelled()) {
        co_return;
    }
    // The timer also covers the typing phase, since select() leaves it running, so an approval
    // that runs out then stops the insertion. The call cancels this task's own handle as well, so
    // no step that suspends should follow it.
    if (auto self = coordinator.lock()) {
        self->cancel(invocationID);
    }
}

// ---- Activations and failure reports -----------------------------------------------------------

void InvocationCoordinator::applicationActivated(
    std::optional<std::int32_t> processIdentifier,
    const std::optional<std::string>& bundleIdentifier) {
    if (const Inserting* inserting = std::get_if<Inserting>(&state_)) {
        // The field refuses further keystrokes unless it is its own application; typing
        // stops at its next check.
        if (inserting->invocation.target != nullptr) {
            inserting->invocation.target->recordApplicationActivation(processIdentifier);
        }
        return;
    }
    const bool authenticating = std::holds_alternative<Authenticating>(state_);
    if (!authenticating && !std::holds_alternative<Choosing>(state_)) {
        return;
    }
    // Not null here, since the state is Authenticating or Choosing and both hold an invocation.
    const Invocation& invocation = *currentInvocation();
    // A request without a field copies; what is in front does not matter to it.
    if (invocation.target == nullptr) {
        return;
    }
    const std::optional<std::int32_t> targetProcess = invocation.targetProcessIdentifier();
    // An activation without a process identifier counts as foreign in all three tests. With 900 as
    // our own process and 400 as both target and origin, activations of 900 and 400 are ignored,
    // while 512 cancels the request unless its bundle identifier names an authentication
    // interface.
    const bool notOwn = !processIdentifier || *processIdentifier != ownProcessIdentifier_;
    const bool notTarget =
        !processIdentifier || !targetProcess || *processIdentifier != *targetProcess;
    const bool notOrigin = !invocation.origin || !processIdentifier ||
                           *processIdentifier != invocation.origin->processIdentifier;
    if (!(notOwn && notTarget && notOrigin && !isAuthenticationUserInterface(bundleIdentifier))) {
        return;
    }
    if (authenticating) {
        invocation.target->recordApplicationActivation(processIdentifier);
    }
    logger_.notice(authenticating ? "Invocation %{public}s cancelled: %{public}s (pid %{public}d) "
                                    "activated while authenticating; origin pid %{public}d"
                                  : "Invocation %{public}s cancelled: %{public}s (pid %{public}d) "
                                    "activated while choosing; origin pid %{public}d",
                   invocation.id.toString(), bundleIdentifier.value_or("unknown"),
                   processIdentifier.value_or(-1),
                   invocation.origin ? invocation.origin->processIdentifier : -1);
    // This comes last because `invocation` refers into state_, which cancel() resets; the log line
    // above still needs it.
    cancel();
}

void InvocationCoordinator::report(const std::exception_ptr& error, const Uuid& invocationID) {
    // A failure that surfaces after its request was cancelled or replaced is dropped here, before
    // it can be logged or shown.
    if (currentID() != invocationID) {
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return;
    } catch (const BiometricAuthenticationError& biometric) {
        // A cancelled prompt stays silent. Other biometric codes leave the handler and reach
        // presentError_ below, as do injection errors and the exceptions caught by the last
        // handler.
        if (biometric.code() == BiometricAuthenticationError::Code::cancelled) {
            return;
        }
    } catch (const InputInjectionError& injection) {
        logger_.notice("Invocation rejected: %{public}s",
                       inputInjectionErrorName(injection.code()));
    } catch (...) {
    }
    presentError_(failureMessage(error));
}

std::string InvocationCoordinator::failureMessage(const std::exception_ptr& error) {
    try {
        // Rethrowing recovers the type of the stored exception, so `error` must not be null. Types
        // not listed end in the last handler and get the fixed fallback sentence instead of their
        // own text; a listed type with an empty description gets it through orFallback().
        std::rethrow_exception(error);
    } catch (const InputInjectionError& injection) {
        return sentenceFor(injection.code());
    } catch (const BiometricAuthenticationError& biometric) {
        return orFallback(biometric.description());
    } catch (const SecretStoreError& store) {
        return orFallback(store.description());
    } catch (const EntryRepository::RepositoryError& repository) {
        return orFallback(repository.what());
    } catch (const UnavailableEntryRepository::UnavailableError& unavailable) {
        return orFallback(unavailable.detail());
    } catch (const std::filesystem::filesystem_error& file) {
        // The metadata file could not be read; the system's words say why.
        return orFallback(file.what());
    } catch (...) {
    }
    return fallbackFailureMessage;
}

}  // namespace Quillnest
