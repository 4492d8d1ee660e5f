/*
 * Decides whether accessibility can be used in this session by combining blocking D-Bus queries
 * with an X server query. The trust check runs them in order and stops at the first failure, so
 * later queries rely on earlier ones having passed. Only the XTest answer is kept between calls;
 * the D-Bus state is read afresh, so a change shows at the next check.
 */
#include "platform/a11y/A11yTrustProbe.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QString>
#include <QVariant>

// Last: Xlib's macros (Bool, Status, None) clash with names in the headers above.
#include <X11/Xlib.h>

namespace Quillnest {

namespace {

constexpr const char* kA11yBusService = "org.a11y.Bus";
constexpr const char* kA11yBusPath = "/org/a11y/bus";
constexpr const char* kStatusInterface = "org.a11y.Status";
// Polled twice a second on the event loop: a launcher that hangs must not hold it for long.
constexpr int kCallTimeoutMs = 1000;

}  // namespace

A11yTrustProbe::A11yTrustProbe(QDBusConnection sessionBus) : bus_(std::move(sessionBus)) {}

bool A11yTrustProbe::busReachable() {
    QDBusConnectionInterface* daemon = bus_.interface();
    // A message to an absent but activatable service would start it, so the registration is
    // checked first; a failed check reads as false.
    if (daemon == nullptr || !daemon->isServiceRegistered(kA11yBusService).value()) {
        return false;
    }
    QDBusReply<QString> address =
        bus_.call(QDBusMessage::createMethodCall(kA11yBusService, kA11yBusPath, kA11yBusService,
                                                 "GetAddress"),
                  QDBus::Block, kCallTimeoutMs);
    return address.isValid() && !address.value().isEmpty();
}

std::optional<bool> A11yTrustProbe::isEnabled() {
    QDBusMessage get = QDBusMessage::createMethodCall(kA11yBusService, kA11yBusPath,
                                                      "org.freedesktop.DBus.Properties", "Get");
    get << QString(kStatusInterface) << QString("IsEnabled");
    QDBusReply<QDBusVariant> reply = bus_.call(get, QDBus::Block, kCallTimeoutMs);
    // An error stays distinct from a reported false; isTrusted treats both as not enabled.
    if (!reply.isValid()) {
        return std::nullopt;
    }
    return reply.value().variant().toBool();
}

bool A11yTrustProbe::xtestPresent() {
    if (!xtest_) {
        Display* display = XOpenDisplay(nullptr);
        if (display == nullptr) {
            return false;  // asked again next time: the display may come
        }
        int opcode = 0, event = 0, error = 0;
        // Either answer is cached, including false; only a failed open leaves it unset.
        xtest_ = XQueryExtension(display, "XTEST", &opcode, &event, &error) != 0;
        XCloseDisplay(display);
    }
    return *xtest_;
}

bool A11yTrustProbe::isTrusted() {
    // busReachable must stay first, since the property read could otherwise activate the launcher.
    // If both timed calls are slow, they can block for nearly 2 × 1000 ms together.
    return busReachable() && isEnabled().value_or(false) && xtestPresent();
}

void A11yTrustProbe::requestTrust() {
    QDBusMessage set = QDBusMessage::createMethodCall(kA11yBusService, kA11yBusPath,
                                                      "org.freedesktop.DBus.Properties", "Set");
    // Set expects a variant as its third argument, so the bool is wrapped; a bare one would change
    // the message's signature.
    set << QString(kStatusInterface) << QString("IsEnabled")
        << QVariant::fromValue(QDBusVariant(true));
    bus_.call(set, QDBus::Block, kCallTimeoutMs);
}

}  // namespace Quillnest
