/*
 * Drives one fingerprint check as a chain of asynchronous D-Bus calls: find the default reader,
 * claim it, start a scan, stop and restart it between attempts, release the reader. The reply
 * handlers before the release go through proceedAfter(), which ends the chain on an error or a
 * pending stop. VerifyStatus signals arrive beside the replies and decide the outcome. Every end
 * meets in finish(), which undoes only what claimed_, subscribed_ and verifying_ say was done.
 */
#include "platform/fprint/FprintVerification.h"

#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>

#include <utility>

namespace Quillnest {

void callFprintd(QDBusConnection& bus, const QString& path, const QString& interface,
                 const QString& method, const QVariantList& arguments, QObject* receiver,
                 std::function<void(const QDBusMessage&)> answered) {
    QDBusMessage message = QDBusMessage::createMethodCall(kFprintService, path, interface, method);
    message.setArguments(arguments);
    // The watcher is a child of `receiver`, so it dies with it and the answer is then never
    // delivered.
    auto* watcher =
        new QDBusPendingCallWatcher(bus.asyncCall(message, kFprintCallTimeoutMs), receiver);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, receiver,
                     [watcher, answered = std::move(answered)] {
                         // Not a plain delete: the watcher is still emitting finished() and owns
                         // the lambda that is running.
                         watcher->deleteLater();
                         answered(watcher->reply());
                     });
}

FprintVerification::FprintVerification(QDBusConnection bus, const QString& reason,
                                       Finished finished)
    : bus_(std::move(bus)),
      prompt_(std::make_unique<FingerprintPrompt>(reason)),
      finished_(std::move(finished)) {
    connect(prompt_.get(), &FingerprintPrompt::cancelled, this,
            [this] { stop(FprintFailure::userCancelled); });
}

void FprintVerification::start() {
    prompt_->show();
    prompt_->raise();
    prompt_->activateWindow();
    call(kFprintManagerPath, kFprintManagerInterface, "GetDefaultDevice", {},
         &FprintVerification::onDefaultDevice);
}

void FprintVerification::stop(FprintFailure failure) {
    // The first stop decides the failure; a later one, or one during the release, changes nothing.
    if (finishing_ || stopRequested_) {
        return;
    }
    prompt_->dismiss();
    // Cancel while Claim is under way shows why: claimed_ is still false, so finishing now would
    // skip the Release and leave the reader claimed once fprintd grants it.
    if (callInFlight_) {
        // Finished when the call is answered, so that what it claimed is released.
        stopRequested_ = failure;
        return;
    }
    finish(failure);
}

void FprintVerification::callDevice(const QString& method, const QVariantList& arguments,
                                    ReplyHandler handler) {
    call(devicePath_, kFprintDeviceInterface, method, arguments, handler);
}

void FprintVerification::call(const QString& path, const QString& interface, const QString& method,
                              const QVariantList& arguments, ReplyHandler handler) {
    // One flag is enough because calls through here go one at a time: the next starts from the
    // last one's reply, or from a status signal that counts only when no reply is due.
    callInFlight_ = true;
    callFprintd(bus_, path, interface, method, arguments, this,
                [this, handler](const QDBusMessage& reply) {
                    // Cleared before the handler runs, since the handler may send the next call
                    // and set it again.
                    callInFlight_ = false;
                    (this->*handler)(reply);
                });
}

bool FprintVerification::proceedAfter(const QDBusMessage& reply) {
    if (reply.type() == QDBusMessage::ErrorMessage) {
        // A pending stop outranks the error, so a cancelled call that also fails is still reported
        // as cancelled.
        finish(stopRequested_ ? *stopRequested_ : failureForError(reply.errorName().toStdString()));
        return false;
    }
    if (stopRequested_) {
        finish(*stopRequested_);
        return false;
    }
    return true;
}

void FprintVerification::onDefaultDevice(const QDBusMessage& reply) {
    if (!proceedAfter(reply)) {
        return;
    }
    devicePath_ = reply.arguments().value(0).value<QDBusObjectPath>().path();
    // An empty user name is the calling user.
    callDevice("Claim", {QString()}, &FprintVerification::onClaimed);
}

