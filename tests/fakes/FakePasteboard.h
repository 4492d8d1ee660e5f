#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "invocation/Pasteboard.h"

namespace Quillnest {

// An in-memory clipboard with the change-count rules of the real one.
class FakePasteboard final : public PasteboardAccessing {
  public:
    using Item = std::pair<std::string, std::string>;  // type, value

    std::int64_t declareTypes(const std::vector<std::string>& types) override;
    bool setString(std::string_view value, std::string_view type) override;
    std::int64_t changeCount() const override { return changeCount_; }
    std::int64_t clearContents() override;

    // What another program's copy does: replaces the contents, moves the count.
    void copyByAnotherProgram(std::string text);

    // The types in declaration order with their values (empty until set).
    const std::vector<Item>& items() const { return items_; }
    std::optional<std::string> value(std::string_view type) const;
    int clearCount() const { return clearCount_; }
    int writeCount() const { return writeCount_; }

  private:
    std::vector<Item> items_;
    std::int64_t changeCount_ = 0;
    int clearCount_ = 0;
    int writeCount_ = 0;
};

}  // namespace Quillnest
