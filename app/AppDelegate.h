#pragma once

#include <QMenuBar>
#include <QPointer>

#include <functional>
#include <memory>

#include "app/AppCoordinating.h"
#include "base/Logger.h"
#include "invocation/SingleInstance.h"

namespace Quillnest {

// Owns the composition root for the life of the process: refuses a second instance, starts and
// stops the root, keeps the program running when its last window closes, and holds the main
// menu, which the settings window shows as its menu bar.
class AppDelegate {
  public:
    enum class Launch {
        started,     // this is the one instance; the root is started
        handedOver,  // another instance runs and was asked to show itself
        unanswered   // another instance runs but did not answer
    };

    // Builds nothing of the platform itself: the root comes complete. `terminate` asks the
    // event loop to end (the main menu's "Quit Quillnest").
    AppDelegate(std::shared_ptr<AppCoordinating> coordinator, SingleInstanceLocking& instances,
                std::function<void()> terminate);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // A later launch logs and starts nothing; the caller then ends the process.
    Launch applicationDidFinishLaunching();
    // Once, after the event loop ended (on every road but the display's loss): logs
    // "Quillnest terminating" and stops the root. Does nothing in a process that handed over.
    void applicationWillTerminate();
    // The process is inside exit() (the X server went away and Qt or Xlib ended it): only the
    // log line, since the root's bindings would talk to a display that is gone.
    void applicationWillExitWithoutDisplay();
    static bool applicationShouldTerminateAfterLastWindowClosed() { return false; }

    // The main menu's "Settings…".
    void openSettings();

    // Built when launching finished; owned by the settings window once that exists.
    QMenuBar* mainMenu() const { return mainMenu_.data(); }
    // The about box while it is open.
    QWidget* aboutBox() const { return aboutBox_.data(); }
    AppCoordinating& coordinator() const { return *coordinator_; }

  private:
    void buildMainMenu();
    void showAbout();
    static void installMenu(QMenuBar* menu, QWidget& window);

    Logger logger_{"AppDelegate"};
    std::shared_ptr<AppCoordinating> coordinator_;
    SingleInstanceLocking& instances_;
    std::function<void()> terminate_;
    QPointer<QMenuBar> mainMenu_;
    QPointer<QWidget> aboutBox_;
    bool started_ = false;
    bool terminated_ = false;
};

}  // namespace Quillnest
