#pragma once

#include <QPoint>
#include <functional>

#include "base/Observable.h"
#include "invocation/HandlerList.h"

namespace Quillnest {

// One press of a pointer button, wherever it happened on the desktop.
struct PointerPress {
    // 1 left, 2 middle, 3 right; 4 to 7 are the wheel's steps.
    int button = 0;
    // Where the pointer was, in the desktop's device pixels.
    QPoint position;
};

// Every press of a pointer button on the desktop, those meant for other applications too, seen
// without taking it from the window it is meant for.
class PointerPressMonitoring {
  public:
    using Handler = std::function<void(const PointerPress&)>;

    virtual ~PointerPressMonitoring() = default;

    // Calls the handler on the event loop for every press from now on, until the subscription
    // ends. A handler may end its own or another subscription while it is called.
    [[nodiscard]] virtual Subscription observePresses(Handler handler) = 0;
};

using PointerPressHandlers = HandlerList<const PointerPress&>;

}  // namespace Quillnest
