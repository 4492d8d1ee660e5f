#pragma once

// Types passwords the program's way, with InputInjector over the real XTest binding, for the
// integration tests and benchmarks that type into other applications.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/QtExecutor.h"
#include "base/Spawn.h"
#include "base/Task.h"
#include "core/TransientSecret.h"
#include "fakes/FakeKeyEvents.h"
#include "integration/TargetApp.h"
#include "invocation/InputInjector.h"
#include "platform/x11/typing/XTestKeyEvents.h"

namespace Quillnest {

class XTestTypist {
  public:
    bool isAvailable() const { return keys_.isAvailable(); }

    // Starts typing `password` into the captured field; the outcome is filled in once the
    // typing has ended (`done`), while the event loop runs.
    std::shared_ptr<InsertionOutcome> start(const std::shared_ptr<CapturedInsertionTarget>& target,
                                            const QString& password) {
        const QByteArray utf8 = password.toUtf8();
        auto secret =
            std::make_shared<TransientSecret>(std::vector<std::uint8_t>(utf8.begin(), utf8.end()));
        auto outcome = std::make_shared<InsertionOutcome>();
        // Kept here: the task fills it in after the caller may have let it go.
        outcomes_.push_back(outcome);
        spawn(executor_, recordOutcome(injector_.insert(std::move(secret), target), *outcome));
        return outcome;
    }

    // Types `password` into the captured field and waits until the typing has ended (at most
    // `timeout`); `done` is false when it had not.
    InsertionOutcome type(const std::shared_ptr<CapturedInsertionTarget>& target,
                          const QString& password,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::shared_ptr<InsertionOutcome> outcome = start(target, password);
        pumpEventsUntil([&] { return outcome->done; }, timeout);
        return *outcome;
    }

    // Blocks until the keymap is as it was before the last typing bound any key: a user cannot
    // type twice sooner, and a run that started sooner would wait for the restore.
    void waitUntilKeymapRestored() { keys_.waitUntilKeymapRestored(); }

  private:
    QtExecutor executor_;
    XTestKeyEvents keys_;
    InputInjector injector_{executor_, keys_};
    std::vector<std::shared_ptr<InsertionOutcome>> outcomes_;
};

}  // namespace Quillnest
