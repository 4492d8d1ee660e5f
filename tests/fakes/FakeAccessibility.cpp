/*
 * Keeps an accessibility tree in memory and answers the AccessibilityInspecting calls from it. The
 * nodes live in nodes_ as long as the fake; callers get small handles, which node() turns back
 * into nodes, so identity is that of the node and not of the handle. Reads go through
 * attributeValue(), which answers from snapshot_ while a snapshot is open and from the node
 * otherwise. Observers are entries in a registry shared with the observer objects: one must be
 * created, registered for a notification and scheduled before postFocusChanged() calls it. The
 * desktop at the end combines these parts into a focused text field.
 */
#include "fakes/FakeAccessibility.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace Quillnest {

// Nodes belong to the fake; handles (also those stored in attribute values) point at them, so a
// tree that refers to itself holds no ownership cycle.
struct FakeAccessibility::Node {
    std::int32_t processIdentifier = 0;
    // The application node points to itself and descendants copy the pointer from their parent, so
    // focus() reaches the application without walking the tree.
    Node* application = nullptr;
    std::map<std::string, AccessibilityValue, std::less<>> attributes;
    // Checked before the attributes, so a name listed here stays unreadable even if setAttribute()
    // gives it a new value.
    std::set<std::string, std::less<>> failing;
    // The outer optional tells whether there is an override, the inner one what it answers. Unset
    // means the node's own identifier is used; set but empty means the read fails; 7 inside both
    // means the answer is 7.
    std::optional<std::optional<std::int32_t>> processIdentifierOverride;
};

namespace {

// Does not own its node, so it must not be used after the fake is gone. The cast to this type is
// how the calls recognise an element of the fake.
class FakeElement final : public AccessibilityElement {
  public:
    explicit FakeElement(FakeAccessibility::Node* node) : node(node) {}
    FakeAccessibility::Node* const node;
};

}  // namespace

// Owned jointly by the fake and its observers, so an observer that outlives the fake can still
// remove its entry.
struct FakeAccessibility::Registry {
    struct Entry {
        std::uint64_t id;
        std::int32_t processIdentifier;
        std::shared_ptr<AccessibilityObserverCallback> callback;
        std::vector<std::pair<Node*, std::string>> registrations;
        bool scheduled = false;
    };
    std::vector<Entry> entries;
    // Identifiers are not reused, so one remembered during a delivery cannot match an observer
    // created later.
    std::uint64_t nextId = 1;

    // The pointer goes into a vector and is invalid once an entry is added or removed. Look the
    // entry up again by id after anything that may do so, such as a callback.
    Entry* find(std::uint64_t id) {
        auto it = std::find_if(entries.begin(), entries.end(),
                               [id](const Entry& entry) { return entry.id == id; });
        return it == entries.end() ? nullptr : &*it;
    }
};

class FakeAccessibilityObserver final : public AccessibilityObserver {
  public:
    FakeAccessibilityObserver(std::shared_ptr<FakeAccessibility::Registry> registry,
                              std::uint64_t id, AccessibilityError addError)
        : registry_(std::move(registry)), id_(id), addError_(addError) {}
    // Removing the entry is what ends delivery.
    ~FakeAccessibilityObserver() override {
        std::erase_if(registry_->entries, [this](const auto& entry) { return entry.id == id_; });
    }

    AccessibilityError addNotification(const AccessibilityElementPtr& element,
                                       std::string_view notification) override {
        if (addError_ != AccessibilityError::success) {
            return addError_;
        }
        // A null element fails the cast too and yields an error code here, whereas node() throws.
        auto* fake = dynamic_cast<const FakeElement*>(element.get());
        if (fake == nullptr) {
            return AccessibilityError::illegalArgument;
        }
        // The lookup needs no null check: the entry is removed only by this object's destructor.
        registry_->find(id_)->registrations.emplace_back(fake->node, std::string(notification));
        return AccessibilityError::success;
    }

    void scheduleOnEventLoop() override { registry_->find(id_)->scheduled = true; }

