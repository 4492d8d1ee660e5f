#pragma once

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>

#include <atomic>
#include <optional>

#include "core/BiometricAuthentication.h"
#include "platform/fprint/FprintOutcome.h"

class QDBusMessage;

namespace Quillnest {

// What fprintd last said about the default reader and the current user's enrolled fingers,
// kept current in the background, so that asking costs nothing.
//
// current() never waits for fprintd and claims nothing: it answers from memory, on any thread,
// and starts a new query when none is under way (the answer counts for the next call). A query
// is also made when fprintd's name gets an owner (fprintd started, by D-Bus activation or
// otherwise) and after every evaluation. A query that gets no answer in time keeps the state it
// had. Before fprintd has answered once, current() is available: a prompt is then tried, and
// it reports what is really wrong. A reader that another client holds is not looked for here
// (that would claim it, and our own prompt holds it too): the prompt reports it when its claim
// fails.
//
// Lives on the thread that made it (the event loop's); queries run there.
class FprintAvailability final : public QObject {
    Q_OBJECT

  public:
    explicit FprintAvailability(QDBusConnection bus);

    BiometricAvailability current();
    // Asks fprintd again, unless a query is under way. Any thread.
    void refresh();

    // The state of the last answer, absent before the first; for tests.
    std::optional<FprintProbe> lastAnswer() const;

  private:
    using Handler = void (FprintAvailability::*)(const QDBusMessage&);

    // On the object's thread: starts a query, or one more after the one under way.
    void requestQuery();
    void call(const QString& path, const QString& interface, const QString& method,
              const QVariantList& arguments, Handler handler);
    void onDefaultDevice(const QDBusMessage& reply);
    void onEnrolledFingers(const QDBusMessage& reply);
    // Ends the query: stores `probe`, or keeps the state when there is none.
    void answered(std::optional<FprintProbe> probe);

    QDBusConnection bus_;
    QDBusServiceWatcher watcher_;
    // The last answer's FprintProbe as an int, or -1 before the first; read on any thread.
    std::atomic<int> state_;
    bool querying_ = false;
    bool queryAgain_ = false;
};

}  // namespace Quillnest
