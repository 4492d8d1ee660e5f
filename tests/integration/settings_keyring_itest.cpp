// Settings changes over the real keyring store and the real metadata file, with cancelAll() or
// the approval's 30 s expiry landing while the keyring call runs: afterwards the keyring item and
// entries.json agree, the row shows what the keyring holds, and the next change of the entry
// works.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/Logger.h"
#include "base/QtExecutor.h"
#include "base/Task.h"
#include "base/Uuid.h"
#include "core/EntryCatalog.h"
#include "core/PasswordSettingsService.h"
#include "core/SecurePasswordService.h"
#include "fakes/FakeBiometrics.h"
#include "platform/secret/SecretStore.h"
#include "support/TaskRunner.h"

namespace Quillnest {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr auto kApprovalExpiry = std::chrono::seconds(30);

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// The program's executor, with two handles for the tests: something can be made to happen on
// the event loop while a given blocking call (a keyring or file call) is under way, and timers
// of 30 s (the approval's expiry) are held back until the test fires them.
class KeyringCallExecutor final : public Executor {
  public:
    void post(std::function<void()> work) override { inner_.post(std::move(work)); }
    TimerId scheduleAfter(Nanoseconds delay, std::function<void()> work) override {
        if (delay == kApprovalExpiry) {
            const TimerId id = nextHeld_++;
            held_.emplace(id, std::move(work));
            return id;
        }
        return inner_.scheduleAfter(delay, std::move(work));
    }
    void cancelTimer(TimerId id) override {
        if (held_.erase(id) == 0) {
            inner_.cancelTimer(id);
        }
    }
    TimerTime now() const override { return inner_.now(); }
    void runBlocking(std::function<void()> work) override {
        inner_.runBlocking([this, work = std::move(work)] {
            if (std::function<void()> meanwhile = takeMeanwhile()) {
                // On the event loop, while this call waits to start its work.
                std::promise<void> ran;
                inner_.post([&] {
                    meanwhile();
                    ran.set_value();
                });
                ran.get_future().wait();
            }
            work();
        });
    }

    // Runs `meanwhile` on the event loop during the `call`-th blocking call from now (1 is the
    // next one).
    void duringBlockingCall(int call, std::function<void()> meanwhile) {
        const std::lock_guard lock(mutex_);
        callsToGo_ = call;
        meanwhile_ = std::move(meanwhile);
    }
    // Fires every held 30 s timer now.
    void fireExpiryTimers() {
        auto held = std::move(held_);
        held_.clear();
        for (auto& [id, work] : held) {
            work();
        }
    }

  private:
    std::function<void()> takeMeanwhile() {
        const std::lock_guard lock(mutex_);
        if (!meanwhile_ || --callsToGo_ > 0) {
            return nullptr;
        }
        return std::exchange(meanwhile_, nullptr);
    }

    QtExecutor inner_;
    std::map<TimerId, std::function<void()>> held_;
    // Far from the ids the Qt executor hands out.
    TimerId nextHeld_ = TimerId(1) << 62;
    std::mutex mutex_;
    int callsToGo_ = 0;
    std::function<void()> meanwhile_;
};

KeyringCallExecutor& executor() {
    static KeyringCallExecutor instance;
    return instance;
}

// Runs `task` on the executor through the event loop until it ends.
template <class T>
testing::Outcome<T> run(Task<T> task) {
    testing::Outcome<T> outcome = testing::runTaskOnEventLoop(executor(), std::move(task));
    EXPECT_TRUE(outcome.done) << "the task did not end in time";
    return outcome;
}

enum class Road { add, replace, repair, remove };
enum class Withdrawal { cancelAll, expiry };

struct Case {
    const char* name;
    Road road;
    Withdrawal withdrawal;
};

void PrintTo(const Case& c, std::ostream* stream) {
    *stream << c.name;
}

class SettingsKeyringTest : public ::testing::TestWithParam<Case> {
  protected:
    SettingsKeyringTest() {
        file = fs::path(folder.path().toStdString()) / "Quillnest" / "entries.json";
        repository = std::make_shared<EntryRepository>(file);
        biometrics = std::make_shared<FakeBiometrics>();
        securePasswords = SecurePasswordService::create(executor(), biometrics, keyring);
        service = std::make_unique<PasswordSettingsService>(repository, securePasswords,
                                                            []() -> Task<void> { co_return; });
    }
    ~SettingsKeyringTest() override {
        service.reset();
        securePasswords.reset();
        // The expiry tasks still asleep end now, finding no service.
        executor().fireExpiryTimers();
        QCoreApplication::processEvents();
    }

    // The entry's item as the keyring holds it, read with an approval of the test's own.
    std::optional<Bytes> itemOf(Uuid id) {
        auto context = std::make_shared<FakeBiometricContext>();
        context->approve();
        testing::Outcome<Bytes> read = run(keyring->readSecret(id, context));
        if (read.errorAs<SecretStoreError>() == SecretStoreError::itemNotFound()) {
            return std::nullopt;
        }
        return read.get();
    }
    EntryCatalog fileCatalog() const { return EntryRepository::readCatalog(file); }
    EntrySecretState rowOf(Uuid id) {
        testing::Outcome<PasswordSettingsSnapshot> rows = run(service->snapshot());
        for (const SettingsEntry& row : rows.get().entries) {
            if (row.id == id) {
                return row.secretState;
            }
        }
        ADD_FAILURE() << "no row for the entry";
        return EntrySecretState::unknown;
    }

