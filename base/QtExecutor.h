#pragma once

#include <memory>

#include "base/Executor.h"

namespace Quillnest {

// The production executor: the Qt event loop of the thread that makes it (the main thread).
class QtExecutor final : public Executor {
  public:
    QtExecutor();
    ~QtExecutor() override;

    void post(std::function<void()> work) override;
    TimerId scheduleAfter(Nanoseconds delay, std::function<void()> work) override;
    void cancelTimer(TimerId id) override;
    TimerTime now() const override;
    void runBlocking(std::function<void()> work) override;

  private:
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace Quillnest
