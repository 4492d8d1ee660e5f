#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <functional>
#include <optional>
#include <string>

#include "base/Executor.h"
#include "base/Task.h"
#include "settings/SettingsViewModel.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace Quillnest {

class SettingsCaption;
class SettingsStatusLabel;

// The editor's masked password field. Never pre-filled; its text is wiped in place, not only
// dropped, whenever the editor empties it. While `showsSavedSecretMask` is set and the field is
// empty it draws five dots at its leading edge (the saved password's stand-in, which takes no
// clicks and is not in the accessibility tree). Its accessibility value says whether something
// was typed, never what.
class EntryPasswordField : public QLineEdit {
  public:
    explicit EntryPasswordField(QWidget* parent = nullptr);

    bool showsSavedSecretMask() const { return showsSavedSecretMask_; }
    void setShowsSavedSecretMask(bool shows);
    // Whether the five dots are drawn now.
    bool isSavedSecretMaskVisible() const { return showsSavedSecretMask_ && text().isEmpty(); }

    QString accessibilityValue() const { return accessibilityValue_; }
    // The value while the field is empty; "Replacement entered" once it holds a character.
    void setEmptyAccessibilityValue(const QString& value);

    // Overwrites the field's text with zeros where it lies and then empties the field (and its
    // undo history).
    void wipe();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void updateAccessibilityValue();

    bool showsSavedSecretMask_ = false;
    QString emptyAccessibilityValue_;
    QString accessibilityValue_;
};

// The sheet in which one entry is added, edited or repaired. Checks its fields with the same
// validators as the editing service, shows a wait line while the save asks for the fingerprint,
// and the save's failure under its fields. It never reads or shows a stored password.
//
// Made anew for every request, so nothing typed for one request reaches another. Main thread
// only.
class EntryEditorView : public QDialog {
  public:
    using SaveFunction =
        std::function<Task<EntryEditorSaveResult>(std::string label, std::string password)>;
    using SaveCompleted = std::function<void(const EntryEditorSaveResult&)>;

    // The sheet is exactly 460 wide; its save task runs on `executor`.
    EntryEditorView(EntryEditorRequest request, SaveFunction save, SaveCompleted onSaveCompleted,
                    Executor& executor, QWidget* parent = nullptr);
    ~EntryEditorView() override;

    // The presenter's dismiss action: Cancel, Escape and the window's close button (unless
    // saving) end up here, after the password was emptied.
    std::function<void()> dismiss;

    const EntryEditorRequest& request() const { return request_; }

    // The view state.
    QString label() const;
    bool hasPassword() const { return !passwordField_->text().isEmpty(); }
    std::optional<QString> validationMessage() const { return validationMessage_; }
    bool isSaving() const { return isSaving_; }

    // The first failing check of the label and password as typed, if any.
    std::optional<QString> validationError() const;
    // Save (and Return).
    void submit();
    // Cancel (and Escape): empties the password, then dismisses.
    void cancel();
    // Empties the password field; the presenter calls it when it takes the sheet away.
    void emptyPassword();

    // ---- Parts, for tests ----
    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    QLineEdit* labelField() const { return labelField_; }
    EntryPasswordField* passwordField() const { return passwordField_; }
    QLabel* passwordRowTitle() const { return passwordTitle_; }
    SettingsCaption* passwordCaption() const { return passwordCaption_; }
    SettingsCaption* bodyCaption() const { return bodyCaption_; }
    SettingsStatusLabel* validationLabel() const { return validationLabel_; }
    QWidget* waitIndicator() const { return waitLine_; }
    QLabel* waitLabel() const { return waitLabel_; }
    QPushButton* saveButton() const { return saveButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

    void reject() override;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    static Task<void> runSave(QPointer<EntryEditorView> view, SaveFunction save,
                              SaveCompleted onSaveCompleted, std::string label,
                              std::string password);
    void finishSave(const EntryEditorSaveResult& result);
    void render();

    EntryEditorRequest request_;
    SaveFunction save_;
    SaveCompleted onSaveCompleted_;
    Executor& executor_;
    std::optional<QString> validationMessage_;
    bool isSaving_ = false;

    QLabel* title_;
    QLabel* subtitle_;
    QLineEdit* labelField_;
    QLabel* passwordTitle_;
    EntryPasswordField* passwordField_;
    SettingsCaption* passwordCaption_;
    SettingsCaption* bodyCaption_;
    SettingsStatusLabel* validationLabel_;
    QWidget* waitLine_;
    QLabel* waitLabel_;
    QProgressBar* progress_;
    QPushButton* cancelButton_;
    QPushButton* saveButton_;
};

// The texts of one presentation of the password row.
struct PasswordRowTexts {
    QString title;
    QString caption;
    QString emptyAccessibilityValue;
};
PasswordRowTexts passwordRowTexts(PasswordFieldPresentation presentation);

}  // namespace Quillnest
