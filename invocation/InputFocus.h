#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace Quillnest {

// The window that the window system hands key events to, and the top-level window that holds
// it. Synthesized key events go wherever the input focus is, whichever application the
// accessibility tree says is focused, so typing compares this with what it was at capture.
struct InputFocusWindow {
    std::uint64_t window = 0;
    std::uint64_t topLevel = 0;

    bool operator==(const InputFocusWindow&) const = default;
};

// Reads the input focus now; absent when it cannot be read.
using InputFocusQuery = std::function<std::optional<InputFocusWindow>()>;

}  // namespace Quillnest
