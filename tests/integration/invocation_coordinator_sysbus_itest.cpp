// Whole requests in the headless desktop: the coordinator over the production collaborators (the
// picker panel, XTest typing, the clipboard, the AT-SPI capture, the window manager's active
// window), the real keyring store and the fake fprintd, with a seeded entry (the metadata file
// and its keyring item) and tests/apps/target_app as the application in front.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonArray>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/Logger.h"
#include "base/QtExecutor.h"
#include "base/Task.h"
#include "core/EntryCatalog.h"
#include "core/SecretStore.h"
#include "core/SecurePasswordService.h"
#include "integration/DesktopEnvironment.h"
#include "integration/FakeFprintd.h"
#include "integration/TargetApp.h"
#include "invocation/InvocationCoordinator.h"
#include "invocation/PasswordPicker.h"
#include "invocation/PasswordPickerPanel.h"
#include "platform/clipboard/QtPasteboard.h"
#include "platform/fprint/BiometricAuthenticator.h"
#include "platform/fprint/FingerprintPrompt.h"
#include "platform/secret/SecretStore.h"
#include "platform/x11/pointer/XInputPointerPresses.h"
#include "platform/x11/typing/XTestKeyEvents.h"

namespace Quillnest {
namespace {

using Phase = InvocationCoordinator::Phase;

// Ten characters but 13 bytes in UTF-8: eight are ASCII, one takes two bytes and one takes three.
// A path that handled bytes as characters, or only ASCII, would fail the comparisons with the
// typed text and the clipboard.
const QString kPassword = QString::fromUtf8("S3cret \xC3\xBC\xE2\x82\xAC!");

// The keyring store as the program uses it, counting the reads that reach it.
class CountingSecretStore final : public SecretStoring {
  public:
    Task<void> createSecret(std::span<const std::uint8_t> password, Uuid entryID,
                            std::shared_ptr<BiometricContext> context) override {
        co_await inner_.createSecret(password, entryID, std::move(context));
    }
    Task<void> saveSecret(std::span<const std::uint8_t> password, Uuid entryID,
                          std::shared_ptr<BiometricContext> context) override {
        co_await inner_.saveSecret(password, entryID, std::move(context));
    }
    Task<std::vector<std::uint8_t>> readSecret(Uuid entryID,
                                               std::shared_ptr<BiometricContext> context) override {
        // Counted before the inner read is awaited, so a read that fails counts too, and zero
        // means that none was asked for through this object.
        ++reads;
        co_return co_await inner_.readSecret(entryID, std::move(context));
    }
    Task<void> deleteSecret(Uuid entryID, std::shared_ptr<BiometricContext> context) override {
        co_await inner_.deleteSecret(entryID, std::move(context));
    }
    Task<bool> containsSecret(Uuid entryID) override {
        co_return co_await inner_.containsSecret(entryID);
    }

    int reads = 0;

  private:
    SecretStore inner_;
};

// Ten seconds is the limit for each wait built on this. Callers test the result, so a condition
// that never comes true fails the test instead of hanging it.
bool waitUntil(const std::function<bool()>& condition) {
    return pumpEventsUntil(condition, std::chrono::seconds(10));
}

// The fingerprint prompt on screen, if any.
FingerprintPrompt* visiblePrompt() {
    // Qt lists hidden top-level widgets too, hence the visibility check. The pointer is borrowed
    // and the prompt can go away while events run, so tests look it up again instead of keeping
    // it.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* prompt = qobject_cast<FingerprintPrompt*>(widget);
            prompt && prompt->isVisible()) {
            return prompt;
        }
    }
    return nullptr;
}

