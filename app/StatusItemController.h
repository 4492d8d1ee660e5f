#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/Executor.h"
#include "base/Logger.h"

class QAction;
class QIcon;
class QMenu;
class QString;
class QSystemTrayIcon;

namespace Quillnest {

// Through this the composition root connects "Show Password Picker" to the request trigger.
class StatusItemInvocationSource {
  public:
    virtual ~StatusItemInvocationSource() = default;
    // Run on the main thread each time the item is chosen; empty means it does nothing.
    virtual void setOnInvoke(std::function<void()> onInvoke) = 0;
    virtual std::function<void()> onInvoke() const = 0;
};

// The program's one permanent presence: a key icon in the desktop's tray with the menu
// "Show Password Picker", "Settings…", "Check for Updates…" and "Quit Quillnest". There is no
// updater here (distributions update the program), so "Check for Updates…" is shown disabled.
//
// Where the desktop has no tray (neither a StatusNotifierItem host nor an XEmbed tray), the
// program works from its shortcut alone; the icon is shown as soon as a tray appears. Qt picks
// the tray protocol once, when the first icon is made, so the icon is made only once a tray is
// there. Main thread only.
class StatusItemController final : public StatusItemInvocationSource {
  public:
    // Whether a tray host is there now.
    using TrayHostProbe = std::function<bool()>;
    static constexpr std::chrono::seconds trayHostRetryInterval{1};

    // `main` looks for a tray again while none is there, and outlives the controller.
    StatusItemController(Executor& main, TrayHostProbe trayHostAvailable);
    ~StatusItemController() override;
    StatusItemController(const StatusItemController&) = delete;
    StatusItemController& operator=(const StatusItemController&) = delete;

    // Makes the menu and shows the icon, or waits for a tray; does nothing the second time.
    void install();

    void setOnInvoke(std::function<void()> onInvoke) override { onInvoke_ = std::move(onInvoke); }
    std::function<void()> onInvoke() const override { return onInvoke_; }
    void setOnShowSettings(std::function<void()> onShowSettings) {
        onShowSettings_ = std::move(onShowSettings);
    }
    void setOnQuit(std::function<void()> onQuit) { onQuit_ = std::move(onQuit); }

    // Null until install().
    QMenu* menu() const { return menu_.get(); }
    // Null until a tray was found.
    QSystemTrayIcon* trayIcon() const { return trayIcon_.get(); }

    // The icon theme's key (a password dialog's icon), else one drawn here.
    static QIcon keyIcon();
    static QIcon drawnKeyIcon();

  private:
    void makeMenu();
    QAction* addCommand(const QString& title,
                        std::function<void()> StatusItemController::*callback);
    void showIconOrWait();
    void showIcon();

    Executor& main_;
    TrayHostProbe trayHostAvailable_;
    Logger logger_{"StatusItem"};
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> trayIcon_;
    std::optional<Executor::TimerId> retryTimer_;
    bool waitedForTray_ = false;
    std::function<void()> onInvoke_;
    std::function<void()> onShowSettings_;
    std::function<void()> onQuit_;
    std::shared_ptr<StatusItemController*> self_ = std::make_shared<StatusItemController*>(this);
};

// A StatusNotifierItem host registered with the session bus's watcher, or an XEmbed tray manager
// on the display.
bool desktopTrayHostAvailable();

}  // namespace Quillnest
