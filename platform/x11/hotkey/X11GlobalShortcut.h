#pragma once

#include <memory>
#include <string>

#include "invocation/GlobalShortcut.h"

namespace Quillnest {

// Global hot keys on X11: each one is a passive key grab on the root window, taken with and
// without Caps Lock and Num Lock so it works in either state. Opens its own Xlib connection and
// reads it through a socket notifier on the Qt event loop, where the presses are delivered.
class X11GlobalShortcut final : public GlobalShortcutRegistering {
  public:
    // `displayName` empty: the display in DISPLAY. Without a display every call fails with
    // systemUnavailable.
    explicit X11GlobalShortcut(const std::string& displayName = {});
    ~X11GlobalShortcut() override;
    X11GlobalShortcut(const X11GlobalShortcut&) = delete;
    X11GlobalShortcut& operator=(const X11GlobalShortcut&) = delete;

    bool isConnected() const;

    GlobalShortcutStatus installPressHandler(GlobalShortcutPressHandler handler, void* userData,
                                             HandlerRef& out) override;
    GlobalShortcutStatus removePressHandler(HandlerRef handler) override;
    GlobalShortcutStatus registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                        HotKeyIdentifier identifier, HotKeyRef& out) override;
    GlobalShortcutStatus unregisterHotKey(HotKeyRef hotKey) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Quillnest
