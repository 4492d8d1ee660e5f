// GLib first: its headers use the name "signals", which Qt defines as a macro.
#include <atspi/atspi.h>

#include "platform/atspi/AtspiAccessibility.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/atspi/AtspiRoles.h"

// Last: Xlib's macros (Bool, Status, None) clash with names in the headers above.
#include <X11/Xlib.h>

namespace Quillnest {

namespace {

constexpr const char* focusEventType = "object:state-changed:focused";
constexpr const char* applicationRootPath = "/org/a11y/atspi/accessible/root";
// No search of the capture visits more elements than this, so a longer list of children could
// never be walked to its end: reading the rest would only cost round trips.
constexpr int maximumChildrenRead = 256;
// The walk that looks for an application's focused element when no focus event named it.
constexpr int focusWalkBudget = 256;

struct Unref {
    void operator()(AtspiAccessible* accessible) const { g_object_unref(accessible); }
};
using AccessibleRef = std::unique_ptr<AtspiAccessible, Unref>;

AccessibleRef retain(AtspiAccessible* accessible) {
    return AccessibleRef(static_cast<AtspiAccessible*>(g_object_ref(accessible)));
}

class AtspiElement final : public AccessibilityElement {
  public:
    explicit AtspiElement(AccessibleRef accessible) : accessible_(std::move(accessible)) {}
    AtspiAccessible* accessible() const { return accessible_.get(); }

  private:
    AccessibleRef accessible_;
};

AccessibilityElementPtr wrap(AccessibleRef accessible) {
    if (!accessible) {
        return nullptr;
    }
    return std::make_shared<AtspiElement>(std::move(accessible));
}

AtspiAccessible* unwrap(const AccessibilityElementPtr& element) {
    auto* atspi = dynamic_cast<const AtspiElement*>(element.get());
    return atspi != nullptr ? atspi->accessible() : nullptr;
}

const char* busNameOf(AtspiAccessible* accessible) {
    return accessible->parent.app != nullptr ? accessible->parent.app->bus_name : nullptr;
}

bool sameElement(AtspiAccessible* a, AtspiAccessible* b) {
    if (a == b) {
        return true;
    }
    const char* busA = busNameOf(a);
    const char* busB = busNameOf(b);
    return busA != nullptr && busB != nullptr && std::strcmp(busA, busB) == 0 &&
           a->parent.path != nullptr && b->parent.path != nullptr &&
           std::strcmp(a->parent.path, b->parent.path) == 0;
}

bool isApplicationRoot(AtspiAccessible* accessible) {
    return accessible->parent.path != nullptr &&
           std::strcmp(accessible->parent.path, applicationRootPath) == 0;
}

struct States {
    // GTK 4 reports an element's sensitivity as "sensitive" alone; GTK 3, Qt and Chromium set
    // "enabled" and "sensitive" together, and an insensitive (greyed out) element has neither.
    bool enabled = false;
    bool focused = false;
    bool editable = false;
    bool multiLine = false;
    // GTK 4 containers are "visible" but never "showing"; an element that is neither is hidden.
    bool shown = false;
    bool active = false;
    bool managesDescendants = false;
};

// Absent when the element cannot be read (libatspi then reports it as defunct).
std::optional<States> readStates(AtspiAccessible* accessible) {
    AtspiStateSet* set = atspi_accessible_get_state_set(accessible);
    if (set == nullptr) {
        return std::nullopt;
    }
    std::optional<States> states;
    if (!atspi_state_set_contains(set, ATSPI_STATE_DEFUNCT)) {
        const auto has = [set](AtspiStateType state) {
            return atspi_state_set_contains(set, state) != FALSE;
        };
        states = States{
            has(ATSPI_STATE_ENABLED) || has(ATSPI_STATE_SENSITIVE),
            has(ATSPI_STATE_FOCUSED),
            has(ATSPI_STATE_EDITABLE),
            has(ATSPI_STATE_MULTI_LINE),
            has(ATSPI_STATE_SHOWING) || has(ATSPI_STATE_VISIBLE),
            has(ATSPI_STATE_ACTIVE),
            has(ATSPI_STATE_MANAGES_DESCENDANTS),
        };
    }
    g_object_unref(set);
    return states;
}

// Absent when the children cannot be counted; children that cannot be read are left out.
std::optional<std::vector<AccessibleRef>> readChildren(AtspiAccessible* accessible) {
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(accessible, &error);
    if (error != nullptr) {
        g_error_free(error);
        return std::nullopt;
    }
    std::vector<AccessibleRef> children;
    for (gint i = 0; i < std::min(count, maximumChildrenRead); ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(accessible, i, &error);
        if (error != nullptr) {
            g_clear_error(&error);
        }
        if (child != nullptr) {
            children.emplace_back(child);
        }
    }
    return children;
}

std::optional<std::int32_t> readProcessIdentifier(AtspiAccessible* accessible) {
    GError* error = nullptr;
    const guint pid = atspi_accessible_get_process_id(accessible, &error);
    if (error != nullptr) {
        g_error_free(error);
        return std::nullopt;
    }
    if (pid == 0 || pid > 0x7fffffffU) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(pid);
}

std::optional<AtspiRole> readRawRole(AtspiAccessible* accessible) {
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(accessible, &error);
    if (error != nullptr) {
        g_error_free(error);
        return std::nullopt;
    }
    return role;
}

// Chromium-based applications (browsers, Electron) build the accessibility tree of their windows
// and pages only once an assistive technology asks an element for its relations, as screen
// readers do, and keep it from then on; other toolkits just answer. One round trip, never
// answered from libatspi's cache, made before the application's tree is read.
void askForRelations(AtspiAccessible* accessible) {
    GError* error = nullptr;
    GArray* relations = atspi_accessible_get_relation_set(accessible, &error);
    g_clear_error(&error);
    if (relations == nullptr) {
        return;
    }
    for (guint i = 0; i < relations->len; ++i) {
        if (AtspiRelation* relation = g_array_index(relations, AtspiRelation*, i)) {
            g_object_unref(relation);
        }
    }
    g_array_free(relations, TRUE);
}

bool roleDependsOnStates(AtspiRole role) {
    return role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_PASSWORD_TEXT ||
           role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_COMBO_BOX;
}

// org.a11y.Status on the session bus: whether applications expose themselves on AT-SPI.
std::optional<bool> readAccessibilityEnabled() {
    QDBusMessage get = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus",
                                                      "org.freedesktop.DBus.Properties", "Get");
    get << QString("org.a11y.Status") << QString("IsEnabled");
    QDBusReply<QDBusVariant> reply = QDBusConnection::sessionBus().call(get);
    if (!reply.isValid()) {
        return std::nullopt;
    }
    return reply.value().variant().toBool();
}

void enableAccessibility() {
    QDBusMessage set = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus",
                                                      "org.freedesktop.DBus.Properties", "Set");
    set << QString("org.a11y.Status") << QString("IsEnabled")
        << QVariant::fromValue(QDBusVariant(true));
    QDBusConnection::sessionBus().call(set);
}