// Runs a command while the event loop goes on (we may own the selection it reads); its output.
std::optional<QByteArray> runTool(const QString& program, const QStringList& arguments,
                                  const QByteArray& input = {}) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(kFakeFprintdTimeoutMs)) {
        return std::nullopt;
    }
    process.write(input);
    // Closing the channel gives the tool its end of input. secret-tool reads the password up to
    // there and would otherwise wait forever; tools that get no input see an empty stream.
    process.closeWriteChannel();
    // The exit status and code mean something only once the process has stopped, so the wait comes
    // first and a timeout skips the other two checks.
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }) ||
        process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        // Also reached when the tool has already ended with an error; then there is nothing left
        // to kill. After a timeout, the wait that follows lets the process end before the QProcess
        // is destroyed.
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    // A tool that prints nothing gives an empty array, not nullopt, so storing the password counts
    // as success though it has no output.
    return process.readAllStandardOutput();
}

// SetUp seeds the entry, launch() puts the target in front and then builds the coordinator through
// start(), and the test drives it with real key presses. Each test gets a fresh fixture, and with
// it a new entry ID, so a keyring item left by an earlier test is not mistaken for this one's.
class InvocationCoordinatorDesktopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fakeFprintdBus().isConnected()) << "no stand-in system bus";
        ASSERT_TRUE(desktopFrontmost()->isConnected());
        // The seeded entry: its line in the metadata file and its keyring item, written by
        // another Secret Service client.
        entries = {{entryID, "Mail"}};
        EntryRepository::writeCatalog(EntryRepository::standardLocation(),
                                      EntryCatalog{1, entries});
        // The account attribute is the ID just written to the metadata file; it is what ties the
        // two halves of the entry together. The password goes in through standard input, not as an
        // argument.
        ASSERT_TRUE(runTool(
            "secret-tool",
            {"store", "--label=Quillnest password", "xdg:schema",
             "org.quillnest.Quillnest.Password", "service", "org.quillnest.Quillnest.passwords",
             "account", QString::fromStdString(entryID.toString())},
            kPassword.toUtf8()));
    }
    void TearDown() override {
        // The coordinator is null when a test stopped before start() got that far. A request still
        // open is cancelled first, while the target application is running.
        if (coordinator) {
            coordinator->cancel();
        }
        coordinator.reset();
        app.reset();
    }

    // The program's coordinator, with the failure messages recorded instead of shown.
    void start(QJsonObject fprintdParameters = {}) {
        // The fake reader has to be on the bus before a request can use it. An assertion that
        // fails in here leaves only this method, so launch() looks at the coordinator to learn
        // whether it got to the end.
        fprintd = std::make_unique<FakeFprintd>(std::move(fprintdParameters));
        ASSERT_TRUE(fprintd->started());
        service = SecurePasswordService::create(
            executor, std::make_shared<BiometricAuthenticator>(fakeFprintdBus()), secrets);
        // The coordinator's key events are a plain pointer to a fixture member. That member is
        // declared before the coordinator, so it also outlives it if TearDown does not run.
        InvocationCoordinator::Collaborators collaborators =
            InvocationCoordinator::standardCollaborators(
                executor, {desktopEnvironment(), desktopFrontmost(), &keyEvents, pasteboard,
                           std::make_shared<XInputPointerPresses>()});
        // Taken before the collaborators are moved away. It is the very picker the coordinator
        // drives, so tests can see its session and panel.
        picker = std::dynamic_pointer_cast<PasswordPicker>(collaborators.picker);
        ASSERT_NE(picker, nullptr);
        collaborators.presentError = [this](const std::string& message) {
            presented.push_back(message);
        };
        coordinator = InvocationCoordinator::create(executor, std::make_shared<EntryRepository>(),
                                                    service, std::move(collaborators));
    }

    // Starts the target application with `focus` focused, waits until it is in front and starts
    // the coordinator; the application is `app` from then on.
    bool launch(const QString& focus, QJsonObject fprintdParameters = {}) {
        app = std::make_unique<TargetApp>(focus);
        // The order matters: the application must be ready before it can be activated, and be in
        // front before a request begins, since the request works on whatever is in front then.
        if (!app->ready() || !app->activate() || !waitUntilFrontmost(app->pid())) {
            return false;
        }
        start(std::move(fprintdParameters));
        return coordinator != nullptr;
    }

    // Starts a request and waits until the picker has the keys (the fake reader approves at
    // once).
    bool beginUntilPickerShows() {
        coordinator->begin();
        // Being visible is not enough: a key sent before the panel has key focus would land in the
        // target application.
        return waitUntil([&] {
            return picker->isVisible() && picker->session().has_value() &&
                   picker->panel().isKeyWindow();
        });
    }
    bool waitUntilIdle() {
        // Also true before any request has begun, so call it only once a request is known to be
        // under way.
        return waitUntil([&] { return coordinator->phase() == Phase::idle; });
    }
    std::vector<std::string> lines() const { return log.messages("Invocation"); }
    // Empty when the picker has no session, so tests take the ID before the step that ends the
    // choosing.
    std::string requestID() const {
        return picker->session() ? picker->session()->invocationID.toString() : std::string();
    }

    QtExecutor executor;
    ScopedLogCapture log;
    const Uuid entryID = Uuid::random();
    std::vector<EntryMetadata> entries;
    std::unique_ptr<FakeFprintd> fprintd;
    std::shared_ptr<CountingSecretStore> secrets = std::make_shared<CountingSecretStore>();
    std::shared_ptr<SecurePasswordService> service;
    XTestKeyEvents keyEvents;
    std::shared_ptr<QtPasteboard> pasteboard = std::make_shared<QtPasteboard>();
    std::shared_ptr<PasswordPicker> picker;
    std::vector<std::string> presented;
    std::shared_ptr<InvocationCoordinator> coordinator;
    std::unique_ptr<TargetApp> app;
};

