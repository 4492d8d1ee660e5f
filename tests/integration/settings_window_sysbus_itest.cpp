// The settings window over the real password services: the metadata file, the Secret Service
// store over gnome-keyring and fingerprint approval over the fake fprintd on the stand-in system
// bus. A password is added, renamed, replaced and removed through the window's widgets with real
// key events, and checked in the keyring and in entries.json. The test also saves screenshots of
// the window, its sheet and its alerts in a light and a dark palette, in the folder it prints.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStyleFactory>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/Defaults.h"
#include "base/QtExecutor.h"
#include "core/EntryCatalog.h"
#include "core/PasswordSettingsService.h"
#include "core/SecurePasswordService.h"
#include "core/Settings.h"
#include "fakes/FakeDesktopServices.h"
#include "integration/FakeFprintd.h"
#include "invocation/LoginItemService.h"
#include "invocation/PermissionsManager.h"
#include "platform/fprint/BiometricAuthenticator.h"
#include "platform/secret/SecretStore.h"
#include "settings/PasswordsSettingsView.h"
#include "settings/SettingsWindowController.h"
#include "support/DarkPalette.h"

namespace Quillnest {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKeyringService = "org.quillnest.Quillnest.passwords";

QJsonObject matchingReader() {
    QJsonArray scans;
    for (int scan = 0; scan < 40; ++scan) {
        scans.append("verify-match");
    }
    return QJsonObject{{"scans", scans}};
}

bool waitFor(const std::function<bool()>& condition) {
    return waitForFprintd(condition);
}

// What `secret-tool lookup` finds for the entry: its password, or nothing.
std::optional<std::string> keyringPassword(const Uuid& entryID) {
    QProcess lookup;
    lookup.start("secret-tool", {"lookup", "service", kKeyringService, "account",
                                 QString::fromStdString(entryID.toString())});
    if (!lookup.waitForFinished(kFakeFprintdTimeoutMs) || lookup.exitCode() != 0) {
        return std::nullopt;
    }
    return lookup.readAllStandardOutput().toStdString();
}

void clearKeyring() {
    QProcess::execute("secret-tool", {"clear", "service", kKeyringService});
}

// Real key events through the X server, into whatever window has the input focus.
void typeKeys(const QString& text) {
    QProcess::execute("xdotool", {"type", "--delay", "25", "--", text});
    QTest::qWait(50);
}
void pressKeys(const QString& keys) {
    QProcess::execute("xdotool", {"key", "--delay", "25", keys});
    QTest::qWait(50);
}

// Where the screenshots go; printed once.
QString screenshotFolder() {
    static const QString folder = [] {
        QString path = qEnvironmentVariable("QUILLNEST_SCREENSHOTS");
        if (path.isEmpty()) {
            path = QStringLiteral(QUILLNEST_TEST_APPS_DIR "/screenshots/settings-window");
        }
        QDir().mkpath(path);
        std::printf("settings window screenshots: %s\n", qPrintable(path));
        return path;
    }();
    return folder;
}

void saveShot(QWidget* widget, const QString& name) {
    ASSERT_TRUE(widget);
    QApplication::processEvents();
    const QString path = screenshotFolder() + "/" + name + ".png";
    EXPECT_TRUE(widget->grab().save(path)) << path.toStdString();
}

// The program's own services, built the way the composition root builds them, over the real
// store, keyring and reader.
class SettingsWindowIntegrationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fprintd.emplace(matchingReader());
        ASSERT_TRUE(fprintd->started()) << "no fake fprintd on the stand-in system bus";
        clearKeyring();
        fs::remove(EntryRepository::standardLocation());
        QApplication::setStyle(QStyleFactory::create("Fusion"));
        QApplication::setPalette(QApplication::style()->standardPalette());
        build();
    }
    void TearDown() override {
        controller.reset();
        QApplication::processEvents();
        clearKeyring();
        fprintd.reset();
    }

    void build() {
        repository = std::make_shared<EntryRepository>();
        securePasswords = SecurePasswordService::create(
            executor, std::make_shared<BiometricAuthenticator>(fakeFprintdBus()),
            std::make_shared<SecretStore>());
        passwordSettings = std::make_shared<PasswordSettingsService>(
            repository, securePasswords, [] { return NoRequest{}.cancel(); });
        settings = std::make_shared<Settings>(defaults);
        permissions = std::make_shared<PermissionsManager>(
            executor,
            PermissionsManager::Environment{std::make_shared<FakeAccessibilityTrust>(), activation,
                                            std::make_shared<FakeDesktopOpening>()});
        loginItem =
            std::make_shared<LoginItemService>(std::make_shared<FakeLoginItemSystem>(), activation);
        model = SettingsViewModel::create(executor, settings, permissions, loginItem,
                                          passwordSettings, securePasswords);
        controller = std::make_unique<SettingsWindowController>(model, activation);
    }
    // The cancel hook: no request is ever running here. A member coroutine: clang 14 cannot
    // build an inline static or free one with -fsanitize=function.
    struct NoRequest {
        Task<void> cancel() const { co_return; }
    };

    void showWindow() {
        controller->showWindow();
        ASSERT_TRUE(waitFor([&] { return !model->isLoading.value(); }));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
    }
    PasswordsSettingsView* pane() { return controller->rootView()->passwordsPane(); }
    EntryEditorView* sheet() { return controller->rootView()->editorSheet(); }
    std::vector<EntryMetadata> fileEntries() {
        const fs::path file = EntryRepository::standardLocation();
        return fs::exists(file) ? EntryRepository::readCatalog(file).orderedEntries
                                : std::vector<EntryMetadata>{};
    }
    // Waits until the sheet has the X input focus in the given field.
    bool focusIn(QWidget* field) {
        return waitFor([&] {
            if (!sheet() || QApplication::focusWindow() != sheet()->windowHandle()) {
                if (sheet()) {
                    sheet()->activateWindow();
                }
                return false;
            }
            if (!field->hasFocus()) {
                field->setFocus();
                return false;
            }
            return true;
        });
    }
    void click(QAbstractButton* button) {
        ASSERT_TRUE(button);
        ASSERT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Saves through Return and waits for the sheet to close after the fingerprint approval.
    void saveWithReturn() {
        pressKeys("Return");
        ASSERT_TRUE(waitFor([&] { return sheet() == nullptr || !sheet()->isVisible(); }))
            << (sheet() && sheet()->validationMessage()
                    ? sheet()->validationMessage()->toStdString()
                    : std::string("still saving"));
        ASSERT_TRUE(waitFor([&] { return !model->editor.value(); }));
    }

    std::optional<FakeFprintd> fprintd;
    QtExecutor executor;
    MemoryDefaults defaults;
    std::shared_ptr<FakeApplicationActivation> activation =
        std::make_shared<FakeApplicationActivation>();
    std::shared_ptr<EntryRepository> repository;
    std::shared_ptr<SecurePasswordService> securePasswords;
    std::shared_ptr<PasswordSettingsService> passwordSettings;
    std::shared_ptr<Settings> settings;
    std::shared_ptr<PermissionsManager> permissions;
    std::shared_ptr<LoginItemService> loginItem;
    std::shared_ptr<SettingsViewModel> model;
    std::unique_ptr<SettingsWindowController> controller;
};

