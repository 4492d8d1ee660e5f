#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

#include "platform/fprint/FingerprintPrompt.h"
#include "platform/fprint/FprintOutcome.h"

namespace Quillnest {

// fprintd's names.
inline constexpr const char* kFprintService = "net.reactivated.Fprint";
inline constexpr const char* kFprintManagerPath = "/net/reactivated/Fprint/Manager";
inline constexpr const char* kFprintManagerInterface = "net.reactivated.Fprint.Manager";
inline constexpr const char* kFprintDeviceInterface = "net.reactivated.Fprint.Device";
// How long one call to fprintd may take.
inline constexpr int kFprintCallTimeoutMs = 5000;

// Calls `method` of fprintd without waiting: `answered` runs later on `receiver`'s thread with
// the reply, an error reply when none came within kFprintCallTimeoutMs. Nothing runs once
// `receiver` is gone.
void callFprintd(QDBusConnection& bus, const QString& path, const QString& interface,
                 const QString& method, const QVariantList& arguments, QObject* receiver,
                 std::function<void(const QDBusMessage&)> answered);

// One fingerprint verification: shows the prompt, claims the default reader, and runs scans
// until a match, the last allowed no-match, a failure, Cancel or stop(). Every way out closes the
// prompt, stops the scan and releases the reader; `finished` runs once, after the release was
// answered, with no failure for a match. Runs on the event loop; deletes itself when finished.
class FprintVerification final : public QObject {
    Q_OBJECT

  public:
    using Finished = std::function<void(std::optional<FprintFailure>)>;

    FprintVerification(QDBusConnection bus, const QString& reason, Finished finished);

    void start();
    // Ends the verification with `failure`; the prompt closes at once.
    void stop(FprintFailure failure);

    FingerprintPrompt* prompt() const { return prompt_.get(); }

  private slots:
    void onVerifyStatus(const QString& result, bool done);

  private:
    using ReplyHandler = void (FprintVerification::*)(const QDBusMessage&);

    void callDevice(const QString& method, const QVariantList& arguments, ReplyHandler handler);
    void call(const QString& path, const QString& interface, const QString& method,
              const QVariantList& arguments, ReplyHandler handler);
    // A reply came in: go on unless a stop came meanwhile or the call failed.
    bool proceedAfter(const QDBusMessage& reply);

    void onDefaultDevice(const QDBusMessage& reply);
    void onClaimed(const QDBusMessage& reply);
    void onVerifyStarted(const QDBusMessage& reply);
    void onVerifyStoppedForRetry(const QDBusMessage& reply);
    void onReleased(const QDBusMessage& reply);

    void finish(std::optional<FprintFailure> outcome);

    QDBusConnection bus_;
    std::unique_ptr<FingerprintPrompt> prompt_;
    Finished finished_;
    QString devicePath_;
    bool callInFlight_ = false;
    bool claimed_ = false;
    bool verifying_ = false;
    bool subscribed_ = false;
    bool finishing_ = false;
    int noMatches_ = 0;
    std::optional<FprintFailure> stopRequested_;
    std::optional<FprintFailure> outcome_;
};

}  // namespace Quillnest
