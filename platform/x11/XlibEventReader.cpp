#include "platform/x11/XlibEventReader.h"

#include <QSocketNotifier>
#include <QTimer>

// Last: Xlib's macros (Bool, Status, None) clash with names in the headers above.
#include <X11/Xlib.h>

namespace Quillnest {

XlibEventReader::XlibEventReader(Display* display, std::function<void()> drain)
    : display_(display),
      drain_(std::move(drain)),
      notifier_(
          std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read)) {
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { this->drain(); });
}

XlibEventReader::~XlibEventReader() = default;

void XlibEventReader::drainSoonIfQueued() {
    if (drainPosted_ || XEventsQueued(display_, QueuedAlready) == 0) {
        return;
    }
    drainPosted_ = true;
    QTimer::singleShot(0, notifier_.get(), [this] { drain(); });
}

void XlibEventReader::drain() {
    drainPosted_ = false;
    // The callback may destroy this reader: nothing of it is touched afterwards.
    const std::function<void()> drain = drain_;
    drain();
}

}  // namespace Quillnest
