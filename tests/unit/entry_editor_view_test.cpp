// The entry editor sheet driven with QTest on the offscreen platform: its four presentations,
// the validation messages, the wait while saving, failures under the fields, and the password
// emptied on every way out.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "base/ManualExecutor.h"
#include "base/Resolver.h"
#include "settings/EntryEditorView.h"
#include "settings/SettingsComponents.h"

namespace Quillnest {
namespace {

// The sheet's save function: records each call and answers when the test says so.
struct SaveProbe {
    // One pair per started save, label first and password second, in call order, so index 1 is the
    // retry after a first attempt.
    std::vector<std::pair<std::string, std::string>> calls;
    // Holds a resolver while a save is suspended and nothing otherwise. There is room for one: a
    // second save that reached its wait before answer() would replace the first save's resolver.
    std::optional<Resolver<EntryEditorSaveResult>> pending;

    // The returned function keeps a pointer to this probe, so the probe has to outlive the view
    // and any save still running. The fixture sees to that by declaring the probe before the
    // editor.
    EntryEditorView::SaveFunction function() {
        return [this](std::string label, std::string password) {
            return save(std::move(label), std::move(password));
        };
    }
    // Takes its strings by value because a coroutine keeps its parameters in its own frame, where
    // they last across the suspension. The call is recorded before the wait, so a test can count
    // saves that have not been answered yet.
    Task<EntryEditorSaveResult> save(std::string label, std::string password) {
        calls.emplace_back(label, password);
        co_return co_await waitFor<EntryEditorSaveResult>(
            [this](Resolver<EntryEditorSaveResult> resolver) { pending.emplace(resolver); });
    }
    // Ends the suspended save with the given result. The executor must have run first, or the save
    // has not yet reached its wait and the assertion fails. The view learns of the result when the
    // executor runs again.
    void answer(EntryEditorSaveResult result) {
        // The member is emptied before the resolver is used, so a later save finds it free and a
        // second answer() without a new save fails the assertion.
        auto resolver = std::exchange(pending, std::nullopt);
        ASSERT_TRUE(resolver);
        resolver->resolve(std::move(result));
    }
};

// The parse result is dereferenced without a check, so the literal has to stay a well-formed UUID.
const SettingsEntry kWork{*Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E"), "Work",
                          EntrySecretState::available};

class EntryEditorViewTest : public ::testing::Test {
  protected:
    // The view goes first, while the executor and the probe it was given still exist; then the
    // executor is shut down, before the members are destroyed.
    ~EntryEditorViewTest() override {
        editor.reset();
        executor.shutdown();
    }

    // Builds and shows a sheet for the request. A second call in the same test destroys the
    // earlier view, so a reference returned before that must not be used again.
    EntryEditorView& open(EntryEditorRequest request) {
        editor = std::make_unique<EntryEditorView>(
            std::move(request), probe.function(),
            [this](const EntryEditorSaveResult& result) {
                completions.push_back(result);
                // Records whether the password was still there at the moment of the report, which
                // a check after the save could no longer tell. The null test matters because a
                // save can report after the test has destroyed the editor.
                passwordAtCompletion.push_back(editor && editor->hasPassword());
            },
            executor);
        // Dismissing is merely counted and the sheet stays up, so a test can look at its fields
        // after Cancel or Escape and even go on using it.
        editor->dismiss = [this] { ++dismissals; };
        editor->show();
        // Lets the events posted by showing the sheet be delivered before a test reads visibility
        // or sends keys.
        QApplication::processEvents();
        return *editor;
    }
    // Sends one key click per character, so the text takes the same path through the field as a
    // user's typing, which setText() would bypass.
    void typePassword(const QString& text) {
        editor->passwordField()->setFocus();
        QTest::keyClicks(editor->passwordField(), text);
    }
    // Reads what a screen reader would be told as the field's value. The text "(none)" keeps a
    // field without an accessible interface apart from one that reports an empty value.
    QString accessibleValue() const {
        QAccessibleInterface* accessible =
            QAccessible::queryAccessibleInterface(static_cast<QWidget*>(editor->passwordField()));
        return accessible ? accessible->text(QAccessible::Value) : QString("(none)");
    }

