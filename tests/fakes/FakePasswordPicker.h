#pragma once

#include <optional>
#include <vector>

#include "invocation/PasswordPicker.h"

namespace Quillnest {

// `count` entries with fresh identifiers, labelled "Entry 1", "Entry 2", ...
std::vector<EntryMetadata> sampleEntries(int count);

// A picker that records what it was asked and lets a test play the user. Like the real one it
// closes itself before it reports a choice or the configure button, and dismiss() reports
// onDismiss only while it is open.
class FakePasswordPicker final : public PasswordPicking {
  public:
    struct ShowCall {
        Uuid invocationID;
        std::vector<EntryMetadata> entries;
        bool canType = false;
        bool operator==(const ShowCall&) const = default;
    };

    bool isVisible() const override { return visible_; }
    void show(const Uuid& invocationID, const std::vector<EntryMetadata>& entries,
              bool canType) override;
    void dismiss() override;

    const std::vector<ShowCall>& shows() const { return shows_; }
    // The request of the last show(), while the fake is open.
    std::optional<Uuid> openInvocation() const;
    int dismissCalls() const { return dismissCalls_; }

    // The user chose an entry of the open request (no effect when closed).
    void choose(const Uuid& entryID, PasswordAction action);
    // Escape, a click elsewhere or the loss of key focus (no effect when closed).
    void dismissByUser();
    // The configure button of an empty list (no effect when closed).
    void pressConfigure();

  private:
    std::vector<ShowCall> shows_;
    bool visible_ = false;
    int dismissCalls_ = 0;
};

}  // namespace Quillnest
