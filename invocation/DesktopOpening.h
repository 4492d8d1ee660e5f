#pragma once

#include <filesystem>

namespace Quillnest {

// What the program opens in the desktop for the user: its settings pages and its file manager.
// Each call only starts the opening and reports nothing back; where the desktop has no such
// page, nothing happens.
class DesktopOpening {
  public:
    virtual ~DesktopOpening() = default;

    // The desktop's accessibility settings.
    virtual void openAccessibilitySettings() = 0;
    // Where the desktop enrolls fingerprints.
    virtual void openFingerprintSettings() = 0;
    // The file manager with `file` selected, or else at least its folder.
    virtual void revealFile(const std::filesystem::path& file) = 0;
    // The folder, with the desktop's handler for folders.
    virtual void openFolder(const std::filesystem::path& folder) = 0;
};

}  // namespace Quillnest
