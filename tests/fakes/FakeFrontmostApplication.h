#pragma once

#include <memory>
#include <optional>

#include "invocation/FrontmostApplication.h"

namespace Quillnest {

// A desktop whose frontmost application the test sets. Activations are delivered at once, on the
// caller's stack: the test plays the event loop.
class FakeFrontmostApplication final : public FrontmostApplicationProviding {
  public:
    // Changes what the query answers, without an activation.
    void setFrontmost(std::optional<FrontmostApplication> application);
    // Brings the application to the front and tells every observer; absent: an activation whose
    // application the desktop did not name (the frontmost application becomes unknown).
    void activate(std::optional<FrontmostApplication> application);

    int queryCount() const { return queryCount_; }
    int observerCount() const { return static_cast<int>(handlers_.size()); }

    // A query function over this fake that keeps it alive.
    static FrontmostApplicationQuery queryOf(const std::shared_ptr<FakeFrontmostApplication>& fake);

    std::optional<FrontmostApplication> frontmostApplication() override;
    Subscription observeActivations(ActivationHandler handler) override;

  private:
    std::optional<FrontmostApplication> frontmost_;
    ActivationHandlers handlers_;
    int queryCount_ = 0;
};

}  // namespace Quillnest
