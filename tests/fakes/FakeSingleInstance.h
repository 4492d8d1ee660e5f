#pragma once

#include <functional>

#include "invocation/SingleInstance.h"

namespace Quillnest {

// Another instance runs when `heldElsewhere` is set; `showRequest()` plays a later launch that
// asks this one to show itself.
class FakeSingleInstance final : public SingleInstanceLocking {
  public:
    Claim claim(std::function<void()> onShowRequest) override {
        ++claims;
        if (heldElsewhere) {
            return Claim::heldElsewhere;
        }
        onShowRequest_ = std::move(onShowRequest);
        return Claim::claimed;
    }
    bool showRunningInstance() override {
        ++showRequestsSent;
        return runningInstanceAnswers;
    }

    // A later launch's request; false when nothing claimed the name here.
    bool showRequest() {
        if (!onShowRequest_) {
            return false;
        }
        onShowRequest_();
        return true;
    }

    bool heldElsewhere = false;
    bool runningInstanceAnswers = true;
    int claims = 0;
    int showRequestsSent = 0;

  private:
    std::function<void()> onShowRequest_;
};

}  // namespace Quillnest
