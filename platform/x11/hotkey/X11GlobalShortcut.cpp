#include "platform/x11/hotkey/X11GlobalShortcut.h"

#include <QSocketNotifier>
#include <QTimer>

#include <array>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "core/Hotkey.h"
#include "platform/x11/keys/X11KeyTable.h"

// Last: Xlib's macros (None, Status, Bool) clash with names in the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace Quillnest {

namespace {

// The hot-key modifier mask as the program's modifier flags (the inverse of
// Hotkey::carbonModifiers), so the key table can translate them.
std::uint64_t modifiersFromHotKeyMask(std::uint32_t mask) {
    std::uint64_t modifiers = 0;
    if (mask & 0x100) {
        modifiers |= Modifier::command;
    }
    if (mask & 0x200) {
        modifiers |= Modifier::shift;
    }
    if (mask & 0x800) {
        modifiers |= Modifier::option;
    }
    if (mask & 0x1000) {
        modifiers |= Modifier::control;
    }
    return modifiers;
}

// Xlib reports request errors to one process-wide handler, later than the request. An ErrorTrap
// catches the errors of one connection between its start and its end (which syncs), and passes
// other connections' errors to the handler that was there before.
class ErrorTrap {
  public:
    explicit ErrorTrap(Display* display) : display_(display), outer_(current_) {
        current_ = this;
        previous_ = XSetErrorHandler(&ErrorTrap::handle);
    }
    ~ErrorTrap() { finish(); }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits until the server has answered every request so far; the first error's code, or 0.
    int finish() {
        if (!finished_) {
            XSync(display_, False);
            XSetErrorHandler(previous_);
            current_ = outer_;
            finished_ = true;
        }
        return errorCode_;
    }

  private:
    static int handle(Display* display, XErrorEvent* error) {
        for (ErrorTrap* trap = current_; trap != nullptr; trap = trap->outer_) {
            if (trap->display_ == display) {
                if (trap->errorCode_ == 0) {
                    trap->errorCode_ = error->error_code;
                }
                return 0;
            }
        }
        return current_ != nullptr && current_->previous_ != nullptr
                   ? current_->previous_(display, error)
                   : 0;
    }

    static inline ErrorTrap* current_ = nullptr;
    Display* display_;
    ErrorTrap* outer_;
    XErrorHandler previous_ = nullptr;
    int errorCode_ = 0;
    bool finished_ = false;
};

}  // namespace

struct X11GlobalShortcut::Impl {
    struct Handler {
        GlobalShortcutPressHandler function;
        void* userData;
    };
    struct Grab {
        unsigned int keycode;
        unsigned int mask;         // the held modifiers, without Caps Lock and Num Lock
        unsigned int numLockMask;  // as it was when grabbed, to release the same variants
        HotKeyIdentifier identifier;
    };

    Display* display = nullptr;
    Window root = 0;
    std::unique_ptr<QSocketNotifier> notifier;
    std::map<HandlerRef, Handler> handlers;  // in installation order
    std::map<HotKeyRef, Grab> grabs;
    // Keys of ours that are down: the server repeats a held key as further presses, and one
    // long press must stay one request.
    std::set<unsigned int> keysDown;
    std::uint64_t nextRef = 1;

    // The modifier bit that Num Lock sets here (usually Mod2), or 0 when no modifier holds it.
    unsigned int numLockMask() const {
        const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
        XModifierKeymap* map = XGetModifierMapping(display);
        unsigned int mask = 0;
        if (map != nullptr && numLock != 0) {
            for (int modifier = 0; modifier < 8 && mask == 0; ++modifier) {
                for (int i = 0; i < map->max_keypermod; ++i) {
                    if (map->modifiermap[modifier * map->max_keypermod + i] == numLock) {
                        mask = 1u << modifier;
                        break;
                    }
                }
            }
        }
        if (map != nullptr) {
            XFreeModifiermap(map);
        }
        return mask;
    }

    // The grab and its Caps Lock, Num Lock and Caps-plus-Num-Lock variants.
    static std::vector<unsigned int> variants(unsigned int mask, unsigned int numLockMask) {
        std::vector<unsigned int> masks{mask, mask | LockMask};
        if (numLockMask != 0 && numLockMask != LockMask) {
            masks.push_back(mask | numLockMask);
            masks.push_back(mask | numLockMask | LockMask);
        }
        return masks;
    }

    void ungrab(const Grab& grab) {
        // Its release may no longer reach us; a later press must not count as a repeat.
        keysDown.erase(grab.keycode);
        ErrorTrap trap(display);
        for (unsigned int mask : variants(grab.mask, grab.numLockMask)) {
            XUngrabKey(display, static_cast<int>(grab.keycode), mask, root);
        }
    }

    // Events may already sit in Xlib's queue after a sync, where the notifier does not see them.
    void scheduleRead() {
        QTimer::singleShot(0, notifier.get(), [this] { readEvents(); });
    }

