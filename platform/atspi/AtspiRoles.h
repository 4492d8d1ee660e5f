#pragma once

#include <atspi/atspi-constants.h>

#include <string>

namespace Quillnest {

// The role name the field capture reads ("AXRole") for an AT-SPI role and the element's
// editable and multi-line states. Editable entries, password texts and single-line texts are
// text fields, editable multi-line texts text areas, editable combo boxes combo boxes, and
// terminals text areas whatever their states; every other element keeps its AT-SPI role name
// ("push button", "text"...), which none of those matches. A read-only text or a combo box
// without an entry takes no typing, so it is never a target.
std::string accessibilityRoleName(AtspiRole role, bool editable, bool multiLine);

}  // namespace Quillnest
