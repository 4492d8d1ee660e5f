#pragma once

#include <memory>

#include "invocation/PointerPresses.h"

namespace Quillnest {

// Pointer-button presses anywhere on the X display through XInput 2 raw events on the root
// window: the server sends them to every client that asks, grabs or not, and still delivers the
// press to the window it is meant for. Raw events carry no position, so the pointer's position is
// read when the press is handled. Reads its own Xlib connection through a socket notifier on the
// event loop; the raw events are asked for only while someone observes them.
//
// Without a display, or with an X server older than XInput 2.1, no press is ever reported.
class XInputPointerPresses final : public PointerPressMonitoring {
  public:
    XInputPointerPresses();
    ~XInputPointerPresses() override;
    XInputPointerPresses(const XInputPointerPresses&) = delete;
    XInputPointerPresses& operator=(const XInputPointerPresses&) = delete;

    bool isAvailable() const;

    // Presses made before this call are never reported to `handler`.
    Subscription observePresses(Handler handler) override;

  private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace Quillnest
