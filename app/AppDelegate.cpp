/*
 * Decides whether this process is the running instance and, if so, takes the composition root
 * through its start and at most one stop. applicationDidFinishLaunching() claims the instance
 * before it starts the root; a process that loses the claim leaves started_ false, so both ending
 * methods return at once. Those two share terminated_, so the first to run settles how the process
 * ends. The main menu is built after the start and reaches the settings window through the root's
 * decorator.
 */
#include "app/AppDelegate.h"

#include <QAction>
#include <QApplication>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>

namespace Quillnest {

AppDelegate::AppDelegate(std::shared_ptr<AppCoordinating> coordinator,
                         SingleInstanceLocking& instances, std::function<void()> terminate)
    : coordinator_(std::move(coordinator)),
      instances_(instances),
      terminate_(std::move(terminate)) {
    // Closing the settings window never ends the program; only Quit or a signal does.
    QGuiApplication::setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
}

AppDelegate::~AppDelegate() {
    // Still ours only while no settings window has taken it.
    if (mainMenu_ && mainMenu_->parent() == nullptr) {
        // The QPointer reads null once a window has destroyed the menu bar with itself, so nothing
        // is deleted twice.
        delete mainMenu_.data();
    }
}

AppDelegate::Launch AppDelegate::applicationDidFinishLaunching() {
    const SingleInstanceLocking::Claim claim = instances_.claim([this] { openSettings(); });
    if (claim == SingleInstanceLocking::Claim::heldElsewhere) {
        // The composition root was built but is never started here: no shortcut, no tray icon.
        return instances_.showRunningInstance() ? Launch::handedOver : Launch::unanswered;
    }
    logger_.info("Quillnest launching");
    // Set before start(), so a termination reached during the start still stops the root.
    started_ = true;
    coordinator_->start();
    buildMainMenu();
    return Launch::started;
}

void AppDelegate::applicationWillTerminate() {
    if (!started_ || terminated_) {
        return;
    }
    terminated_ = true;
    logger_.info("Quillnest terminating");
    coordinator_->stop();
}

void AppDelegate::applicationWillExitWithoutDisplay() {
    if (!started_ || terminated_) {
        return;
    }
    // Keeps a later applicationWillTerminate() from calling stop() after all.
    terminated_ = true;
    logger_.info("Quillnest terminating");
}

void AppDelegate::openSettings() {
    coordinator_->showSettings();
}

void AppDelegate::buildMainMenu() {
    auto* menuBar = new QMenuBar();
    // A menu bar needs a title where the platform's application menu has none.
    QMenu* menu = menuBar->addMenu("Quillnest");

    QAction* about = menu->addAction("About Quillnest");
    QObject::connect(about, &QAction::triggered, [this] { showAbout(); });
    menu->addSeparator();

    QAction* settings = menu->addAction("Settings…");
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    QObject::connect(settings, &QAction::triggered, [this] { openSettings(); });
    menu->addSeparator();

    // No updater here: distributions update the program.
    QAction* updates = menu->addAction("Check for Updates…");
    updates->setEnabled(false);
    menu->addSeparator();

    QAction* quit = menu->addAction("Quit Quillnest");
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    QObject::connect(quit, &QAction::triggered, [this] { terminate_(); });

    mainMenu_ = menuBar;
    // The decorator keeps its own QPointer and does nothing if the menu bar is gone by the time a
    // window is made.
    coordinator_->setSettingsWindowDecorator([menu = mainMenu_](QWidget& window) {
        if (menu) {
            installMenu(menu.data(), window);
        }
    });
}

void AppDelegate::installMenu(QMenuBar* menu, QWidget& window) {
    // Tested first because a QMainWindow has a layout too. In each of the three cases the window
    // becomes the menu bar's parent, which the destructor checks.
    if (auto* mainWindow = qobject_cast<QMainWindow*>(&window)) {
        mainWindow->setMenuBar(menu);
    } else if (QLayout* layout = window.layout()) {
        layout->setMenuBar(menu);
    } else {
        menu->setParent(&window);
        // setParent() hides the widget, so it must be shown again.
        menu->show();
    }
}

void AppDelegate::showAbout() {
    if (aboutBox_) {
        aboutBox_->raise();
        aboutBox_->activateWindow();
        return;
    }
    auto* box = new QMessageBox(QMessageBox::NoIcon, "About Quillnest",
                                QString("Quillnest %1").arg(QCoreApplication::applicationVersion()),
                                QMessageBox::Ok, QApplication::activeWindow());
    box->setInformativeText(
        "Types a saved password into the focused text field after a fingerprint approval.");
    // open() returns at once and the box lives on; closing deletes it, which empties aboutBox_ for
    // the next call.
    box->setAttribute(Qt::WA_DeleteOnClose);
    aboutBox_ = box;
    box->open();
}

}  // namespace Quillnest
