#include "platform/fprint/BiometricAuthenticator.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QStringList>

#include <optional>
#include <utility>

#include "base/Resolver.h"
#include "platform/fprint/FprintOutcome.h"
#include "platform/fprint/FprintVerification.h"

namespace Quillnest {

namespace {

QDBusMessage callBlocking(QDBusConnection& bus, const QString& path, const QString& interface,
                          const QString& method, const QVariantList& arguments = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(kFprintService, path, interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, kFprintCallTimeoutMs);
}

bool failed(const QDBusMessage& reply) {
    return reply.type() != QDBusMessage::ReplyMessage;
}

FprintProbe probeFailure(const QDBusMessage& reply) {
    return probeForError(reply.errorName().toStdString());
}

FprintProbe probe(QDBusConnection& bus) {
    if (!bus.isConnected()) {
        return FprintProbe::noService;
    }
    QDBusMessage device =
        callBlocking(bus, kFprintManagerPath, kFprintManagerInterface, "GetDefaultDevice");
    if (failed(device)) {
        return probeFailure(device);
    }
    const QString path = device.arguments().value(0).value<QDBusObjectPath>().path();
    // An empty user name is the calling user.
    QDBusMessage fingers =
        callBlocking(bus, path, kFprintDeviceInterface, "ListEnrolledFingers", {QString()});
    if (failed(fingers)) {
        return probeFailure(fingers);
    }
    if (fingers.arguments().value(0).toStringList().isEmpty()) {
        return FprintProbe::notEnrolled;
    }
    QDBusMessage claim = callBlocking(bus, path, kFprintDeviceInterface, "Claim", {QString()});
    if (failed(claim)) {
        return probeFailure(claim);
    }
    callBlocking(bus, path, kFprintDeviceInterface, "Release");
    return FprintProbe::ready;
}

}  // namespace

FprintContext::FprintContext(QDBusConnection bus) : bus_(std::move(bus)) {}

FprintContext::~FprintContext() {
    // The verification outlives us until the reader is released.
    if (verification_) {
        verification_->stop(FprintFailure::invalidated);
    }
}

BiometricAvailability FprintContext::availability() {
    return availabilityFor(probe(bus_));
}

Task<void> FprintContext::evaluate(std::string reason) {
    if (invalidated_) {
        throw authenticationErrorFor(FprintFailure::contextInvalid);
    }
    if (verification_) {
        // One prompt per context at a time.
        throw authenticationErrorFor(FprintFailure::error);
    }
    std::optional<FprintFailure> failure = co_await waitFor<std::optional<FprintFailure>>(
        [this, &reason](Resolver<std::optional<FprintFailure>> resolver) {
            auto* verification = new FprintVerification(
                bus_, QString::fromStdString(reason),
                [resolver](std::optional<FprintFailure> outcome) { resolver.resolve(outcome); });
            verification_ = verification;
            verification->start();
        });
    if (!failure && invalidated_) {
        // Withdrawn after the match but before we resumed.
        failure = FprintFailure::invalidated;
    }
    if (failure) {
        throw authenticationErrorFor(*failure);
    }
    approved_ = true;
}

void FprintContext::invalidate() {
    invalidated_ = true;
    if (verification_) {
        verification_->stop(FprintFailure::invalidated);
    }
}

BiometricAuthenticator::BiometricAuthenticator(QDBusConnection bus) : bus_(std::move(bus)) {}

std::shared_ptr<BiometricContext> BiometricAuthenticator::makeContext() {
    return std::make_shared<FprintContext>(bus_);
}

}  // namespace Quillnest
