/*
 * Keeps activation handlers in a shared list, each under its own id. A subscription holds that id
 * and a weak pointer, so it can end after the list is gone. Notifying walks a copy, since handlers
 * may change the list meanwhile.
 */
#include "invocation/FrontmostApplication.h"

#include <algorithm>
#include <utility>

namespace Quillnest {

ActivationHandlers::ActivationHandlers() : list_(std::make_shared<List>()) {}

Subscription ActivationHandlers::add(FrontmostApplicationProviding::ActivationHandler handler) {
    const std::uint64_t id = list_->nextId++;
    list_->entries.push_back(
        {id,
         std::make_shared<FrontmostApplicationProviding::ActivationHandler>(std::move(handler))});
    std::weak_ptr<List> weak = list_;
    return Subscription([weak, id] {
        if (std::shared_ptr<List> list = weak.lock()) {
            std::erase_if(list->entries, [id](const Entry& entry) { return entry.id == id; });
        }
    });
}

void ActivationHandlers::notify(const std::optional<FrontmostApplication>& application) const {
    // Keep the list and the handlers alive: a handler may end subscriptions or drop the source.
    const std::shared_ptr<List> list = list_;
    const std::vector<Entry> entries = list->entries;
    for (const Entry& entry : entries) {
        // If handler 1 ends subscription 2, the copy still holds 2 but the list does not, so 2 is
        // skipped. A handler added meanwhile waits for the next notify.
        const bool live = std::any_of(list->entries.begin(), list->entries.end(),
                                      [&entry](const Entry& e) { return e.id == entry.id; });
        if (live) {
            (*entry.handler)(application);
        }
    }
}

std::size_t ActivationHandlers::size() const {
    return list_->entries.size();
}

}  // namespace Quillnest
