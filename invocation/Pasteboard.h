#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Quillnest {

// The desktop's general clipboard as the copy component uses it. Types are MIME type names.
class PasteboardAccessing {
  public:
    virtual ~PasteboardAccessing() = default;

    // Empties the clipboard and takes it over with `types` (in this order), each still without a
    // value. Moves the change count. Returns the new change count.
    virtual std::int64_t declareTypes(const std::vector<std::string>& types) = 0;
    // Sets the value of one declared type; false when the type was not declared by the last
    // declareTypes or the clipboard has been taken over since. Does not move the change count.
    virtual bool setString(std::string_view value, std::string_view type) = 0;
    // Moves whenever the clipboard's contents change: by our own declareTypes and clearContents,
    // and when another program (or another part of this one) puts something on it.
    virtual std::int64_t changeCount() const = 0;
    // Empties the clipboard; moves the change count. Returns the new change count.
    virtual std::int64_t clearContents() = 0;
};

}  // namespace Quillnest
