#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Quillnest {

// A failing status of one Secret Service call, with the service's own message where it gave
// one (else the store's message for the status is used).
struct SecretServiceFailure {
    std::int32_t status;
    std::optional<std::string> message;
};

// Whether a secret's content type says it holds text ("text/plain", parameters allowed): only
// such a value is a password.
bool isTextContentType(std::string_view contentType);

// Blocking calls to the freedesktop Secret Service through libsecret, one item per (service,
// account) pair. Each call makes its own proxies, on a main context of its own that it iterates
// until idle before it returns, so no cached property can be stale and nothing is left behind.
// None of them ever shows a prompt: a locked item or collection, or a service that
// asks for a prompt, fails with -25308. Every call throws SecretServiceFailure on failure. Run
// them off the event loop; they may run on any thread.
namespace SecretServiceClient {

// Adds the item to the default collection; -25299 if an item with these attributes exists
// anywhere.
void create(const std::string& service, const std::string& account,
            std::span<const std::uint8_t> password);
// Replaces the value of the existing item; -25300 if there is none.
void update(const std::string& service, const std::string& account,
            std::span<const std::uint8_t> password);
// The item's value; -25300 if there is none, -67671 if its content is not text.
std::vector<std::uint8_t> read(const std::string& service, const std::string& account);
// Deletes the item; -25300 if there is none.
void remove(const std::string& service, const std::string& account);
// Whether the item exists, locked or not.
bool contains(const std::string& service, const std::string& account);

}  // namespace SecretServiceClient

}  // namespace Quillnest
