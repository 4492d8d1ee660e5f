#pragma once

// The bridge from callback-based operations to tasks: `co_await waitFor<T>(start)` suspends until
// someone answers the Resolver that `start` was given.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/Cancellation.h"

namespace Quillnest {

namespace detail {

struct Unit {};
template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, Unit, T>;

template <class T>
struct CompletionState {
    std::mutex mutex;
    bool settled = false;
    std::optional<Stored<T>> value;
    std::exception_ptr error;
    std::shared_ptr<TaskStateBase> waiter;
    std::coroutine_handle<> frame;
    std::atomic<int> resolvers{0};

    void settle(std::optional<Stored<T>> result, std::exception_ptr failure) {
        std::shared_ptr<TaskStateBase> task;
        std::coroutine_handle<> resume;
        {
            std::lock_guard lock(mutex);
            if (settled) {
                return;
            }
            settled = true;
            value = std::move(result);
            error = std::move(failure);
            task = std::move(waiter);
            resume = frame;
        }
        if (task) {
            task->resumeLater(resume);
        }
    }
};

}  // namespace detail

// The answering side of `waitFor`. Copyable; the first answer wins. When the last copy goes away
// unanswered, the waiting task fails with AbandonedError rather than waiting forever.
template <class T>
class Resolver {
  public:
    explicit Resolver(std::shared_ptr<detail::CompletionState<T>> state)
        : state_(std::move(state)) {
        state_->resolvers.fetch_add(1);
    }
    Resolver(const Resolver& other) : state_(other.state_) {
        if (state_) {
            state_->resolvers.fetch_add(1);
        }
    }
    Resolver(Resolver&& other) noexcept : state_(std::move(other.state_)) {}
    Resolver& operator=(Resolver other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Resolver() {
        if (state_ && state_->resolvers.fetch_sub(1) == 1) {
            state_->settle(std::nullopt, std::make_exception_ptr(AbandonedError()));
        }
    }

    template <class U = T>
    requires(!std::is_void_v<U>) void resolve(U result) const {
        state_->settle(detail::Stored<T>(std::move(result)), nullptr);
    }
    template <class U = T>
    requires std::is_void_v<U>
    void resolve() const { state_->settle(detail::Unit{}, nullptr); }
    void reject(std::exception_ptr error) const { state_->settle(std::nullopt, std::move(error)); }
    template <class E>
    void fail(E error) const {
        reject(std::make_exception_ptr(std::move(error)));
    }
    bool isSettled() const {
        std::lock_guard lock(state_->mutex);
        return state_->settled;
    }

  private:
    std::shared_ptr<detail::CompletionState<T>> state_;
};

template <class T, class Start>
class WaitForAwaiter {
  public:
    explicit WaitForAwaiter(Start start)
        : start_(std::move(start)), state_(std::make_shared<detail::CompletionState<T>>()) {}

    bool await_ready() const noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> frame) {
        {
            std::lock_guard lock(state_->mutex);
            state_->waiter = frame.promise().state->shared_from_this();
            state_->frame = frame;
        }
        // Answers always resume through the executor, so a synchronous answer is fine here.
        start_(Resolver<T>(state_));
    }
    T await_resume() {
        std::lock_guard lock(state_->mutex);
        if (state_->error) {
            std::rethrow_exception(state_->error);
        }
        if constexpr (!std::is_void_v<T>) {
            return std::move(*state_->value);
        }
    }

  private:
    Start start_;
    std::shared_ptr<detail::CompletionState<T>> state_;
};

// Suspends until `start` (called with a Resolver<T>) or whoever it hands the Resolver to
// answers. Not cancellable by itself: a cancelled task still waits for the answer.
template <class T, class Start>
WaitForAwaiter<T, Start> waitFor(Start start) {
    return WaitForAwaiter<T, Start>(std::move(start));
}

}  // namespace Quillnest
