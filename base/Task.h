#pragma once

// Coroutine tasks for the single-executor model.
//
// `Task<T>` is a lazy coroutine: nothing runs until it is awaited or spawned. A Task awaited
// inside another runs inline, in the awaiting task, and sees that task's cancellation flag (the
// way an async function runs in its caller's task). Only `spawn` starts a task with a flag of its
// own. A suspended task is kept alive by whatever will resume it (a timer, a Resolver); handles
// only observe and cancel, and dropping one does not cancel the task.

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/Executor.h"

namespace Quillnest {

class CancellationError : public std::exception {
  public:
    const char* what() const noexcept override { return "The operation was cancelled."; }
};

// A callback-based operation dropped its last Resolver without answering.
class AbandonedError : public std::runtime_error {
  public:
    AbandonedError() : std::runtime_error("The operation ended without a result.") {}
};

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
    Awaiter operator co_await() && noexcept { return Awaiter{handle_}; }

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
        task_.handle().promise().state = this;
    }
    typename Task<T>::Handle frame() const { return task_.handle(); }

    // The task's result, or its error rethrown. Only once the task is done.
    T result() {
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
};

// ---- Callback bridge -------------------------------------------------------------------------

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

// ---- Task context ----------------------------------------------------------------------------

struct CurrentTaskAwaiter {
    TaskStateBase* task = nullptr;
    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> frame) noexcept {
        task = frame.promise().state;
        return false;
    }
    TaskStateBase& await_resume() const noexcept { return *task; }
};

// `co_await currentTask()` gives the running task (its flag, its executor).
inline CurrentTaskAwaiter currentTask() {
    return {};
}

struct CancellationCheckAwaiter : CurrentTaskAwaiter {
    void await_resume() const {
        if (task->isCancelled()) {
            throw CancellationError();
        }
    }
};

// `co_await checkCancellation()` fails with CancellationError in a cancelled task.
inline CancellationCheckAwaiter checkCancellation() {
    return {};
}

class SleepAwaiter {
  public:
    explicit SleepAwaiter(Nanoseconds delay) : delay_(delay) {}
    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> frame) {
        task_ = frame.promise().state;
        if (task_->isCancelled()) {
            return false;
        }
        suspend(frame);
        return true;
    }
    void await_resume() const {
        if (task_->isCancelled()) {
            throw CancellationError();
        }
    }

  private:
    void suspend(std::coroutine_handle<> frame);
    Nanoseconds delay_;
    TaskStateBase* task_ = nullptr;
};

// Sleeps on the executor's timer. In a cancelled task it fails with CancellationError at once,
// and cancelling the task while it sleeps wakes it right away with that error.
inline SleepAwaiter sleepFor(Nanoseconds delay) {
    return SleepAwaiter(delay);
}

// ---- Spawning --------------------------------------------------------------------------------

template <class T>
class TaskHandle {
  public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<TaskState<T>> state) : state_(std::move(state)) {}

    explicit operator bool() const { return static_cast<bool>(state_); }
    void cancel() const {
        if (state_) {
            state_->cancel();
        }
    }
    bool isCancelled() const { return state_ && state_->isCancelled(); }
    bool isDone() const { return state_ && state_->isDone(); }

    // Waits for the task to end and gives its result or rethrows its error. Cancelling the
    // waiting task does not stop the wait. The returned task holds the task's state itself, so
    // it may run after this handle is gone.
    Task<T> value() const { return waitForResult(state_); }

  private:
    // Takes the state as a parameter and never reads `this`: a coroutine reads its members only
    // when it first runs, and the handle may be gone by then. (Not static: clang 14 cannot build
    // a static coroutine template here with -fsanitize=address.)
    Task<T> waitForResult(std::shared_ptr<TaskState<T>> state) const {
        if (!state->isDone()) {
            co_await waitFor<void>([state](Resolver<void> resolver) {
                state->whenDone([resolver] { resolver.resolve(); });
            });
        }
        co_return state->result();
    }

    std::shared_ptr<TaskState<T>> state_;
};

// Starts `task` on `executor` as a task of its own (own cancellation flag). It first runs when
// the executor next runs posted work.
template <class T>
TaskHandle<T> spawn(Executor& executor, Task<T> task) {
    auto state = std::make_shared<TaskState<T>>(executor, std::move(task));
    executor.registerTask(state);
    executor.post([state] { state->resumeNow(state->frame()); });
    return TaskHandle<T>(state);
}

// Runs `work` off the executor (a worker thread in production) and gives its result here.
template <class F>
Task<std::invoke_result_t<F>> offload(F work) {
    using R = std::invoke_result_t<F>;
    TaskStateBase& task = co_await currentTask();
    Executor& executor = task.executor();
    co_return co_await waitFor<R>([&executor, &work](Resolver<R> resolver) {
        executor.runBlocking([work = std::move(work), resolver]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    work();
                    resolver.resolve();
                } else {
                    resolver.resolve(work());
                }
            } catch (...) {
                resolver.reject(std::current_exception());
            }
        });
    });
}

}  // namespace Quillnest
