#include "app/SystemBindings.h"

#include "platform/fprint/BiometricAuthenticator.h"
#include "platform/secret/SecretStore.h"
#include "platform/session/DesktopSessionInterruptions.h"
#include "platform/x11/hotkey/X11GlobalShortcut.h"

namespace Quillnest {

AppBindings makeSystemBindings(std::function<void()> terminate) {
    AppBindings bindings;
    bindings.defaults = std::make_shared<FileDefaults>(FileDefaults::standardLocation());
    bindings.makeCatalogStore = [] { return std::make_shared<EntryRepository>(); };
    bindings.secretStore = std::make_shared<SecretStore>();
    bindings.biometrics = std::make_shared<BiometricAuthenticator>();
    bindings.shortcuts = std::make_shared<X11GlobalShortcut>();
    bindings.interruptions = std::make_shared<DesktopSessionInterruptions>();
    bindings.terminate = std::move(terminate);
    return bindings;
}

}  // namespace Quillnest