    void readEvents() {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
            } else if (event.type == KeyPress) {
                if (keysDown.insert(event.xkey.keycode).second) {
                    deliver(event.xkey);
                }
            } else if (event.type == KeyRelease) {
                keysDown.erase(event.xkey.keycode);
            }
        }
    }

    void deliver(const XKeyEvent& key) {
        const unsigned int relevant =
            ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;
        for (const auto& [ref, grab] : grabs) {
            const unsigned int held = key.state & relevant & ~(LockMask | grab.numLockMask);
            if (grab.keycode == key.keycode && grab.mask == held) {
                dispatch(grab.identifier);
                return;
            }
        }
    }

    // Newest handler first, until one takes the press.
    void dispatch(HotKeyIdentifier identifier) {
        const GlobalShortcutEvent event(identifier);
        const auto current = handlers;  // a handler may remove handlers
        for (auto it = current.rbegin(); it != current.rend(); ++it) {
            if (it->second.function(nullptr, &event, it->second.userData) !=
                GlobalShortcutResult::eventNotHandled) {
                return;
            }
        }
    }
};

X11GlobalShortcut::X11GlobalShortcut(const std::string& displayName)
    : impl_(std::make_unique<Impl>()) {
    impl_->display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (impl_->display == nullptr) {
        return;
    }
    impl_->root = DefaultRootWindow(impl_->display);
    // Without this, a repeat arrives as a release and a press, indistinguishable from a new press.
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(impl_->display, True, &detectable);
    impl_->notifier =
        std::make_unique<QSocketNotifier>(ConnectionNumber(impl_->display), QSocketNotifier::Read);
    QObject::connect(impl_->notifier.get(), &QSocketNotifier::activated,
                     [impl = impl_.get()] { impl->readEvents(); });
}

X11GlobalShortcut::~X11GlobalShortcut() {
    if (impl_->display == nullptr) {
        return;
    }
    for (const auto& [ref, grab] : impl_->grabs) {
        impl_->ungrab(grab);
    }
    impl_->notifier.reset();
    XCloseDisplay(impl_->display);
}

bool X11GlobalShortcut::isConnected() const {
    return impl_->display != nullptr;
}

GlobalShortcutStatus X11GlobalShortcut::installPressHandler(GlobalShortcutPressHandler handler,
                                                            void* userData, HandlerRef& out) {
    if (impl_->display == nullptr) {
        return GlobalShortcutResult::systemUnavailable;
    }
    if (handler == nullptr) {
        return GlobalShortcutResult::badParameter;
    }
    out = impl_->nextRef++;
    impl_->handlers.emplace(out, Impl::Handler{handler, userData});
    return GlobalShortcutResult::ok;
}

GlobalShortcutStatus X11GlobalShortcut::removePressHandler(HandlerRef handler) {
    return impl_->handlers.erase(handler) == 1 ? GlobalShortcutResult::ok
                                               : GlobalShortcutResult::badParameter;
}

GlobalShortcutStatus X11GlobalShortcut::registerHotKey(std::uint32_t keyCode,
                                                       std::uint32_t modifiers,
                                                       HotKeyIdentifier identifier,
                                                       HotKeyRef& out) {
    if (impl_->display == nullptr) {
        return GlobalShortcutResult::systemUnavailable;
    }
    const std::optional<std::uint32_t> keysym = keysymForKeyCode(keyCode);
    const KeyCode keycode = keysym ? XKeysymToKeycode(impl_->display, *keysym) : 0;
    if (keycode == 0) {
        return GlobalShortcutResult::hotKeyInvalid;
    }
    Impl::Grab grab{keycode, xModifierMask(modifiersFromHotKeyMask(modifiers)),
                    impl_->numLockMask(), identifier};
    for (const auto& [ref, held] : impl_->grabs) {
        if (held.keycode == grab.keycode && held.mask == grab.mask) {
            return GlobalShortcutResult::hotKeyExists;
        }
    }

    int error = 0;
    {
        ErrorTrap trap(impl_->display);
        for (unsigned int mask : Impl::variants(grab.mask, grab.numLockMask)) {
            XGrabKey(impl_->display, keycode, mask, impl_->root, False, GrabModeAsync,
                     GrabModeAsync);
        }
        error = trap.finish();
    }
    impl_->scheduleRead();
    if (error != 0) {
        // A refused grab takes nothing; release the variants that were taken.
        impl_->ungrab(grab);
        return error == BadAccess ? GlobalShortcutResult::hotKeyExists
                                  : GlobalShortcutResult::hotKeyInvalid;
    }
    out = impl_->nextRef++;
    impl_->grabs.emplace(out, grab);
    return GlobalShortcutResult::ok;
}

GlobalShortcutStatus X11GlobalShortcut::unregisterHotKey(HotKeyRef hotKey) {
    const auto found = impl_->grabs.find(hotKey);
    if (found == impl_->grabs.end()) {
        return GlobalShortcutResult::badParameter;
    }
    impl_->ungrab(found->second);
    impl_->grabs.erase(found);
    impl_->scheduleRead();
    return GlobalShortcutResult::ok;
}

}  // namespace Quillnest