void FprintVerification::onClaimed(const QDBusMessage& reply) {
    // Must be set before proceedAfter(), whose finish() reads it to decide whether a Release is
    // due.
    claimed_ = reply.type() != QDBusMessage::ErrorMessage;
    if (!proceedAfter(reply)) {
        return;
    }
    subscribed_ = bus_.connect(kFprintService, devicePath_, kFprintDeviceInterface, "VerifyStatus",
                               this, SLOT(onVerifyStatus(QString, bool)));
    if (!subscribed_) {
        finish(FprintFailure::error);
        return;
    }
    callDevice("VerifyStart", {QString("any")}, &FprintVerification::onVerifyStarted);
}

void FprintVerification::onVerifyStarted(const QDBusMessage& reply) {
    // Also set first: with a stop pending, finish() sends VerifyStop only if it sees that the scan
    // did start.
    verifying_ = reply.type() != QDBusMessage::ErrorMessage;
    proceedAfter(reply);
}

void FprintVerification::onVerifyStoppedForRetry(const QDBusMessage& reply) {
    if (!proceedAfter(reply)) {
        return;
    }
    callDevice("VerifyStart", {QString("any")}, &FprintVerification::onVerifyStarted);
}

void FprintVerification::onVerifyStatus(const QString& result, bool done) {
    // Between the VerifyStop of one scan and the reply to the next VerifyStart verifying_ is
    // false, so leftover signals are not counted.
    if (finishing_ || stopRequested_ || !verifying_) {
        return;
    }
    switch (scanResultFor(result.toStdString())) {
        case FprintScanResult::match:
            finish(std::nullopt);
            return;
        case FprintScanResult::noMatch:
            // The count lasts across restarted scans: with a limit of 3, the first two misses ask
            // again and the third ends the check. Retry results do not count.
            if (++noMatches_ >= kFprintMaximumScans) {
                finish(FprintFailure::noMatch);
                return;
            }
            prompt_->setStatus(tr("Fingerprint not recognized. Try again."));
            break;
        case FprintScanResult::retry:
            prompt_->setStatus(tr("Try again."));
            break;
        case FprintScanResult::disconnected:
            finish(FprintFailure::disconnected);
            return;
        case FprintScanResult::error:
            finish(FprintFailure::error);
            return;
    }
    // Without `done` the same scan goes on and no call is needed.
    if (done) {
        // This scan is over; the next needs a new verification.
        verifying_ = false;
        callDevice("VerifyStop", {}, &FprintVerification::onVerifyStoppedForRetry);
    }
}

void FprintVerification::finish(std::optional<FprintFailure> outcome) {
    if (finishing_) {
        return;
    }
    // From here on stop(), further status signals and a second finish() return at once.
    finishing_ = true;
    outcome_ = outcome;
    prompt_->dismiss();
    if (subscribed_) {
        bus_.disconnect(kFprintService, devicePath_, kFprintDeviceInterface, "VerifyStatus", this,
                        SLOT(onVerifyStatus(QString, bool)));
        subscribed_ = false;
    }
    if (verifying_) {
        verifying_ = false;
        // Sent before the release, so fprintd handles it first; its answer does not matter.
        QDBusMessage stop = QDBusMessage::createMethodCall(kFprintService, devicePath_,
                                                           kFprintDeviceInterface, "VerifyStop");
        bus_.asyncCall(stop, kFprintCallTimeoutMs);
    }
    // With nothing claimed there is no reply to wait for, so onReleased() is called directly and
    // `finished` can run before stop() returns.
    if (claimed_) {
        callDevice("Release", {}, &FprintVerification::onReleased);
        return;
    }
    onReleased(QDBusMessage());
}

void FprintVerification::onReleased(const QDBusMessage&) {
    claimed_ = false;
    Finished finished = std::move(finished_);
    // Deferred, so that outcome_ and this object outlive the callback below.
    deleteLater();
    if (finished) {
        finished(outcome_);
    }
}

}  // namespace Quillnest
