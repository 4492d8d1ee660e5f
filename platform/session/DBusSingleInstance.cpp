#include "platform/session/DBusSingleInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QTimer>
#include <QVariantMap>

#include "base/Constants.h"

namespace Quillnest {

// The exported object. Its slots are the D-Bus methods.
class DBusSingleInstance::Adaptor final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

  public:
    explicit Adaptor(std::function<void()> onShowRequest)
        : onShowRequest_(std::move(onShowRequest)) {}

  public slots:
    // The reply goes out first; the window is shown from the event loop right after, so the
    // caller never waits for it.
    void Activate(const QVariantMap& platformData) {
        Q_UNUSED(platformData);
        QTimer::singleShot(0, this, [this] {
            if (onShowRequest_) {
                onShowRequest_();
            }
        });
    }

  private:
    std::function<void()> onShowRequest_;
};

DBusSingleInstance::DBusSingleInstance(QDBusConnection bus, QString serviceName)
    : bus_(std::move(bus)),
      serviceName_(serviceName.isEmpty() ? QString(kBundleIdentifier) : std::move(serviceName)) {}

DBusSingleInstance::~DBusSingleInstance() {
    if (claimed_) {
        bus_.unregisterService(serviceName_);
        bus_.unregisterObject(objectPath);
    }
}

SingleInstanceLocking::Claim DBusSingleInstance::claim(std::function<void()> onShowRequest) {
    if (!bus_.isConnected()) {
        logger_.error("No session bus (%{public}s); not checking for another running instance",
                      bus_.lastError().message().toStdString());
        return Claim::claimed;
    }
    // The object first, so that a launch that finds the name also finds the object.
    adaptor_ = std::make_unique<Adaptor>(std::move(onShowRequest));
    bus_.registerObject(objectPath, adaptor_.get(), QDBusConnection::ExportAllSlots);
    // Taking the name is atomic on the bus: of two launches at once, exactly one gets it.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus_.interface()->registerService(serviceName_, QDBusConnectionInterface::DontQueueService,
                                          QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        claimed_ = true;
        return Claim::claimed;
    }
    bus_.unregisterObject(objectPath);
    adaptor_.reset();
    if (!reply.isValid()) {
        logger_.error("Cannot claim %{public}s on the session bus (%{public}s)",
                      serviceName_.toStdString(), reply.error().message().toStdString());
        return Claim::claimed;
    }
    return Claim::heldElsewhere;
}

bool DBusSingleInstance::showRunningInstance() {
    QDBusMessage call =
        QDBusMessage::createMethodCall(serviceName_, objectPath, interfaceName, "Activate")
        << QVariantMap{};
    // With the event loop running while it waits, so that an instance in this very process (tests)
    // can answer.
    const QDBusMessage reply = bus_.call(call, QDBus::BlockWithGui, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace Quillnest

#include "DBusSingleInstance.moc"
