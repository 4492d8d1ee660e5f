#pragma once

// Running a task to its end in a test and reading what it ended with.
//
// On the manual executor: `runTask(executor, task)` runs it as far as it gets without time
// passing; `startTask` spawns it and hands back the outcome to read after driving the executor
// (advance, releasing a held fake). On a real executor (the Qt one, in integration tests):
// `runTaskOnEventLoop` processes events until the task ends or the deadline passes.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "base/ErrorText.h"
#include "base/Executor.h"
#include "base/ManualExecutor.h"
#include "base/Spawn.h"
#include "base/Task.h"

namespace Quillnest::testing {

// What a task ended with, once it has. For Task<void>, `value` is true once it succeeded.
template <class T>
struct Outcome {
    bool done = false;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;

    bool succeeded() const { return done && !error; }

    // The error as `E`, if the task failed with one.
    template <class E>
    std::optional<E> errorAs() const {
        if (!error) {
            return std::nullopt;
        }
        try {
            std::rethrow_exception(error);
        } catch (const E& expected) {
            return expected;
        } catch (...) {
            return std::nullopt;
        }
    }
    // The error's text as a user would read it; "(no error)" when there is none.
    std::string errorText() const { return error ? describeError(error) : "(no error)"; }

    // The value, or the task's error rethrown; std::logic_error if the task has not ended.
    T get() {
        if (!done) {
            throw std::logic_error("the task has not ended");
        }
        if (error) {
            std::rethrow_exception(error);
        }
        if constexpr (!std::is_void_v<T>) {
            return std::move(*value);
        }
    }
};

// Records what a task ended with. A member, not a free function: clang 14 cannot build an inline
// free coroutine with -fsanitize=function (part of the sanitizer build).
struct OutcomeRecorder {
    template <class T>
    Task<void> capture(Task<T> task, std::shared_ptr<Outcome<T>> outcome) const {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                outcome->value = true;
            } else {
                outcome->value = co_await std::move(task);
            }
        } catch (...) {
            outcome->error = std::current_exception();
        }
        outcome->done = true;
    }
};

// Starts `task` as a task of its own; it runs when the executor next runs. The outcome fills in
// when it ends.
template <class T>
std::shared_ptr<Outcome<T>> startTask(Executor& executor, Task<T> task) {
    auto outcome = std::make_shared<Outcome<T>>();
    spawn(executor, OutcomeRecorder{}.capture(std::move(task), outcome));
    return outcome;
}

// Runs `task` as far as it gets without time passing. `done` is false if it is still waiting
// (for a timer, a held fake, a pending prompt).
template <class T>
Outcome<T> runTask(ManualExecutor& executor, Task<T> task) {
    auto outcome = startTask(executor, std::move(task));
    executor.runUntilIdle();
    return *outcome;
}

// Runs `task` on a real executor whose work arrives through the Qt event loop, until it ends or
// `timeout` passes (then `done` is false).
template <class T>
Outcome<T> runTaskOnEventLoop(Executor& executor, Task<T> task,
                              std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto outcome = startTask(executor, std::move(task));
    QDeadlineTimer deadline(timeout);
    while (!outcome->done && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return std::move(*outcome);
}

}  // namespace Quillnest::testing
