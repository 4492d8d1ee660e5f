/*
 * Passes Qt's application state changes on to a handler, but only the change to active.
 */
#include "invocation/ApplicationActivation.h"

#include <QGuiApplication>
#include <QObject>

namespace Quillnest {

Subscription QtApplicationActivation::observeBecameActive(std::function<void()> handler) {
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // A missing instance and a plain QCoreApplication both end here, and the handler is never
    // called.
    if (application == nullptr) {
        return Subscription();
    }
    const QMetaObject::Connection connection =
        QObject::connect(application, &QGuiApplication::applicationStateChanged, application,
                         [handler = std::move(handler)](Qt::ApplicationState state) {
                             if (state == Qt::ApplicationActive) {
                                 handler();
                             }
                         });
    // Removes just this connection, so other observers stay attached.
    return Subscription([connection] { QObject::disconnect(connection); });
}

}  // namespace Quillnest