// Typing goes through XTest; without it the trust would be worth nothing. The server's
// extensions do not change while it runs, so the answer is kept.
bool xtestAvailable() {
    static const bool available = [] {
        Display* display = XOpenDisplay(nullptr);
        if (display == nullptr) {
            return false;
        }
        int opcode = 0, event = 0, error = 0;
        const bool found = XQueryExtension(display, "XTEST", &opcode, &event, &error) != 0;
        XCloseDisplay(display);
        return found;
    }();
    return available;
}

}  // namespace

struct AtspiAccessibility::State {
    struct Observer {
        std::uint64_t id;
        std::int32_t processIdentifier;
        std::shared_ptr<AccessibilityObserverCallback> callback;
        std::string busName;  // of the registered application; empty until registered
        bool scheduled = false;
    };

    // The element that last gained the focus, per application (by its bus name).
    std::map<std::string, AccessibleRef, std::less<>> focused;
    std::vector<Observer> observers;
    std::uint64_t nextObserverId = 1;

    // What the open snapshot fetched, by element (bus name and path); empty without one.
    struct Fetched {
        std::optional<std::optional<States>> states;
        std::optional<std::optional<AtspiRole>> role;
    };
    int snapshotDepth = 0;
    std::map<std::pair<std::string, std::string>, Fetched> fetched;
    std::uint64_t focusEvents = 0;

    ~State();

    // libatspi connects once per process; every binding shares that connection. Without the
    // accessibility bus nothing can be read, and nothing is asked of the library.
    static bool libraryReady() {
        static const bool ready = atspi_init() <= 1;
        return ready;
    }

    Observer* findObserver(std::uint64_t id) {
        auto it = std::find_if(observers.begin(), observers.end(),
                               [id](const Observer& observer) { return observer.id == id; });
        return it == observers.end() ? nullptr : &*it;
    }