  private:
    std::shared_ptr<FakeAccessibility::Registry> registry_;
    std::uint64_t id_;
    AccessibilityError addError_;
};

FakeAccessibility::FakeAccessibility() : registry_(std::make_shared<Registry>()) {}

FakeAccessibility::~FakeAccessibility() = default;

// A null or foreign handle throws, so a mistake in a test shows at once. The node can be changed
// even though the method is const.
FakeAccessibility::Node& FakeAccessibility::node(const AccessibilityElementPtr& element) const {
    auto* fake = dynamic_cast<const FakeElement*>(element.get());
    if (fake == nullptr) {
        throw std::invalid_argument("not an element of the fake accessibility tree");
    }
    return *fake->node;
}

AccessibilityElementPtr FakeAccessibility::handle(Node& node) {
    return std::make_shared<FakeElement>(&node);
}

AccessibilityElementPtr FakeAccessibility::addApplication(std::int32_t processIdentifier) {
    nodes_.push_back(std::make_unique<Node>());
    Node& application = *nodes_.back();
    application.processIdentifier = processIdentifier;
    // Pointing to itself is the mark by which applicationElement() tells an application from its
    // descendants.
    application.application = &application;
    application.attributes[std::string(AccessibilityAttribute::role)] = {
        std::string("AXApplication")};
    application.attributes[std::string(AccessibilityAttribute::children)] = {
        std::vector<AccessibilityValue>{}};
    return handle(application);
}

AccessibilityElementPtr FakeAccessibility::addElement(const AccessibilityElementPtr& parent,
                                                      std::string_view role) {
    Node& parentNode = node(parent);
    // Growing the vector moves only the owning pointers, not the nodes, so parentNode and existing
    // handles stay valid.
    nodes_.push_back(std::make_unique<Node>());
    Node& child = *nodes_.back();
    child.processIdentifier = parentNode.processIdentifier;
    child.application = parentNode.application;
    child.attributes[std::string(AccessibilityAttribute::role)] = {std::string(role)};
    child.attributes[std::string(AccessibilityAttribute::enabled)] = {true};
    child.attributes[std::string(AccessibilityAttribute::focused)] = {false};
    child.attributes[std::string(AccessibilityAttribute::children)] = {
        std::vector<AccessibilityValue>{}};

    AccessibilityElementPtr element = handle(child);
    // If the list was removed or replaced by a value of another type, a new list holding just this
    // child takes its place.
    auto& children = parentNode.attributes[std::string(AccessibilityAttribute::children)];
    if (auto* list = std::get_if<std::vector<AccessibilityValue>>(&children.content)) {
        list->push_back({element});
    } else {
        children = {std::vector<AccessibilityValue>{{element}}};
    }
    return element;
}

AccessibilityElementPtr FakeAccessibility::alias(const AccessibilityElementPtr& element) {
    return handle(node(element));
}

void FakeAccessibility::setAttribute(const AccessibilityElementPtr& element,
                                     std::string_view attribute, AccessibilityValue value) {
    // An open snapshot that has already read this attribute goes on giving the earlier value:
    // after reading true and setting false here, the next read still gives true.
    node(element).attributes[std::string(attribute)] = std::move(value);
}

void FakeAccessibility::setAttribute(const AccessibilityElementPtr& element,
                                     std::string_view attribute, AccessibilityElementPtr value) {
    setAttribute(element, attribute, AccessibilityValue{std::move(value)});
}

void FakeAccessibility::setAttribute(const AccessibilityElementPtr& element,
                                     std::string_view attribute, bool value) {
    setAttribute(element, attribute, AccessibilityValue{value});
}

void FakeAccessibility::setAttribute(const AccessibilityElementPtr& element,
                                     std::string_view attribute, std::string_view value) {
    // The text is copied, because the caller's view may not outlive the call.
    setAttribute(element, attribute, AccessibilityValue{std::string(value)});
}

