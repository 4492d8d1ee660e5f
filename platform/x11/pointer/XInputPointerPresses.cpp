/*
 * Reports raw pointer-button presses from a private X connection to subscribed handlers. The first
 * subscription selects the raw events and the last one to end deselects them; in between, the
 * reader calls `drain()`, which empties Xlib's queue and notifies the handlers. Each request that
 * waits for a reply may also pull events into that queue, so subscribing drains it too. If setup
 * fails, `display` stays null and subscribing returns an empty subscription.
 */
#include "platform/x11/pointer/XInputPointerPresses.h"

#include "platform/x11/XlibEventReader.h"

// Last: Xlib's macros (Bool, Status, None) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace Quillnest {

struct XInputPointerPresses::Connection {
    Display* display = nullptr;
    int opcode = 0;
    std::unique_ptr<XlibEventReader> reader;
    PointerPressHandlers handlers;
    // Cleared at destruction: a handler may destroy the binding while it is called.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    Connection() {
        display = XOpenDisplay(nullptr);
        if (display == nullptr) {
            return;
        }
        int event = 0, error = 0;
        // 2.1 or later: raw events then reach the root window's clients during grabs too.
        int major = 2, minor = 2;
        // The call overwrites `major` and `minor` with what the server supports: 2.0 is refused,
        // 2.1 passes.
        if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
            XIQueryVersion(display, &major, &minor) != Success || (major == 2 && minor < 1)) {
            XCloseDisplay(display);
            display = nullptr;
            return;
        }
        reader = std::make_unique<XlibEventReader>(display, [this] { drain(); });
    }

    ~Connection() {
        *alive = false;
        // The reader uses this display and calls back into this object, so it goes before the
        // display is closed.
        reader.reset();
        if (display != nullptr) {
            XCloseDisplay(display);
        }
    }

    void selectRawPresses(bool on) {
        // One bit per event type: XI_RawButtonPress is 15, so the mask takes two bytes. Left all
        // zero, it deselects.
        unsigned char bits[XIMaskLen(XI_RawButtonPress)] = {};
        if (on) {
            XISetMask(bits, XI_RawButtonPress);
        }
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof(bits)), bits};
        XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
        // From here on every press is one that came after the selection changed.
        XSync(display, False);
    }

    Subscription add(Handler handler) {
        if (display == nullptr) {
            return {};
        }
        if (handlers.size() == 0) {
            selectRawPresses(true);
        }
        // What is queued came before this subscriber: it is not for it.
        drain();
        auto added = std::make_shared<Subscription>(handlers.add(std::move(handler)));
        return Subscription([this, stillAlive = alive, added] {
            // Removing the handler first makes a size of 0 mean that this was the last one.
            added->reset();
            if (*stillAlive && handlers.size() == 0) {
                selectRawPresses(false);
                // The XSync above may have moved events from the socket into Xlib's queue, where a
                // socket notifier cannot see them.
                reader->drainSoonIfQueued();
            }
        });
    }

    QPoint pointerPosition() const {
        Window root = 0, child = 0;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned int mask = 0;
        XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y,
                      &mask);
        return QPoint(rootX, rootY);
    }

    void drain() {
        // This copy keeps the flag readable after a handler has destroyed the connection; the loop
        // tests it before touching `display`.
        const std::shared_ptr<bool> stillAlive = alive;
        while (*stillAlive && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            XGenericEventCookie& cookie = event.xcookie;
            if (cookie.type != GenericEvent || cookie.extension != opcode ||
                !XGetEventData(display, &cookie)) {
                continue;
            }
            int button = 0;
            if (cookie.evtype == XI_RawButtonPress) {
                button = static_cast<const XIRawEvent*>(cookie.data)->detail;
            }
            // `detail` is copied out before this frees the data, and the handlers run afterwards
            // because one of them may close the display.
            XFreeEventData(display, &cookie);
            // Without handlers the round trip for the position is saved.
            if (button != 0 && handlers.size() > 0) {
                handlers.notify({button, pointerPosition()});
            }
        }
    }
};

XInputPointerPresses::XInputPointerPresses() : connection_(std::make_unique<Connection>()) {}

XInputPointerPresses::~XInputPointerPresses() = default;

bool XInputPointerPresses::isAvailable() const {
    return connection_->display != nullptr;
}

Subscription XInputPointerPresses::observePresses(Handler handler) {
    return connection_->add(std::move(handler));
}

}  // namespace Quillnest
