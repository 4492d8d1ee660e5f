// The invocation coordinator on the manual executor, over the real secure password service, the
// real metadata file, real typing and clipboard components and the real captured field, each on
// the fakes of its platform binding, with the fake picker playing the user.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/Logger.h"
#include "base/ManualExecutor.h"
#include "base/Spawn.h"
#include "base/Task.h"
#include "core/BiometricAuthentication.h"
#include "core/EntryCatalog.h"
#include "core/SecretStore.h"
#include "core/SecurePasswordService.h"
#include "core/TransientSecret.h"
#include "fakes/FakeAccessibility.h"
#include "fakes/FakeBiometrics.h"
#include "fakes/FakeFrontmostApplication.h"
#include "fakes/FakeKeyEvents.h"
#include "fakes/FakePasswordPicker.h"
#include "fakes/FakePasteboard.h"
#include "fakes/FakeSecretStore.h"
#include "invocation/InputInjectionError.h"
#include "invocation/InputInjector.h"
#include "invocation/InvocationCoordinator.h"
#include "invocation/PasswordClipboard.h"

namespace Quillnest {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using Phase = InvocationCoordinator::Phase;
namespace fs = std::filesystem;

// FakeFocusedFieldDesktop's environment gives this program the process 1.
constexpr std::int32_t kOwnProcess = 1;
// The process identifiers all differ, so a test can tell which application the coordinator reacted
// to. The field belongs to the first, and the third only ever answers the query for the origin.
const FrontmostApplication kFieldApp{4242, "org.example.Editor"};
const FrontmostApplication kOwnApp{kOwnProcess, "org.quillnest.Quillnest"};
const FrontmostApplication kOriginApp{5151, "org.example.Launcher"};
const FrontmostApplication kOtherApp{777, "org.example.Other"};

// Seven characters, so it is typed as a single chunk. Tests that must stop between chunks use the
// long password instead.
constexpr const char* kPassword = "hunter2";
// Three chunks of typing: 20, 20 and 5 characters.
const std::string kLongPassword = "abcdefghijklmnopqrstABCDEFGHIJKLMNOPQRST12345";

// The sentences are written out here instead of being taken from the coordinator, so a changed
// wording fails the tests.
constexpr const char* kTargetChanged =
    "The original input is no longer focused. Nothing more was typed.";
constexpr const char* kPermissionDenied =
    "Accessibility access was removed. Grant access in Settings and try again.";
constexpr const char* kUnsafeEvent =
    "The system could not create a safe text insertion event for this password.";

std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Every password buffer released by a TransientSecret, and whether only zeros were left in it.
std::vector<bool>& releasedSecretsZeroed() {
    // The observer is a plain function and can't capture the fixture, so its records live in a
    // static. They carry over from one test to the next unless they are cleared.
    static std::vector<bool> released;
    return released;
}
void recordRelease(TransientSecret::Bytes buffer) {
    // Stays true for an empty buffer, because the loop finds no byte that speaks against it.
    bool zeroed = true;
    for (std::uint8_t byte : buffer) {
        zeroed = zeroed && byte == 0;
    }
    releasedSecretsZeroed().push_back(zeroed);
}

// The real metadata file store, counting its loads.
class CountingCatalogStore final : public EntryCatalogStoring {
  public:
    explicit CountingCatalogStore(fs::path file) : inner_(std::move(file)) {}
    Task<EntryCatalog> load() override {
        // Counted when the load starts, so a load that fails on a corrupt file is counted as well.
        ++loads;
        co_return co_await inner_.load();
    }
    Task<void> save(EntryCatalog catalog) override { co_await inner_.save(std::move(catalog)); }

    int loads = 0;

  private:
    EntryRepository inner_;
};

// Public, so that the tables of cases can arrange it.
class CoordinatorFixture : public ::testing::Test {
  public:
    CoordinatorFixture() {
        // Cleared before the observer is set, so buffers released in an earlier test don't count
        // in this one.
        releasedSecretsZeroed().clear();
        TransientSecret::setReleaseObserverForTesting(&recordRelease);
        writeEntries(entries);
        secrets->setItem(entryA, bytesOf(kPassword));
        secrets->setItem(entryB, bytesOf("second-secret"));
        secrets->setItem(entryLong, bytesOf(kLongPassword));
        // Created last, when the entries and their passwords are in place. The fields that
        // collaborators() hands over or captures through this were initialised before the
        // constructor body began.
        coordinator =
            InvocationCoordinator::create(executor, catalogStore, service, collaborators());
        coordinator->onConfigure = [this] {
            ++configureCalls;
            if (whileConfiguring) {
                whileConfiguring();
            }
        };
    }
    ~CoordinatorFixture() override {
        // The executor is shut down while the observer is still set, and only then is the observer
        // removed, so that it doesn't stay behind for later tests.
        executor.shutdown();
        TransientSecret::setReleaseObserverForTesting(nullptr);
    }

    // Builds the coordinator's surroundings: real typing and clipboard components over fakes, plus
    // lambdas that count calls and give a test a place to step in. The lambdas hold this, so they
    // must not be called after the fixture is gone.
    InvocationCoordinator::Collaborators collaborators() {
        InvocationCoordinator::Collaborators c;
        c.picker = picker;
        c.inputInjector = std::make_shared<InputInjector>(executor, keyEvents);
        c.clipboard = std::make_shared<PasswordClipboard>(pasteboard, executor);
        c.captureTarget = [this]() -> std::shared_ptr<AXInsertionTarget> {
            // Counts the attempt even when no field is handed out, so a test can tell an ignored
            // shortcut from a request without a field.
            ++captures;
            lastTarget = captureField ? desktop.capture() : nullptr;
            // Runs after the field was captured but before the coordinator receives it. A test can
            // move the focus away here and so force a wait for the field.
            if (afterCapture) {
                afterCapture();
            }
            return lastTarget;
        };
        c.frontmostApplication = [this]() -> std::optional<FrontmostApplication> {
            // The outer optional says whether an answer was prepared, the inner one whether it
            // names an application. The exchange uses the answer up, so later queries see the
            // desktop again.
            if (nextFrontmostAnswer.has_value()) {
                return *std::exchange(nextFrontmostAnswer, std::nullopt);
            }
            return desktop.frontmost->frontmostApplication();
        };
        c.activations = desktop.frontmost;
        // Runs ahead of the service's clock by a chosen amount. With 30 s set, the coordinator
        // finds the approval used up although no time has passed on the executor.
        c.now = [this] { return wallNow() + coordinatorClockAhead; };
        c.sleep = [this](std::uint64_t nanoseconds) {
            // The polls for the field are short; the expiry sleeps until the approval runs out.
            if (nanoseconds >= 1'000'000'000u) {
                expirySleeps.push_back(nanoseconds);
            } else {
                sleeps.push_back(nanoseconds);
                // Called after the sleep was recorded, so the numbers start at 1, and before any
                // time passes, so a change made here is already in place when the poll wakes.
                if (onSleep) {
                    onSleep(static_cast<int>(sleeps.size()));
                }
            }
            // The sleep still takes place on the manual executor, so the test has to advance the
            // clock before the coordinator goes on.
            return InvocationCoordinator::executorSleep(nanoseconds);
        };
        c.presentError = [this](const std::string& message) {
            presented.push_back(message);
            // Runs inside the call, as a modal message would, so a test can look at the
            // coordinator while the message is still up.
            if (whilePresenting) {
                whilePresenting();
            }
        };
        c.ownProcessIdentifier = kOwnProcess;
        return c;
    }

