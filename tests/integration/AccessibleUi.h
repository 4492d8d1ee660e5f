#pragma once

// Drives another process's widgets as a user would, found through AT-SPI by role and name:
// clicks at their middle and types into the focused one with xdotool. For the tests and the demo
// that work the real program's settings window.

// GLib's headers use a member named after Qt's `signals` keyword.
#pragma push_macro("signals")
#undef signals
#include <atspi/atspi.h>
#pragma pop_macro("signals")

#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "integration/TargetApp.h"

namespace Quillnest {

namespace AccessibleUi {

struct Unref {
    void operator()(void* object) const {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
};
using Ref = std::unique_ptr<AtspiAccessible, Unref>;

inline bool ensureInitialized() {
    static const bool ready = atspi_init() <= 1;
    return ready;
}

inline std::string text(gchar* owned) {
    std::string result = owned != nullptr ? owned : "";
    g_free(owned);
    return result;
}

inline std::string nameOf(AtspiAccessible* node) {
    return text(atspi_accessible_get_name(node, nullptr));
}

inline AtspiRole roleOf(AtspiAccessible* node) {
    return atspi_accessible_get_role(node, nullptr);
}

inline bool hasState(AtspiAccessible* node, AtspiStateType state) {
    AtspiStateSet* states = atspi_accessible_get_state_set(node);
    const bool found = states != nullptr && atspi_state_set_contains(states, state);
    if (states != nullptr) {
        g_object_unref(states);
    }
    return found;
}

// The accessible application of a process, if it has registered.
inline Ref application(std::int64_t processIdentifier) {
    if (!ensureInitialized()) {
        return nullptr;
    }
    Ref desktop(atspi_get_desktop(0));
    const gint count = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (gint i = 0; i < count; ++i) {
        Ref child(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
        if (child && atspi_accessible_get_process_id(child.get(), nullptr) ==
                         static_cast<guint>(processIdentifier)) {
            return child;
        }
    }
    return nullptr;
}

// The first showing node of the process with this role (any role: ATSPI_ROLE_INVALID) and name
// (unless empty), breadth first through its showing windows.
inline Ref find(std::int64_t processIdentifier, AtspiRole role, const std::string& name = {}) {
    Ref app = application(processIdentifier);
    if (!app) {
        return nullptr;
    }
    std::vector<Ref> queue;
    queue.push_back(std::move(app));
    for (std::size_t next = 0; next < queue.size() && next < 5000; ++next) {
        AtspiAccessible* node = queue[next].get();
        if (next > 0 && (role == ATSPI_ROLE_INVALID || roleOf(node) == role) &&
            (name.empty() || nameOf(node) == name) && hasState(node, ATSPI_STATE_SHOWING)) {
            return Ref(static_cast<AtspiAccessible*>(g_object_ref(node)));
        }
        const gint count = atspi_accessible_get_child_count(node, nullptr);
        for (gint i = 0; i < count; ++i) {
            Ref child(atspi_accessible_get_child_at_index(node, i, nullptr));
            if (child && (next > 0 || hasState(child.get(), ATSPI_STATE_SHOWING))) {
                queue.push_back(std::move(child));
            }
        }
    }
    return nullptr;
}

// Waits until such a node shows.
inline Ref waitFor(std::int64_t processIdentifier, AtspiRole role, const std::string& name = {},
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    Ref found;
    pumpEventsUntil(
        [&] {
            found = find(processIdentifier, role, name);
            return found != nullptr;
        },
        timeout);
    return found;
}

// The node's middle on the screen.
inline std::optional<std::pair<int, int>> middleOf(AtspiAccessible* node) {
    AtspiComponent* component = atspi_accessible_get_component_iface(node);
    if (component == nullptr) {
        return std::nullopt;
    }
    AtspiRect* extents = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr);
    g_object_unref(component);
    if (extents == nullptr) {
        return std::nullopt;
    }
    std::pair<int, int> middle{extents->x + extents->width / 2, extents->y + extents->height / 2};
    g_free(extents);
    if (middle.first < 0 || middle.second < 0) {
        return std::nullopt;
    }
    return middle;
}

// Moves the pointer to the node's middle and clicks there.
inline bool click(AtspiAccessible* node) {
    const std::optional<std::pair<int, int>> middle = middleOf(node);
    return middle && runXdotool({"mousemove", "--sync", QString::number(middle->first),
                                 QString::number(middle->second), "click", "1"});
}

// Types into whatever has the keyboard focus (ASCII only: xdotool drops other characters).
inline bool type(const QString& characters) {
    return runXdotool({"type", "--delay", "20", characters});
}

inline bool key(const QString& keys) {
    return runXdotool({"key", keys});
}

}  // namespace AccessibleUi

}  // namespace Quillnest
