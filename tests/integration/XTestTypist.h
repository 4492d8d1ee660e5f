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

    // Types `password` into the captured field and waits until the typing has ended (at most
    // `timeout`); `outcome.done` is false when it had not.
    InsertionOutcome type(const std::shared_ptr<CapturedInsertionTarget>& target,
                          const QString& password,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const QByteArray utf8 = password.toUtf8();
        auto secret =
            std::make_shared<TransientSecret>(std::vector<std::uint8_t>(utf8.begin(), utf8.end()));
        InsertionOutcome outcome;
        spawn(executor_, recordOutcome(injector_.insert(std::move(secret), target), outcome));
        pumpEventsUntil([&] { return outcome.done; }, timeout);
        return outcome;
    }

  private:
    QtExecutor executor_;
    XTestKeyEvents keys_;
    InputInjector injector_{executor_, keys_};
};

}  // namespace Quillnest
