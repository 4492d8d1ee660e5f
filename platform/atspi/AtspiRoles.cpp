// GLib first: its headers use the name "signals", which Qt defines as a macro.
#include <atspi/atspi.h>

#include "platform/atspi/AtspiRoles.h"

#include "invocation/Accessibility.h"

namespace Quillnest {

std::string accessibilityRoleName(AtspiRole role, bool editable, bool multiLine) {
    // Terminals report no editable state, yet they take typing: sudo, ssh and gpg ask there.
    if (role == ATSPI_ROLE_TERMINAL) {
        return std::string(AccessibilityRole::textArea);
    }
    if (editable) {
        switch (role) {
            case ATSPI_ROLE_ENTRY:
            case ATSPI_ROLE_PASSWORD_TEXT:
                return std::string(AccessibilityRole::textField);
            case ATSPI_ROLE_TEXT:
                return std::string(multiLine ? AccessibilityRole::textArea
                                             : AccessibilityRole::textField);
            case ATSPI_ROLE_COMBO_BOX:
                return std::string(AccessibilityRole::comboBox);
            default:
                break;
        }
    }
    gchar* name = atspi_role_get_name(role);
    std::string result = name != nullptr && *name != '\0' ? name : "unknown role";
    g_free(name);
    return result;
}

}  // namespace Quillnest
