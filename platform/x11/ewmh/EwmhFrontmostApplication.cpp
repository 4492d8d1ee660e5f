/*
 * Follows the root window's active-window property on its own X connection and tells observers
 * when another application comes to the front. A PropertyNotify reaches Connection::drain()
 * through XlibEventReader; the tracker then reads the window's properties through
 * XlibActiveWindowReader, and an activation it returns goes to the handlers. Direct queries use
 * the same tracker and reader without waiting for an event. Reads are round trips that can move
 * events into Xlib's queue, so both paths look at that queue afterwards.
 */
#include "platform/x11/ewmh/EwmhFrontmostApplication.h"

#include <utility>

#include "platform/x11/XlibEventReader.h"
#include "platform/x11/ewmh/ActiveApplicationTracker.h"

// Last: Xlib's macros (Bool, Status, None) clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace Quillnest {

namespace {

// Xlib hands request errors to one process-wide handler. While one of our reads runs, the errors
// of our own connection (a window that went away between two reads: BadWindow) are counted
// here; every other connection's errors go on to the handler that was installed before.
class ReadErrorScope {
  public:
    // Scopes form a stack: each keeps the enclosing scope and the handler it replaced, and the
    // destructor puts both back. active_ is set first so that handle() finds its scope from the
    // first error on.
    explicit ReadErrorScope(Display* display) : display_(display) {
        outer_ = active_;
        active_ = this;
        previous_ = XSetErrorHandler(&ReadErrorScope::handle);
    }
    ~ReadErrorScope() {
        XSetErrorHandler(previous_);
        active_ = outer_;
    }
    ReadErrorScope(const ReadErrorScope&) = delete;
    ReadErrorScope& operator=(const ReadErrorScope&) = delete;

    bool failed() const { return failed_; }

  private:
    static int handle(Display* display, XErrorEvent* event) {
        if (active_ != nullptr && display == active_->display_) {
            // Xlib's default error handler exits the process, so an error of our own connection
            // must end here as a failed read.
            active_->failed_ = true;
            return 0;
        }
        XErrorHandler previous = active_ != nullptr ? active_->previous_ : nullptr;
        return previous != nullptr ? previous(display, event) : 0;
    }

    static inline ReadErrorScope* active_ = nullptr;
    Display* display_;
    ReadErrorScope* outer_ = nullptr;
    XErrorHandler previous_ = nullptr;
    bool failed_ = false;
};

class XlibActiveWindowReader final : public ActiveWindowReading {
  public:
    explicit XlibActiveWindowReader(Display* display)
        : display_(display),
          activeWindowAtom_(XInternAtom(display, "_NET_ACTIVE_WINDOW", False)),
          pidAtom_(XInternAtom(display, "_NET_WM_PID", False)) {}

    std::optional<WindowId> activeWindow() override {
        std::optional<std::string> data =
            property(DefaultRootWindow(display_), activeWindowAtom_, XA_WINDOW, 32);
        if (!data || data->size() < sizeof(long)) {
            return std::nullopt;
        }
        // Format-32 properties arrive as an array of C longs, whatever their size.
        return static_cast<WindowId>(*reinterpret_cast<const unsigned long*>(data->data()));
    }

    std::optional<std::int32_t> processIdentifier(WindowId window) override {
        std::optional<std::string> data = property(window, pidAtom_, XA_CARDINAL, 32);
        if (!data || data->size() < sizeof(long)) {
            return std::nullopt;
        }
        const unsigned long pid = *reinterpret_cast<const unsigned long*>(data->data());
        // Refuses zero and whatever would not fit the signed 32-bit result.
        if (pid == 0 || pid > 0x7fffffffUL) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(pid);
    }

    std::optional<std::string> windowClass(WindowId window) override {
        return property(window, XA_WM_CLASS, XA_STRING, 8);
    }

