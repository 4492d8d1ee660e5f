#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;
struct _XDisplay;

namespace Quillnest {

// Reads the events of one Xlib connection on the event loop. A socket notifier sees what arrives
// on the socket; but every round trip may take events off the socket into Xlib's own queue,
// where the notifier never sees them, so the owner calls drainSoonIfQueued() after its requests.
class XlibEventReader {
  public:
    // `drain` takes every pending event (XPending, XNextEvent) and handles it; it may destroy the
    // reader's owner, and this reader with it.
    XlibEventReader(_XDisplay* display, std::function<void()> drain);
    ~XlibEventReader();
    XlibEventReader(const XlibEventReader&) = delete;
    XlibEventReader& operator=(const XlibEventReader&) = delete;

    // Runs `drain` from the event loop when events wait in Xlib's queue.
    void drainSoonIfQueued();

  private:
    void drain();

    _XDisplay* display_;
    std::function<void()> drain_;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool drainPosted_ = false;
};

}  // namespace Quillnest
