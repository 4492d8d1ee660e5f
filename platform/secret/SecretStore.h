#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/Logger.h"
#include "base/Task.h"
#include "base/Uuid.h"
#include "core/SecretStore.h"

namespace Quillnest {

// The password store over the freedesktop Secret Service (GNOME Keyring, KWallet, KeePassXC):
// one plain item per entry in the default collection, with the attributes `service` (the
// store's service name) and `account` (the entry's UUID), the label "Quillnest password" and the
// password's bytes as "text/plain" content.
//
// Serialized: one Secret Service call at a time, run off the executor. It never unlocks a
// collection and never shows a prompt. An operation that needs an approval fails with status
// -25293 before the service is asked unless its context is approved and not invalidated; a read
// whose context was invalidated while it ran fails the same way. Every failing status is logged
// once at error level with the entry's UUID and the status; no byte of a password and no label
// is ever logged.
class SecretStore final : public SecretStoring {
  public:
    explicit SecretStore(std::string service = kSecretStoreServiceName);

    Task<void> createSecret(std::span<const std::uint8_t> password, Uuid entryID,
                            std::shared_ptr<BiometricContext> context) override;
    Task<void> saveSecret(std::span<const std::uint8_t> password, Uuid entryID,
                          std::shared_ptr<BiometricContext> context) override;
    Task<std::vector<std::uint8_t>> readSecret(Uuid entryID,
                                               std::shared_ptr<BiometricContext> context) override;
    Task<void> deleteSecret(Uuid entryID, std::shared_ptr<BiometricContext> context) override;
    Task<bool> containsSecret(Uuid entryID) override;

  private:
    // The log line of each operation's failure.
    struct Step {
        std::string_view failureFormat;
    };

    void requireApproval(const std::shared_ptr<BiometricContext>& context, Step step,
                         const std::string& account) const;
    [[noreturn]] void failWithStatus(Step step, const std::string& account, std::int32_t status,
                                     std::optional<std::string> message) const;
    // Runs `work` off the executor under the store's lock; a SecretServiceFailure is logged
    // with `step`'s wording and thrown as its SecretStoreError (-67671 without a log line).
    template <class Work>
    Task<std::invoke_result_t<Work&>> call(Step step, const std::string& account, Work work);

    Logger logger_;
    std::string service_;
    std::mutex mutex_;
};

}  // namespace Quillnest
