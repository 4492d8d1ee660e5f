/*
 * Remembers whether fingerprints can be used by asking fprintd in two asynchronous steps, first
 * for the default reader and then for its enrolled fingers. Each step leads to the next or ends
 * the query in answered(), which also starts the further query asked for meanwhile. The remembered
 * state is atomic because other threads read it. The two query flags are plain because refresh()
 * queues the work onto the object's own thread.
 */
#include "platform/fprint/FprintAvailability.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QStringList>

#include <utility>

#include "platform/fprint/FprintVerification.h"

namespace Quillnest {

namespace {

// Must differ from each FprintProbe value, since state_ holds either one in the same int.
constexpr int kNoAnswerYet = -1;

}  // namespace

FprintAvailability::FprintAvailability(QDBusConnection bus)
    : bus_(std::move(bus)),
      watcher_(kFprintService, bus_, QDBusServiceWatcher::WatchForRegistration),
      state_(kNoAnswerYet) {
    // fprintd starts on demand and leaves when idle: only its arrival says anything new.
    connect(&watcher_, &QDBusServiceWatcher::serviceRegistered, this, [this] { refresh(); });
    refresh();
}

BiometricAvailability FprintAvailability::current() {
    const int state = state_.load();
    refresh();
    // Until fprintd has answered, a prompt is tried and reports what is wrong.
    return availabilityFor(state == kNoAnswerYet ? FprintProbe::ready
                                                 : static_cast<FprintProbe>(state));
}

std::optional<FprintProbe> FprintAvailability::lastAnswer() const {
    const int state = state_.load();
    return state == kNoAnswerYet ? std::nullopt
                                 : std::optional<FprintProbe>(static_cast<FprintProbe>(state));
}

void FprintAvailability::refresh() {
    // Queued even when called on the object's own thread, so the caller gets control back before a
    // query begins.
    QMetaObject::invokeMethod(this, &FprintAvailability::requestQuery, Qt::QueuedConnection);
}

void FprintAvailability::requestQuery() {
    if (querying_) {
        // Asked again while a query runs: one more once it is answered, so that nothing that
        // happened meanwhile is missed.
        queryAgain_ = true;
        return;
    }
    querying_ = true;
    if (!bus_.isConnected()) {
        answered(FprintProbe::noService);
        return;
    }
    call(kFprintManagerPath, kFprintManagerInterface, "GetDefaultDevice", {},
         &FprintAvailability::onDefaultDevice);
}

void FprintAvailability::call(const QString& path, const QString& interface, const QString& method,
                              const QVariantList& arguments, Handler handler) {
    callFprintd(bus_, path, interface, method, arguments, this,
                [this, handler](const QDBusMessage& reply) { (this->*handler)(reply); });
}

void FprintAvailability::onDefaultDevice(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage) {
        answered(probeForError(reply.errorName().toStdString()));
        return;
    }
    // A reply without the expected argument gives an empty path here, not an out-of-range access.
    const QString path = reply.arguments().value(0).value<QDBusObjectPath>().path();
    // An empty user name is the calling user.
    call(path, kFprintDeviceInterface, "ListEnrolledFingers", {QString()},
         &FprintAvailability::onEnrolledFingers);
}

void FprintAvailability::onEnrolledFingers(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage) {
        answered(probeForError(reply.errorName().toStdString()));
        return;
    }
    answered(reply.arguments().value(0).toStringList().isEmpty() ? FprintProbe::notEnrolled
                                                                 : FprintProbe::ready);
}

void FprintAvailability::answered(std::optional<FprintProbe> probe) {
    // No probe means the query timed out. The old state then stays, and if that is still
    // kNoAnswerYet, current() goes on reporting ready.
    if (probe) {
        state_ = static_cast<int>(*probe);
    }
    // Cleared before requestQuery(), which would otherwise only set queryAgain_ and start nothing.
    querying_ = false;
    // Three requests during one query set the same flag, so they lead to one more query, not
    // three.
    if (std::exchange(queryAgain_, false)) {
        requestQuery();
    }
}

}  // namespace Quillnest
