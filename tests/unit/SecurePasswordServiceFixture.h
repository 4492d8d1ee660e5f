#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/ManualExecutor.h"
#include "base/Task.h"
#include "core/SecurePasswordService.h"
#include "core/TransientSecret.h"
#include "fakes/FakeBiometrics.h"
#include "fakes/FakeSecretStore.h"
#include "support/TaskRunner.h"

namespace Quillnest::testing {

using namespace std::chrono_literals;

inline std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

inline std::string textOf(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

inline std::string textOf(const TransientSecret& secret) {
    return secret.withUnsafeBytes(
        [](TransientSecret::Bytes bytes) { return std::string(bytes.begin(), bytes.end()); });
}

// A password buffer as it was released: where it was and whether only zeros were left in it.
struct Release {
    const std::uint8_t* address;
    std::size_t size;
    bool allZero;
};
inline std::vector<Release>& releases() {
    static std::vector<Release> recorded;
    return recorded;
}
inline void recordRelease(TransientSecret::Bytes buffer) {
    bool allZero = true;
    for (std::uint8_t byte : buffer) {
        allZero = allZero && byte == 0;
    }
    releases().push_back({buffer.data(), buffer.size(), allZero});
}

// The service over the fakes, on the manual executor. The wall clock follows the executor's
// virtual time plus `clockOffset`, so a test can move the clock past a bound while the timers
// have not fired (and everything else keeps the two in step).
class SecurePasswordServiceTest : public ::testing::Test {
  public:
    static constexpr const char* storedPassword = "hunter2";

    void SetUp() override {
        releases().clear();
        TransientSecret::setReleaseObserverForTesting(&recordRelease);
        store->setItem(entryA, bytesOf(storedPassword));
    }
    void TearDown() override {
        // Suspended operations end here, while the fixture still exists.
        executor.shutdown();
        TransientSecret::setReleaseObserverForTesting(nullptr);
    }

    WallTime wallNow() const { return wallStart + (executor.now() - timerStart) + clockOffset; }

    // Starts `task` as a task of its own; it runs when the executor next runs.
    template <class T>
    std::shared_ptr<Outcome<T>> start(Task<T> task) {
        return startTask(executor, std::move(task));
    }
    // Runs `task` as far as it gets without time passing.
    template <class T>
    Outcome<T> run(Task<T> task) {
        return runTask(executor, std::move(task));
    }

    // An approved invocation (prompting, unless an approval is reused).
    InvocationSession approve(Uuid invocationID,
                              std::shared_ptr<CapturedInsertionTarget> target = nullptr) {
        auto outcome = run(service->beginInvocation(invocationID, std::move(target)));
        EXPECT_TRUE(outcome.succeeded()) << outcome.errorText();
        return outcome.value.value_or(InvocationSession{});
    }
    Outcome<ConsumedPassword> consume(const InvocationSession& session,
                                      PasswordAction action = PasswordAction::copy) {
        return run(service->consumeSelectedEntry(session, entryA, action));
    }
    SettingsAuthorization authorize(SettingsOperation operation) {
        auto outcome = run(service->authorizeSettings(operation));
        EXPECT_TRUE(outcome.succeeded()) << outcome.errorText();
        return outcome.value.value_or(SettingsAuthorization{});
    }

    std::shared_ptr<FakeBiometricContext> context(std::size_t index) const {
        return biometrics->contexts().at(index);
    }
    std::size_t storeCalls(SecretStoreOperation operation) const {
        std::size_t count = 0;
        for (const auto& call : store->calls()) {
            count += call.operation == operation ? 1 : 0;
        }
        return count;
    }

    ManualExecutor executor;
    const TimerTime timerStart = executor.now();
    const WallTime wallStart = WallTime(std::chrono::hours(24 * 365 * 50));
    Nanoseconds clockOffset{0};
    const Uuid entryA = Uuid::random();
    const Uuid invocationX = Uuid::random();
    std::shared_ptr<FakeBiometrics> biometrics = std::make_shared<FakeBiometrics>();
    std::shared_ptr<FakeSecretStore> store = std::make_shared<FakeSecretStore>();
    std::shared_ptr<SecurePasswordService> service =
        SecurePasswordService::create(executor, biometrics, store, [this] { return wallNow(); });
};

inline void expectBiometricError(std::optional<BiometricAuthenticationError> error,
                                 BiometricAuthenticationError expected) {
    ASSERT_TRUE(error.has_value()) << "expected " << expected;
    EXPECT_EQ(*error, expected);
}

template <class T>
void expectFailure(const Outcome<T>& outcome, BiometricAuthenticationError expected) {
    ASSERT_TRUE(outcome.done);
    expectBiometricError(outcome.template errorAs<BiometricAuthenticationError>(), expected);
}

}  // namespace Quillnest::testing
