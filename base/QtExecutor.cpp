#include "base/QtExecutor.h"

#include <QCoreApplication>
#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <unordered_map>

namespace Quillnest {

struct QtExecutor::Core {
    QObject context;
    std::unordered_map<TimerId, QTimer*> timers;
    TimerId nextTimer = 1;
    // Work posted from worker threads may arrive after the executor is gone.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    // Blocking work answers through the executor (a Resolver posts the waiting task's
    // resumption here), so it runs on a pool of our own that the destructor can wait for.
    QThreadPool workers;
};

QtExecutor::QtExecutor() : core_(std::make_shared<Core>()) {}

QtExecutor::~QtExecutor() {
    // Work still running would post to this executor once it is gone.
    core_->workers.waitForDone();
    destroyPendingTasks();
    core_->alive->store(false);
    for (auto& [id, timer] : core_->timers) {
        delete timer;
    }
}

void QtExecutor::post(std::function<void()> work) {
    auto alive = core_->alive;
    QMetaObject::invokeMethod(
        &core_->context,
        [alive, work = std::move(work)] {
            if (alive->load()) {
                work();
            }
        },
        Qt::QueuedConnection);
}

Executor::TimerId QtExecutor::scheduleAfter(Nanoseconds delay, std::function<void()> work) {
    const TimerId id = core_->nextTimer++;
    auto* timer = new QTimer(&core_->context);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    // Qt timers count whole milliseconds; round up so a sleep never ends early.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(delay, Nanoseconds(0)));
    std::weak_ptr<Core> weakCore = core_;
    QObject::connect(timer, &QTimer::timeout, &core_->context,
                     [weakCore, id, work = std::move(work)] {
                         auto core = weakCore.lock();
                         if (!core) {
                             return;
                         }
                         auto found = core->timers.find(id);
                         if (found == core->timers.end()) {
                             return;
                         }
                         found->second->deleteLater();
                         core->timers.erase(found);
                         work();
                     });
    core_->timers.emplace(id, timer);
    timer->start(ms);
    return id;
}

void QtExecutor::cancelTimer(TimerId id) {
    auto found = core_->timers.find(id);
    if (found == core_->timers.end()) {
        return;
    }
    found->second->stop();
    found->second->deleteLater();
    core_->timers.erase(found);
}

TimerTime QtExecutor::now() const {
    return std::chrono::steady_clock::now();
}

void QtExecutor::runBlocking(std::function<void()> work) {
    core_->workers.start(std::move(work));
}

}  // namespace Quillnest
