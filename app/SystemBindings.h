#pragma once

#include <functional>

#include "app/AppBindings.h"

namespace Quillnest {

// The Linux bindings of the running program: the defaults file, the metadata file, the Secret
// Service, fprintd on the system bus, the X server's key grabs and the session's D-Bus signals.
AppBindings makeSystemBindings(std::function<void()> terminate);

}  // namespace Quillnest
