#include "invocation/PasswordNotDeliveredAlert.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include "base/Constants.h"

namespace Quillnest {

std::unique_ptr<QMessageBox> makePasswordNotDeliveredAlert(const std::string& message,
                                                           QWidget* parent) {
    auto alert = std::make_unique<QMessageBox>(parent);
    alert->setIcon(QMessageBox::Warning);
    alert->setWindowTitle(QString::fromUtf8(kApplicationName));
    alert->setText(QString::fromUtf8(kPasswordNotDeliveredTitle));
    // Plain text: a sentence may quote a file's contents or a keyring's message. The box reads
    // its informative text as markup when it looks like some, whatever the text format says.
    alert->setTextFormat(Qt::PlainText);
    alert->setInformativeText(QString::fromStdString(message));
    for (QLabel* label : alert->findChildren<QLabel*>()) {
        if (label->text() == alert->informativeText()) {
            label->setTextFormat(Qt::PlainText);
        }
    }
    QPushButton* ok = alert->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    alert->setDefaultButton(ok);
    alert->setEscapeButton(ok);
    alert->setWindowModality(Qt::ApplicationModal);
    return alert;
}

void showPasswordNotDeliveredAlert(const std::string& message) {
    const std::unique_ptr<QMessageBox> alert = makePasswordNotDeliveredAlert(message);
    alert->exec();
}

}  // namespace Quillnest