TEST_F(SettingsWindowIntegrationTest, AddRenameReplaceAndRemoveThroughTheWindow) {
    showWindow();
    ASSERT_TRUE(pane()->emptyState());

    // Add: typed into the sheet's fields with real key events.
    click(pane()->addButton());
    ASSERT_TRUE(waitFor([&] { return sheet() && sheet()->isVisible(); }));
    ASSERT_TRUE(focusIn(sheet()->labelField()));
    typeKeys("Work mail");
    pressKeys("Tab");
    ASSERT_TRUE(sheet()->passwordField()->hasFocus());
    typeKeys(" s3cret pass ");
    EXPECT_EQ(sheet()->passwordField()->text(), " s3cret pass ");
    saveWithReturn();

    std::vector<EntryMetadata> entries = fileEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].label, "Work mail");
    const Uuid id = entries[0].id;
    EXPECT_EQ(keyringPassword(id), " s3cret pass ");
    ASSERT_EQ(pane()->rows().size(), 1u);
    EXPECT_EQ(pane()->rows()[0]->labelView()->fullText(), "Work mail");

    // Rename only: the password field left blank keeps the stored password.
    click(pane()->rows()[0]->editButton());
    ASSERT_TRUE(waitFor([&] { return sheet() && sheet()->isVisible(); }));
    EXPECT_EQ(sheet()->label(), "Work mail");
    EXPECT_TRUE(sheet()->passwordField()->isSavedSecretMaskVisible());
    ASSERT_TRUE(focusIn(sheet()->labelField()));
    pressKeys("ctrl+a");
    typeKeys("Office");
    saveWithReturn();
    entries = fileEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].label, "Office");
    EXPECT_EQ(entries[0].id, id);
    EXPECT_EQ(keyringPassword(id), " s3cret pass ");

    // Replace the password, label unchanged.
    click(pane()->rows()[0]->editButton());
    ASSERT_TRUE(waitFor([&] { return sheet() && sheet()->isVisible(); }));
    ASSERT_TRUE(focusIn(sheet()->passwordField()));
    typeKeys("n3w-Passw0rd");
    saveWithReturn();
    EXPECT_EQ(keyringPassword(id), "n3w-Passw0rd");
    EXPECT_EQ(fileEntries().at(0).label, "Office");

    // Remove, after the prompt.
    click(pane()->rows()[0]->removeButton());
    ASSERT_TRUE(waitFor([&] { return controller->rootView()->removePrompt() != nullptr; }));
    QMessageBox* prompt = controller->rootView()->removePrompt();
    QAbstractButton* remove = nullptr;
    for (QAbstractButton* button : prompt->buttons()) {
        remove = button->text() == "Remove" ? button : remove;
    }
    click(remove);
    ASSERT_TRUE(waitFor([&] { return fileEntries().empty() && pane()->emptyState(); }));
    EXPECT_EQ(keyringPassword(id), std::nullopt);
    EXPECT_FALSE(model->errorMessage.value());
}

