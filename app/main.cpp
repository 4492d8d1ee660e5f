// The program: an accessory with a tray icon and no window at start, one instance per user
// session, ended by "Quit Quillnest", SIGTERM, SIGINT, SIGHUP or the X server going away.
#include <QApplication>

#include <cstdio>
#include <cstdlib>

#include "app/AppCoordinator.h"
#include "app/AppDelegate.h"
#include "app/SystemBindings.h"
#include "app/TerminationSignals.h"
#include "base/Constants.h"
#include "base/QtExecutor.h"
#include "platform/log/JournalLogSink.h"
#include "platform/session/DBusSingleInstance.h"

// Last: Xlib's macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xlib.h>

namespace {

using Quillnest::AppDelegate;

// Set while the delegate runs; exit() reaches it when Qt or Xlib end the process because the
// X server went away.
AppDelegate* runningDelegate = nullptr;

void exitWithoutDisplay() {
    if (runningDelegate != nullptr) {
        runningDelegate->applicationWillExitWithoutDisplay();
    }
}

// Everything the program does goes through the X server (key grab, typing, windows); say so in
// one line rather than let the platform plugin abort.
bool displayIsReachable() {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') {
        std::fprintf(stderr,
                     "quillnest: Quillnest needs an X11 session, and DISPLAY is not set.\n");
        return false;
    }
    Display* display = XOpenDisplay(name);
    if (display == nullptr) {
        std::fprintf(stderr,
                     "quillnest: Quillnest needs an X11 session, and the X display \"%s\" cannot "
                     "be opened.\n",
                     name);
        return false;
    }
    XCloseDisplay(display);
    return true;
}

void quitEventLoop() {
    QCoreApplication::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    // Grabs, typing and the active-window query are X11's; a Wayland session's own platform
    // plugin would leave them all without effect.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        if (!displayIsReachable()) {
            return 1;
        }
    }
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(Quillnest::kApplicationName);
    QCoreApplication::setApplicationVersion(QUILLNEST_VERSION);
    QGuiApplication::setDesktopFileName(Quillnest::kBundleIdentifier);
    Quillnest::installSystemLogSink();

    Quillnest::QtExecutor executor;
    Quillnest::DBusSingleInstance instances;
    AppDelegate delegate(Quillnest::AppCoordinator::create(
                             executor, Quillnest::makeSystemBindings(executor, quitEventLoop)),
                         instances, quitEventLoop);

    switch (delegate.applicationDidFinishLaunching()) {
        case AppDelegate::Launch::started:
            break;
        case AppDelegate::Launch::handedOver:
            return 0;
        case AppDelegate::Launch::unanswered:
            std::fprintf(stderr, "quillnest: Quillnest is already running but did not answer.\n");
            return 1;
    }

    runningDelegate = &delegate;
    std::atexit(exitWithoutDisplay);
    Quillnest::TerminationSignals terminationSignals([](int) { quitEventLoop(); });

    const int status = QApplication::exec();
    // Before the application object goes: the clipboard and the key grab are still there.
    delegate.applicationWillTerminate();
    runningDelegate = nullptr;
    return status;
}