void FakeAccessibility::removeAttribute(const AccessibilityElementPtr& element,
                                        std::string_view attribute) {
    Node& target = node(element);
    // A missing attribute is left as it is. Searching first allows a lookup by view without
    // building a string.
    if (auto it = target.attributes.find(attribute); it != target.attributes.end()) {
        target.attributes.erase(it);
    }
}

void FakeAccessibility::failAttribute(const AccessibilityElementPtr& element,
                                      std::string_view attribute) {
    node(element).failing.insert(std::string(attribute));
}

void FakeAccessibility::focus(const AccessibilityElementPtr& element, bool notify) {
    Node& target = node(element);
    Node& application = *target.application;
    const std::string focusedKey(AccessibilityAttribute::focused);
    const std::string focusedElementKey(AccessibilityAttribute::focusedUIElement);
    // The earlier element is cleared before the new one is set. Focusing the same element twice
    // therefore writes false and then true and leaves it focused; the other order would leave it
    // unfocused. Using find() avoids creating an empty attribute when nothing had the focus.
    if (auto it = application.attributes.find(focusedElementKey);
        it != application.attributes.end()) {
        if (auto* previous = std::get_if<AccessibilityElementPtr>(&it->second.content)) {
            node(*previous).attributes[focusedKey] = {false};
        }
    }
    target.attributes[focusedKey] = {true};
    application.attributes[focusedElementKey] = {handle(target)};
    // Without the notification, an open snapshot keeps the focus values it has already read.
    if (notify) {
        postFocusChanged(handle(application));
    }
}

void FakeAccessibility::postFocusChanged(const AccessibilityElementPtr& application) {
    // Emptied before the callbacks run, so that their reads see the new focus even inside an open
    // snapshot. The depth is unchanged, so the snapshot starts to fill again.
    snapshot_.clear();
    Node* applicationNode = &node(application);
    const std::string_view name = AccessibilityNotification::focusedUIElementChanged;
    // The ids are copied first because a callback may create or destroy observers and so change
    // the vector. An observer created during the delivery does not get this notification.
    std::vector<std::uint64_t> ids;
    for (const Registry::Entry& entry : registry_->entries) {
        ids.push_back(entry.id);
    }
    for (std::uint64_t id : ids) {
        // An earlier callback may have destroyed this observer.
        Registry::Entry* entry = registry_->find(id);
        if (entry == nullptr || !entry->scheduled) {
            continue;
        }
        // Registrations are compared by node, so any handle of the application matches. An
        // observer registered twice is still called once.
        const bool registered = std::any_of(
            entry->registrations.begin(), entry->registrations.end(),
            [&](const auto& registration) {
                return registration.first == applicationNode && registration.second == name;
            });
        if (registered) {
            // The callback may destroy its own observer: keep the function alive for the call.
            std::shared_ptr<AccessibilityObserverCallback> callback = entry->callback;
            (*callback)(application, name);
        }
    }
}

void FakeAccessibility::overrideProcessIdentifier(const AccessibilityElementPtr& element,
                                                  std::optional<std::int32_t> processIdentifier) {
    // Passing an empty optional still sets the outer one, which is what makes the read fail
    // instead of falling back to the node's identifier.
    node(element).processIdentifierOverride = processIdentifier;
}

int FakeAccessibility::liveObserverCount() const {
    return static_cast<int>(std::count_if(registry_->entries.begin(), registry_->entries.end(),
                                          [](const Registry::Entry& e) { return e.scheduled; }));
}

bool FakeAccessibility::isProcessTrustedPrompting() {
    // Counted whether or not the process is trusted; isProcessTrusted() leaves the count alone.
    ++promptCount_;
    return trusted_;
}

AccessibilityElementPtr FakeAccessibility::applicationElement(std::int32_t processIdentifier) {
    for (const std::unique_ptr<Node>& candidate : nodes_) {
        // The first test skips descendants, which carry the same process identifier. If two
        // applications share one, the first added is returned; overrides are not considered here.
        if (candidate->application == candidate.get() &&
            candidate->processIdentifier == processIdentifier) {
            return handle(*candidate);
        }
    }
    return nullptr;
}

