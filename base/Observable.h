#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace Quillnest {

// Ends a subscription when destroyed or reset. Move-only; outliving the observable is fine.
class Subscription {
  public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    void reset() {
        if (auto cancel = std::exchange(cancel_, nullptr)) {
            cancel();
        }
    }
    explicit operator bool() const { return static_cast<bool>(cancel_); }

  private:
    std::function<void()> cancel_;
};

// A published value: a new subscriber gets the current value at once, then every assignment,
// also of an equal value. Subscribers see the new value in value() while they are called.
template <class T>
class Observable {
  public:
    using Handler = std::function<void(const T&)>;

    explicit Observable(T initial = T())
        : core_(std::make_shared<Core>()), value_(std::move(initial)) {}
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    const T& value() const { return value_; }
    const T& operator()() const { return value_; }

    void set(T next) {
        value_ = std::move(next);
        // Copy first: a handler may subscribe or unsubscribe while we notify.
        const T current = value_;
        auto entries = core_->entries;
        for (auto& entry : entries) {
            if (*entry.active) {
                entry.handler(current);
            }
        }
    }
    Observable& operator=(T next) {
        set(std::move(next));
        return *this;
    }

    [[nodiscard]] Subscription subscribe(Handler handler) {
        const std::uint64_t id = core_->nextId++;
        auto active = std::make_shared<bool>(true);
        core_->entries.push_back(Entry{id, active, handler});
        std::weak_ptr<Core> weak = core_;
        Subscription subscription([weak, id, active] {
            *active = false;
            if (auto core = weak.lock()) {
                std::erase_if(core->entries, [id](const Entry& entry) { return entry.id == id; });
            }
        });
        handler(value_);
        return subscription;
    }

    std::size_t subscriberCount() const { return core_->entries.size(); }

  private:
    struct Entry {
        std::uint64_t id;
        std::shared_ptr<bool> active;
        Handler handler;
    };
    struct Core {
        std::vector<Entry> entries;
        std::uint64_t nextId = 1;
    };
    std::shared_ptr<Core> core_;
    T value_;
};

}  // namespace Quillnest
