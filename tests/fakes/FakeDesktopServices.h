#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Resolver.h"
#include "base/Task.h"
#include "invocation/AccessibilityTrust.h"
#include "invocation/ApplicationActivation.h"
#include "invocation/DesktopOpening.h"
#include "invocation/LoginItemService.h"

namespace Quillnest {

// The program's activations, delivered when the test says so, on the caller's stack.
class FakeApplicationActivation final : public ApplicationActivationObserving {
  public:
    Subscription observeBecameActive(std::function<void()> handler) override;
    void becomeActive() const;
    std::size_t observerCount() const { return handlers_->size(); }

  private:
    using Handlers = std::vector<std::shared_ptr<std::function<void()>>>;
    std::shared_ptr<Handlers> handlers_ = std::make_shared<Handlers>();
};

// Trust as the test sets it; requestTrust() grants it unless told otherwise.
class FakeAccessibilityTrust final : public AccessibilityTrustProbing {
  public:
    bool isTrusted() override {
        ++probes;
        return trusted;
    }
    void requestTrust() override {
        ++requests;
        trusted = trusted || requestGrants;
    }

    bool trusted = false;
    bool requestGrants = true;
    int probes = 0;
    int requests = 0;
};

// Records every opening: "accessibility settings", "fingerprint settings", "reveal PATH",
// "open PATH".
class FakeDesktopOpening final : public DesktopOpening {
  public:
    void openAccessibilitySettings() override { calls.push_back("accessibility settings"); }
    void openFingerprintSettings() override { calls.push_back("fingerprint settings"); }
    void revealFile(const std::filesystem::path& file) override {
        calls.push_back("reveal " + file.string());
    }
    void openFolder(const std::filesystem::path& folder) override {
        calls.push_back("open " + folder.string());
    }
    std::vector<std::string> calls;
};

// The desktop's login-item service: a status the test sets, and changes that succeed, fail with
// a text, or wait until the test answers them.
class FakeLoginItemSystem final : public LoginItemSystemService {
  public:
    LoginItemStatus status() override {
        ++statusReads;
        return current;
    }
    Task<> registerItem() override { return change(true); }
    Task<> unregisterItem() override { return change(false); }
    void openSystemSettingsLoginItems() override { ++settingsOpened; }

    // Finishes the change that waits (holdChanges): with `error` as its failure, or successfully.
    void answer(std::optional<std::string> error = std::nullopt);
    bool changeWaiting() const { return pending_.has_value(); }

    LoginItemStatus current = LoginItemStatus::notRegistered;
    // A failure text for the next changes; absent: they succeed and set `current`.
    std::optional<std::string> failWith;
    // Changes wait for answer() instead of ending at once.
    bool holdChanges = false;
    std::vector<bool> requests;  // true: register, false: unregister
    int statusReads = 0;
    int settingsOpened = 0;

  private:
    Task<> change(bool enable);
    std::optional<Resolver<void>> pending_;
    bool pendingEnable_ = false;
};

}  // namespace Quillnest
