#pragma once

#include <cstdint>
#include <map>

#include "invocation/SessionInterruptions.h"

namespace Quillnest {

// Delivers interruptions on request to every current observer, in the order they subscribed.
class FakeSessionInterruptions final : public SessionInterruptionObserving {
  public:
    Subscription observe(Handler handler) override;

    void interrupt(SessionInterruption interruption);
    std::size_t observerCount() const { return handlers_.size(); }

  private:
    std::map<std::uint64_t, Handler> handlers_;
    std::uint64_t nextId_ = 1;
};

}  // namespace Quillnest
