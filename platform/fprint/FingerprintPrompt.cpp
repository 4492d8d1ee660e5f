/*
 * Builds the window that asks for a finger and tells its owner at most once that the user gave up.
 * The Cancel button, closing the window and dismiss() share one flag, and whichever comes first
 * sets it. After dismiss(), neither a click nor a close emits cancelled().
 */
#include "platform/fprint/FingerprintPrompt.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/Constants.h"

namespace Quillnest {

FingerprintPrompt::FingerprintPrompt(const QString& reason)
    : QWidget(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint),
      reason_(new QLabel(reason)),
      status_(new QLabel),
      cancelButton_(new QPushButton(tr("Cancel"))) {
    setObjectName("FingerprintPrompt");
    setWindowTitle(kApplicationName);
    // Closing only hides the window, so the object stays valid for its owner after cancelled().
    setAttribute(Qt::WA_DeleteOnClose, false);

    reason_->setWordWrap(true);
    QFont emphasised = reason_->font();
    emphasised.setBold(true);
    reason_->setFont(emphasised);
    auto* instruction = new QLabel(tr("Touch the fingerprint reader."));
    status_->setWordWrap(true);
    status_->setVisible(false);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancelButton_);
    // The labels and the button were made without a parent; adding them to this layout makes the
    // window own them.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(reason_);
    layout->addWidget(instruction);
    layout->addWidget(status_);
    layout->addLayout(buttons);
    setMinimumWidth(320);

    cancelButton_->setDefault(true);
    connect(cancelButton_, &QPushButton::clicked, this, [this] {
        if (!dismissed_) {
            // Set before the signal, so that a slot that closes the window does not cause a second
            // one.
            dismissed_ = true;
            hide();
            emit cancelled();
        }
    });
}

void FingerprintPrompt::setStatus(const QString& status) {
    status_->setText(status);
    status_->setVisible(!status.isEmpty());
}

void FingerprintPrompt::dismiss() {
    dismissed_ = true;
    hide();
}

QString FingerprintPrompt::reason() const {
    return reason_->text();
}

QString FingerprintPrompt::status() const {
    return status_->text();
}

void FingerprintPrompt::closeEvent(QCloseEvent* event) {
    event->accept();
    if (!dismissed_) {
        dismissed_ = true;
        emit cancelled();
    }
}

}  // namespace Quillnest
