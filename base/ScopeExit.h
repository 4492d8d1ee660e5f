#pragma once

#include <utility>

namespace Quillnest {

// Runs `action` when the scope is left, on every way out (return, exception, co_return, the
// coroutine frame destroyed while suspended). `action` must not throw.
template <class Action>
class [[nodiscard]] ScopeExit {
  public:
    explicit ScopeExit(Action action) : action_(std::move(action)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() { action_(); }

  private:
    Action action_;
};

}  // namespace Quillnest