    void writeEntries(const std::vector<EntryMetadata>& list) {
        EntryRepository::writeCatalog(file, EntryCatalog{1, list});
    }
    // Derived from the executor's timer, so one advance() moves wall time and timers together.
    // After advance(200ms) it reads wallStart plus 200 ms.
    WallTime wallNow() const { return wallStart + (executor.now() - timerStart); }

    // begin() and whatever follows without time passing.
    void begin() {
        coordinator->begin();
        executor.runUntilIdle();
    }
    // Plays the user's pick and runs what can follow without time passing. Typing has begun by
    // then but is not finished, so tests advance the clock afterwards.
    void choose(const Uuid& entryID, PasswordAction action) {
        picker->choose(entryID, action);
        executor.runUntilIdle();
    }
    Uuid openRequest() const {
        const std::optional<Uuid> id = picker->openInvocation();
        EXPECT_TRUE(id.has_value()) << "the picker is not open";
        return id.value_or(Uuid());
    }
    // Empty if no picker has been shown. Tests that stop before the picker take the id from the
    // first log line instead.
    std::string lastShownID() const {
        return picker->shows().empty() ? std::string()
                                       : picker->shows().back().invocationID.toString();
    }
    std::vector<std::string> lines() const { return log.messages("Invocation"); }
    // Compares whole lines, so a line with one word more or less is not counted.
    std::size_t countLines(const std::string& line) const {
        const std::vector<std::string> all = lines();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
    }
    // Joins the chunks as UTF-16 before converting, so a character made of two units would survive
    // a split between chunks. It covers what was typed since the fixture was made, not only by the
    // latest request.
    std::string typedText() const {
        std::u16string text;
        for (const std::u16string& chunk : keyEvents.typedChunks()) {
            text += chunk;
        }
        return QString::fromStdU16String(text).toStdString();
    }
    std::optional<std::string> clipboardText() const { return pasteboard->value("text/plain"); }
    std::size_t secretReads() const {
        std::size_t reads = 0;
        for (const auto& call : secrets->calls()) {
            reads += call.operation == SecretStoreOperation::readSecret ? 1 : 0;
        }
        return reads;
    }
    // Whether the last prompt's approval is gone from the service. Forgets the reusable approval
    // to find out: a context that only the reusable approval still holds is then invalidated.
    bool approvalDiscarded() {
        service->forgetReusableCredential();
        // False when there was no prompt at all, so a test can't pass merely because no approval
        // was ever given.
        return biometrics->lastContext() != nullptr && biometrics->lastContext()->isInvalidated();
    }
    bool allReleasedSecretsZeroed() const {
        const auto& released = releasedSecretsZeroed();
        // An empty list must be ruled out on its own: all_of is true for an empty range, and a
        // test in which no password was released would pass unnoticed.
        return !released.empty() &&
               std::all_of(released.begin(), released.end(), [](bool zeroed) { return zeroed; });
    }

    // Declared first, so it is destroyed last and outlives the components below that were given a
    // reference to it.
    ManualExecutor executor;
    // The zero point of wallNow(). It reads the executor and therefore has to be declared after
    // it.
    const TimerTime timerStart = executor.now();
    // A fixed start, so results don't depend on the day on which the tests run.
    const WallTime wallStart = WallTime(std::chrono::hours(24 * 365 * 50));
    Nanoseconds coordinatorClockAhead{0};
    ScopedLogCapture log;

    QTemporaryDir directory;
    // The store, writeEntries() and the tests that damage the catalog share this path, so a change
    // to the file is what the coordinator meets at its next load.
    const fs::path file = fs::path(directory.path().toStdString()) / "Quillnest" / "entries.json";
    const Uuid entryA = Uuid::random();
    const Uuid entryB = Uuid::random();
    const Uuid entryLong = Uuid::random();
    const std::vector<EntryMetadata> entries{
        {entryA, "Mail"}, {entryB, "Bank"}, {entryLong, "VPN"}};
    std::shared_ptr<CountingCatalogStore> catalogStore =
        std::make_shared<CountingCatalogStore>(file);

    std::shared_ptr<FakeBiometrics> biometrics = std::make_shared<FakeBiometrics>();
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    // Gets the clock without coordinatorClockAhead, so the service dates its approvals by
    // wallNow() even when the coordinator's clock is set ahead.
    std::shared_ptr<SecurePasswordService> service =
        SecurePasswordService::create(executor, biometrics, secrets, [this] { return wallNow(); });

    // Starts with the field's application in front, so without further steps a request finds its
    // field at once and needs no polls.
    FakeFocusedFieldDesktop desktop{kFieldApp.processIdentifier, *kFieldApp.bundleIdentifier};
    FakeKeyEvents keyEvents{executor};
    std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>();
    std::shared_ptr<FakePasswordPicker> picker = std::make_shared<FakePasswordPicker>();

    bool captureField = true;
    int captures = 0;
    // The same object the coordinator was given, kept so that a test can ask the target whether it
    // still accepts typing.
    std::shared_ptr<AXInsertionTarget> lastTarget;
    std::function<void()> afterCapture;
    // What the coordinator's next frontmost query answers instead of the desktop (the origin).
    std::optional<std::optional<FrontmostApplication>> nextFrontmostAnswer;
    // The poll sleeps of the waits for the field, and the expiry's sleeps.
    std::vector<std::uint64_t> sleeps;
    std::vector<std::uint64_t> expirySleeps;
    std::function<void(int sleepNumber)> onSleep;
    std::vector<std::string> presented;
    // May call back into the coordinator, since it runs while presentError has not returned yet.
    std::function<void()> whilePresenting;
    int configureCalls = 0;
    std::function<void()> whileConfiguring;

