#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Task.h"
#include "invocation/DesktopOpening.h"
#include "invocation/LoginItemService.h"

namespace Quillnest {

// The login item as an XDG autostart entry, AUTOSTART/org.quillnest.Quillnest.desktop, which the
// desktop starts at login unless it is hidden (Hidden=true or X-GNOME-Autostart-enabled=false).
// No approval is ever asked for; without the running executable's path nothing can be registered
// and the status reads not found.
//
// An entry of that name whose Exec starts another program (another copy or build, or a command
// the user wrote) is never overwritten or removed: the change fails with a sentence that names
// the entry and what it starts, so nothing the user set up is lost.
class XdgAutostartLoginItem final : public LoginItemSystemService {
  public:
    XdgAutostartLoginItem(std::filesystem::path autostartFolder,
                          std::optional<std::filesystem::path> executable,
                          std::shared_ptr<DesktopOpening> desktop);

    // $XDG_CONFIG_HOME/autostart, by default ~/.config/autostart.
    static std::filesystem::path defaultAutostartFolder();
    std::filesystem::path entryPath() const;

    LoginItemStatus status() override;
    Task<> registerItem() override;
    Task<> unregisterItem() override;
    // Opens the autostart folder, made first if it is missing.
    void openSystemSettingsLoginItems() override;

    // The entry's whole text for this executable.
    static std::string entryText(const std::filesystem::path& executable);

  private:
    std::filesystem::path folder_;
    std::optional<std::filesystem::path> executable_;
    std::shared_ptr<DesktopOpening> desktop_;
};

// The Desktop Entry rules for Exec values, both ways.
namespace DesktopEntry {
// One argument quoted for an Exec value, with the string escapes of a value applied: the result
// goes after "Exec=" as it is.
std::string quotedExecArgument(std::string_view argument);
// The arguments of an Exec value as it stands in the file; field codes (%f, %U, ...) are dropped.
// Absent when the quoting is broken.
std::optional<std::vector<std::string>> execArguments(std::string_view value);
// The keys of the [Desktop Entry] group.
std::optional<std::string> value(std::string_view text, std::string_view key);
}  // namespace DesktopEntry

}  // namespace Quillnest