    // Declared first and therefore destroyed last, after the editor that was constructed with it.
    ManualExecutor executor;
    SaveProbe probe;
    std::unique_ptr<EntryEditorView> editor;
    std::vector<EntryEditorSaveResult> completions;
    std::vector<bool> passwordAtCompletion;
    int dismissals = 0;
};

// Each row opens a fresh sheet and checks it three times: empty, after one typed character, and
// empty again. The last check shows that the caption state depends on the field's content and not
// on whether it was ever touched.
TEST_F(EntryEditorViewTest, EachPresentationHasItsHeaderRowCaptionAndEmptyValue) {
    struct Case {
        EntryEditorRequest request;
        const char* title;
        const char* subtitle;
        const char* rowTitle;
        const char* caption;
        const char* emptyValue;
        // True just for editing an entry whose secret is available: the mask stands for a saved
        // password, and the other three requests have none to stand for.
        bool mask;
    };
    // Same id and label as kWork, so the differences between the two edit rows come from the
    // secret's state alone.
    const SettingsEntry missing{kWork.id, "Work", EntrySecretState::missing};
    const Case cases[] = {
        {EntryEditorRequest::forAdd(), "Add Password",
         "Saving asks for your fingerprint and stores the password in the protected keyring.",
         "Password", "Required. Quillnest types this value for you later.",
         "Empty. A password is required.", false},
        {EntryEditorRequest::forEdit(kWork), "Edit Password",
         "Rename this entry, replace its password, or both. Saving asks for your fingerprint.",
         "New password", "Leave blank to keep current.",
         "Empty. The saved password is kept unless you type a replacement.", true},
        {EntryEditorRequest::forEdit(missing), "Edit Password",
         "Rename this entry, replace its password, or both. Saving asks for your fingerprint.",
         "New password",
         "No usable password is stored. Enter a replacement to repair this entry, or leave "
         "blank to change only the label.",
         "Empty. No password is stored for this entry.", false},
        {EntryEditorRequest::forRepair(missing), "Repair Password",
         "The saved password for this entry is gone. Store a replacement to make it usable "
         "again.",
         "Replacement", "Required. The previous value cannot be recovered.",
         "Empty. A password is required.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EntryEditorView& view = open(c.request);
        EXPECT_EQ(view.width(), 460);
        EXPECT_EQ(view.titleLabel()->text(), c.title);
        EXPECT_EQ(view.subtitleLabel()->text(), c.subtitle);
        // The expected label comes from the request, so this covers both the label an edit or
        // repair starts with and whatever an add starts with.
        EXPECT_EQ(view.labelField()->text(), QString::fromStdString(c.request.label));
        EXPECT_EQ(view.labelField()->accessibleName(), "Label");
        EXPECT_EQ(view.passwordRowTitle()->text(), c.rowTitle);
        EXPECT_EQ(view.passwordField()->accessibleName(), c.rowTitle);
        EXPECT_EQ(view.passwordCaption()->text(), c.caption);
        EXPECT_EQ(view.passwordField()->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(view.passwordField()->text().isEmpty());
        EXPECT_EQ(accessibleValue(), c.emptyValue);
        EXPECT_EQ(view.passwordField()->isSavedSecretMaskVisible(), c.mask);
        EXPECT_FALSE(view.validationLabel()->isVisible());
        EXPECT_FALSE(view.waitIndicator()->isVisible());

        // Typed: the value says so (also when adding) and the mask goes; emptied: back again.
        typePassword("x");
        // A fixed phrase is announced in place of the content, so the typed "x" does not reach
        // assistive technology through the value.
        EXPECT_EQ(accessibleValue(), "Replacement entered");
        EXPECT_FALSE(view.passwordField()->isSavedSecretMaskVisible());
        // One backspace is enough to empty the field, since a single character was typed.
        QTest::keyClick(view.passwordField(), Qt::Key_Backspace);
        EXPECT_EQ(accessibleValue(), c.emptyValue);
        EXPECT_EQ(view.passwordField()->isSavedSecretMaskVisible(), c.mask);
    }
}

// The label is checked before the password: the first row breaks both rules, with a label of
// blanks and a tab in the password, and must yield the label's message. Rows with a message must
// not reach the save function; rows without one must reach it exactly once.
TEST_F(EntryEditorViewTest, ValidationShowsTheFirstFailingCheckAndSavesNothing) {
    const SettingsEntry missing{kWork.id, "Work", EntrySecretState::missing};
    struct Case {
        const char* name;
        EntryEditorRequest request;
        QString label;
        QString password;
        // Absent means the input is valid. An empty password is valid for both edit rows, because
        // an edit may change just the label, but not for add or repair.
        std::optional<QString> message;
    };
    const Case cases[] = {
        {"blank label wins over a tab", EntryEditorRequest::forAdd(), " \t ", "a\tb",
         "Enter a label."},
        {"add without password", EntryEditorRequest::forAdd(), "Bank", "", "Enter a password."},
        {"repair without password", EntryEditorRequest::forRepair(missing), "Work", "",
         "Enter a password."},
        {"newline", EntryEditorRequest::forEdit(kWork), "Work", "two\nlines",
         "Passwords cannot contain control characters such as newlines, tabs, or NUL."},
        {"NUL", EntryEditorRequest::forAdd(), "Bank", QString("a") + QChar(0) + "b",
         "Passwords cannot contain control characters such as newlines, tabs, or NUL."},
        {"kept password", EntryEditorRequest::forEdit(kWork), "Office", "", std::nullopt},
        {"label only", EntryEditorRequest::forEdit(missing), "Office", "", std::nullopt},
        {"blanks and letters pass", EntryEditorRequest::forAdd(), "Bank", " pä ss ", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The probe is shared by all rows, so without this the count of one below would include
        // the saves of earlier rows.
        probe.calls.clear();
        EntryEditorView& view = open(c.request);
        view.labelField()->setText(c.label);
        // Set directly instead of typed, because a tab or newline sent as a key press could move
        // the focus or act as Return rather than become text.
        view.passwordField()->setText(c.password);
        QTest::mouseClick(view.saveButton(), Qt::LeftButton);
        // Gives a wrongly started save the chance to reach the probe; without this run an empty
        // call list would prove nothing.
        executor.runUntilIdle();
        if (c.message) {
            EXPECT_TRUE(probe.calls.empty());
            EXPECT_TRUE(view.validationLabel()->isVisible());
            EXPECT_EQ(view.validationLabel()->text(), *c.message);
            EXPECT_EQ(view.validationLabel()->tone(), SettingsTone::critical);
            EXPECT_EQ(view.validationLabel()->symbol(), "exclamationmark.triangle.fill");
            EXPECT_FALSE(view.isSaving());
            EXPECT_TRUE(view.saveButton()->isEnabled());
        } else {
            // Handed on exactly as typed: the service trims and validates again.
            ASSERT_EQ(probe.calls.size(), 1u);
            EXPECT_EQ(probe.calls[0].first, c.label.toStdString());
            // Compared as UTF-8 with the blanks included: " pä ss " has to arrive with its leading
            // and trailing blank.
            EXPECT_EQ(probe.calls[0].second, c.password.toStdString());
            EXPECT_FALSE(view.validationLabel()->isVisible());
            // Finishes this row's save, so that no resolver is left pending when the next row
            // opens its own sheet.
            probe.answer(EntryEditorSaveResult::saved());
            executor.runUntilIdle();
        }
    }
}

// The first click fails for want of a password and the second passes. The executor is not run in
// between, so the message has to go during the click itself and not when the save ends.
TEST_F(EntryEditorViewTest, AValidInputClearsAnEarlierMessage) {
    EntryEditorView& view = open(EntryEditorRequest::forAdd());
    view.labelField()->setText("Bank");
    QTest::mouseClick(view.saveButton(), Qt::LeftButton);
    ASSERT_TRUE(view.validationLabel()->isVisible());
    typePassword("secret");
    QTest::mouseClick(view.saveButton(), Qt::LeftButton);
    EXPECT_FALSE(view.validationLabel()->isVisible());
    EXPECT_FALSE(view.validationMessage());
}

// Both Return keys arrive before the executor runs, so the second one has to be refused although
// the save function has not yet been answered.
TEST_F(EntryEditorViewTest, ReturnTwiceSavesOnceAndWaitsForTheFingerprint) {
    EntryEditorView& view = open(EntryEditorRequest::forAdd());
    view.labelField()->setFocus();
    QTest::keyClicks(view.labelField(), "Bank");
    typePassword("secret");
    QTest::keyClick(view.passwordField(), Qt::Key_Return);
    QTest::keyClick(view.passwordField(), Qt::Key_Return);
    executor.runUntilIdle();
    ASSERT_EQ(probe.calls.size(), 1u);
    EXPECT_EQ(probe.calls[0], (std::pair<std::string, std::string>{"Bank", "secret"}));
    // The probe is left unanswered, which holds the sheet in its waiting state for the checks that
    // follow.
    EXPECT_TRUE(view.isSaving());
    EXPECT_FALSE(view.saveButton()->isEnabled());
    EXPECT_TRUE(view.waitIndicator()->isVisible());
    EXPECT_EQ(view.waitLabel()->text(), "Waiting for fingerprint…");
    // Both fields stay editable, and Cancel stays enabled.
    EXPECT_TRUE(view.labelField()->isEnabled());
    EXPECT_TRUE(view.passwordField()->isEnabled());
    EXPECT_TRUE(view.cancelButton()->isEnabled());
}

TEST_F(EntryEditorViewTest, AFailedSaveShowsItsMessageAndKeepsThePasswordForARetry) {
    EntryEditorView& view = open(EntryEditorRequest::forEdit(kWork));
    typePassword("replacement");
    QTest::mouseClick(view.saveButton(), Qt::LeftButton);
    executor.runUntilIdle();
    probe.answer(EntryEditorSaveResult::failed("Biometric authentication was cancelled."));
    executor.runUntilIdle();
    ASSERT_EQ(completions.size(), 1u);
    // A failure goes to the completion handler as well as under the fields, so the presenter has
    // to look at the result before taking the sheet away.
    EXPECT_FALSE(completions[0].isSaved());
    EXPECT_EQ(view.validationLabel()->text(), "Biometric authentication was cancelled.");
    EXPECT_TRUE(view.validationLabel()->isVisible());
    EXPECT_TRUE(view.saveButton()->isEnabled());
    EXPECT_FALSE(view.waitIndicator()->isVisible());
    // Unlike success, Cancel or hiding, a failure leaves the typed password in place, so the user
    // need not enter it again.
    EXPECT_EQ(view.passwordField()->text(), "replacement");
    EXPECT_EQ(view.label(), "Work");

    // The retry sends the same text again.
    QTest::mouseClick(view.saveButton(), Qt::LeftButton);
    executor.runUntilIdle();
    // Two calls are the failed attempt and the retry, which also shows that the failure left the
    // sheet able to save.
    ASSERT_EQ(probe.calls.size(), 2u);
    EXPECT_EQ(probe.calls[1].second, "replacement");
}

// The order matters to a completion handler that reads the view: the password is still present
// during the call and is gone once the save has finished.
TEST_F(EntryEditorViewTest, ASuccessfulSaveReportsFirstThenEmptiesThePassword) {
    EntryEditorView& view = open(EntryEditorRequest::forAdd());
    view.labelField()->setText("Bank");
    typePassword("secret");
    QTest::mouseClick(view.saveButton(), Qt::LeftButton);
    executor.runUntilIdle();
    probe.answer(EntryEditorSaveResult::saved());
    executor.runUntilIdle();
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_TRUE(completions[0].isSaved());
    EXPECT_EQ(passwordAtCompletion, std::vector<bool>{true});
    EXPECT_FALSE(view.hasPassword());
    // Save stays disabled until the presenter takes the sheet away.
    EXPECT_FALSE(view.saveButton()->isEnabled());
    // Success does not call dismiss; closing the sheet is left to whoever receives the completion.
    EXPECT_EQ(dismissals, 0);
}

TEST_F(EntryEditorViewTest, CancelAndEscapeEmptyThePasswordAndDismissAlsoWhileSaving) {
    EntryEditorView& view = open(EntryEditorRequest::forAdd());
    view.labelField()->setText("Bank");
    typePassword("secret");
    QTest::keyClick(view.passwordField(), Qt::Key_Escape);
    EXPECT_EQ(dismissals, 1);
    EXPECT_FALSE(view.hasPassword());

    // The same sheet is used again after Escape, which works because the fixture's dismiss handler
    // leaves it open.
    typePassword("secret");
    QTest::mouseClick(view.saveButton(), Qt::LeftButton);
    executor.runUntilIdle();
    ASSERT_TRUE(view.isSaving());
    // The window's close button is no way out while saving; Cancel is.
    QCloseEvent close;
    QApplication::sendEvent(&view, &close);
    // Still the one dismissal from Escape: the close event was refused and, as the next check
    // shows, did not touch the password.
    EXPECT_EQ(dismissals, 1);
    EXPECT_TRUE(view.hasPassword());
    QTest::mouseClick(view.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(dismissals, 2);
    EXPECT_FALSE(view.hasPassword());

    // The save in flight still reports its end, even once the sheet is gone.
    editor.reset();
    probe.answer(EntryEditorSaveResult::failed("Too late."));
    executor.runUntilIdle();
    // Escape had no save to report, so the single completion belongs to the save that Cancel left
    // running. Its answer arrives after the view is destroyed, so the save must not depend on the
    // view being alive.
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0], EntryEditorSaveResult::failed("Too late."));
}

// Covers a sheet taken away without Cancel or Escape. The saved-secret mask returns because the
// field is empty again and kWork still has its stored password.
TEST_F(EntryEditorViewTest, HidingTheSheetEmptiesThePassword) {
    EntryEditorView& view = open(EntryEditorRequest::forEdit(kWork));
    typePassword("secret");
    view.hide();
    EXPECT_FALSE(view.hasPassword());
    EXPECT_TRUE(view.passwordField()->isSavedSecretMaskVisible());
}

TEST_F(EntryEditorViewTest, WipingZeroesTheFieldsTextWhereItLay) {
    EntryEditorView& view = open(EntryEditorRequest::forAdd());
    typePassword("secret");
    // A copy that shares the field's buffer sees what the wipe did to it.
    const QString shared = view.passwordField()->text();
    // Checked before the wipe, so the zeros found afterwards are known to have replaced real text.
    ASSERT_EQ(shared, "secret");
    view.emptyPassword();
    // QString shares its buffer between copies, and an ordinary change would detach and leave this
    // copy reading "secret". Six NUL characters, one for each letter, show that the wipe wrote
    // into the shared buffer itself.
    EXPECT_EQ(shared, QString(6, QChar(0)));
    EXPECT_TRUE(view.passwordField()->text().isEmpty());
    // An undo history could bring the typed text back, so it has to go together with the text.
    EXPECT_FALSE(view.passwordField()->isUndoAvailable());
}

}  // namespace
}  // namespace Quillnest
