// Whether the desktop has a tray: asked of the session bus and the X server directly, because
// asking Qt would make it settle on a tray protocol for the rest of the process.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QString>

#include <string>

#include "app/StatusItemController.h"

// Last: Xlib's macros (Bool, Status, None) clash with names in the headers above.
#include <X11/Xlib.h>

namespace Quillnest {

namespace {

bool statusNotifierHostRegistered() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    if (!bus.isConnected() || bus.interface() == nullptr ||
        !bus.interface()->isServiceRegistered(watcher).value()) {
        return false;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(
        watcher, QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << watcher << QStringLiteral("IsStatusNotifierHostRegistered");
    QDBusReply<QDBusVariant> reply = bus.call(get, QDBus::Block, 1000);
    return reply.isValid() && reply.value().variant().toBool();
}

bool xembedTrayPresent() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return false;
    }
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
    const Atom atom = XInternAtom(display, selection.c_str(), False);
    const bool present = XGetSelectionOwner(display, atom) != None;
    XCloseDisplay(display);
    return present;
}

}  // namespace

bool desktopTrayHostAvailable() {
    return statusNotifierHostRegistered() || xembedTrayPresent();
}

}  // namespace Quillnest
