/*
 * Models ownership by a count: declaring types, clearing and foreign copies raise it, setting a
 * value does not. If declareTypes() returns 1, changeCount() stays 1 through setString() and
 * becomes 2 after another program's copy.
 */
#include "fakes/FakePasteboard.h"

namespace Quillnest {

std::int64_t FakePasteboard::declareTypes(const std::vector<std::string>& types) {
    ++writeCount_;
    items_.clear();
    for (const std::string& type : types) {
        items_.emplace_back(type, std::string());
    }
    return ++changeCount_;
}

bool FakePasteboard::setString(std::string_view value, std::string_view type) {
    ++writeCount_;
    for (Item& item : items_) {
        if (item.first == type) {
            item.second = value;
            return true;
        }
    }
    // An undeclared type is refused, though the attempt has been counted as a write.
    return false;
}

std::int64_t FakePasteboard::clearContents() {
    ++clearCount_;
    items_.clear();
    return ++changeCount_;
}

void FakePasteboard::copyByAnotherProgram(std::string text) {
    items_ = {{"text/plain", std::move(text)}};
    ++changeCount_;
}

std::optional<std::string> FakePasteboard::value(std::string_view type) const {
    for (const Item& item : items_) {
        if (item.first == type) {
            // A declared type without a value gives an empty string, an undeclared one nullopt.
            return item.second;
        }
    }
    return std::nullopt;
}

}  // namespace Quillnest
