// The fake store against the contract that the real store passes in secret_store_itest.
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "base/ManualExecutor.h"
#include "base/Task.h"
#include "contract/SecretStoreContract.h"
#include "fakes/FakeBiometrics.h"
#include "fakes/FakeSecretStore.h"
#include "support/TaskRunner.h"

namespace Quillnest::testing {
namespace {

// Supplies what the typed contract suite asks of a backend: the store, a way to run a call to its
// end, and a way to invalidate a context in the middle of one. Each instance has its own executor
// and store, so nothing carries over between instances.
class FakeStoreBackend {
  public:
    SecretStoring& store() { return store_; }

    template <class T>
    Outcome<T> run(Task<T> task) {
        return runTask(executor_, std::move(task));
    }

    template <class T>
    Outcome<T> runInvalidatingDuringCall(Task<T> task, SecretStoreOperation operation,
                                         const std::shared_ptr<FakeBiometricContext>& context) {
        // Must be set before the task runs, or the call would finish before the context is
        // invalidated.
        store_.holdNext(operation);
        auto outcome = startTask(executor_, std::move(task));
        executor_.runUntilIdle();
        // Proves that the call really is in progress when the context is invalidated.
        EXPECT_TRUE(store_.isHoldingCall());
        context->invalidate();
        store_.releaseHeldCall();
        executor_.runUntilIdle();
        return *outcome;
    }

  private:
    ManualExecutor executor_;
    FakeSecretStore store_;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Fake, SecretStoreContractTest, FakeStoreBackend);

}  // namespace
}  // namespace Quillnest::testing
