/*
 * Keeps handlers under rising ids, so map order is subscription order, and erases each through its
 * Subscription.
 */
#include "fakes/FakeSessionInterruptions.h"

#include <memory>
#include <vector>

namespace Quillnest {

Subscription FakeSessionInterruptions::observe(Handler handler) {
    const std::uint64_t id = nextId_++;
    handlers_.emplace(id, std::move(handler));
    return Subscription([this, id] { handlers_.erase(id); });
}

void FakeSessionInterruptions::interrupt(SessionInterruption interruption) {
    // Copied first, so a handler that subscribes or unsubscribes cannot disturb the loop.
    std::vector<Handler> current;
    for (const auto& [id, handler] : handlers_) {
        current.push_back(handler);
    }
    for (const Handler& handler : current) {
        handler(interruption);
    }
}

}  // namespace Quillnest
