// The settings window and its root view on the offscreen platform: the window's size and
// lifecycle, the sidebar, the editor sheet per request, the remove prompt, the error alert, the
// refresh on activation, and where the window goes after an editor save.
#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "base/Logger.h"
#include "settings/GeneralSettingsView.h"
#include "settings/PasswordsSettingsView.h"
#include "settings/SettingsWindowController.h"
#include "unit/SettingsFixture.h"

namespace Quillnest::testing {
namespace {

// Runs a real SettingsWindowController over the fixture's model and fakes, and compares what the
// window shows with what the model holds. A test changes the model directly or clicks a widget,
// then calls settle() so that queued tasks, Qt events and deferred deletes have all run. After
// that it asks root() again for the sheet, prompt or alert, because these are made and destroyed
// as the model changes and an earlier pointer may be dead. The captured "SettingsWindow" log lines
// show which path the controller took when the widgets alone cannot tell.
QString informativeText(QMessageBox* box) {
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    return label ? label->text() : QString();
}

// Compares the complete label, so a changed caption gives null instead of a near match. Most
// callers assert the result before they use it.
QAbstractButton* buttonOf(QMessageBox* box, const QString& text) {
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

class SettingsWindowTest : public SettingsFixture {
  protected:
    SettingsWindowTest()
        : controller(std::make_unique<SettingsWindowController>(model, activation)) {}
    // The controller was built on the fixture's model and activation, so it goes first, while both
    // still exist. The event pass then delivers whatever its teardown posted.
    ~SettingsWindowTest() override {
        controller.reset();
        QApplication::processEvents();
    }

    // The order matters: showing queues work on the executor, and the results of that work reach
    // the widgets through Qt events. Deferred deletes are not flushed here, so use settle() after
    // anything that takes a sheet away.
    void showAndSettle() {
        controller->showWindow();
        executor.runUntilIdle();
        QApplication::processEvents();
    }
    // processEvents() does not deliver DeferredDelete events, so widgets released with
    // deleteLater() would live on without the explicit last step. The executor runs first because
    // its tasks may be what dismisses them.
    void settle() {
        executor.runUntilIdle();
        QApplication::processEvents();
        // Sheets and alerts that were taken away go at the next deferred delete.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    SettingsView& root() { return *controller->rootView(); }

    ScopedLogCapture logs;
    std::unique_ptr<SettingsWindowController> controller;
};

TEST_F(SettingsWindowTest, FirstShowOpensTheCentredWindowWithPasswordsSelected) {
    showAndSettle();
    SettingsWindow* window = controller->window();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Quillnest Settings");
    EXPECT_EQ(window->size(), QSize(700, 560));
    EXPECT_EQ(window->minimumSize(), QSize(620, 480));
    // Asks for less than the minimum in both directions; Qt clamps the request, so the window ends
    // at 620 by 480.
    window->resize(300, 200);
    EXPECT_EQ(window->size(), QSize(620, 480));
    // Back to the opening size before the centre is measured, since a resize keeps the top left
    // corner and moves the centre.
    window->resize(700, 560);
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // QRect::center() works in whole pixels, so a 700 wide window has its centre at left + 349.
    // The tolerance of 2 leaves one pixel of rounding for each axis.
    EXPECT_LE((window->geometry().center() - screenCentre).manhattanLength(), 2);

    QListWidget* sidebar = root().sidebar();
    ASSERT_EQ(sidebar->count(), 2);
    EXPECT_EQ(sidebar->item(0)->text(), "Passwords");
    EXPECT_EQ(sidebar->item(0)->data(Qt::UserRole).toString(), "key.fill");
    EXPECT_EQ(sidebar->item(1)->text(), "General");
    EXPECT_EQ(sidebar->item(1)->data(Qt::UserRole).toString(), "gearshape");
    EXPECT_FALSE(sidebar->item(0)->icon().isNull());
    EXPECT_EQ(root().pane(), SettingsPane::passwords);
    EXPECT_EQ(root().detail()->currentWidget(), root().passwordsPane());
    // The width limits are checked on the widget around the list, not on the list itself.
    EXPECT_GE(sidebar->parentWidget()->width(), 164);
    EXPECT_LE(sidebar->parentWidget()->width(), 220);

    // General shows its pane; the selection cannot be emptied.
    QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, Qt::NoModifier,
                      sidebar->visualItemRect(sidebar->item(1)).center());
    EXPECT_EQ(root().pane(), SettingsPane::general);
    EXPECT_EQ(root().detail()->currentWidget(), root().generalPane());
    EXPECT_NE(dynamic_cast<GeneralSettingsView*>(root().generalPane()), nullptr);
    // Row -1 is how a QListWidget drops its current item. The pane has to keep its last value and
    // not follow the list into having no selection.
    sidebar->setCurrentRow(-1);
    EXPECT_EQ(root().pane(), SettingsPane::general);
}

TEST_F(SettingsWindowTest, ShowingPollsAndRefreshesAndClosingClearsTheFormsAndStopsPolling) {
    seed({{idA, "Work"}, {idB, "Home"}});
    showAndSettle();
    EXPECT_TRUE(permissions->isPolling());
    EXPECT_EQ(probe->snapshots, 1);
    EXPECT_EQ(rowLabels(), (std::vector<std::string>{"Work", "Home"}));

    // A move waiting for its approval, the remove prompt and an editor, when the window closes.
    biometrics->setEvaluation(FakeEvaluation::pend());
    // A copy, so rows[0] and rows[1] stay usable while the model changes underneath.
    const std::vector<SettingsEntry> rows = model->snapshot.value().entries;
    // With the evaluation left pending, runUntilIdle() returns while the move still waits for its
    // approval, which leaves an operation for the close to cancel.
    model->move(rows[0], +1);
    executor.runUntilIdle();
    ASSERT_TRUE(pendingPrompt());
    // Set on the model directly, because clicking through to a prompt and an editor at the same
    // time is not possible once one of them blocks the window.
    model->deleteCandidate = rows[1];
    model->editor = EntryEditorRequest::forEdit(rows[0]);
    settle();
    ASSERT_TRUE(root().editorSheet());

    SettingsWindow* window = controller->window();
    window->close();
    // Lets the cancelled move run to its end and the sheet be deleted, so the checks below see the
    // final state.
    settle();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(model->editor.value());
    EXPECT_FALSE(model->deleteCandidate.value());
    EXPECT_FALSE(root().editorSheet());
    EXPECT_FALSE(root().removePrompt());
    EXPECT_FALSE(pendingPrompt());
    // Moving Work down by one would have given Home, Work. The old order shows that the cancelled
    // move wrote nothing.
    EXPECT_EQ(fileLabels(), (std::vector<std::string>{"Work", "Home"}));
    EXPECT_FALSE(permissions->isPolling());
    EXPECT_EQ(
        logs.messages("SettingsWindow"),
        std::vector<std::string>{"Settings window will close; cancelling transient operations"});

    // The same window comes back, polled and refreshed again.
    const int snapshots = probe->snapshots;
    // The count was taken after the close, so the extra snapshot checked below can only come from
    // this second show.
    showAndSettle();
    EXPECT_EQ(controller->window(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(permissions->isPolling());
    EXPECT_EQ(probe->snapshots, snapshots + 1);
}

TEST_F(SettingsWindowTest, TheEditorIsOneSheetPerRequestIdentity) {
    showAndSettle();
    model->beginAdd();
    settle();
    // A QPointer turns null when its widget is destroyed. That lets the later check tell a deleted
    // sheet from one that is merely hidden.
    QPointer<EntryEditorView> first = root().editorSheet();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->windowModality(), Qt::WindowModal);
    EXPECT_EQ(first->parentWidget(), controller->window());
    EXPECT_EQ(first->request(), *model->editor.value());
    // Marks the first sheet: if it were reused for the next request, this text and password would
    // turn up in the new one.
    first->labelField()->setText("Typed for the first");
    first->passwordField()->setText("secret");

    // Setting the same request again keeps the sheet; a new request makes a new one.
    model->editor = model->editor.value();
    settle();
    EXPECT_EQ(root().editorSheet(), first.data());
    // Another add request, the same in kind as the first, so only its identity can make the view
    // replace the sheet.
    model->beginAdd();
    settle();
    EXPECT_FALSE(first);
    ASSERT_TRUE(root().editorSheet());
    EXPECT_TRUE(root().editorSheet()->label().isEmpty());
    EXPECT_FALSE(root().editorSheet()->hasPassword());

    // Cancel dismisses: the model's editor goes, and the sheet with it.
    QTest::mouseClick(root().editorSheet()->cancelButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(model->editor.value());
    EXPECT_FALSE(root().editorSheet());
}

TEST_F(SettingsWindowTest, ClosingTheWindowOrAnInterruptionWipesTheTypedPassword) {
    showAndSettle();
    struct Case {
        const char* name;
        std::function<void()> wayOut;
    };
    const Case cases[] = {
        {"session interruption", [&] { model->clearTransientForms(); }},
        {"window closed", [&] { controller->window()->close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round shows the window again, because a way out may have closed it.
        showAndSettle();
        model->beginAdd();
        settle();
        ASSERT_TRUE(root().editorSheet());
        root().editorSheet()->passwordField()->setFocus();
        // Sends key events one by one, so the text enters the field the way typing does.
        QTest::keyClicks(root().editorSheet()->passwordField(), "secret");
        // Shares the field's buffer, so it sees what happens to the text where it lies.
        const QString typed = root().editorSheet()->passwordField()->text();
        c.wayOut();
        settle();
        EXPECT_FALSE(root().editorSheet());
        // Six null characters for the six letters of "secret": the length stays and the contents
        // are overwritten. An ordinary write to a shared QString detaches and would leave this
        // copy readable, so the wipe has to write into the shared buffer itself.
        EXPECT_EQ(typed, QString(6, QChar(0)));
    }
}

TEST_F(SettingsWindowTest, ASheetSaveGoesThroughTheModelAndClosesOnSuccess) {
    seed({{idA, "Work"}});
    showAndSettle();
    QTest::mouseClick(root().passwordsPane()->rows()[0]->editButton(), Qt::LeftButton);
    settle();
    // This raw pointer is good only until the settle() after the save, which destroys the sheet;
    // the later checks go through root() again.
    EntryEditorView* sheet = root().editorSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->label(), "Work");
    sheet->labelField()->setText("Office");
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(root().editorSheet());
    EXPECT_EQ(fileLabels(), std::vector<std::string>{"Office"});
    EXPECT_EQ(root().passwordsPane()->rows()[0]->labelView()->fullText(), "Office");
    // Compares the entire list, so a second line from the window's category, such as a failure,
    // would also break the test.
    EXPECT_EQ(
        logs.messages("SettingsWindow"),
        std::vector<std::string>{"Editor save completed successfully; restoring Settings focus"});
}

TEST_F(SettingsWindowTest, AFailedSaveKeepsTheSheetAndAfterCloseOnlyLogs) {
    seed({{idA, "Work"}});
    showAndSettle();
    biometrics->setEvaluation(FakeEvaluation::fail(BiometricAuthenticationError::failed()));
    QTest::mouseClick(root().passwordsPane()->rows()[0]->editButton(), Qt::LeftButton);
    settle();
    root().editorSheet()->labelField()->setText("Office");
    QTest::mouseClick(root().editorSheet()->saveButton(), Qt::LeftButton);
    settle();
    ASSERT_TRUE(root().editorSheet());
    // The failure is shown inside the sheet, next to what the user typed, and the separate error
    // alert stays away.
    EXPECT_EQ(root().editorSheet()->validationMessage(),
              QString(BiometricAuthenticationError::failed().what()));
    EXPECT_FALSE(root().errorAlert());
    EXPECT_EQ(logs.messages("SettingsWindow").back(),
              "Editor save failed; restoring Settings focus for the visible error");

    // A save that ends after the window closed leaves it closed.
    biometrics->setEvaluation(FakeEvaluation::pend());
    // The sheet survived the failed save with "Office" still in it, so the same button can start a
    // second attempt.
    QTest::mouseClick(root().editorSheet()->saveButton(), Qt::LeftButton);
    // Runs only as far as the approval prompt, which stays open because the evaluation is pending.
    executor.runUntilIdle();
    std::shared_ptr<FakeBiometricContext> prompt = pendingPrompt();
    ASSERT_TRUE(prompt);
    // The window closes while the prompt shows; the prompt of a closed window is cancelled,
    // and what the save ends with is only logged.
    controller->window()->close();
    settle();
    EXPECT_FALSE(controller->window()->isVisible());
    EXPECT_EQ(logs.messages("SettingsWindow").back(),
              "Editor save completed after Settings closed; leaving the window closed");
    // Neither the refused save nor the cancelled one may have reached the file.
    EXPECT_EQ(fileLabels(), std::vector<std::string>{"Work"});
}

TEST_F(SettingsWindowTest, TheRemovePromptNamesTheEntryAndItsButtonsDoWhatTheySay) {
    seed({{idA, "Work"}, {idB, "<i>Home</i>"}});
    showAndSettle();
    QTest::mouseClick(root().passwordsPane()->rows()[1]->removeButton(), Qt::LeftButton);
    settle();
    QMessageBox* prompt = root().removePrompt();
    ASSERT_TRUE(prompt);
    EXPECT_TRUE(prompt->isVisible());
    EXPECT_EQ(prompt->windowTitle(), "Remove password?");
    EXPECT_EQ(prompt->text(), "Remove password?");
    EXPECT_EQ(informativeText(prompt),
              "Remove “<i>Home</i>” and its saved password? This cannot be undone.");
    // text() returns the source string whether or not it is drawn as HTML, so the comparison above
    // would pass either way. The format is what proves that the tags appear as typed.
    EXPECT_EQ(prompt->findChild<QLabel*>("qt_msgbox_informativelabel")->textFormat(),
              Qt::PlainText);
    ASSERT_TRUE(buttonOf(prompt, "Cancel"));
    ASSERT_TRUE(buttonOf(prompt, "Remove"));
    EXPECT_EQ(prompt->buttonRole(buttonOf(prompt, "Cancel")), QMessageBox::RejectRole);
    EXPECT_EQ(prompt->buttonRole(buttonOf(prompt, "Remove")), QMessageBox::DestructiveRole);
    // Pressing Escape must take the harmless way out, not the destructive one.
    EXPECT_EQ(prompt->escapeButton(), buttonOf(prompt, "Cancel"));

    QTest::mouseClick(buttonOf(prompt, "Cancel"), Qt::LeftButton);
    settle();
    EXPECT_FALSE(model->deleteCandidate.value());
    EXPECT_FALSE(root().removePrompt());
    // Cancelling needs no approval, so no biometric prompt may have been made.
    EXPECT_EQ(prompts(), 0u);

    QTest::mouseClick(root().passwordsPane()->rows()[1]->removeButton(), Qt::LeftButton);
    settle();
    QTest::mouseClick(buttonOf(root().removePrompt(), "Remove"), Qt::LeftButton);
    settle();
    EXPECT_FALSE(model->deleteCandidate.value());
    EXPECT_EQ(prompts(), 1u);
    EXPECT_EQ(fileLabels(), std::vector<std::string>{"Work"});
    // Removal has two halves, the entry in the file and the stored password; the line above covers
    // the first and this one the second.
    EXPECT_FALSE(secrets->hasItem(idB));
}

TEST_F(SettingsWindowTest, TheErrorAlertShowsTheTextVerbatimUntilOK) {
    showAndSettle();
    // Angle brackets, an ampersand and a percent sign would each change if the text passed through
    // HTML, mnemonic or format handling.
    model->errorMessage = std::string("Disk <b>full</b> & 100% used.");
    settle();
    QMessageBox* alert = root().errorAlert();
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->windowTitle(), "Quillnest");
    EXPECT_EQ(informativeText(alert), "Disk <b>full</b> & 100% used.");
    ASSERT_TRUE(buttonOf(alert, "OK"));
    EXPECT_EQ(alert->escapeButton(), buttonOf(alert, "OK"));
    QTest::mouseClick(buttonOf(alert, "OK"), Qt::LeftButton);
    settle();
    EXPECT_FALSE(model->errorMessage.value());
    EXPECT_FALSE(root().errorAlert());

    model->errorMessage = std::string("Another change is under way.");
    settle();
    ASSERT_TRUE(root().errorAlert());
    EXPECT_EQ(informativeText(root().errorAlert()), "Another change is under way.");

    // The alert goes with the window and comes back with it, until OK.
    controller->window()->close();
    settle();
    EXPECT_FALSE(root().errorAlert());
    // Unlike the editor and the remove candidate, the message stays in the model when the window
    // closes. That is what lets the next show build the alert again.
    EXPECT_TRUE(model->errorMessage.value());
    showAndSettle();
    ASSERT_TRUE(root().errorAlert());
    EXPECT_TRUE(root().errorAlert()->isVisible());
}

TEST_F(SettingsWindowTest, BecomingActiveRefreshesTheModel) {
    seed({{idA, "Work"}});
    showAndSettle();
    // Both counts are taken after the first show, so its own refresh is not mistaken for the one
    // that activation causes.
    const int snapshots = probe->snapshots;
    const int statusReads = loginSystem->statusReads;
    activation->becomeActive();
    settle();
    EXPECT_EQ(probe->snapshots, snapshots + 1);
    // Only asks for more reads than before, since one refresh may read the login status more than
    // once.
    EXPECT_GT(loginSystem->statusReads, statusReads);
}

}  // namespace
}  // namespace Quillnest::testing
