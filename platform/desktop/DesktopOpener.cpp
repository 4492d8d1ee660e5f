/*
 * Starts settings pages and opens files and folders through other programs. The two settings calls
 * turn the desktop name held in the options into a list of candidate commands, and the first one
 * that starts ends the search. Revealing a file asks the file manager over the session bus and
 * turns to the folder opener only when an error comes back. The open and reveal calls return
 * nothing, so a caller does not learn whether a window appeared.
 */
#include "platform/desktop/DesktopOpener.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QProcess>
#include <QUrl>

#include <utility>

namespace Quillnest {

namespace {

enum class Desktop { gnome, kde, other };

Desktop desktopOf(const QString& currentDesktop) {
    // Names are tried in order and the first known one decides: "ubuntu:GNOME" passes over
    // "ubuntu" and gives gnome. An empty string has no parts and ends as other.
    for (const QString& name : currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (name.compare(QLatin1String("GNOME"), Qt::CaseInsensitive) == 0) {
            return Desktop::gnome;
        }
        if (name.compare(QLatin1String("KDE"), Qt::CaseInsensitive) == 0) {
            return Desktop::kde;
        }
    }
    return Desktop::other;
}

// The page's name in GNOME Settings and in KDE's System Settings (whose program was called
// systemsettings5 before Plasma 5.25).
std::vector<DesktopCommand> commandsFor(const QString& currentDesktop, const char* gnomePanel,
                                        const char* kdeModule) {
    switch (desktopOf(currentDesktop)) {
        case Desktop::gnome:
            return {{QStringLiteral("gnome-control-center"), {QString::fromLatin1(gnomePanel)}}};
        case Desktop::kde:
            return {{QStringLiteral("systemsettings"), {QString::fromLatin1(kdeModule)}},
                    {QStringLiteral("systemsettings5"), {QString::fromLatin1(kdeModule)}}};
        case Desktop::other:
            break;
    }
    // An empty list makes startFirst() do nothing.
    return {};
}

void startFirst(const std::vector<DesktopCommand>& commands) {
    for (const DesktopCommand& command : commands) {
        // False means the program could not be started, so systemsettings5 is tried only after
        // systemsettings failed to start. A program that starts and then exits with an error still
        // ends the search.
        if (QProcess::startDetached(command.program, command.arguments)) {
            return;
        }
    }
}

QString localPath(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

}  // namespace

DesktopOpener::DesktopOpener() : DesktopOpener(Options()) {}

DesktopOpener::DesktopOpener(Options options) : options_(std::move(options)) {}

std::vector<DesktopCommand> DesktopOpener::accessibilitySettingsCommands(const QString& desktop) {
    return commandsFor(desktop, "universal-access", "kcm_access");
}

std::vector<DesktopCommand> DesktopOpener::fingerprintSettingsCommands(const QString& desktop) {
    // Both desktops enroll fingerprints on the user's own account page.
    return commandsFor(desktop, "user-accounts", "kcm_users");
}

void DesktopOpener::openAccessibilitySettings() {
    startFirst(accessibilitySettingsCommands(options_.currentDesktop));
}

void DesktopOpener::openFingerprintSettings() {
    startFirst(fingerprintSettingsCommands(options_.currentDesktop));
}

void DesktopOpener::revealFile(const std::filesystem::path& file) {
    QDBusMessage showItems = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes URLs, not plain paths, hence the conversion. The second argument is a
    // startup ID, left empty.
    showItems << QStringList{QUrl::fromLocalFile(localPath(file)).toString()} << QString();
    // Answered later: a file manager that D-Bus activates must not hold the event loop.
    auto* watcher = new QDBusPendingCallWatcher(options_.sessionBus.asyncCall(showItems));
    const std::filesystem::path folder = file.parent_path();
    // The reply arrives after this method has returned, so the lambda holds its own copies of the
    // folder and the program name and does not touch this object.
    const QString opener = options_.folderOpener;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, folder, opener] {
                         if (watcher->isError()) {
                             QProcess::startDetached(opener, {localPath(folder)});
                         }
                         // The watcher has no parent and must free itself. It is still emitting
                         // its signal here, so the deletion waits for the event loop.
                         watcher->deleteLater();
                     });
}

void DesktopOpener::openFolder(const std::filesystem::path& folder) {
    QProcess::startDetached(options_.folderOpener, {localPath(folder)});
}

}  // namespace Quillnest