TEST_F(InvocationCoordinatorDesktopTest, TypesTheChosenPasswordIntoTheCapturedField) {
    ASSERT_TRUE(launch("first"));

    ASSERT_TRUE(beginUntilPickerShows()) << ::testing::PrintToString(lines());
    EXPECT_EQ(picker->session()->entries, entries);
    // A focused text field makes typing the default action; the test with the button in focus gets
    // copying instead.
    EXPECT_EQ(picker->session()->primaryAction, PasswordAction::type);
    ASSERT_TRUE(runXdotool({"key", "1"}));

    EXPECT_TRUE(app->waitForText("first", kPassword)) << ::testing::PrintToString(lines());
    EXPECT_TRUE(waitUntilIdle());
    EXPECT_EQ(lines().back(), "Insertion completed");
    EXPECT_EQ(secrets->reads, 1);
    EXPECT_TRUE(presented.empty()) << ::testing::PrintToString(presented);
}

TEST_F(InvocationCoordinatorDesktopTest, CopiesConcealedWhenNoTextFieldIsFocused) {
    ASSERT_TRUE(launch("button"));

    ASSERT_TRUE(beginUntilPickerShows()) << ::testing::PrintToString(lines());
    EXPECT_EQ(picker->session()->primaryAction, PasswordAction::copy);
    ASSERT_TRUE(runXdotool({"key", "1"}));
    ASSERT_TRUE(waitUntilIdle());

    EXPECT_EQ(lines().back(), "Copied to clipboard");
    // xclip is another X client, so this checks what other programs receive. A failed run gives
    // nullopt, which is unequal to the password as well.
    EXPECT_EQ(runTool("xclip", {"-o", "-selection", "clipboard"}), kPassword.toUtf8());
    const std::optional<QByteArray> targets =
        runTool("xclip", {"-o", "-selection", "clipboard", "-t", "TARGETS"});
    ASSERT_TRUE(targets.has_value());
    EXPECT_TRUE(targets->contains("org.nspasteboard.ConcealedType")) << targets->toStdString();
    EXPECT_TRUE(targets->contains("x-kde-passwordManagerHint")) << targets->toStdString();
    EXPECT_EQ(app->dump().value("first"), "");
    EXPECT_TRUE(presented.empty()) << ::testing::PrintToString(presented);
}