// What the window manager says of a window: `xprop -id ID PROPERTY`, or of the root window.
QString xprop(const QStringList& arguments) {
    QProcess query;
    query.start("xprop", arguments);
    query.waitForFinished(kFakeFprintdTimeoutMs);
    return QString::fromUtf8(query.readAllStandardOutput());
}

// The task bar lists the managed normal windows that do not skip it: the settings window while
// it is open, and nothing of the program once it is closed.
TEST_F(SettingsWindowIntegrationTest, TheWindowIsATaskBarWindowOnlyWhileOpen) {
    // The window's X window id now (Qt may make a new one when the window is shown again).
    const auto windowID = [&] {
        return QStringLiteral("0x%1").arg(controller->window()->winId(), 0, 16);
    };
    const auto listed = [&](const QString& id) {
        return xprop({"-root", "_NET_CLIENT_LIST"}).contains(id, Qt::CaseInsensitive);
    };
    showWindow();
    const QString id = windowID();
    ASSERT_TRUE(waitFor([&] { return listed(id); }));
    EXPECT_TRUE(xprop({"-id", id, "_NET_WM_WINDOW_TYPE"}).contains("_NET_WM_WINDOW_TYPE_NORMAL"));
    EXPECT_FALSE(xprop({"-id", id, "_NET_WM_STATE"}).contains("_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_FALSE(xprop({"-id", id, "WM_TRANSIENT_FOR"}).contains("window id"));

    // Its sheet stands in front of it, transient for it, with no task-bar entry of its own.
    click(pane()->addButton());
    ASSERT_TRUE(waitFor([&] { return sheet() && sheet()->isVisible(); }));
    const QString sheetID = QStringLiteral("0x%1").arg(sheet()->winId(), 0, 16);
    ASSERT_TRUE(waitFor([&] {
        return xprop({"-id", sheetID, "WM_TRANSIENT_FOR"}).contains(id.mid(2));
    }));

    controller->window()->close();
    ASSERT_TRUE(waitFor([&] { return !listed(id) && !listed(sheetID); }));
    showWindow();
    EXPECT_TRUE(waitFor([&] { return listed(windowID()); }));
}

TEST_F(SettingsWindowIntegrationTest, ACorruptMetadataFileShowsTheLoadAlertAndStaysAsItWas) {
    const fs::path file = EntryRepository::standardLocation();
    fs::create_directories(file.parent_path());
    { std::ofstream(file) << "{\"schemaVersion\": 1, \"orderedEntries\": [{\"id\": 7}"; }
    const auto bytes = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string before = bytes();
    showWindow();
    ASSERT_TRUE(waitFor([&] { return controller->rootView()->errorAlert() != nullptr; }));
    QMessageBox* alert = controller->rootView()->errorAlert();
    EXPECT_TRUE(alert->isVisible());
    const QString message =
        alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))->text();
    EXPECT_TRUE(message.startsWith(
        "Password metadata could not be loaded. The existing file was left unchanged. "));
    EXPECT_EQ(bytes(), before);
    saveShot(alert, "error-alert-light");
}

