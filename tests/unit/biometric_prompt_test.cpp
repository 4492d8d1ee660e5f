/*
 * Drives the fingerprint prompt as a user would and judges it by the text of its labels, its
 * visibility and the number of cancelled signals. Ending the prompt by button or by window close
 * must signal once, while dismissing it from code must stay silent.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "platform/fprint/FingerprintPrompt.h"

using namespace Quillnest;

namespace {

// Returns the texts in the order in which findChildren yields the labels. The first test compares
// the whole list, so an extra label that is not hidden fails it as well.
QStringList labelTexts(const QWidget& widget) {
    QStringList texts;
    for (const QLabel* label : widget.findChildren<QLabel*>()) {
        if (!label->isHidden()) {
            texts << label->text();
        }
    }
    return texts;
}

TEST(BiometricPromptTest, ShowsTheReasonAndWhatToDo) {
    FingerprintPrompt prompt("Choose a saved password to type.");
    prompt.show();
    EXPECT_EQ(labelTexts(prompt),
              (QStringList{"Choose a saved password to type.", "Touch the fingerprint reader."}));
    EXPECT_EQ(prompt.windowTitle(), "Quillnest");

    prompt.setStatus("Fingerprint not recognized. Try again.");
    EXPECT_TRUE(labelTexts(prompt).contains("Fingerprint not recognized. Try again."));
}

TEST(BiometricPromptTest, CancelAndClosingCancelOnceButDismissingDoesNot) {
    {
        FingerprintPrompt prompt("reason");
        QSignalSpy cancelled(&prompt, &FingerprintPrompt::cancelled);
        prompt.show();
        QTest::mouseClick(prompt.cancelButton(), Qt::LeftButton);
        // The click has already cancelled, so this close must not add a second signal.
        prompt.close();
        EXPECT_EQ(cancelled.count(), 1);
        EXPECT_FALSE(prompt.isVisible());
    }
    {
        FingerprintPrompt prompt("reason");
        QSignalSpy cancelled(&prompt, &FingerprintPrompt::cancelled);
        prompt.show();
        prompt.close();
        EXPECT_EQ(cancelled.count(), 1);
    }
    {
        FingerprintPrompt prompt("reason");
        QSignalSpy cancelled(&prompt, &FingerprintPrompt::cancelled);
        prompt.show();
        prompt.dismiss();
        // After dismiss a late close must stay silent too.
        prompt.close();
        EXPECT_EQ(cancelled.count(), 0);
        EXPECT_FALSE(prompt.isVisible());
    }
}

}  // namespace