std::optional<AccessibilityValue> FakeAccessibility::attributeValue(
    const AccessibilityElementPtr& element, std::string_view attribute) {
    // Reads answered from the snapshot and reads that fail count as well.
    ++readCount_;
    const Node& source = node(element);
    if (snapshotDepth_ > 0) {
        // The key is the node, so all handles of an element share one record. A failed read is
        // recorded too: an attribute that was missing at first stays missing for the rest of the
        // snapshot, even if it is set meanwhile.
        auto [it, inserted] = snapshot_.try_emplace({&source, std::string(attribute)});
        if (inserted) {
            it->second = currentValue(source, attribute);
        }
        return it->second;
    }
    return currentValue(source, attribute);
}

std::optional<AccessibilityValue> FakeAccessibility::currentValue(const Node& source,
                                                                  std::string_view attribute) {
    if (source.failing.contains(attribute)) {
        return std::nullopt;
    }
    auto it = source.attributes.find(attribute);
    if (it == source.attributes.end()) {
        return std::nullopt;
    }
    return it->second;
}

void FakeAccessibility::endSnapshot() {
    // Snapshots nest: going from depth 2 to 1 keeps the recorded values, and from 1 to 0 drops
    // them. A surplus call at depth 0 does nothing and cannot make the depth negative.
    if (snapshotDepth_ > 0 && --snapshotDepth_ == 0) {
        snapshot_.clear();
    }
}

bool FakeAccessibility::elementsEqual(const AccessibilityElementPtr& a,
                                      const AccessibilityElementPtr& b) {
    return &node(a) == &node(b);
}

std::optional<std::int32_t> FakeAccessibility::processIdentifier(
    const AccessibilityElementPtr& element) {
    const Node& source = node(element);
    if (source.processIdentifierOverride) {
        return *source.processIdentifierOverride;
    }
    return source.processIdentifier;
}

AccessibilityObserverCreation FakeAccessibility::createObserver(
    std::int32_t processIdentifier, AccessibilityObserverCallback callback) {
    // The flag decides, not the code, so a test can also have success reported with no observer.
    if (failCreation_) {
        return {createError_, nullptr};
    }
    const std::uint64_t id = registry_->nextId++;
    registry_->entries.push_back(
        Registry::Entry{id,
                        processIdentifier,
                        std::make_shared<AccessibilityObserverCallback>(std::move(callback)),
                        {},
                        false});
    // The add error is copied into the observer, so a later failAddNotification() affects only
    // observers created after it.
    return {AccessibilityError::success,
            std::make_unique<FakeAccessibilityObserver>(registry_, id, addError_)};
}

FakeFocusedFieldDesktop::FakeFocusedFieldDesktop(std::int32_t processIdentifier,
                                                 std::string bundleIdentifier)
    : processIdentifier(processIdentifier),
      accessibility(std::make_shared<FakeAccessibility>()),
      frontmost(std::make_shared<FakeFrontmostApplication>()),
      inputFocus(std::make_shared<std::optional<InputFocusWindow>>(
          InputFocusWindow{0x1200007, 0x400012})) {
    application = accessibility->addApplication(processIdentifier);
    window = accessibility->addElement(application, "AXWindow");
    field = accessibility->addElement(window, AccessibilityRole::textField);
    // No observer can exist yet, so no notification is posted.
    accessibility->focus(field, false);
    // Uses the same process identifier as the tree's application, so that the frontmost
    // application and the focused field agree.
    frontmost->setFrontmost(FrontmostApplication{processIdentifier, std::move(bundleIdentifier)});
}

AXInsertionTarget::Environment FakeFocusedFieldDesktop::environment() const {
    // The lambda shares the focus value and reads it at each call, so a test can change
    // *inputFocus after the environment was made or the target captured.
    return {accessibility, FakeFrontmostApplication::queryOf(frontmost), 1,
            [focus = inputFocus] { return *focus; }};
}

std::shared_ptr<AXInsertionTarget> FakeFocusedFieldDesktop::capture() const {
    return AXInsertionTarget::capture(environment());
}

}  // namespace Quillnest