  private:
    // The property's items as raw bytes (format 32: C longs); absent when the window or the
    // property is missing or of another type.
    std::optional<std::string> property(WindowId window, Atom name, Atom type, int format) {
        Atom actualType = 0;
        int actualFormat = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        // Must be installed before the request. XGetWindowProperty waits for its reply, so an
        // error it causes has been handled by the time it returns, and no XSync is needed.
        ReadErrorScope errors(display_);
        // The length 1024 counts 32-bit units: at most 4096 bytes are read, and a longer value is
        // cut there.
        const int status =
            XGetWindowProperty(display_, static_cast<Window>(window), name, 0, 1024, False, type,
                               &actualType, &actualFormat, &count, &remaining, &data);
        std::optional<std::string> result;
        // A missing property, or one of another type, still returns Success; only the actual type
        // and format tell it apart from a real answer.
        if (status == Success && !errors.failed() && actualType == type && actualFormat == format &&
            data != nullptr) {
            // Where long has 8 bytes, a single window ID arrives as count 1 and becomes an 8-byte
            // string, although the server keeps it as 4 bytes.
            const std::size_t itemSize = format == 32 ? sizeof(long) : format / 8;
            result.emplace(reinterpret_cast<const char*>(data), count * itemSize);
        }
        if (data != nullptr) {
            // Xlib's buffer is ours to free even when its contents were refused; the result holds
            // its own copy.
            XFree(data);
        }
        return result;
    }

    Display* display_;
    Atom activeWindowAtom_;
    Atom pidAtom_;
};

}  // namespace

struct EwmhFrontmostApplication::Connection {
    Display* display = nullptr;
    Atom activeWindowAtom = 0;
    std::unique_ptr<XlibActiveWindowReader> reader;
    std::unique_ptr<ActiveApplicationTracker> tracker;
    std::unique_ptr<XlibEventReader> events;
    ActivationHandlers handlers;
    // Cleared at destruction: a handler may destroy the source while it is notified.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    Connection() {
        display = XOpenDisplay(nullptr);
        // Leaves reader, tracker and events null, so frontmostApplication() tests display before
        // it uses them.
        if (display == nullptr) {
            return;
        }
        activeWindowAtom = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        // Selected before the tracker reads its starting point. In the other order, a window
        // change between the two steps would send no event and go unnoticed until the next one.
        XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
        reader = std::make_unique<XlibActiveWindowReader>(display);
        tracker = std::make_unique<ActiveApplicationTracker>(*reader);
        events = std::make_unique<XlibEventReader>(display, [this] { drain(); });
        events->drainSoonIfQueued();
    }

    // The notifier has to stop watching the socket before XCloseDisplay() closes it, and the
    // tracker goes before the reader it refers to.
    ~Connection() {
        *alive = false;
        events.reset();
        tracker.reset();
        reader.reset();
        if (display != nullptr) {
            XCloseDisplay(display);
        }
    }

    // Works in batches. The inner loop empties the queue and merely notes that the active window
    // changed, so three changes in a row lead to one read of the latest state. The outer loop
    // checks again because that read, or a handler, may have brought more events into the queue,
    // where the notifier does not see them.
    void drain() {
        while (XPending(display) > 0) {
            bool activeWindowChanged = false;
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == PropertyNotify && event.xproperty.atom == activeWindowAtom &&
                    event.xproperty.window == DefaultRootWindow(display)) {
                    activeWindowChanged = true;
                }
            }
            if (activeWindowChanged) {
                if (std::optional<ActiveApplicationTracker::Activation> activation =
                        tracker->activeWindowChanged()) {
                    // A copy on the stack outlives this object. If a handler destroyed it, even
                    // the loop condition would read a dead member, so drain() must return at once.
                    const std::shared_ptr<bool> stillAlive = alive;
                    handlers.notify(activation->application);
                    if (!*stillAlive) {
                        return;
                    }
                }
            }
        }
    }
};

EwmhFrontmostApplication::EwmhFrontmostApplication()
    : connection_(std::make_unique<Connection>()) {}

EwmhFrontmostApplication::~EwmhFrontmostApplication() = default;

bool EwmhFrontmostApplication::isConnected() const {
    return connection_->display != nullptr;
}

std::optional<FrontmostApplication> EwmhFrontmostApplication::frontmostApplication() {
    if (connection_->display == nullptr) {
        return std::nullopt;
    }
    std::optional<FrontmostApplication> application = connection_->tracker->frontmostApplication();
    // The reads were round trips.
    connection_->events->drainSoonIfQueued();
    return application;
}

Subscription EwmhFrontmostApplication::observeActivations(ActivationHandler handler) {
    // Also accepts a handler when there is no display; drain() then never runs, so the handler is
    // not notified.
    return connection_->handlers.add(std::move(handler));
}

}  // namespace Quillnest
