#include "app/StatusItemController.h"

#include <QAction>
#include <QCursor>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <utility>

namespace Quillnest {

StatusItemController::StatusItemController(Executor& main, TrayHostProbe trayHostAvailable)
    : main_(main), trayHostAvailable_(std::move(trayHostAvailable)) {}

StatusItemController::~StatusItemController() {
    if (retryTimer_) {
        main_.cancelTimer(*retryTimer_);
    }
    // The icon refers to the menu.
    trayIcon_.reset();
}

void StatusItemController::install() {
    if (menu_) {
        return;
    }
    makeMenu();
    logger_.info("Status item installed");
    showIconOrWait();
}

QAction* StatusItemController::addCommand(const QString& title,
                                          std::function<void()> StatusItemController::*callback) {
    QAction* action = menu_->addAction(title);
    // Whatever callback is set when the item is chosen runs; an unset one does nothing.
    QObject::connect(action, &QAction::triggered, [this, callback] {
        if (const std::function<void()>& run = this->*callback) {
            run();
        }
    });
    return action;
}

void StatusItemController::makeMenu() {
    menu_ = std::make_unique<QMenu>();
    addCommand(QStringLiteral("Show Password Picker"), &StatusItemController::onInvoke_);
    menu_->addSeparator();
    // Command is the Ctrl key here.
    addCommand(QStringLiteral("Settings…"), &StatusItemController::onShowSettings_)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    // No updater exists on this system: shown, but disabled rather than doing nothing.
    menu_->addAction(QStringLiteral("Check for Updates…"))->setEnabled(false);
    menu_->addSeparator();
    addCommand(QStringLiteral("Quit Quillnest"), &StatusItemController::onQuit_)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
}

void StatusItemController::showIconOrWait() {
    retryTimer_.reset();
    if (trayHostAvailable_()) {
        if (waitedForTray_) {
            logger_.info("A system tray appeared; the status item is shown");
        }
        showIcon();
        return;
    }
    if (!waitedForTray_) {
        logger_.info(
            "No system tray is available; Quillnest works from its shortcut until one appears");
        waitedForTray_ = true;
    }
    std::weak_ptr<StatusItemController*> weak = self_;
    retryTimer_ = main_.scheduleAfter(trayHostRetryInterval, [weak] {
        if (auto self = weak.lock()) {
            (*self)->showIconOrWait();
        }
    });
}

void StatusItemController::showIcon() {
    trayIcon_ = std::make_unique<QSystemTrayIcon>(keyIcon());
    trayIcon_->setToolTip(QStringLiteral("Quillnest"));
    trayIcon_->setContextMenu(menu_.get());
    // A click on the icon opens the menu too, as the right button does.
    QObject::connect(trayIcon_.get(), &QSystemTrayIcon::activated,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger) {
                             menu_->popup(QCursor::pos());
                         }
                     });
    trayIcon_->show();
}

QIcon StatusItemController::keyIcon() {
    return QIcon::fromTheme(QStringLiteral("dialog-password"), drawnKeyIcon());
}

QIcon StatusItemController::drawnKeyIcon() {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(size / 32.0, size / 32.0);
        // A bow with a hole, a shaft and two teeth, drawn on a 32-unit square.
        QPainterPath key;
        key.addEllipse(QPointF(10, 16), 8, 8);
        key.addRect(QRectF(16, 14, 14, 4));
        key.addRect(QRectF(24, 18, 3, 5));
        key.addRect(QRectF(19, 18, 3, 4));
        key = key.simplified();
        QPainterPath hole;
        hole.addEllipse(QPointF(8, 16), 2.5, 2.5);
        key = key.subtracted(hole);
        // Dark with a light rim, so it shows on light and on dark panels.
        painter.setPen(QPen(QColor(255, 255, 255, 200), 1.5));
        painter.setBrush(QColor(60, 60, 60));
        painter.drawPath(key);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace Quillnest