TEST_F(SettingsWindowIntegrationTest, ScreenshotsInLightAndDarkPalettes) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const QString suffix = dark ? "-dark" : "-light";
        controller.reset();
        QApplication::setPalette(dark ? darkSettingsPalette()
                                      : QApplication::style()->standardPalette());
        clearKeyring();
        fs::remove(EntryRepository::standardLocation());
        build();
        showWindow();
        saveShot(controller->window(), "passwords-empty" + suffix);

        // Three entries, the second without its password in the keyring.
        const std::vector<EntryMetadata> three{{Uuid::random(), "Work mail"},
                                               {Uuid::random(), "Home <router> & 50% Wi-Fi"},
                                               {Uuid::random(), "Bank"}};
        EntryRepository::writeCatalog(EntryRepository::standardLocation(), EntryCatalog{1, three});
        for (const std::size_t index : {std::size_t(0), std::size_t(2)}) {
            QProcess store;
            store.start("secret-tool",
                        {"store", "--label=Quillnest password", "service", kKeyringService,
                         "account", QString::fromStdString(three[index].id.toString())});
            store.waitForStarted();
            store.write("pw");
            store.closeWriteChannel();
            store.waitForFinished();
        }
        // A new service: the first one remembers every entry it found missing.
        build();
        showWindow();
        ASSERT_EQ(pane()->rows().size(), 3u);
        EXPECT_EQ(pane()->rows()[0]->entry().secretState, EntrySecretState::available);
        EXPECT_EQ(pane()->rows()[2]->entry().secretState, EntrySecretState::available);
        EXPECT_EQ(pane()->rows()[1]->entry().secretState, EntrySecretState::missing);
        saveShot(controller->window(), "passwords-three" + suffix);

        // The editor in its four presentations.
        const std::vector<SettingsEntry> rows = model->snapshot.value().entries;
        const std::pair<const char*, EntryEditorRequest> requests[] = {
            {"editor-add", EntryEditorRequest::forAdd()},
            {"editor-edit", EntryEditorRequest::forEdit(rows[0])},
            {"editor-edit-missing", EntryEditorRequest::forEdit(rows[1])},
            {"editor-repair", EntryEditorRequest::forRepair(rows[1])},
        };
        for (const auto& [name, request] : requests) {
            model->editor = request;
            ASSERT_TRUE(waitFor([&] { return sheet() && sheet()->isVisible(); }));
            saveShot(sheet(), QString(name) + suffix);
        }
        // A refused input shows its message under the fields.
        sheet()->submit();
        saveShot(sheet(), "editor-repair-refused" + suffix);
        model->editor = std::nullopt;

        model->deleteCandidate = rows[1];
        ASSERT_TRUE(waitFor([&] { return controller->rootView()->removePrompt() != nullptr; }));
        saveShot(controller->rootView()->removePrompt(), "remove-prompt" + suffix);
        model->deleteCandidate = std::nullopt;

        model->errorMessage = std::string("Another password change is still in progress.");
        ASSERT_TRUE(waitFor([&] { return controller->rootView()->errorAlert() != nullptr; }));
        saveShot(controller->rootView()->errorAlert(), "error-alert" + suffix);
        model->errorMessage = std::nullopt;
    }
}

