#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <vector>

#include "invocation/DesktopOpening.h"

namespace Quillnest {

// One way to start a settings page: the first program of the list that starts is used.
struct DesktopCommand {
    QString program;
    QStringList arguments;
    bool operator==(const DesktopCommand&) const = default;
};

// The desktop's own pages and its file manager. The settings pages are known for GNOME and KDE
// (by XDG_CURRENT_DESKTOP); elsewhere nothing opens. A file is revealed through the file
// manager's org.freedesktop.FileManager1 ShowItems; where no file manager answers, its folder is
// opened instead. Folders open with the desktop's handler (xdg-open). Main thread.
class DesktopOpener final : public DesktopOpening {
  public:
    struct Options {
        // XDG_CURRENT_DESKTOP: names separated by colons, such as "ubuntu:GNOME".
        QString currentDesktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
        QString folderOpener = QStringLiteral("xdg-open");
        QDBusConnection sessionBus = QDBusConnection::sessionBus();
    };

    DesktopOpener();
    explicit DesktopOpener(Options options);

    void openAccessibilitySettings() override;
    void openFingerprintSettings() override;
    void revealFile(const std::filesystem::path& file) override;
    void openFolder(const std::filesystem::path& folder) override;

    // The commands of each page on a desktop; empty where the desktop is not known.
    static std::vector<DesktopCommand> accessibilitySettingsCommands(const QString& desktop);
    static std::vector<DesktopCommand> fingerprintSettingsCommands(const QString& desktop);

  private:
    Options options_;
};

}  // namespace Quillnest
