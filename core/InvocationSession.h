#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "base/Executor.h"
#include "base/Uuid.h"
#include "core/CapturedInsertionTarget.h"
#include "core/PasswordAction.h"
#include "core/TransientSecret.h"

namespace Quillnest {

// The handle of one approved request, as beginInvocation hands it out. Only a handle: the
// approval itself stays inside the secure password service.
struct InvocationSession {
    Uuid invocationID;
    // Names this approval attempt; a newer invocation under the same identifier has another.
    Uuid nonce;
    // The approval time plus the approval validity.
    WallTime expiresAt;

    bool operator==(const InvocationSession&) const = default;
};

// What consuming a session yields, once.
struct ConsumedPassword {
    // The captured field: always present for PasswordAction::type, always absent for copy.
    std::shared_ptr<CapturedInsertionTarget> target;
    // The password's bytes; never null.
    std::shared_ptr<TransientSecret> secret;
};

}  // namespace Quillnest

template <>
struct std::hash<Quillnest::InvocationSession> {
    std::size_t operator()(const Quillnest::InvocationSession& session) const noexcept {
        const std::hash<Quillnest::Uuid> hashUuid;
        std::size_t value = hashUuid(session.invocationID);
        value = value * 31 + hashUuid(session.nonce);
        value = value * 31 +
                std::hash<Quillnest::WallTime::rep>()(session.expiresAt.time_since_epoch().count());
        return value;
    }
};