    // The entry of the open snapshot for this element; absent without a snapshot.
    Fetched* fetchedFor(AtspiAccessible* accessible) {
        const char* busName = busNameOf(accessible);
        if (snapshotDepth == 0 || busName == nullptr || accessible->parent.path == nullptr) {
            return nullptr;
        }
        return &fetched[{busName, accessible->parent.path}];
    }

    // What `read` gives for the element, fetched once per snapshot. A call made outside the
    // event loop may hand out events while it waits: what it fetched is kept only when no focus
    // event came meanwhile (that event emptied the snapshot).
    template <typename Value, typename Read>
    Value fetchOnce(AtspiAccessible* accessible, std::optional<Value> Fetched::*slot, Read read) {
        if (Fetched* entry = fetchedFor(accessible); entry != nullptr && entry->*slot) {
            return *(entry->*slot);
        }
        const std::uint64_t eventsBefore = focusEvents;
        Value value = read(accessible);
        if (Fetched* entry = fetchedFor(accessible);
            entry != nullptr && focusEvents == eventsBefore) {
            entry->*slot = value;
        }
        return value;
    }

    // Absent when the element cannot be read.
    std::optional<States> statesOf(AtspiAccessible* accessible) {
        return fetchOnce(accessible, &Fetched::states, readStates);
    }

    std::optional<std::string> roleOf(AtspiAccessible* accessible) {
        const std::optional<AtspiRole> role = fetchOnce(accessible, &Fetched::role, readRawRole);
        if (!role) {
            return std::nullopt;
        }
        bool editable = false;
        bool multiLine = false;
        if (roleDependsOnStates(*role)) {
            // Without readable states the element is taken as read-only: it is no target then.
            if (const std::optional<States> states = statesOf(accessible)) {
                editable = states->editable;
                multiLine = states->multiLine;
            }
        }
        return accessibilityRoleName(*role, editable, multiLine);
    }

    void focusEvent(AtspiEvent* event) {
        // A snapshot never answers with states from before a move of the focus.
        fetched.clear();
        ++focusEvents;
        AtspiAccessible* source = event->source;
        const char* busName = source != nullptr ? busNameOf(source) : nullptr;
        if (busName == nullptr) {
            return;
        }
        const std::string application(busName);
        if (event->detail1 == 0) {
            if (auto it = focused.find(application);
                it != focused.end() && sameElement(it->second.get(), source)) {
                focused.erase(it);
            }
            // A loss alone is no change of the application's focused element: toolkits also
            // report one when their window merely stops being the active one, and the focus
            // returns to the same element with the window. A move announces its new element.
            return;
        }
        focused[application] = retain(source);

        std::vector<std::uint64_t> ids;
        for (const Observer& observer : observers) {
            if (observer.scheduled && observer.busName == application) {
                ids.push_back(observer.id);
            }
        }
        const AccessibilityElementPtr element = wrap(retain(source));
        for (std::uint64_t id : ids) {
            // An earlier handler may have destroyed this observer.
            if (Observer* observer = findObserver(id)) {
                const std::shared_ptr<AccessibilityObserverCallback> callback = observer->callback;
                (*callback)(element, AccessibilityNotification::focusedUIElementChanged);
            }
        }
    }

    // The tracked focus while it still holds, else what a walk of the active window finds.
    AccessibleRef focusedElementOf(AtspiAccessible* application) {
        if (busNameOf(application) == nullptr) {
            return nullptr;
        }
        const std::string busName = busNameOf(application);
        // Every AT-SPI call below may deliver focus events, which change `focused`: hold no
        // iterator across a call.
        AccessibleRef tracked;
        if (auto it = focused.find(busName); it != focused.end()) {
            tracked = retain(it->second.get());
        }
        if (tracked) {
            const std::optional<States> states = statesOf(tracked.get());
            if (states && states->focused) {
                return tracked;
            }
            if (auto it = focused.find(busName);
                it != focused.end() && it->second.get() == tracked.get()) {
                focused.erase(it);
            }
        }
        std::optional<std::vector<AccessibleRef>> windows = readChildren(application);
        if (!windows) {
            return nullptr;
        }
        int remainingNodes = focusWalkBudget;
        for (const AccessibleRef& window : *windows) {
            const std::optional<States> states = statesOf(window.get());
            if (!states || !states->active) {
                continue;
            }
            if (AccessibleRef found = walkForFocus(window.get(), remainingNodes)) {
                focused[busName] = retain(found.get());
                return found;
            }
        }
        return nullptr;
    }

