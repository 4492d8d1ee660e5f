/*
 * Checks what the assembled program registers, shows, asks for and cleans up when it is started,
 * triggered, interrupted and stopped. A test arranges the shared fakes, builds the coordinator
 * with make() or started(), and acts through the shortcut, the menu, the settings or the picker.
 * It then runs the manual executor until idle, because much of the reaction is queued and would
 * otherwise not have happened yet. State that is read at start, such as the stored defaults or the
 * catalog failure, has to be arranged before started().
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTemporaryDir>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "app/AppCoordinator.h"
#include "base/Defaults.h"
#include "base/ManualExecutor.h"
#include "base/Uuid.h"
#include "fakes/FakeBiometrics.h"
#include "fakes/FakeDesktopServices.h"
#include "fakes/FakeFrontmostApplication.h"
#include "fakes/FakeGlobalShortcut.h"
#include "fakes/FakeKeyEvents.h"
#include "fakes/FakePasswordPicker.h"
#include "fakes/FakePasteboard.h"
#include "fakes/FakeSecretStore.h"
#include "fakes/FakeSessionInterruptions.h"
#include "invocation/InputInjector.h"
#include "invocation/PasswordClipboard.h"

using namespace Quillnest;
namespace fs = std::filesystem;

namespace {

const HotKeyIdentifier kQuillnestPress = kQuillnestHotKeyIdentifier;

// The composition over fakes of every binding, as the program's tests see it.
class AppCoordinatorTest : public ::testing::Test {
  protected:
    // Runs after the member initialisers, so the sample entries are there to be written. The file
    // has to exist before a coordinator opens it, and the stored window of 300 seconds is what the
    // start is expected to push to the password service.
    AppCoordinatorTest() {
        defaults->setInteger(Settings::biometricReuseWindowSecondsKey, 300);
        EntryRepository::writeCatalog(catalogFile(), EntryCatalog{1, entries});
    }

    fs::path catalogFile() const { return fs::path(folder.path().toStdString()) / "entries.json"; }

    // Builds the invocation side's bindings. The picker, clipboard and application fakes are
    // shared with the test, which acts on them and inspects them; the injector is made anew for
    // each call.
    InvocationCoordinator::Collaborators invocation() {
        InvocationCoordinator::Collaborators c;
        c.picker = picker;
        c.inputInjector = std::make_shared<InputInjector>(executor, keyEvents);
        // The same object also goes into the bindings themselves, so what a test copies through it
        // is what stopping the program clears.
        c.clipboard = clipboard;
        // No field is captured: such a request can still copy.
        c.captureTarget = [] { return std::shared_ptr<AXInsertionTarget>(); };
        // One fake answers which application is in front and also reports activations, so the two
        // cannot contradict each other.
        c.frontmostApplication = FakeFrontmostApplication::queryOf(applications);
        c.activations = applications;
        c.now = [this] { return wallNow; };
        c.sleep = &InvocationCoordinator::executorSleep;
        c.presentError = [this](const std::string& message) { errors.push_back(message); };
        c.ownProcessIdentifier = 1;
        return c;
    }

    // The number of fingerprint prompts shown so far.
    std::size_t prompts() const {
        std::size_t count = 0;
        for (const auto& context : biometrics->contexts()) {
            count += context->evaluatedReasons().size();
        }
        return count;
    }
    ~AppCoordinatorTest() override {
        // The coordinator is let go first, then the work its end has queued is run, and only then
        // is the executor shut down. All of this happens while the fakes and the flags captured by
        // the bindings still exist.
        coordinator.reset();
        executor.runUntilIdle();
        executor.shutdown();
    }

    // Collects the fakes into one set of bindings. The callbacks capture the fixture, so they read
    // its fields when they are called and not when the set is made.
    AppBindings bindings() {
        AppBindings b;
        b.defaults = defaults;
        b.makeCatalogStore = [this]() -> std::shared_ptr<EntryCatalogStoring> {
            // Read when the coordinator asks for the store, so a test sets the flag before it
            // builds one. The exception has the form the standard library gives when a folder may
            // not be created.
            if (catalogFailure) {
                throw fs::filesystem_error("cannot create directories",
                                           fs::path("/nowhere/Quillnest"),
                                           std::make_error_code(std::errc::permission_denied));
            }
            return std::make_shared<EntryRepository>(catalogFile());
        };
        b.secretStore = secrets;
        b.biometrics = biometrics;
        b.shortcuts = shortcuts;
        b.interruptions = interruptions;
        b.trust = trust;
        b.activation = activation;
        b.desktop = desktop;
        b.loginItems = loginItems;
        b.trayHostAvailable = [] { return true; };
        // Counted instead of carried out, since a real exit would end the test run.
        b.terminate = [this] { ++terminations; };
        b.now = [this] { return wallNow; };
        b.invocation = invocation();
        b.clipboard = clipboard;
        b.restoreKeymap = [this] { ++keymapRestores; };
        return b;
    }

    // Builds the coordinator without starting it, for checks of what construction alone does. A
    // second call replaces the first coordinator.
    AppCoordinator& make() {
        coordinator = AppCoordinator::create(executor, bindings());
        return *coordinator;
    }
    // Starts the coordinator and runs what the start has queued, so that a test begins from a
    // settled program.
    AppCoordinator& started() {
        make().start();
        executor.runUntilIdle();
        return *coordinator;
    }

    ManualExecutor executor;
    QTemporaryDir folder;
    // No test here moves this clock. An approval thus stays zero seconds old, inside the
    // 300-second window, and a second prompt can come only from the approval having been dropped.
    WallTime wallNow = WallTime(std::chrono::hours(500000));
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    std::shared_ptr<FakeBiometrics> biometrics = std::make_shared<FakeBiometrics>();
    std::shared_ptr<FakeGlobalShortcut> shortcuts = std::make_shared<FakeGlobalShortcut>();
    std::shared_ptr<FakeSessionInterruptions> interruptions =
        std::make_shared<FakeSessionInterruptions>();
    std::shared_ptr<FakeAccessibilityTrust> trust = std::make_shared<FakeAccessibilityTrust>();
    std::shared_ptr<FakeApplicationActivation> activation =
        std::make_shared<FakeApplicationActivation>();
    std::shared_ptr<FakeDesktopOpening> desktop = std::make_shared<FakeDesktopOpening>();
    std::shared_ptr<FakeLoginItemSystem> loginItems = std::make_shared<FakeLoginItemSystem>();
    // Written to the catalog by the constructor and compared later with what the picker is given.
    std::vector<EntryMetadata> entries = sampleEntries(2);
    std::shared_ptr<FakePasswordPicker> picker = std::make_shared<FakePasswordPicker>();
    FakeKeyEvents keyEvents{executor};
    std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>();
    std::shared_ptr<PasswordClipboard> clipboard =
        std::make_shared<PasswordClipboard>(pasteboard, executor);
    std::shared_ptr<FakeFrontmostApplication> applications =
        std::make_shared<FakeFrontmostApplication>();
    std::vector<std::string> errors;
    int keymapRestores = 0;
    bool catalogFailure = false;
    int terminations = 0;
    std::shared_ptr<AppCoordinator> coordinator;
};

// Construction and start are separate steps: outside effects such as the shortcut and the
// observers belong to start().
TEST_F(AppCoordinatorTest, ConstructionRegistersAndObservesNothing) {
    make();

    EXPECT_TRUE(shortcuts->calls().empty());
    EXPECT_EQ(interruptions->observerCount(), 0u);
    EXPECT_EQ(activation->observerCount(), 0u);
}

TEST_F(AppCoordinatorTest, StartRegistersTheStoredShortcutAndStoresItsStatus) {
    // Stored before the start, which reads them. The fake logs the key code in decimal and the
    // modifiers in hexadecimal, so 40 with command and option becomes "register 40 0x900".
    defaults->setInteger(Settings::hotkeyKeyCodeKey, 40);
    defaults->setUnsigned(Settings::hotkeyModifiersKey, Modifier::command | Modifier::option);

    AppCoordinator& app = started();

    // The order counts as well: the handler is installed before the key is registered.
    EXPECT_EQ(shortcuts->calls(), (std::vector<std::string>{"install", "register 40 0x900"}));
    EXPECT_EQ(app.settings().shortcutStatus(), ShortcutStatus::registered());
    EXPECT_EQ(interruptions->observerCount(), 1u);
}

TEST_F(AppCoordinatorTest, TheStatusMenuRunsTheSameTriggerAndQuits) {
    // Keeps the request from granting trust. Were it granted, the second trigger would go on to
    // the fingerprint and the count of requests would stay at 1.
    trust->requestGrants = false;
    AppCoordinator& app = started();
    QMenu* menu = app.statusItemController().menu();
    ASSERT_NE(menu, nullptr) << "installed at start";
    // Finds a menu command by its exact title, or gives null when there is none.
    auto command = [menu](const QString& title) {
        for (QAction* action : menu->actions()) {
            if (action->text() == title) {
                return action;
            }
        }
        return static_cast<QAction*>(nullptr);
    };

    // Without trust, the trigger asks for it, whichever way it is reached.
    command("Show Password Picker")->trigger();
    executor.runUntilIdle();
    EXPECT_EQ(trust->requests, 1);
    ASSERT_EQ(shortcuts->press(kQuillnestPress), GlobalShortcutResult::ok);
    executor.runUntilIdle();
    EXPECT_EQ(trust->requests, 2);

    command("Quit Quillnest")->trigger();
    // Checked without running the executor: the command reaches the terminate binding directly.
    EXPECT_EQ(terminations, 1);
}

TEST_F(AppCoordinatorTest, AShortcutThatCannotBeRegisteredLeavesTheProgramRunningWithItsStatus) {
    // The system's answer that another program holds the key, which the settings are to show as a
    // conflict.
    shortcuts->registerStatus = GlobalShortcutResult::hotKeyExists;

    AppCoordinator& app = started();

    EXPECT_EQ(app.settings().shortcutStatus().kind(), ShortcutStatus::Kind::conflict);
    EXPECT_FALSE(app.settings().shortcutStatus().message().empty());
    // Every later assignment is registered and stored again.
    shortcuts->registerStatus = GlobalShortcutResult::ok;
    app.settings().setHotkey(Hotkey{40, Modifier::command | Modifier::option});
    // No run of the executor comes before this check, so the registration and its stored status
    // are complete when the assignment returns.
    EXPECT_EQ(app.settings().shortcutStatus(), ShortcutStatus::registered());
}

TEST_F(AppCoordinatorTest, TheReuseWindowIsPushedAtStartAndOnEveryAssignment) {
    AppCoordinator& app = started();
    // The 300 seconds the fixture's constructor stored, pushed by the start without any
    // assignment.
    EXPECT_EQ(app.securePasswords()->biometricReuseWindow(), 300.0);

    app.settings().setBiometricReuseWindow(BiometricReuseWindow::oneMinute);
    executor.runUntilIdle();
    EXPECT_EQ(app.securePasswords()->biometricReuseWindow(), 60.0);

    // An assignment of the value already stored still reaches the service.
    app.securePasswords()->setBiometricReuseWindow(1800.0);
    // The service was just set to 1800 behind the settings' back. If an unchanged value were
    // skipped, it would still hold 1800; the 60 below proves a new push.
    app.settings().setBiometricReuseWindow(BiometricReuseWindow::oneMinute);
    executor.runUntilIdle();
    EXPECT_EQ(app.securePasswords()->biometricReuseWindow(), 60.0);
}

// The trust fake is left as it starts, not trusted. The check for trust comes before the
// fingerprint and the picker, so neither appears and the user is led to the settings window.
TEST_F(AppCoordinatorTest, ATriggerWithoutTrustAsksForItAndShowsNoFingerprintPrompt) {
    started();

    ASSERT_EQ(shortcuts->press(kQuillnestPress), GlobalShortcutResult::ok);
    executor.runUntilIdle();

    EXPECT_EQ(trust->requests, 1);
    EXPECT_EQ(prompts(), 0u);
    EXPECT_TRUE(picker->shows().empty());
    ASSERT_NE(coordinator->settingsWindowController(), nullptr);
    EXPECT_TRUE(coordinator->settingsWindowController()->window()->isVisible())
        << "the settings window shows the Accessibility state";
}

// Opens the settings from the status menu, from the main menu's entry point and from the picker,
// and closes the window once in between. Closing must only hide it, because the same pointers are
// compared afterwards.
TEST_F(AppCoordinatorTest, EveryWayToTheSettingsShowsTheOneWindow) {
    trust->trusted = true;
    AppCoordinator& app = started();
    std::vector<QWidget*> decorated;
    // Set after the start but before the first window exists; it is to run once for that window
    // and not again at each later showing.
    app.setSettingsWindowDecorator([&](QWidget& window) { decorated.push_back(&window); });

    // Taken by position: index 2 is the third action. Qt counts separators as actions too, so a
    // change in the menu's order moves this.
    app.statusItemController().menu()->actions().at(2)->trigger();  // "Settings…"
    SettingsWindowController* first = app.settingsWindowController();
    ASSERT_NE(first, nullptr);
    QWidget* window = first->window();
    window->close();
    executor.runUntilIdle();

    app.showSettings();  // the main menu's "Settings…"
    // The picker's configure button, from an open request.
    ASSERT_EQ(shortcuts->press(kQuillnestPress), GlobalShortcutResult::ok);
    executor.runUntilIdle();
    // Ends the request as well as opening the settings, which is why the phase is idle at the end.
    picker->pressConfigure();
    executor.runUntilIdle();

    EXPECT_EQ(app.settingsWindowController(), first);
    EXPECT_EQ(app.settingsWindowController()->window(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(decorated, std::vector<QWidget*>{window}) << "the main menu goes in once";
    EXPECT_EQ(app.invocationCoordinator().phase(), InvocationCoordinator::Phase::idle);
}

// With trust given, one trigger leads through the fingerprint to the picker. The fake reader
// approves without help from the test, so a single run of the executor goes the whole way.
TEST_F(AppCoordinatorTest, ATrustedTriggerAsksForTheFingerprintAndShowsThePicker) {
    trust->trusted = true;
    AppCoordinator& app = started();

    ASSERT_EQ(shortcuts->press(kQuillnestPress), GlobalShortcutResult::ok);
    executor.runUntilIdle();

    EXPECT_EQ(trust->requests, 0);
    EXPECT_EQ(prompts(), 1u);
    // Stops the test here when there is no showing, since the next line reads the first one.
    ASSERT_EQ(picker->shows().size(), 1u);
    EXPECT_EQ(picker->shows()[0].entries, entries);
    EXPECT_EQ(app.invocationCoordinator().phase(), InvocationCoordinator::Phase::choosing);
}

TEST_F(AppCoordinatorTest, AnInterruptionClosesTheFormsEndsTheRequestAndForgetsTheApproval) {
    trust->trusted = true;
    AppCoordinator& app = started();
    // Each interruption goes through both halves on the same running program. A round ends with
    // the picker dismissed, so the next begins without an open request.
    for (SessionInterruption interruption :
         {SessionInterruption::sessionResigned, SessionInterruption::willSleep,
          SessionInterruption::screenLocked}) {
        SCOPED_TRACE(sessionInterruptionName(interruption));
        // While the picker is open and the entry editor too: both close.
        ASSERT_EQ(shortcuts->press(kQuillnestPress), GlobalShortcutResult::ok);
        executor.runUntilIdle();
        ASSERT_TRUE(picker->isVisible());
        // Opened over the running request, so that one interruption has two things to close.
        app.settingsModel().beginAdd();
        ASSERT_TRUE(app.settingsModel().editor().has_value());
        interruptions->interrupt(interruption);
        executor.runUntilIdle();
        EXPECT_FALSE(picker->isVisible());
        EXPECT_EQ(app.invocationCoordinator().phase(), InvocationCoordinator::Phase::idle);
        EXPECT_FALSE(app.settingsModel().editor().has_value());

        // Between requests: the approval of the last one is not reused, though it is young.
        ASSERT_EQ(shortcuts->press(kQuillnestPress), GlobalShortcutResult::ok);
        executor.runUntilIdle();
        picker->dismissByUser();
        executor.runUntilIdle();
        // Taken just before the interruption, since earlier presses may or may not have prompted
        // depending on the approvals still alive. Only the increase of exactly one matters.
        const std::size_t promptsBefore = prompts();
        interruptions->interrupt(interruption);
        executor.runUntilIdle();
        ASSERT_EQ(shortcuts->press(kQuillnestPress), GlobalShortcutResult::ok);
        executor.runUntilIdle();
        EXPECT_EQ(prompts(), promptsBefore + 1);
        picker->dismissByUser();
        executor.runUntilIdle();
    }
    // An interruption ends a request quietly; it is not shown to the user as an error.
    EXPECT_TRUE(errors.empty());
}

// The counterpart of the test above: the same two requests without an interruption between them
// share one approval. Dismissing the picker does not drop it.
TEST_F(AppCoordinatorTest, WithoutAnInterruptionTheApprovalIsReusedInsideTheWindow) {
    trust->trusted = true;
    started();

    for (int request = 0; request < 2; ++request) {
        ASSERT_EQ(shortcuts->press(kQuillnestPress), GlobalShortcutResult::ok);
        executor.runUntilIdle();
        picker->dismissByUser();
        executor.runUntilIdle();
    }

    EXPECT_EQ(prompts(), 1u);
}

TEST_F(AppCoordinatorTest, StopEndsTheRequestAndPutsBackClipboardAndKeymap) {
    trust->trusted = true;
    AppCoordinator& app = started();
    ASSERT_EQ(shortcuts->press(kQuillnestPress), GlobalShortcutResult::ok);
    executor.runUntilIdle();
    ASSERT_TRUE(picker->isVisible());
    // Puts a copy of our own on the clipboard while the picker is still open, so that stopping has
    // a request, a clipboard item and the keymap to deal with.
    clipboard->copy(TransientSecret(std::vector<std::uint8_t>{'p', 'w'}));

    app.stop();
    executor.runUntilIdle();

    EXPECT_FALSE(picker->isVisible());
    EXPECT_EQ(app.invocationCoordinator().phase(), InvocationCoordinator::Phase::idle);
    EXPECT_TRUE(pasteboard->items().empty()) << "our copy goes before the clipboard does";
    EXPECT_EQ(keymapRestores, 1);
}

TEST_F(AppCoordinatorTest, AfterStopTheFormerShortcutDoesNothing) {
    AppCoordinator& app = started();
    // Starting may itself look at the trust, so the count is compared with this value and not with
    // zero.
    const int probesBefore = trust->probes;

    app.stop();

    // Both go, the registered key and the handler. That is why the press below finds nobody to
    // take it.
    EXPECT_EQ(shortcuts->hotKeys().size(), 0u);
    EXPECT_EQ(shortcuts->handlerCount(), 0u);
    EXPECT_EQ(shortcuts->press(kQuillnestPress), GlobalShortcutResult::eventNotHandled);
    executor.runUntilIdle();
    // A trigger would look at the trust first; an unchanged count shows that none was run.
    EXPECT_EQ(trust->probes, probesBefore);
    EXPECT_EQ(interruptions->observerCount(), 0u);
}

TEST_F(AppCoordinatorTest, AMetadataFolderThatCannotBeSetUpLeavesTheProgramStartingWithItsText) {
    // Has to come before started(), because the store is made while the coordinator is being
    // built.
    catalogFailure = true;

    AppCoordinator& app = started();

    auto* unavailable = dynamic_cast<UnavailableEntryRepository*>(app.catalogStore().get());
    ASSERT_NE(unavailable, nullptr);
    // The expected text is taken from an equal exception, as the wording of what() differs between
    // standard libraries.
    EXPECT_EQ(unavailable->detail(),
              fs::filesystem_error("cannot create directories", fs::path("/nowhere/Quillnest"),
                                   std::make_error_code(std::errc::permission_denied))
                  .what());
    // The failure stays with the catalog: the rest of the start goes on and the shortcut is
    // registered.
    EXPECT_EQ(app.settings().shortcutStatus(), ShortcutStatus::registered());
}

}  // namespace
