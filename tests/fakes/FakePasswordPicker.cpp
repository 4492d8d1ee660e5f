/*
 * Records each show() and lets the test act as the user; every user action works on the last
 * request and only while the picker is open.
 */
#include "fakes/FakePasswordPicker.h"

#include <string>

namespace Quillnest {

std::vector<EntryMetadata> sampleEntries(int count) {
    std::vector<EntryMetadata> entries;
    for (int i = 0; i < count; ++i) {
        entries.push_back({Uuid::random(), "Entry " + std::to_string(i + 1)});
    }
    return entries;
}

void FakePasswordPicker::show(const Uuid& invocationID, const std::vector<EntryMetadata>& entries,
                              bool canType) {
    // Showing again while open replaces the open request without reporting onDismiss.
    shows_.push_back({invocationID, entries, canType});
    visible_ = true;
}

std::optional<Uuid> FakePasswordPicker::openInvocation() const {
    if (!visible_ || shows_.empty()) {
        return std::nullopt;
    }
    return shows_.back().invocationID;
}

void FakePasswordPicker::dismiss() {
    // Counts calls made while closed too, although those report nothing.
    ++dismissCalls_;
    dismissByUser();
}

void FakePasswordPicker::choose(const Uuid& entryID, PasswordAction action) {
    const std::optional<Uuid> invocationID = openInvocation();
    if (!invocationID.has_value()) {
        return;
    }
    // Closed before the handler runs, so a handler that calls show() leaves the picker open.
    visible_ = false;
    // Calls a copy, so the handler may replace onSelection while it runs.
    if (auto handler = onSelection) {
        handler(*invocationID, entryID, action);
    }
}

void FakePasswordPicker::dismissByUser() {
    const std::optional<Uuid> invocationID = openInvocation();
    if (!invocationID.has_value()) {
        return;
    }
    visible_ = false;
    if (auto handler = onDismiss) {
        handler(*invocationID);
    }
}

void FakePasswordPicker::pressConfigure() {
    if (!openInvocation().has_value()) {
        return;
    }
    visible_ = false;
    if (auto handler = onConfigure) {
        handler();
    }
}

}  // namespace Quillnest