    // The focused element under a window, depth first, within the walk's budget. Hidden
    // subtrees and elements that manage their own (possibly huge) sets of descendants are not
    // entered.
    AccessibleRef walkForFocus(AtspiAccessible* accessible, int& remainingNodes) {
        if (remainingNodes < 1) {
            return nullptr;
        }
        --remainingNodes;
        const std::optional<States> states = statesOf(accessible);
        if (!states) {
            return nullptr;
        }
        if (states->focused) {
            return retain(accessible);
        }
        if (!states->shown || states->managesDescendants) {
            return nullptr;
        }
        if (std::optional<std::vector<AccessibleRef>> children = readChildren(accessible)) {
            for (const AccessibleRef& child : *children) {
                if (AccessibleRef found = walkForFocus(child.get(), remainingNodes)) {
                    return found;
                }
            }
        }
        return nullptr;
    }
};

namespace {

// libatspi keeps one D-Bus match rule per event type for the whole process: deregistering one
// listener would stop the events of every other listener of that type. So the process has one
// focus listener, registered while any binding lives, and it hands each event to every binding.
class FocusEventHub {
  public:
    static FocusEventHub& instance() {
        static FocusEventHub hub;
        return hub;
    }

    void add(const std::shared_ptr<AtspiAccessibility::State>& state) {
        states_.push_back(state);
        ensureRegistered();
    }

    // Drops the bindings that are gone; the listener goes with the last of them.
    void removeExpired() {
        std::erase_if(states_, [](const auto& state) { return state.expired(); });
        if (states_.empty() && registered_) {
            atspi_event_listener_deregister(listener_, focusEventType, nullptr);
            registered_ = false;
        }
    }

    bool ensureRegistered() {
        if (!registered_ && AtspiAccessibility::State::libraryReady()) {
            if (listener_ == nullptr) {
                listener_ = atspi_event_listener_new(&FocusEventHub::onEvent, this, nullptr);
            }
            GError* error = nullptr;
            registered_ = atspi_event_listener_register(listener_, focusEventType, &error) != FALSE;
            g_clear_error(&error);
        }
        return registered_;
    }

  private:
    static void onEvent(AtspiEvent* event, void* data) {
        auto* hub = static_cast<FocusEventHub*>(data);
        // A handler may destroy a binding, or make a new one, while the event is handed out.
        const std::vector<std::weak_ptr<AtspiAccessibility::State>> states = hub->states_;
        for (const auto& weak : states) {
            if (std::shared_ptr<AtspiAccessibility::State> state = weak.lock()) {
                try {
                    state->focusEvent(event);
                } catch (...) {
                    // Nothing may unwind through libatspi's C frames; a lost focus event only
                    // makes the next read walk the window.
                }
            }
        }
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    }

    AtspiEventListener* listener_ = nullptr;  // kept for the life of the process
    bool registered_ = false;
    std::vector<std::weak_ptr<AtspiAccessibility::State>> states_;
};

}  // namespace

AtspiAccessibility::State::~State() {
    FocusEventHub::instance().removeExpired();
}

namespace {

class AtspiObserver final : public AccessibilityObserver {
  public:
    AtspiObserver(std::shared_ptr<AtspiAccessibility::State> state, std::uint64_t id)
        : state_(std::move(state)), id_(id) {}
    ~AtspiObserver() override {
        std::erase_if(state_->observers,
                      [this](const auto& observer) { return observer.id == id_; });
    }

    AccessibilityError addNotification(const AccessibilityElementPtr& element,
                                       std::string_view notification) override {
        if (notification != AccessibilityNotification::focusedUIElementChanged) {
            return AccessibilityError::notificationUnsupported;
        }
        AtspiAccessible* accessible = unwrap(element);
        auto* observer = state_->findObserver(id_);
        if (accessible == nullptr || !isApplicationRoot(accessible) ||
            readProcessIdentifier(accessible) != observer->processIdentifier) {
            return AccessibilityError::illegalArgument;
        }
        if (!FocusEventHub::instance().ensureRegistered()) {
            return AccessibilityError::failure;
        }
        observer->busName = busNameOf(accessible);
        return AccessibilityError::success;
    }

    void scheduleOnEventLoop() override { state_->findObserver(id_)->scheduled = true; }

  private:
    std::shared_ptr<AtspiAccessibility::State> state_;
    std::uint64_t id_;
};

}  // namespace