TEST_F(SettingsWindowIntegrationTest, BiometricsUnavailableDisablesTheActions) {
    // A reader without an enrolled finger.
    fprintd.reset();
    fprintd.emplace(QJsonObject{{"enrolled", QJsonArray()}});
    ASSERT_TRUE(fprintd->started());
    EntryRepository::writeCatalog(EntryRepository::standardLocation(),
                                  EntryCatalog{1, {{Uuid::random(), "Work mail"}}});
    for (const bool dark : {false, true}) {
        QApplication::setPalette(dark ? darkSettingsPalette()
                                      : QApplication::style()->standardPalette());
        controller.reset();
        build();
        showWindow();
        // The reader's state arrives in the background; every refresh reads it again.
        ASSERT_TRUE(waitFor([&] {
            if (model->isLoading.value()) {
                return false;
            }
            if (model->biometricAvailability.value() == BiometricAvailability::notEnrolled()) {
                return true;
            }
            model->refresh();
            return false;
        })) << toString(model->biometricAvailability.value());
        ASSERT_TRUE(pane()->biometricStatus());
        EXPECT_EQ(pane()->biometricStatus()->text(), "No fingerprint is enrolled.");
        EXPECT_FALSE(pane()->addButton()->isEnabled());
        EXPECT_FALSE(pane()->rows().at(0)->editButton()->isEnabled());
        saveShot(controller->window(),
                 QStringLiteral("passwords-biometrics-unavailable-") + (dark ? "dark" : "light"));
    }
}

// Last: it locks the keyring, and nothing unlocks it again in this session.
TEST_F(SettingsWindowIntegrationTest, ALockedKeyringShowsTheStoresSentenceAndWritesNothing) {
    QDBusMessage lock =
        QDBusMessage::createMethodCall("org.freedesktop.secrets", "/org/freedesktop/secrets",
                                       "org.freedesktop.Secret.Service", "Lock");
    lock << QVariant::fromValue(
        QList<QDBusObjectPath>{QDBusObjectPath("/org/freedesktop/secrets/aliases/default")});
    const QDBusMessage locked = QDBusConnection::sessionBus().call(lock);
    ASSERT_EQ(locked.type(), QDBusMessage::ReplyMessage) << locked.errorMessage().toStdString();

    showWindow();
    click(pane()->addButton());
    ASSERT_TRUE(waitFor([&] { return sheet() && sheet()->isVisible(); }));
    ASSERT_TRUE(focusIn(sheet()->labelField()));
    typeKeys("Work mail");
    pressKeys("Tab");
    typeKeys("s3cret");
    pressKeys("Return");
    ASSERT_TRUE(waitFor([&] { return sheet() && !sheet()->isSaving(); }));
    ASSERT_TRUE(sheet()->validationMessage());
    EXPECT_FALSE(sheet()->validationMessage()->isEmpty());
    EXPECT_EQ(sheet()->passwordField()->text(), "s3cret");
    EXPECT_TRUE(fileEntries().empty());
    EXPECT_FALSE(fs::exists(EntryRepository::standardLocation()));
    saveShot(sheet(), "editor-save-failed-light");
}

}  // namespace
}  // namespace Quillnest
