/*
 * Hands a callable to `runBlocking` together with a Resolver; its result or exception settles the
 * Resolver, which resumes the suspended task.
 */
#pragma once

#include <type_traits>
#include <utility>

#include "base/Cancellation.h"
#include "base/Executor.h"
#include "base/Resolver.h"
#include "base/Task.h"

namespace Quillnest {

// Runs `work` off the executor (a worker thread in production) and gives its result here.
template <class F>
Task<std::invoke_result_t<F>> offload(F work) {
    using R = std::invoke_result_t<F>;
    TaskStateBase& task = co_await currentTask();
    Executor& executor = task.executor();
    co_return co_await waitFor<R>([&executor, &work](Resolver<R> resolver) {
        // The outer lambda may borrow `work` from the coroutine frame because it runs during
        // suspension, but this closure can run later and must own it.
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
