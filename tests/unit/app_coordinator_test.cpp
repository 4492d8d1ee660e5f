#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "app/AppCoordinator.h"
#include "base/Defaults.h"
#include "base/ManualExecutor.h"
#include "fakes/FakeBiometrics.h"
#include "fakes/FakeDesktopServices.h"
#include "fakes/FakeGlobalShortcut.h"
#include "fakes/FakeSecretStore.h"
#include "fakes/FakeSessionInterruptions.h"

using namespace Quillnest;
namespace fs = std::filesystem;

namespace {

const HotKeyIdentifier kQuillnestPress = kQuillnestHotKeyIdentifier;

// The composition over fakes of every binding, as the program's tests see it.
class AppCoordinatorTest : public ::testing::Test {
  protected:
    AppCoordinatorTest() { defaults->setInteger(Settings::biometricReuseWindowSecondsKey, 300); }
    ~AppCoordinatorTest() override {
        coordinator.reset();
        executor.runUntilIdle();
        executor.shutdown();
    }

    AppBindings bindings() {
        AppBindings b;
        b.defaults = defaults;
        b.makeCatalogStore = [this]() -> std::shared_ptr<EntryCatalogStoring> {
            if (catalogFailure) {
                throw fs::filesystem_error("cannot create directories",
                                           fs::path("/nowhere/Quillnest"),
                                           std::make_error_code(std::errc::permission_denied));
            }
            return std::make_shared<EntryRepository>(fs::path(folder.path().toStdString()) /
                                                     "entries.json");
        };
        b.secretStore = secrets;
        b.biometrics = biometrics;
        b.shortcuts = shortcuts;
        b.interruptions = interruptions;
        b.trust = trust;
        b.activation = activation;
        b.desktop = desktop;
        b.loginItems = loginItems;
        b.terminate = [this] { ++terminations; };
        b.now = [this] { return wallNow; };
        return b;
    }

    AppCoordinator& make() {
        coordinator = AppCoordinator::create(executor, bindings());
        return *coordinator;
    }
    AppCoordinator& started() {
        make().start();
        executor.runUntilIdle();
        return *coordinator;
    }

    ManualExecutor executor;
    QTemporaryDir folder;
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
    bool catalogFailure = false;
    int terminations = 0;
    std::shared_ptr<AppCoordinator> coordinator;
};

TEST_F(AppCoordinatorTest, ConstructionRegistersAndObservesNothing) {
    make();

    EXPECT_TRUE(shortcuts->calls().empty());
    EXPECT_EQ(interruptions->observerCount(), 0u);
    EXPECT_EQ(activation->observerCount(), 0u);
}

TEST_F(AppCoordinatorTest, StartRegistersTheStoredShortcutAndStoresItsStatus) {
    defaults->setInteger(Settings::hotkeyKeyCodeKey, 40);
    defaults->setUnsigned(Settings::hotkeyModifiersKey, Modifier::command | Modifier::option);

    AppCoordinator& app = started();

    EXPECT_EQ(shortcuts->calls(), (std::vector<std::string>{"install", "register 40 0x900"}));
    EXPECT_EQ(app.settings().shortcutStatus(), ShortcutStatus::registered());
    EXPECT_EQ(interruptions->observerCount(), 1u);
}

TEST_F(AppCoordinatorTest, AShortcutThatCannotBeRegisteredLeavesTheProgramRunningWithItsStatus) {
    shortcuts->registerStatus = GlobalShortcutResult::hotKeyExists;

    AppCoordinator& app = started();

    EXPECT_EQ(app.settings().shortcutStatus().kind(), ShortcutStatus::Kind::conflict);
    EXPECT_FALSE(app.settings().shortcutStatus().message().empty());
    // Every later assignment is registered and stored again.
    shortcuts->registerStatus = GlobalShortcutResult::ok;
    app.settings().setHotkey(Hotkey{40, Modifier::command | Modifier::option});
    EXPECT_EQ(app.settings().shortcutStatus(), ShortcutStatus::registered());
}

TEST_F(AppCoordinatorTest, TheReuseWindowIsPushedAtStartAndOnEveryAssignment) {
    AppCoordinator& app = started();
    EXPECT_EQ(app.securePasswords()->biometricReuseWindow(), 300.0);

    app.settings().setBiometricReuseWindow(BiometricReuseWindow::oneMinute);
    executor.runUntilIdle();
    EXPECT_EQ(app.securePasswords()->biometricReuseWindow(), 60.0);

    // An assignment of the value already stored still reaches the service.
    app.securePasswords()->setBiometricReuseWindow(1800.0);
    app.settings().setBiometricReuseWindow(BiometricReuseWindow::oneMinute);
    executor.runUntilIdle();
    EXPECT_EQ(app.securePasswords()->biometricReuseWindow(), 60.0);
}

TEST_F(AppCoordinatorTest, ATriggerWithoutTrustAsksForItAndShowsNoFingerprintPrompt) {
    started();

    ASSERT_EQ(shortcuts->press(kQuillnestPress), GlobalShortcutResult::ok);
    executor.runUntilIdle();

    EXPECT_EQ(trust->requests, 1);
    for (const auto& context : biometrics->contexts()) {
        EXPECT_TRUE(context->evaluatedReasons().empty());
    }
}

TEST_F(AppCoordinatorTest, AfterStopTheFormerShortcutDoesNothing) {
    AppCoordinator& app = started();
    const int probesBefore = trust->probes;

    app.stop();

    EXPECT_EQ(shortcuts->hotKeys().size(), 0u);
    EXPECT_EQ(shortcuts->handlerCount(), 0u);
    EXPECT_EQ(shortcuts->press(kQuillnestPress), GlobalShortcutResult::eventNotHandled);
    executor.runUntilIdle();
    EXPECT_EQ(trust->probes, probesBefore);
    EXPECT_EQ(interruptions->observerCount(), 0u);
}

TEST_F(AppCoordinatorTest, AMetadataFolderThatCannotBeSetUpLeavesTheProgramStartingWithItsText) {
    catalogFailure = true;

    AppCoordinator& app = started();

    auto* unavailable = dynamic_cast<UnavailableEntryRepository*>(app.catalogStore().get());
    ASSERT_NE(unavailable, nullptr);
    EXPECT_EQ(unavailable->detail(),
              fs::filesystem_error("cannot create directories", fs::path("/nowhere/Quillnest"),
                                   std::make_error_code(std::errc::permission_denied))
                  .what());
    EXPECT_EQ(app.settings().shortcutStatus(), ShortcutStatus::registered());
}

}  // namespace
