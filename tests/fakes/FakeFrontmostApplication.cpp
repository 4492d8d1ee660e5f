#include "fakes/FakeFrontmostApplication.h"

#include <algorithm>
#include <utility>

namespace Quillnest {

struct FakeFrontmostApplication::Observers {
    struct Entry {
        std::uint64_t id;
        std::shared_ptr<ActivationHandler> handler;
    };
    std::vector<Entry> entries;
    std::uint64_t nextId = 1;
};

FakeFrontmostApplication::FakeFrontmostApplication() : observers_(std::make_shared<Observers>()) {}

void FakeFrontmostApplication::setFrontmost(std::optional<FrontmostApplication> application) {
    frontmost_ = std::move(application);
}

void FakeFrontmostApplication::activate(std::optional<FrontmostApplication> application) {
    frontmost_ = application;
    // A handler may end its own or another subscription while we notify.
    const std::vector<Observers::Entry> entries = observers_->entries;
    for (const Observers::Entry& entry : entries) {
        const bool live = std::any_of(observers_->entries.begin(), observers_->entries.end(),
                                      [&](const Observers::Entry& e) { return e.id == entry.id; });
        if (live) {
            (*entry.handler)(application);
        }
    }
}

int FakeFrontmostApplication::observerCount() const {
    return static_cast<int>(observers_->entries.size());
}

FrontmostApplicationQuery FakeFrontmostApplication::queryOf(
    const std::shared_ptr<FakeFrontmostApplication>& fake) {
    return [fake] { return fake->frontmostApplication(); };
}

std::optional<FrontmostApplication> FakeFrontmostApplication::frontmostApplication() {
    ++queryCount_;
    return frontmost_;
}

Subscription FakeFrontmostApplication::observeActivations(ActivationHandler handler) {
    const std::uint64_t id = observers_->nextId++;
    observers_->entries.push_back({id, std::make_shared<ActivationHandler>(std::move(handler))});
    std::weak_ptr<Observers> weak = observers_;
    return Subscription([weak, id] {
        if (auto observers = weak.lock()) {
            std::erase_if(observers->entries,
                          [id](const Observers::Entry& entry) { return entry.id == id; });
        }
    });
}

}  // namespace Quillnest
