#include "app/SystemBindings.h"

#include "invocation/XdgAutostartLoginItem.h"
#include "platform/a11y/A11yTrustProbe.h"
#include "platform/desktop/DesktopOpener.h"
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
    bindings.trust = std::make_shared<A11yTrustProbe>();
    bindings.activation = std::make_shared<QtApplicationActivation>();
    bindings.desktop = std::make_shared<DesktopOpener>();
    bindings.loginItems =
        std::make_shared<XdgAutostartLoginItem>(XdgAutostartLoginItem::defaultAutostartFolder(),
                                                bindings.program.executablePath, bindings.desktop);
    bindings.terminate = std::move(terminate);
    return bindings;
}

}  // namespace Quillnest
