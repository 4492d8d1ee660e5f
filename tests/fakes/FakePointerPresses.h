#pragma once

#include "invocation/PointerPresses.h"

namespace Quillnest {

// Pointer presses that a test makes, delivered at once on the caller's stack to every observer.
class FakePointerPresses final : public PointerPressMonitoring {
  public:
    Subscription observePresses(Handler handler) override { return handlers_.add(handler); }

    void press(int button, const QPoint& position) { handlers_.notify({button, position}); }
    std::size_t observerCount() const { return handlers_.size(); }

  private:
    PointerPressHandlers handlers_;
};

}  // namespace Quillnest