TEST_F(InvocationCoordinatorDesktopTest, ActivatingAnotherWindowWhileChoosingCancelsTheRequest) {
    // Started before launch(), which then brings the fixture's application to the front. Both are
    // the same program, so only the pid in the log line tells them apart.
    TargetApp other("first");
    ASSERT_TRUE(other.ready());
    ASSERT_TRUE(launch("first"));

    ASSERT_TRUE(beginUntilPickerShows()) << ::testing::PrintToString(lines());
    const std::string id = requestID();
    ASSERT_TRUE(other.activate());

    const std::string expected =
        "Invocation " + id + " cancelled: target_app (pid " + std::to_string(other.pid()) +
        ") activated while choosing; origin pid " + std::to_string(app->pid());
    EXPECT_TRUE(waitForLogLine(log, "Invocation", expected)) << ::testing::PrintToString(lines());
    EXPECT_TRUE(waitUntil([&] { return !picker->isVisible(); }));
    EXPECT_EQ(coordinator->phase(), Phase::idle);

    // A key meant for the picker now goes to the other window; nothing is read or typed.
    ASSERT_TRUE(runXdotool({"key", "1"}));
    // That nothing happens can't be waited for, so a late read or key press gets 200 ms to show
    // itself before the checks.
    pumpEventsFor(std::chrono::milliseconds(200));
    EXPECT_EQ(secrets->reads, 0);
    EXPECT_EQ(app->dump().value("first"), "");
    EXPECT_TRUE(presented.empty()) << ::testing::PrintToString(presented);
}

TEST_F(InvocationCoordinatorDesktopTest, ANoMatchFollowedByCancelEndsSilently) {
    // The first scan fails and the second never ends, which keeps the prompt open until the test
    // cancels it. The picker never appears, so this test calls begin() directly.
    ASSERT_TRUE(launch("first", {{"scans", QJsonArray{"verify-no-match", "pending"}}}));

    coordinator->begin();
    ASSERT_TRUE(waitUntil([] { return visiblePrompt() != nullptr; }));
    ASSERT_TRUE(waitUntil([] { return visiblePrompt() && !visiblePrompt()->status().isEmpty(); }))
        << "the no-match is shown and the reader keeps scanning";
    visiblePrompt()->cancelButton()->click();

    EXPECT_TRUE(waitUntilIdle());
    pumpEventsFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(presented.empty()) << ::testing::PrintToString(presented);
    EXPECT_FALSE(picker->isVisible());
    EXPECT_EQ(secrets->reads, 0);
    EXPECT_EQ(visiblePrompt(), nullptr);
    // The reader is released over the bus, which may come after the coordinator is idle, hence the
    // wait.
    EXPECT_TRUE(waitUntil([&] { return !fprintd->isClaimed(); }));
}

TEST_F(InvocationCoordinatorDesktopTest, AnEntryDeletedWhileChoosingIsRefusedWithoutAKeyringRead) {
    ASSERT_TRUE(launch("first"));

    ASSERT_TRUE(beginUntilPickerShows()) << ::testing::PrintToString(lines());
    const std::string id = requestID();
    // Only the metadata goes; the keyring item stays and could still be read. Zero reads therefore
    // shows that the entry was refused before the keyring was asked.
    EntryRepository::writeCatalog(EntryRepository::standardLocation(), EntryCatalog{1, {}});
    ASSERT_TRUE(runXdotool({"key", "1"}));

    // Proves that the key reached the picker. Without it, a lost key press would also leave zero
    // reads and an empty field.
    EXPECT_TRUE(waitForLogLine(log, "Invocation", "Invocation " + id + " selection received"));
    EXPECT_TRUE(waitUntilIdle());
    pumpEventsFor(std::chrono::milliseconds(200));
    EXPECT_EQ(secrets->reads, 0);
    EXPECT_EQ(app->dump().value("first"), "");
    EXPECT_TRUE(presented.empty()) << ::testing::PrintToString(presented);
}

}  // namespace
}  // namespace Quillnest
