// Which settings page opens on which desktop.
#include <gtest/gtest.h>

#include "platform/desktop/DesktopOpener.h"

namespace Quillnest {
namespace {

// Whole lists are compared, so the order of the commands counts: systemsettings has to come before
// systemsettings5 for KDE. A desktop that is not known gives an empty list.
TEST(DesktopOpenerTest, SettingsPagesAreKnownForGnomeAndKdeOnly) {
    const std::vector<DesktopCommand> gnomeAccessibility{
        {"gnome-control-center", {"universal-access"}}};
    const std::vector<DesktopCommand> kdeAccessibility{{"systemsettings", {"kcm_access"}},
                                                       {"systemsettings5", {"kcm_access"}}};
    struct Case {
        const char* currentDesktop;
        std::vector<DesktopCommand> accessibility;
    };
    // The last row shows that a name must match as a whole between colons: GNOME-Flashback-but-not
    // begins with GNOME and still gives nothing, while pop:gnome matches in its second part.
    const Case cases[] = {
        {"GNOME", gnomeAccessibility},
        // Names separated by colons; the one we know may come later, in any case.
        {"ubuntu:GNOME", gnomeAccessibility},
        {"pop:gnome", gnomeAccessibility},
        {"KDE", kdeAccessibility},
        {"XFCE", {}},
        {"", {}},
        {"GNOME-Flashback-but-not", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.currentDesktop);
        EXPECT_EQ(DesktopOpener::accessibilitySettingsCommands(c.currentDesktop), c.accessibility);
    }
    EXPECT_EQ(DesktopOpener::fingerprintSettingsCommands("GNOME"),
              (std::vector<DesktopCommand>{{"gnome-control-center", {"user-accounts"}}}));
    // Only the first KDE command is compared here, so later alternatives may change without
    // failing this test.
    EXPECT_EQ(DesktopOpener::fingerprintSettingsCommands("KDE").front(),
              (DesktopCommand{"systemsettings", {"kcm_users"}}));
    EXPECT_TRUE(DesktopOpener::fingerprintSettingsCommands("LXQt").empty());
}

}  // namespace
}  // namespace Quillnest
