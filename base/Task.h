#pragma once

// Coroutine tasks for the single-executor model.
//
// `Task<T>` is a lazy coroutine: nothing runs until it is awaited or spawned (base/Spawn.h). A
// Task awaited inside another runs inline, in the awaiting task, and sees that task's cancellation
// flag (the way an async function runs in its caller's task). Only `spawn` starts a task with a
// flag of its own. A suspended task is kept alive by whatever will resume it (a timer, a
// Resolver); handles only observe and cancel, and dropping one does not cancel the task.

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/Executor.h"

namespace Quillnest {

class TaskStateBase : public std::enable_shared_from_this<TaskStateBase> {
  public:
    explicit TaskStateBase(Executor& executor) : executor_(&executor) {}
    TaskStateBase(const TaskStateBase&) = delete;
    TaskStateBase& operator=(const TaskStateBase&) = delete;
    virtual ~TaskStateBase() = default;

    Executor& executor() const { return *executor_; }
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }
    bool isDone() const { return done_; }

    // Sets the flag and wakes a sleep the task is suspended in, so the sleep fails at once.
    void cancel();

    // How to wake the task's current cancellable wait; cleared when the wait ends.
    void setCancelWake(std::function<void()> wake) { cancelWake_ = std::move(wake); }
    void clearCancelWake() { cancelWake_ = nullptr; }

    // Resume a suspended frame of this task, now or via the executor. Both do nothing once the
    // task's frames were destroyed by a shutdown.
    void resumeNow(std::coroutine_handle<> frame);
    void resumeLater(std::coroutine_handle<> frame);

    // Posts `callback` to the executor when the task ends (at once if it already has).
    void whenDone(std::function<void()> callback);

    // Called by the outermost frame when it reaches its end.
    void markFinished();

    // Shutdown: destroys the task's frames without resuming them.
    void destroyFrames();

  protected:
    virtual void destroyRootFrame() = 0;

  private:
    Executor* executor_;
    std::atomic<bool> cancelled_{false};
    bool done_ = false;
    bool framesDestroyed_ = false;
    std::function<void()> cancelWake_;
    std::vector<std::function<void()>> doneCallbacks_;
};

namespace detail {

// Stops the program with `what` on standard error. For misuse that would otherwise resume or
// read a null coroutine frame; it fires in release builds too.
[[noreturn]] void taskMisuse(const char* what) noexcept;

// Logs the error a spawned task ended with when nobody read it.
void reportUnobservedError(const std::exception_ptr& error) noexcept;

struct PromiseBase {
    TaskStateBase* state = nullptr;
    std::coroutine_handle<> continuation;
    std::exception_ptr error;

    std::suspend_always initial_suspend() const noexcept { return {}; }

    struct FinalAwaiter {
        bool await_ready() const noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> frame) const noexcept {
            PromiseBase& promise = frame.promise();
            if (promise.continuation) {
                return promise.continuation;
            }
            promise.state->markFinished();
            return std::noop_coroutine();
        }
        void await_resume() const noexcept {}
    };
    FinalAwaiter final_suspend() const noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <class T>
struct ValuePromise : PromiseBase {
    std::optional<T> value;
    template <class U>
    void return_value(U&& result) {
        value.emplace(std::forward<U>(result));
    }
    T take() {
        if (error) {
            std::rethrow_exception(error);
        }
        return std::move(*value);
    }
};

struct VoidPromise : PromiseBase {
    void return_void() const noexcept {}
    void take() const {
        if (error) {
            std::rethrow_exception(error);
        }
    }
};

template <class T>
using PromiseFor = std::conditional_t<std::is_void_v<T>, VoidPromise, ValuePromise<T>>;

}  // namespace detail

template <class T = void>
class [[nodiscard]] Task {
  public:
    struct promise_type : detail::PromiseFor<T> {
        Task get_return_object() {
            return Task(std::coroutine_handle<promise_type>::from_promise(*this));
        }
    };
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { reset(); }

    Handle handle() const { return handle_; }
    bool valid() const { return static_cast<bool>(handle_); }

    struct Awaiter {
        Handle child;
        bool await_ready() const noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
            child.promise().state = parent.promise().state;
            child.promise().continuation = parent;
            return child;
        }
        T await_resume() { return child.promise().take(); }
    };
    Awaiter operator co_await() && noexcept {
        if (!handle_) {
            detail::taskMisuse("co_await on an empty Task (default-constructed or moved from)");
        }
        return Awaiter{handle_};
    }

  private:
    explicit Task(Handle handle) : handle_(handle) {}
    void reset() {
        if (handle_) {
            handle_.destroy();
            handle_ = {};
        }
    }
    Handle handle_;
};

template <class T>
class TaskState final : public TaskStateBase {
  public:
    TaskState(Executor& executor, Task<T> task) : TaskStateBase(executor), task_(std::move(task)) {
        if (!task_.valid()) {
            detail::taskMisuse("spawn of an empty Task (default-constructed or moved from)");
        }
        task_.handle().promise().state = this;
    }
    ~TaskState() override {
        // An error that nobody awaited would otherwise vanish with the task.
        if (isDone() && !resultRead_ && task_.valid() && task_.handle().promise().error) {
            detail::reportUnobservedError(task_.handle().promise().error);
        }
    }
    typename Task<T>::Handle frame() const { return task_.handle(); }

    // The task's result, or its error rethrown. Only once the task is done.
    T result() {
        resultRead_ = true;
        auto& promise = task_.handle().promise();
        if (promise.error) {
            std::rethrow_exception(promise.error);
        }
        if constexpr (!std::is_void_v<T>) {
            return *promise.value;
        }
    }

  protected:
    void destroyRootFrame() override { task_ = Task<T>(); }

  private:
    Task<T> task_;
    bool resultRead_ = false;
};

}  // namespace Quillnest
