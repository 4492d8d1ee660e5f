#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "base/Observable.h"

namespace Quillnest {

// The subscribers of one source of events, called in the order they subscribed. A handler may
// end its own or another subscription while it is called, or drop the source itself; one that
// ended is not called again.
template <class... Args>
class HandlerList {
  public:
    using Handler = std::function<void(Args...)>;

    HandlerList() : list_(std::make_shared<List>()) {}

    [[nodiscard]] Subscription add(Handler handler) {
        const std::uint64_t id = list_->nextId++;
        list_->entries.push_back({id, std::make_shared<Handler>(std::move(handler))});
        return Subscription([weak = std::weak_ptr<List>(list_), id] {
            if (std::shared_ptr<List> list = weak.lock()) {
                std::erase_if(list->entries, [id](const Entry& entry) { return entry.id == id; });
            }
        });
    }

    void notify(Args... args) const {
        // Keeps the list and the handlers alive: a handler may end subscriptions or drop the
        // source.
        const std::shared_ptr<List> list = list_;
        const std::vector<Entry> entries = list->entries;
        for (const Entry& entry : entries) {
            const bool live = std::any_of(list->entries.begin(), list->entries.end(),
                                          [&entry](const Entry& e) { return e.id == entry.id; });
            if (live) {
                (*entry.handler)(args...);
            }
        }
    }

    std::size_t size() const { return list_->entries.size(); }

  private:
    struct Entry {
        std::uint64_t id;
        std::shared_ptr<Handler> handler;
    };
    struct List {
        std::vector<Entry> entries;
        std::uint64_t nextId = 1;
    };
    std::shared_ptr<List> list_;
};

}  // namespace Quillnest
