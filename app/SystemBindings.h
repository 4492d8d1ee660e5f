#pragma once

#include <functional>

#include "app/AppBindings.h"

namespace Quillnest {

// The Linux bindings of the running program: the defaults file, the metadata file, the Secret
// Service, fprintd on the system bus, AT-SPI, the X server (key grabs, typing, the active
// window), the clipboard and the session's D-Bus signals.
// `main` runs the request's tasks and timers.
AppBindings makeSystemBindings(Executor& main, std::function<void()> terminate);

}  // namespace Quillnest