    QTemporaryDir folder;
    fs::path file;
    std::shared_ptr<EntryRepository> repository;
    std::shared_ptr<SecretStore> keyring = std::make_shared<SecretStore>();
    std::shared_ptr<FakeBiometrics> biometrics;
    std::shared_ptr<SecurePasswordService> securePasswords;
    std::unique_ptr<PasswordSettingsService> service;
};

TEST_P(SettingsKeyringTest, AWithdrawalDuringTheKeyringCallLeavesTheItemAndTheFileInAgreement) {
    const Case& c = GetParam();
    // One entry with its item, saved as the program saves it; for the repair, its item is gone.
    ASSERT_TRUE(run(service->add("Bank", SecretBuffer("old-pass"))).succeeded());
    ASSERT_EQ(fileCatalog().orderedEntries.size(), 1u);
    const Uuid entry = fileCatalog().orderedEntries[0].id;
    const EntryCatalog before = fileCatalog();
    if (c.road == Road::repair) {
        auto context = std::make_shared<FakeBiometricContext>();
        context->approve();
        ASSERT_TRUE(run(keyring->deleteSecret(entry, context)).succeeded());
        ASSERT_EQ(rowOf(entry), EntrySecretState::missing);
    }

    // The keyring call of the change: the create of an add or a repair (after the repair's read),
    // the update of a replace (after its read and its create attempt), the delete.
    const int call = c.road == Road::replace ? 3 : c.road == Road::repair ? 2 : 1;
    const ScopedLogCapture capture;
    executor().duringBlockingCall(call, [this, &c] {
        if (c.withdrawal == Withdrawal::cancelAll) {
            securePasswords->cancelAll();
        } else {
            executor().fireExpiryTimers();
        }
    });
    testing::Outcome<void> change;
    switch (c.road) {
        case Road::add:
            change = run(service->add("Other", SecretBuffer("new-pass")));
            break;
        case Road::replace:
        case Road::repair:
            change = run(service->edit(entry, "Bank", SecretBuffer("new-pass"), false));
            break;
        case Road::remove:
            change = run(service->deleteEntry(entry));
            break;
    }

    if (c.road == Road::add) {
        // The item the add made, named in its first log line, is gone again.
        const std::vector<std::string> lines = capture.messages("PasswordSettings");
        ASSERT_GE(lines.size(), 1u);
        const std::optional<Uuid> added =
            Uuid::parse(lines.back().substr(lines.back().size() - 36));
        ASSERT_TRUE(added) << lines.back();
        EXPECT_EQ(itemOf(*added), std::nullopt);
    }
    if (c.road == Road::remove) {
        // The item is gone, so the entry goes as well.
        EXPECT_TRUE(change.succeeded()) << change.errorText();
        EXPECT_EQ(itemOf(entry), std::nullopt);
        EXPECT_TRUE(fileCatalog().orderedEntries.empty());
        return;
    }
    // Undone, and said so truly: the change did not happen.
    EXPECT_EQ(change.errorText(), BiometricAuthenticationError::cancelled().what());
    EXPECT_EQ(fileCatalog(), before);
    if (c.road == Road::repair) {
        EXPECT_EQ(itemOf(entry), std::nullopt);
        EXPECT_EQ(rowOf(entry), EntrySecretState::missing);
    } else {
        EXPECT_EQ(itemOf(entry), bytesOf("old-pass"));
        EXPECT_EQ(rowOf(entry), EntrySecretState::available);
    }
    // The next change of the entry works: the repair of the missing item, or a replacement.
    const testing::Outcome<void> again =
        run(service->edit(entry, "Bank", SecretBuffer("again"), false));
    EXPECT_TRUE(again.succeeded()) << again.errorText();
    EXPECT_EQ(itemOf(entry), bytesOf("again"));
    EXPECT_EQ(rowOf(entry), EntrySecretState::available);
    if (c.road == Road::add) {
        EXPECT_EQ(fileCatalog(), before) << "no entry was added";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Roads, SettingsKeyringTest,
    ::testing::Values(Case{"AddCancelAll", Road::add, Withdrawal::cancelAll},
                      Case{"AddExpiry", Road::add, Withdrawal::expiry},
                      Case{"ReplaceCancelAll", Road::replace, Withdrawal::cancelAll},
                      Case{"ReplaceExpiry", Road::replace, Withdrawal::expiry},
                      Case{"RepairCancelAll", Road::repair, Withdrawal::cancelAll},
                      Case{"RepairExpiry", Road::repair, Withdrawal::expiry},
                      Case{"DeleteCancelAll", Road::remove, Withdrawal::cancelAll},
                      Case{"DeleteExpiry", Road::remove, Withdrawal::expiry}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Quillnest
