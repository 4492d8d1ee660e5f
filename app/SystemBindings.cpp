/*
 * Builds the set of real collaborators the program runs on and hands it back by value. Most fields
 * get a fresh shared object. The invocation part is wired last, because its pieces share one
 * key-event object and one active-window object, and the clipboard and keymap fields are then
 * derived from it.
 */
#include "app/SystemBindings.h"

#include "app/StatusItemController.h"
#include "invocation/XdgAutostartLoginItem.h"
#include "platform/a11y/A11yTrustProbe.h"
#include "platform/atspi/AtspiAccessibility.h"
#include "platform/clipboard/QtPasteboard.h"
#include "platform/desktop/DesktopOpener.h"
#include "platform/fprint/BiometricAuthenticator.h"
#include "platform/secret/SecretStore.h"
#include "platform/session/DesktopSessionInterruptions.h"
#include "platform/x11/ewmh/EwmhFrontmostApplication.h"
#include "platform/x11/hotkey/X11GlobalShortcut.h"
#include "platform/x11/pointer/XInputPointerPresses.h"
#include "platform/x11/typing/XTestKeyEvents.h"

namespace Quillnest {

AppBindings makeSystemBindings(Executor& main, std::function<void()> terminate) {
    AppBindings bindings;
    // FileDefaults reads its file in the constructor, so stored preferences are loaded at this
    // point.
    bindings.defaults = std::make_shared<FileDefaults>(FileDefaults::standardLocation());
    // A factory: no repository exists until it is called, and each call makes a new one.
    bindings.makeCatalogStore = [] { return std::make_shared<EntryRepository>(); };
    bindings.secretStore = std::make_shared<SecretStore>();
    bindings.biometrics = std::make_shared<BiometricAuthenticator>();
    bindings.shortcuts = std::make_shared<X11GlobalShortcut>();
    bindings.interruptions = std::make_shared<DesktopSessionInterruptions>();
    bindings.trust = std::make_shared<A11yTrustProbe>();
    bindings.activation = std::make_shared<QtApplicationActivation>();
    bindings.desktop = std::make_shared<DesktopOpener>();
    // The login item shares the opener held in bindings.desktop, so that field has to be filled
    // before this.
    bindings.loginItems =
        std::make_shared<XdgAutostartLoginItem>(XdgAutostartLoginItem::defaultAutostartFolder(),
                                                bindings.program.executablePath, bindings.desktop);
    // Stores the function, so the tray is looked for when it is called.
    bindings.trayHostAvailable = &desktopTrayHostAvailable;
    bindings.terminate = std::move(terminate);

    // The key events outlive the coordinator: the restore function holds them.
    auto keys = std::make_shared<XTestKeyEvents>();
    auto frontmost = std::make_shared<EwmhFrontmostApplication>();
    AXInsertionTarget::Environment capture;
    capture.accessibility = std::make_shared<AtspiAccessibility>();
    capture.frontmostApplication = [frontmost] { return frontmost->frontmostApplication(); };
    capture.inputFocus = [keys] { return keys->inputFocusWindow(); };
    // keys goes in as a raw pointer; the lambdas that capture it are what own it.
    bindings.invocation = InvocationCoordinator::standardCollaborators(
        main, {std::move(capture), frontmost, keys.get(), std::make_shared<QtPasteboard>(),
               std::make_shared<XInputPointerPresses>()});
    // Same object as the invocation's clipboard, seen through another interface; null if it does
    // not implement PasswordClipboard.
    bindings.clipboard =
        std::dynamic_pointer_cast<PasswordClipboard>(bindings.invocation.clipboard);
    bindings.restoreKeymap = [keys] { keys->restoreKeymap(); };
    return bindings;
}

}  // namespace Quillnest