    // Declared last and so destroyed first, before the picker, the desktop and the other members
    // its collaborators refer to.
    std::shared_ptr<InvocationCoordinator> coordinator;
};

using InvocationCoordinatorTest = CoordinatorFixture;

TEST_F(InvocationCoordinatorTest, TypesTheChosenPasswordIntoTheCapturedFieldUnderOnePrompt) {
    begin();
    ASSERT_EQ(picker->shows().size(), 1u);
    EXPECT_EQ(picker->shows()[0].entries, entries) << "every entry, in catalog order";
    EXPECT_TRUE(picker->shows()[0].canType);
    EXPECT_EQ(coordinator->phase(), Phase::choosing);
    EXPECT_TRUE(sleeps.empty()) << "the field was focused: no wait after the approval";

    choose(entryA, PasswordAction::type);
    // No time has passed since the choice, so the typing is still under way. The 12 ms that follow
    // are enough for a password of one chunk.
    EXPECT_EQ(coordinator->phase(), Phase::inserting);
    executor.advance(12ms);

    EXPECT_EQ(typedText(), kPassword);
    for (const FakeKeyEvents::Posted& event : keyEvents.posted()) {
        EXPECT_EQ(event.processIdentifier, kFieldApp.processIdentifier);
    }
    EXPECT_EQ(coordinator->phase(), Phase::idle);
    EXPECT_TRUE(presented.empty());
    ASSERT_EQ(biometrics->contextCount(), 1u);
    EXPECT_EQ(biometrics->lastContext()->evaluatedReasons(),
              std::vector<std::string>{"Choose a saved password to type."});
    ASSERT_EQ(secretReads(), 1u);
    // The keyring is read with the very context that was approved before the picker opened, which
    // is what makes the second prompt unnecessary.
    EXPECT_EQ(secrets->calls()[0].context, biometrics->lastContext()) << "no second prompt";
    EXPECT_TRUE(allReleasedSecretsZeroed());
    const std::string id = lastShownID();
    // ElementsAre demands these lines in this order and no others, so an extra line in the log,
    // such as one naming the entry, would fail here.
    EXPECT_THAT(lines(), ElementsAre("Invocation " + id + " authenticating; target: true",
                                     "Invocation " + id + " authenticated",
                                     "Invocation " + id + " choosing; picker displayed",
                                     "Invocation " + id + " selection received",
                                     "Checking original target", "Insertion completed"));
}

TEST_F(InvocationCoordinatorTest, CopiesOnRequestAndAlwaysWithoutACapturedField) {
    struct Case {
        const char* name;
        bool captured;
        PasswordAction action;
        bool typed;
    };
    const Case cases[] = {
        {"type with a field", true, PasswordAction::type, true},
        {"copy with a field (Ctrl held)", true, PasswordAction::copy, false},
        {"copy without a field", false, PasswordAction::copy, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        captureField = c.captured;
        // The fake goes on collecting events from case to case, so typing shows as growth over
        // this count and not as a list that isn't empty.
        const std::size_t postsBefore = keyEvents.posted().size();
        log.sink().clear();
        // Removes the copy made by the case before, which would otherwise pass for a result of
        // this one.
        pasteboard->clearContents();

        begin();
        ASSERT_TRUE(picker->isVisible());
        EXPECT_EQ(picker->shows().back().canType, c.captured);
        choose(entryB, c.action);
        executor.advance(12ms);

        EXPECT_EQ(keyEvents.posted().size() > postsBefore, c.typed);
        EXPECT_EQ(clipboardText(), c.typed ? std::nullopt : std::optional("second-secret"));
        if (!c.typed) {
            EXPECT_EQ(pasteboard->value(PasswordClipboard::concealedType), "");
        }
        const std::string id = lastShownID();
        EXPECT_EQ(lines().front(), "Invocation " + id + " authenticating; target: " +
                                       (c.captured ? "true" : "false"));
        // Only typing has a target to check. A copy skips the step even when a field was captured.
        EXPECT_EQ(countLines("Checking original target"), c.typed ? 1u : 0u);
        EXPECT_EQ(lines().back(), c.typed ? "Insertion completed" : "Copied to clipboard");
        EXPECT_EQ(coordinator->phase(), Phase::idle);
    }
    // The field stayed in front in every case, so neither the prompt nor the picker led to a wait.
    EXPECT_TRUE(sleeps.empty());
    EXPECT_TRUE(presented.empty());
    EXPECT_TRUE(allReleasedSecretsZeroed());
}

TEST_F(InvocationCoordinatorTest, TheShortcutWhileThePickerIsOpenClosesItAndStartsNothing) {
    begin();
    ASSERT_TRUE(picker->isVisible());
    const std::size_t linesBefore = lines().size();

    // With the picker open, the second press cancels the request. It doesn't go on to start a new
    // one, so the capture count stays at 1 and no second picker is shown.
    begin();

    EXPECT_FALSE(picker->isVisible());
    EXPECT_EQ(coordinator->phase(), Phase::idle);
    EXPECT_EQ(captures, 1);
    EXPECT_EQ(lines().size(), linesBefore);
    EXPECT_EQ(picker->shows().size(), 1u);
    EXPECT_TRUE(approvalDiscarded());
    EXPECT_TRUE(presented.empty());

    // The next press starts a request again.
    begin();
    EXPECT_EQ(picker->shows().size(), 2u);
}

// The shortcut during the prompt, during the wait for the field and while typing: each press is
// ignored, and the request then ends as it would have.
struct BusyCase {
    const char* name;
    // The phase the request must be in after hold and must still be in after the ignored presses.
    Phase phase;
    // Brings a request to the phase and keeps it there without using up time. The counterpart
    // below removes the obstacle so the same request can finish.
    std::function<void(CoordinatorFixture&)> hold;
    std::function<void(CoordinatorFixture&)> release;
};

class ShortcutWhileBusyTest : public CoordinatorFixture,
                              public ::testing::WithParamInterface<BusyCase> {};

TEST_P(ShortcutWhileBusyTest, IsIgnoredAndTheRequestGoesOn) {
    GetParam().hold(*this);
    ASSERT_EQ(coordinator->phase(), GetParam().phase);
    // The ignored presses must leave the log as it is too, so the count taken here has to match
    // afterwards.
    const std::size_t linesBefore = lines().size();

    begin();
    begin();

    EXPECT_EQ(coordinator->phase(), GetParam().phase);
    EXPECT_EQ(captures, 1);
    EXPECT_EQ(lines().size(), linesBefore);

    GetParam().release(*this);
    // Held at the prompt or in the wait, the request still has its picker ahead of it. In the
    // typing case the entry was already chosen in hold, so a second choice would be wrong.
    if (coordinator->phase() == Phase::choosing) {
        choose(entryA, PasswordAction::type);
    }
    // Long enough for typing that was blocked by held keys to notice their release and finish.
    executor.advance(1s);
    EXPECT_EQ(typedText(), kPassword);
    EXPECT_EQ(picker->shows().size(), 1u);
    EXPECT_TRUE(presented.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Phases, ShortcutWhileBusyTest,
    ::testing::Values(BusyCase{"prompt", Phase::authenticating,
                               [](CoordinatorFixture& f) {
                                   // The prompt stays unanswered, so the request remains in its
                                   // first phase until release lets the evaluation succeed.
                                   f.biometrics->setEvaluation(FakeEvaluation::pend());
                                   f.begin();
                               },
                               [](CoordinatorFixture& f) {
                                   f.biometrics->lastContext()->succeedPendingEvaluation();
                                   f.executor.runUntilIdle();
                               }},
                      BusyCase{"wait", Phase::authenticating,
                               [](CoordinatorFixture& f) {
                                   // The prompt succeeds at once, but the focus has moved to this
                                   // program since the capture. The request therefore polls for
                                   // the field, still in the authenticating phase.
                                   f.afterCapture = [&f] {
                                       f.desktop.frontmost->setFrontmost(kOwnApp);
                                   };
                                   f.begin();
                                   // Safe to reset here, because begin() has already run the
                                   // capture. Later presses must find no hook that moves the
                                   // focus.
                                   f.afterCapture = nullptr;
                               },
                               [](CoordinatorFixture& f) {
                                   f.desktop.frontmost->setFrontmost(kFieldApp);
                                   // One poll interval, after which the coordinator looks again
                                   // and finds the field's application in front.
                                   f.executor.advance(25ms);
                               }},
                      BusyCase{"typing", Phase::inserting,
                               [](CoordinatorFixture& f) {
                                   // Typing doesn't start while modifier keys are down, which
                                   // holds the request in the inserting phase for as long as the
                                   // test needs.
                                   f.keyEvents.heldModifiers = InputInjector::kModifierMask;
                                   f.begin();
                                   f.choose(f.entryA, PasswordAction::type);
                               },
                               [](CoordinatorFixture& f) { f.keyEvents.heldModifiers = 0; }}),
    [](const ::testing::TestParamInfo<BusyCase>& info) { return info.param.name; });

// Polls are 25 ms apart and counted in two groups. This program and the system's authentication
// interfaces may stay in front for 40 polls (1 s), anything else for 20 (0.5 s). Neither group
// uses up the other's budget.
TEST_F(InvocationCoordinatorTest,
       TheWaitForTheFieldCountsOwnAndOtherPollsApartAgainstTheirBudgets) {
    struct Case {
        const char* name;
        std::optional<FrontmostApplication> front;  // in front after the capture
        std::function<void(CoordinatorFixture&, int sleepNumber)> atSleep;
        std::size_t sleepsTaken;
        const char* failure;  // the alert's sentence; null when the picker opens
    };
    // Builds a hook that changes the front application once, during the given sleep. The poll that
    // ends this sleep is the first to see the change.
    const auto switchTo = [](int after, std::optional<FrontmostApplication> front) {
        return [after, front](CoordinatorFixture& f, int sleepNumber) {
            if (sleepNumber == after) {
                f.desktop.frontmost->setFrontmost(front);
            }
        };
    };
    // The mixed cases show the separate counts: 20 own polls plus the full 20 of another
    // application make 40, and 19 foreign polls plus the full 40 own ones make 59. SecurityAgent
    // must match as a whole identifier, ignoring case, while CoreAuth and LocalAuthentication may
    // be part of a longer one.
    const Case cases[] = {
        {"this program", kOwnApp, nullptr, 40, kTargetChanged},
        {"SecurityAgent in any case", FrontmostApplication{900, "COM.APPLE.SecurityAgent"}, nullptr,
         40, kTargetChanged},
        {"a CoreAuth interface", FrontmostApplication{901, "com.apple.CoreAuthUI"}, nullptr, 40,
         kTargetChanged},
        {"a LocalAuthentication interface",
         FrontmostApplication{902, "org.example.LocalAuthenticationAgent"}, nullptr, 40,
         kTargetChanged},
        {"another application", kOtherApp, nullptr, 20, kTargetChanged},
        {"more than SecurityAgent", FrontmostApplication{903, "com.apple.securityagent.helper"},
         nullptr, 20, kTargetChanged},
        {"an application without a class", FrontmostApplication{904, std::nullopt}, nullptr, 20,
         kTargetChanged},
        {"nothing", std::nullopt, nullptr, 20, kTargetChanged},
        {"20 own polls, then another application", kOwnApp, switchTo(20, kOtherApp), 40,
         kTargetChanged},
        {"another application, then this program", kOtherApp, switchTo(19, kOwnApp), 59,
         kTargetChanged},
        {"the field is back after three polls", kOwnApp, switchTo(3, kFieldApp), 3, nullptr},
        {"trust revoked during the wait", kOwnApp,
         [](CoordinatorFixture& f, int sleepNumber) {
             // Revoked trust ends the wait at the next check, after 2 sleeps, with its own
             // sentence and without regard to the polls that were left.
             if (sleepNumber == 2) {
                 f.desktop.accessibility->setTrusted(false);
             }
         },
         2, kPermissionDenied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sleeps.clear();
        presented.clear();
        log.sink().clear();
        // The cases share one fixture, and one of them revokes trust and most of them move the
        // focus, so both are put back before each request.
        desktop.accessibility->setTrusted(true);
        desktop.frontmost->setFrontmost(kFieldApp);
        const std::size_t shows = picker->shows().size();
        afterCapture = [&] { desktop.frontmost->setFrontmost(c.front); };
        onSleep = [&](int n) {
            if (c.atSleep) {
                c.atSleep(*this, n);
            }
        };

        begin();
        // The hook has done its work inside begin(). It refers to the loop's current case, so it
        // must not stay set beyond it.
        afterCapture = nullptr;
        // Longer than the longest wait in the table, 59 polls of 25 ms or 1.475 s.
        executor.advance(2s);

        EXPECT_EQ(sleeps.size(), c.sleepsTaken);
        EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 25'000'000u),
                  static_cast<long>(sleeps.size()));
        ASSERT_FALSE(lines().empty());
        // "Invocation " takes 11 characters and the id that follows takes 36. The picker can't
        // supply the id, since most cases never show one.
        const std::string id = lines().front().substr(11, 36);
        EXPECT_EQ(countLines("Invocation " + id + " awaiting the original target after the prompt"),
                  1u);
        if (c.failure != nullptr) {
            EXPECT_EQ(presented, std::vector<std::string>{c.failure});
            EXPECT_EQ(picker->shows().size(), shows);
            EXPECT_EQ(coordinator->phase(), Phase::idle);
        } else {
            EXPECT_TRUE(presented.empty());
            EXPECT_EQ(picker->shows().size(), shows + 1);
            // Ends the request whose picker is open. Otherwise the next case's begin() would only
            // close that picker and start nothing.
            coordinator->cancel();
        }
    }
}

TEST_F(InvocationCoordinatorTest, AFailedPromptIsReportedUnlessItWasDismissed) {
    struct Case {
        const char* name;
        BiometricAuthenticationError error;
        bool shown;
    };
    // Only a prompt the user dismissed stays silent. For the other failures the message is the
    // error's own description, taken from the same object the fake throws.
    const Case cases[] = {
        {"dismissed", BiometricAuthenticationError::cancelled(), false},
        {"no match", BiometricAuthenticationError::failed(), true},
        {"reader locked",
         BiometricAuthenticationError::unavailable(BiometricAvailability::lockedOut()), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        presented.clear();
        biometrics->setEvaluation(FakeEvaluation::fail(c.error));

        begin();

        EXPECT_EQ(presented, c.shown ? std::vector<std::string>{c.error.description()}
                                     : std::vector<std::string>{});
        EXPECT_EQ(coordinator->phase(), Phase::idle);
        EXPECT_TRUE(picker->shows().empty());
        // Checked on the context directly, without approvalDiscarded(), because a failed prompt
        // must leave no reusable approval that first has to be forgotten.
        EXPECT_TRUE(biometrics->lastContext()->isInvalidated()) << "the approval is discarded";
    }
    // That log line belongs to failures of typing or copying. A failed prompt must not be logged
    // as a lost field.
    EXPECT_EQ(countLines("Invocation rejected: targetChanged"), 0u);
}

TEST_F(InvocationCoordinatorTest, NoApprovalTimeLeftWhenThePickerWouldOpenEndsSilently) {
    coordinatorClockAhead = 30s;  // exactly at the session's expiry: nothing is left
    // The prompt itself succeeds. Only the coordinator's clock, which is 30 s ahead, says that the
    // approval can't carry a picker any more.
    begin();

    EXPECT_TRUE(picker->shows().empty());
    EXPECT_TRUE(presented.empty());
    EXPECT_EQ(coordinator->phase(), Phase::idle);
    EXPECT_TRUE(approvalDiscarded());
}

TEST_F(InvocationCoordinatorTest, ThePickerClosesWhenTheApprovalRunsOutCountedFromTheApproval) {
    // The field comes back 8 polls (200 ms) after the approval, so the picker opens late.
    afterCapture = [&] { desktop.frontmost->setFrontmost(kOwnApp); };
    // Eight polls of 25 ms make the 200 ms by which the picker is late.
    onSleep = [&](int n) {
        if (n == 8) {
            desktop.frontmost->setFrontmost(kFieldApp);
        }
    };
    begin();
    afterCapture = nullptr;
    executor.advance(200ms);
    ASSERT_TRUE(picker->isVisible());
    // The 200 ms spent waiting are taken off the 30 s, which leaves 29.8 s. Counting from the
    // moment the picker opened would give the full 30 s here.
    EXPECT_EQ(expirySleeps, std::vector<std::uint64_t>{29'800'000'000u});

    // Stops one nanosecond short of 30 s after the approval, so the two checks around the last
    // step pin the limit exactly.
    executor.advance(30s - 200ms - 1ns);
    EXPECT_TRUE(picker->isVisible());
    executor.advance(1ns);
    EXPECT_FALSE(picker->isVisible());
    EXPECT_EQ(coordinator->phase(), Phase::idle);
    EXPECT_TRUE(presented.empty());
    EXPECT_TRUE(approvalDiscarded());

    onSleep = nullptr;
    begin();
    EXPECT_EQ(picker->shows().size(), 2u);
    // A new request gets a new id, which is how late callbacks from an older picker are told
    // apart.
    EXPECT_NE(picker->shows()[1].invocationID, picker->shows()[0].invocationID);
}

TEST_F(InvocationCoordinatorTest, AnApprovalThatRunsOutWhileTypingStopsItWithoutAMessage) {
    coordinatorClockAhead = 29900ms;  // 0.1 s of the approval left when the picker opens
    keyEvents.heldModifiers = InputInjector::kModifierMask;  // typing waits for the keys
    begin();
    choose(entryA, PasswordAction::type);

    executor.advance(100ms);
    // The expiry reaches into the typing phase as well: the request ends although the keys are
    // still held.
    EXPECT_EQ(coordinator->phase(), Phase::idle);
    // With the keys up, nothing would hold back a typing task that had survived. The second that
    // follows shows that none did.
    keyEvents.heldModifiers = 0;
    executor.advance(1s);

    EXPECT_EQ(typedText(), "");
    EXPECT_TRUE(presented.empty());
    EXPECT_EQ(countLines("Invocation rejected: modifiersHeld"), 0u);
    EXPECT_TRUE(allReleasedSecretsZeroed());
}

TEST_F(InvocationCoordinatorTest, AnEntryGoneFromTheCatalogIsRefusedWithoutAKeyringRead) {
    begin();
    // The picker is already open and still offers the removed entry, so the choice has to be
    // checked against the file and not against the list that was shown.
    writeEntries({{entryB, "Bank"}, {entryLong, "VPN"}});

    choose(entryA, PasswordAction::type);
    executor.advance(1s);

    // The catalog check comes before the password is read, so a refused choice never touches the
    // keyring.
    EXPECT_EQ(secretReads(), 0u);
    EXPECT_EQ(typedText(), "");
    EXPECT_TRUE(presented.empty());
    EXPECT_EQ(coordinator->phase(), Phase::idle);
    EXPECT_TRUE(approvalDiscarded());
    EXPECT_EQ(catalogStore->loads, 2) << "one load for the picker, one for the check";
}

TEST_F(InvocationCoordinatorTest, AMetadataFileCorruptedWhileChoosingFailsWithTheStoresSentence) {
    begin();
    fs::remove(file);
    {
        std::FILE* broken = std::fopen(file.c_str(), "w");
        ASSERT_NE(broken, nullptr);
        std::fputs("{not json", broken);
        std::fclose(broken);
    }
    std::string expected;
    try {
        // Reads the same broken file directly to learn the expected sentence, so the test follows
        // the repository's wording. Had the read not thrown, the text would stay empty and the
        // assertion below would stop the test.
        EntryRepository::readCatalog(file);
    } catch (const EntryRepository::RepositoryError& error) {
        expected = error.what();
    }
    ASSERT_FALSE(expected.empty());

    choose(entryA, PasswordAction::copy);

    EXPECT_EQ(presented, std::vector<std::string>{expected});
    // The check failed without an answer, and that counts as a refusal: no password is read and
    // nothing is copied.
    EXPECT_EQ(secretReads(), 0u);
    EXPECT_EQ(clipboardText(), std::nullopt);
    EXPECT_TRUE(approvalDiscarded());
}

TEST_F(InvocationCoordinatorTest, FailuresWhileTypingOrCopyingShowTheirSentenceAndWipeThePassword) {
    struct Case {
        const char* name;
        PasswordAction action;
        // Sets up the one thing that goes wrong. It runs after the loop has put everything back to
        // a state that would succeed.
        std::function<void(CoordinatorFixture&)> arrange;
        std::string sentence;
        const char* logged;  // the case name in "Invocation rejected: ..."; null for none
    };
    const Case cases[] = {
        {"modifier keys held throughout", PasswordAction::type,
         [](CoordinatorFixture& f) { f.keyEvents.heldModifiers = 0x80000; },
         "Release the shortcut modifier keys, then invoke Quillnest again.", "modifiersHeld"},
        {"no key events", PasswordAction::type,
         [](CoordinatorFixture& f) { f.keyEvents.failSourceCreation = true; }, kUnsafeEvent,
         "eventCreationFailed"},
        {"not UTF-8, typed", PasswordAction::type,
         [](CoordinatorFixture& f) {
             // The byte 0xff can't occur in UTF-8, so the password has no text that could be
             // typed.
             f.secrets->setItem(f.entryA, {0xff, 0xfe});
         },
         kUnsafeEvent, "invalidUTF8"},
        {"not UTF-8, copied", PasswordAction::copy,
         [](CoordinatorFixture& f) { f.secrets->setItem(f.entryA, {0xc3}); }, kUnsafeEvent,
         "invalidUTF8"},
        {"keyring read fails", PasswordAction::type,
         [](CoordinatorFixture& f) {
             // Fails the next read only, so the cases around it aren't affected.
             f.secrets->failNext(SecretStoreOperation::readSecret,
                                 SecretStoreStatus::secretServiceFailure);
         },
         SecretStoreError::forStatus(SecretStoreStatus::secretServiceFailure).description(),
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        presented.clear();
        log.sink().clear();
        // Emptied for each case, so that zeroed buffers from an earlier one can't stand in for a
        // missing release in this one.
        releasedSecretsZeroed().clear();
        keyEvents.heldModifiers = 0;
        keyEvents.failSourceCreation = false;
        // Undoes the cases that replaced the password with bytes that aren't UTF-8.
        secrets->setItem(entryA, bytesOf(kPassword));
        c.arrange(*this);

        begin();
        choose(entryA, c.action);
        // Held modifier keys are given some time to be released before typing fails, so the clock
        // has to move for that case. The others have failed by then as well.
        executor.advance(1s);

        EXPECT_EQ(presented, std::vector<std::string>{c.sentence});
        EXPECT_EQ(countLines(std::string("Invocation rejected: ") + (c.logged ? c.logged : "")),
                  c.logged ? 1u : 0u);
        EXPECT_EQ(typedText(), "");
        EXPECT_EQ(clipboardText(), std::nullopt);
        EXPECT_EQ(coordinator->phase(), Phase::idle);
        // When the keyring read fails, no password was ever handed over. No buffer is released
        // then, and the helper would return false for the empty list.
        if (c.logged != nullptr) {
            EXPECT_TRUE(allReleasedSecretsZeroed());
        }
    }
}

TEST_F(InvocationCoordinatorTest, TrustRevokedWhileChoosingFailsTheSelectionAtOnce) {
    begin();
    desktop.accessibility->setTrusted(false);

    choose(entryA, PasswordAction::type);

    EXPECT_EQ(presented, std::vector<std::string>{kPermissionDenied});
    EXPECT_EQ(countLines("Invocation rejected: permissionDenied"), 1u);
    // Missing trust is not something to wait for: the choice fails without a single poll and
    // before the password is read.
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(secretReads(), 0u);
    EXPECT_TRUE(approvalDiscarded());
}

TEST_F(InvocationCoordinatorTest, TypingWaitsForTheFieldToGetTheFocusBackFromThePicker) {
    begin();
    // The picker took the keyboard focus; the window manager gives it back a moment later.
    desktop.frontmost->setFrontmost(kOwnApp);
    // No sleep was needed before the picker opened, so the numbers count the polls after the
    // choice. The field is back in front during the third.
    onSleep = [&](int n) {
        if (n == 3) {
            desktop.frontmost->setFrontmost(kFieldApp);
        }
    };
    choose(entryA, PasswordAction::type);
    executor.advance(1s);

    EXPECT_EQ(typedText(), kPassword);
    // After the picker the polls are 5 ms apart, not 25 ms as after the prompt, so the three of
    // them cost 15 ms.
    EXPECT_EQ(sleeps, std::vector<std::uint64_t>(3, 5'000'000u));
    EXPECT_EQ(countLines("Invocation " + lastShownID() +
                         " awaiting the original target after the picker"),
              1u);
    EXPECT_TRUE(presented.empty());
}

TEST_F(InvocationCoordinatorTest, TypingGivesUpWhenTheFieldNeverGetsTheFocusBack) {
    begin();
    desktop.frontmost->setFrontmost(kOwnApp);
    choose(entryA, PasswordAction::type);
    executor.advance(2s);

    EXPECT_EQ(presented, std::vector<std::string>{kTargetChanged});
    EXPECT_EQ(sleeps.size(), 200u) << "one second in 5 ms polls";
    // The password is only read once the field has the focus back, so a wait that fails leaves the
    // keyring untouched.
    EXPECT_EQ(secretReads(), 0u);
}

TEST_F(InvocationCoordinatorTest, CancelAndWaitDuringThePromptWithdrawsItSilently) {
    biometrics->setEvaluation(FakeEvaluation::pend());
    begin();
    ASSERT_TRUE(biometrics->lastContext()->isEvaluationPending());

    // Called while the prompt is still waiting for an answer. It has to withdraw the prompt
    // itself, as nobody is going to answer it here.
    spawn(executor, coordinator->cancelAndWait());
    executor.runUntilIdle();

    EXPECT_FALSE(biometrics->lastContext()->isEvaluationPending());
    EXPECT_TRUE(biometrics->lastContext()->isInvalidated());
    EXPECT_EQ(coordinator->phase(), Phase::idle);
    EXPECT_TRUE(picker->shows().empty());
    EXPECT_TRUE(presented.empty());
}

TEST_F(InvocationCoordinatorTest, CancelAndWaitWhileTypingStopsItAndLeavesNoApprovalAtAll) {
    begin();
    // This password is 45 characters long, so two chunks are still to come when the request is
    // stopped.
    choose(entryLong, PasswordAction::type);
    ASSERT_EQ(keyEvents.typedChunks().size(), 1u) << "the first chunk is held down";

    const TaskHandle<void> teardown = spawn(executor, coordinator->cancelAndWait());
    executor.runUntilIdle();
    // No time was advanced, so the teardown must complete without waiting for the typing's own
    // timers.
    ASSERT_TRUE(teardown.isDone());
    // Unlike approvalDiscarded(), this check doesn't forget the reusable approval first, so it
    // proves that cancelAndWait() did so itself.
    EXPECT_TRUE(biometrics->lastContext()->isInvalidated())
        << "the reusable approval is gone as well when the call returns";
    executor.advance(1s);

    // The first 20 characters were already posted and can't be taken back. The full second that
    // passed shows that the other 25 never follow.
    EXPECT_EQ(typedText(), kLongPassword.substr(0, 20));
    EXPECT_TRUE(presented.empty());
    EXPECT_EQ(coordinator->phase(), Phase::idle);
    EXPECT_TRUE(allReleasedSecretsZeroed());

    // The next request has to ask again.
    begin();
    // A second context means a second prompt: the new request found no approval left to reuse.
    EXPECT_EQ(biometrics->contextCount(), 2u);
}

TEST_F(InvocationCoordinatorTest, CallbacksForAnotherRequestAreIgnored) {
    begin();
    const Uuid stale = Uuid::random();
    // Calls the coordinator's handlers directly with a foreign id, as a picker of an earlier
    // request might do late. The entry itself is valid, so only the id can cause the refusal.
    picker->onSelection(stale, entryA, PasswordAction::type);
    picker->onDismiss(stale);
    executor.runUntilIdle();
    EXPECT_EQ(coordinator->phase(), Phase::choosing);
    EXPECT_TRUE(picker->isVisible());
    // The one load was for opening the picker. The stale choice was dropped before its catalog
    // check.
    EXPECT_EQ(catalogStore->loads, 1);

    choose(entryA, PasswordAction::type);
    executor.advance(12ms);
    EXPECT_EQ(typedText(), kPassword);
}

TEST_F(InvocationCoordinatorTest, APasswordReadForACancelledRequestIsNeitherTypedNorShown) {
    begin();
    // Keeps the keyring call open, so the test decides in which order its answer and the
    // cancellation arrive.
    secrets->holdNext(SecretStoreOperation::readSecret);
    choose(entryA, PasswordAction::type);
    ASSERT_TRUE(secrets->isHoldingCall());

    // The read answers, and the request is cancelled before its answer is handled.
    secrets->releaseHeldCall();
    // The executor must not run between the release and this call. Otherwise the password would be
    // handled, and typed, before the cancellation.
    coordinator->cancel();
    executor.advance(1s);

    // The read did take place, so it is the check after the answer that keeps the password from
    // being used.
    EXPECT_EQ(secretReads(), 1u);
    EXPECT_EQ(typedText(), "");
    EXPECT_EQ(clipboardText(), std::nullopt);
    EXPECT_TRUE(presented.empty());
    EXPECT_EQ(coordinator->phase(), Phase::idle);
}

TEST_F(InvocationCoordinatorTest, DismissingThePickerEndsTheRequest) {
    begin();
    picker->dismissByUser();
    executor.runUntilIdle();

    EXPECT_EQ(coordinator->phase(), Phase::idle);
    EXPECT_TRUE(approvalDiscarded());
    EXPECT_TRUE(presented.empty());
}

TEST_F(InvocationCoordinatorTest, TheConfigureButtonEndsTheRequestBeforeTheSettingsOpen) {
    // An empty catalog still opens the picker, which is then the way to the settings.
    writeEntries({});
    begin();
    ASSERT_TRUE(picker->isVisible());
    EXPECT_TRUE(picker->shows().back().entries.empty());
    std::optional<Phase> phaseThen;
    bool discardedThen = false;
    // Samples the state from inside the callback. Checks made after the button press couldn't tell
    // whether the request ended before or after the settings were opened.
    whileConfiguring = [&] {
        phaseThen = coordinator->phase();
        discardedThen = approvalDiscarded();
    };

    picker->pressConfigure();

    EXPECT_EQ(configureCalls, 1);
    EXPECT_EQ(phaseThen, Phase::idle);
    EXPECT_TRUE(discardedThen);
    EXPECT_EQ(picker->dismissCalls(), 1);
}

TEST_F(InvocationCoordinatorTest, AMessageBeingShownKeepsTheRequestCurrent) {
    keyEvents.failSourceCreation = true;
    std::optional<Phase> phaseThen;
    // Presses the shortcut while the message is up and runs the executor nested in that call, as
    // an event loop inside a message box would.
    whilePresenting = [&] {
        phaseThen = coordinator->phase();
        coordinator->begin();
        executor.runUntilIdle();
    };
    begin();
    choose(entryA, PasswordAction::type);

    EXPECT_EQ(presented.size(), 1u);
    // The failed request keeps its phase until the message has been closed. If it went idle
    // sooner, the shortcut pressed meanwhile would start a new request over the message.
    EXPECT_EQ(phaseThen, Phase::inserting);
    EXPECT_EQ(captures, 1) << "the shortcut was ignored while the message was up";
    EXPECT_EQ(coordinator->phase(), Phase::idle);
}

// ---- Activations -------------------------------------------------------------------------------

TEST_F(InvocationCoordinatorTest, AnotherApplicationInFrontCancelsARequestWithAField) {
    struct Case {
        const char* name;
        std::optional<FrontmostApplication> activated;
        // Says whether the activation ends the request. The answer must be the same while
        // authenticating and while choosing, as each case runs in both phases.
        bool cancels;
        const char* loggedApp;  // "bundle (pid N)" in the log line
    };
    // The field's application, the origin, this program and the system's authentication interfaces
    // may come to the front without harm. The identifiers are matched as in the wait for the
    // field, so "com.apple.securityagent2" cancels.
    const Case cases[] = {
        {"the field's application", kFieldApp, false, nullptr},
        {"the origin", kOriginApp, false, nullptr},
        {"this program", kOwnApp, false, nullptr},
        {"SecurityAgent", FrontmostApplication{900, "com.apple.SECURITYAGENT"}, false, nullptr},
        {"CoreAuth", FrontmostApplication{901, "com.apple.coreauthd"}, false, nullptr},
        {"LocalAuthentication", FrontmostApplication{902, "x.LocalAuthentication.y"}, false,
         nullptr},
        {"more than SecurityAgent", FrontmostApplication{903, "com.apple.securityagent2"}, true,
         "com.apple.securityagent2 (pid 903)"},
        {"another application", kOtherApp, true, "org.example.Other (pid 777)"},
        {"an application without a class", FrontmostApplication{904, std::nullopt}, true,
         "unknown (pid 904)"},
        {"an activation naming no application", std::nullopt, true, "unknown (pid -1)"},
    };
    for (const char* phase : {"authenticating", "choosing"}) {
        const bool authenticating = std::string(phase) == "authenticating";
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(phase) + ": " + c.name);
            log.sink().clear();
            // Without this, an approval kept from the case before could be reused. The request
            // would then show no prompt to be left pending.
            service->forgetReusableCredential();
            desktop.frontmost->setFrontmost(kFieldApp);
            biometrics->setEvaluation(authenticating ? FakeEvaluation::pend()
                                                     : FakeEvaluation::succeed());
            // The origin is the application in front when the request starts. A different one from
            // the field's owner shows that each is tolerated in its own right.
            nextFrontmostAnswer = kOriginApp;
            begin();
            // Taken from the log, because while authenticating there is no picker yet that could
            // name the request.
            const std::string id = lines().front().substr(11, 36);
            ASSERT_EQ(coordinator->phase(),
                      authenticating ? Phase::authenticating : Phase::choosing);

            desktop.frontmost->activate(c.activated);
            executor.runUntilIdle();

            // Back in front: a target that recorded the activation stays refused.
            desktop.frontmost->setFrontmost(kFieldApp);
            const bool recorded = lastTarget->validationError().has_value();
            if (c.cancels) {
                EXPECT_EQ(coordinator->phase(), Phase::idle);
                // For the other application while choosing, the line ends "cancelled:
                // org.example.Other (pid 777) activated while choosing; origin pid 5151".
                EXPECT_EQ(countLines("Invocation " + id + " cancelled: " + c.loggedApp +
                                     " activated while " + phase + "; origin pid 5151"),
                          1u);
                EXPECT_FALSE(picker->isVisible());
                EXPECT_TRUE(approvalDiscarded());
                // An activation during the prompt is also recorded in the target, which then stays
                // refused. While choosing, the request is cancelled but the target keeps no
                // record.
                EXPECT_EQ(recorded, authenticating);
            } else {
                EXPECT_EQ(coordinator->phase(),
                          authenticating ? Phase::authenticating : Phase::choosing);
                EXPECT_FALSE(recorded);
                // A request that survived has to be ended by hand. The next begin() would
                // otherwise be ignored during the prompt, or would merely close the open picker.
                coordinator->cancel();
                executor.runUntilIdle();
            }
        }
    }
    EXPECT_TRUE(presented.empty());
}

TEST_F(InvocationCoordinatorTest, TheActivationLineSaysMinusOneForAMissingOrigin) {
    // Prepares the answer "no application". Assigning a bare nullopt would clear the outer
    // optional instead, and the query would then reach the desktop.
    nextFrontmostAnswer = std::optional<FrontmostApplication>();
    begin();
    desktop.frontmost->activate(kOtherApp);

    // No executor run comes before this check, so the activation must cancel the request within
    // the call itself.
    EXPECT_EQ(coordinator->phase(), Phase::idle);
    EXPECT_EQ(lines().back(), "Invocation " + lastShownID() +
                                  " cancelled: org.example.Other (pid 777) activated while "
                                  "choosing; origin pid -1");
}

TEST_F(InvocationCoordinatorTest, ARequestWithoutAFieldIsNeverCancelledByAnActivation) {
    // Without a field there is nothing the user could lose by switching applications, and the
    // password can only be copied. Activations that would cancel another request are therefore
    // sent in both phases here.
    captureField = false;
    biometrics->setEvaluation(FakeEvaluation::pend());
    begin();
    desktop.frontmost->activate(kOtherApp);
    desktop.frontmost->activate(std::nullopt);
    EXPECT_EQ(coordinator->phase(), Phase::authenticating);

    biometrics->lastContext()->succeedPendingEvaluation();
    executor.runUntilIdle();
    desktop.frontmost->activate(kOtherApp);
    EXPECT_EQ(coordinator->phase(), Phase::choosing);
    choose(entryA, PasswordAction::copy);
    EXPECT_EQ(clipboardText(), kPassword);
}

TEST_F(InvocationCoordinatorTest, AnActivationWhileTypingStopsItAtTheNextChunkUnlessItIsTheField) {
    struct Case {
        const char* name;
        FrontmostApplication activated;
        std::string typed;
        std::vector<std::string> presented;
    };
    const Case cases[] = {
        {"another application", kOtherApp, kLongPassword.substr(0, 20), {kTargetChanged}},
        {"the field's application", kFieldApp, kLongPassword, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        presented.clear();
        log.sink().clear();
        // Posted events pile up over both cases, so only those from this index on belong to the
        // current one.
        const std::size_t postsBefore = keyEvents.posted().size();
        desktop.frontmost->setFrontmost(kFieldApp);
        begin();
        choose(entryLong, PasswordAction::type);

        desktop.frontmost->activate(c.activated);
        // Cancelling is left to the typing itself, which checks its target before each further
        // chunk and then reports the lost field. A cancelled request would end without a message.
        EXPECT_EQ(coordinator->phase(), Phase::inserting) << "the activation cancels nothing";
        // The field is in front again before the next chunk is due. If typing still stops, the
        // recorded activation was the reason and not the application in front at that moment.
        desktop.frontmost->setFrontmost(kFieldApp);
        executor.advance(1s);

        std::u16string typed;
        for (std::size_t i = postsBefore; i < keyEvents.posted().size(); ++i) {
            // Counts each key press once and leaves out the event for its release, whatever text
            // that carries.
            if (keyEvents.posted()[i].keyDown) {
                typed += keyEvents.posted()[i].text;
            }
        }
        EXPECT_EQ(QString::fromStdU16String(typed).toStdString(), c.typed);
        EXPECT_EQ(presented, c.presented);
        EXPECT_EQ(coordinator->phase(), Phase::idle);
    }
}

TEST_F(InvocationCoordinatorTest, AFailureOfACancelledRequestShowsAndLogsNothing) {
    // Sets up a failure that would come by itself: with the keys held throughout, typing ends in
    // the modifiersHeld error within the second advanced below.
    keyEvents.heldModifiers = InputInjector::kModifierMask;
    begin();
    choose(entryA, PasswordAction::type);
    coordinator->cancel();
    // Long enough for the held keys to have become an error, which must stay unseen because its
    // request was cancelled first.
    executor.advance(1s);

    EXPECT_TRUE(presented.empty());
    EXPECT_EQ(countLines("Invocation rejected: modifiersHeld"), 0u);
    EXPECT_EQ(typedText(), "");
}

TEST_F(InvocationCoordinatorTest, NothingReachesACoordinatorThatIsGone) {
    begin();
    ASSERT_EQ(desktop.frontmost->observerCount(), 1);
    std::weak_ptr<InvocationCoordinator> weak = coordinator;
    // Drops the fixture's reference while a picker is open. The weak pointer expires only if no
    // task, callback or observer holds another strong one.
    coordinator.reset();
    executor.runUntilIdle();
    EXPECT_TRUE(weak.expired());
    // The registration for activations goes with the coordinator, so the desktop has nobody left
    // to notify.
    EXPECT_EQ(desktop.frontmost->observerCount(), 0);

    // The picker lives on and may still hold the callbacks it was given. Using it must neither
    // crash nor bring up a message.
    picker->dismissByUser();
    desktop.frontmost->activate(kOtherApp);
    executor.runUntilIdle();
    EXPECT_TRUE(presented.empty());
}

// ---- The sentences -----------------------------------------------------------------------------

TEST(InvocationFailureMessageTest, EachFailureHasItsSentence) {
    // Takes the error by value with its own type, since make_exception_ptr stores the static type.
    // A parameter of a base class would slice the error and lose what the sentence is chosen by.
    const auto message = [](auto error) {
        return InvocationCoordinator::failureMessage(std::make_exception_ptr(error));
    };
    const auto injection = [&](InputInjectionErrorCode code) {
        return message(InputInjectionError(code));
    };
    EXPECT_EQ(injection(InputInjectionErrorCode::permissionDenied), kPermissionDenied);
    EXPECT_EQ(injection(InputInjectionErrorCode::unavailableTarget),
              "Quillnest could not verify the original text input.");
    EXPECT_EQ(injection(InputInjectionErrorCode::targetChanged), kTargetChanged);
    EXPECT_EQ(injection(InputInjectionErrorCode::modifiersHeld),
              "Release the shortcut modifier keys, then invoke Quillnest again.");
    EXPECT_EQ(injection(InputInjectionErrorCode::eventCreationFailed), kUnsafeEvent);
    EXPECT_EQ(injection(InputInjectionErrorCode::invalidUTF8), kUnsafeEvent);

    const BiometricAuthenticationError failed = BiometricAuthenticationError::failed();
    // Errors of the prompt, the keyring and the metadata file speak for themselves: their own text
    // is shown unchanged.
    EXPECT_EQ(message(failed), failed.description());
    EXPECT_EQ(message(SecretStoreError::itemNotFound()),
              SecretStoreError::itemNotFound().description());
    EXPECT_EQ(message(EntryRepository::RepositoryError::unsupportedSchema(2)),
              EntryRepository::RepositoryError::unsupportedSchema(2).what());
    EXPECT_EQ(message(UnavailableEntryRepository::UnavailableError("X")), "X");
    EXPECT_EQ(message(UnavailableEntryRepository::UnavailableError("")),
              "Quillnest could not complete the password request.");
    // The text of an unknown exception is meant for developers, so the user gets the general
    // sentence in its place.
    EXPECT_EQ(message(std::runtime_error("internal detail")),
              "Quillnest could not complete the password request.");
    // An int isn't derived from std::exception, so this reaches the general sentence only if such
    // values are caught as well.
    EXPECT_EQ(message(42), "Quillnest could not complete the password request.");
}

}  // namespace
}  // namespace Quillnest