AtspiAccessibility::AtspiAccessibility() : state_(std::make_shared<State>()) {
    FocusEventHub::instance().add(state_);
}

AtspiAccessibility::~AtspiAccessibility() = default;

bool AtspiAccessibility::isProcessTrusted() {
    return State::libraryReady() && readAccessibilityEnabled().value_or(false) && xtestAvailable();
}

bool AtspiAccessibility::isProcessTrustedPrompting() {
    if (readAccessibilityEnabled() == false) {
        enableAccessibility();
    }
    return isProcessTrusted();
}

AccessibilityElementPtr AtspiAccessibility::applicationElement(std::int32_t processIdentifier) {
    if (!State::libraryReady()) {
        return nullptr;
    }
    AccessibleRef desktop(atspi_get_desktop(0));
    if (!desktop) {
        return nullptr;
    }
    std::optional<std::vector<AccessibleRef>> applications = readChildren(desktop.get());
    if (!applications) {
        return nullptr;
    }
    for (AccessibleRef& application : *applications) {
        if (readProcessIdentifier(application.get()) == processIdentifier) {
            askForRelations(application.get());
            return wrap(std::move(application));
        }
    }
    return nullptr;
}

std::optional<AccessibilityValue> AtspiAccessibility::attributeValue(
    const AccessibilityElementPtr& element, std::string_view attribute) {
    AtspiAccessible* accessible = unwrap(element);
    if (accessible == nullptr) {
        return std::nullopt;
    }
    if (attribute == AccessibilityAttribute::focusedUIElement) {
        if (!isApplicationRoot(accessible)) {
            return std::nullopt;
        }
        if (AccessibilityElementPtr focused = wrap(state_->focusedElementOf(accessible))) {
            return AccessibilityValue{std::move(focused)};
        }
        return std::nullopt;
    }
    if (attribute == AccessibilityAttribute::children) {
        std::optional<std::vector<AccessibleRef>> children = readChildren(accessible);
        if (!children) {
            return std::nullopt;
        }
        std::vector<AccessibilityValue> items;
        for (AccessibleRef& child : *children) {
            items.push_back({wrap(std::move(child))});
        }
        return AccessibilityValue{std::move(items)};
    }
    if (attribute == AccessibilityAttribute::enabled ||
        attribute == AccessibilityAttribute::focused) {
        const std::optional<States> states = state_->statesOf(accessible);
        if (!states) {
            return std::nullopt;
        }
        return AccessibilityValue{attribute == AccessibilityAttribute::enabled ? states->enabled
                                                                               : states->focused};
    }
    if (attribute == AccessibilityAttribute::role) {
        if (std::optional<std::string> role = state_->roleOf(accessible)) {
            return AccessibilityValue{std::move(*role)};
        }
        return std::nullopt;
    }
    return std::nullopt;
}

bool AtspiAccessibility::elementsEqual(const AccessibilityElementPtr& a,
                                       const AccessibilityElementPtr& b) {
    AtspiAccessible* first = unwrap(a);
    AtspiAccessible* second = unwrap(b);
    return first != nullptr && second != nullptr && sameElement(first, second);
}

std::optional<std::int32_t> AtspiAccessibility::processIdentifier(
    const AccessibilityElementPtr& element) {
    AtspiAccessible* accessible = unwrap(element);
    if (accessible == nullptr) {
        return std::nullopt;
    }
    return readProcessIdentifier(accessible);
}

void AtspiAccessibility::beginSnapshot() {
    ++state_->snapshotDepth;
}

void AtspiAccessibility::endSnapshot() {
    if (state_->snapshotDepth > 0 && --state_->snapshotDepth == 0) {
        state_->fetched.clear();
    }
}

AccessibilityObserverCreation AtspiAccessibility::createObserver(
    std::int32_t processIdentifier, AccessibilityObserverCallback callback) {
    if (!State::libraryReady()) {
        return {AccessibilityError::apiDisabled, nullptr};
    }
    if (processIdentifier <= 0) {
        return {AccessibilityError::illegalArgument, nullptr};
    }
    const std::uint64_t id = state_->nextObserverId++;
    state_->observers.push_back(
        {id,
         processIdentifier,
         std::make_shared<AccessibilityObserverCallback>(std::move(callback)),
         {},
         false});
    return {AccessibilityError::success, std::make_unique<AtspiObserver>(state_, id)};
}

}  // namespace Quillnest
