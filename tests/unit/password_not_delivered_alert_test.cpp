// The "Password not delivered" alert, offscreen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <memory>
#include <string>

#include "invocation/InvocationCoordinator.h"
#include "invocation/PasswordNotDeliveredAlert.h"

namespace Quillnest {
namespace {

const std::string kSentence = "The original input is no longer focused. Nothing more was typed.";

TEST(PasswordNotDeliveredAlertTest, IsAWarningWithTheSentenceAndOneOKButton) {
    const std::unique_ptr<QMessageBox> alert =
        makePasswordNotDeliveredAlert("Keyring said <b>no</b> & left");

    EXPECT_EQ(alert->icon(), QMessageBox::Warning);
    EXPECT_EQ(alert->text(), "Password not delivered");
    EXPECT_EQ(alert->informativeText(), "Keyring said <b>no</b> & left");
    // A sentence may quote a keyring's message or a file's contents: never read it as markup.
    for (const QLabel* label : alert->findChildren<QLabel*>()) {
        // The message box builds its labels itself, so the right one is found by its text.
        if (label->text() == alert->informativeText()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
    }
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons().front()->text(), "OK");
    // The cast brings the default button to the type of the list's entries, so the two pointers
    // can be compared.
    EXPECT_EQ(static_cast<QAbstractButton*>(alert->defaultButton()), alert->buttons().front());
    // With OK as the escape button too, the Escape key closes the alert the same way.
    EXPECT_EQ(alert->escapeButton(), alert->buttons().front());
}

TEST(PasswordNotDeliveredAlertTest, TheCoordinatorsPresentationIsModalAndReturnsOnceClosed) {
    QString seenText;
    QString seenInformative;
    bool modal = false;
    // Must be queued before showError, which does not return until the alert is closed. The timer
    // fires in the alert's own event loop, reads the open box and clicks its button.
    QTimer::singleShot(0, [&] {
        auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(shown, nullptr);
        seenText = shown->text();
        seenInformative = shown->informativeText();
        modal = shown->isModal();
        shown->buttons().front()->click();
    });

    // Blocks here until the queued click closes the alert, so the values below are already filled
    // in.
    InvocationCoordinator::showError(kSentence);

    EXPECT_EQ(seenText, "Password not delivered");
    EXPECT_EQ(seenInformative.toStdString(), kSentence);
    EXPECT_TRUE(modal);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
}  // namespace Quillnest
