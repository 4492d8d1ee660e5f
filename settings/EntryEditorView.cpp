/*
 * Builds the sheet for adding, editing or repairing one entry and carries what is typed from its
 * fields to the save function it was given. Submitting validates the label and then the password,
 * copies both into a coroutine that may outlive the sheet, and brings a failure back to be shown
 * under the fields. One saving flag and one optional message drive the changing widgets, so code
 * that alters either must call render() afterwards. The sheet doesn't close itself: cancelling
 * empties the password field and leaves removal to the dismiss callback. Password copies are
 * overwritten before they are dropped at several points along this path.
 */
#include "settings/EntryEditorView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>
#include <algorithm>

#include "base/ErrorText.h"
#include "base/Spawn.h"
#include "core/PasswordValidation.h"
#include "settings/SettingsComponents.h"

namespace Quillnest {

namespace {

constexpr int kSheetWidth = 460;
constexpr int kRowTitleWidth = 92;

// A request without an edit part is an addition; the repair flag inside the edit part tells the
// two other titles apart.
QString headerTitle(const EntryEditorRequest& request) {
    if (const auto edit = request.edit()) {
        return edit->repair ? QStringLiteral("Repair Password") : QStringLiteral("Edit Password");
    }
    return QStringLiteral("Add Password");
}

QString headerSubtitle(const EntryEditorRequest& request) {
    if (const auto edit = request.edit()) {
        return edit->repair ? QStringLiteral(
                                  "The saved password for this entry is gone. Store a "
                                  "replacement to make it usable again.")
                            : QStringLiteral(
                                  "Rename this entry, replace its password, or both. "
                                  "Saving asks for your fingerprint.");
    }
    return QStringLiteral(
        "Saving asks for your fingerprint and stores the password in the protected keyring.");
}

// Zeroes a UTF-8 copy of the password before it goes.
void wipeBytes(QByteArray& bytes) {
    // Filling comes first because clear() and squeeze() only release the buffer. The array must be
    // the sole owner of its data: begin() on a shared QByteArray detaches, and the zeros would
    // then go into a new copy. The callers here pass a fresh toUtf8() result.
    std::fill(bytes.begin(), bytes.end(), '\0');
    bytes.clear();
    bytes.squeeze();
}

// The password field as assistive technologies see it: a password edit whose value says only
// whether something was typed.
class PasswordFieldAccessible final : public QAccessibleWidget {
  public:
    // Built on the plain widget interface, not on Qt's line edit one, so no text interface is
    // offered through which characters, selection or cursor could be read.
    explicit PasswordFieldAccessible(EntryPasswordField* field)
        : QAccessibleWidget(field, QAccessible::EditableText) {}

    // Only the value is replaced; the name, set through setAccessibleName(), and the other kinds
    // still come from the base class.
    QString text(QAccessible::Text kind) const override {
        auto* field = static_cast<EntryPasswordField*>(widget());
        if (kind == QAccessible::Value) {
            return field->accessibilityValue();
        }
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = true;
        state.passwordEdit = true;
        return state;
    }
};

// EntryPasswordField has no Q_OBJECT, so the class name Qt passes in is that of QLineEdit and
// can't tell the two apart; the cast does. Returning null lets Qt go on to its other factories, so
// ordinary line edits keep their usual interface. Qt owns the returned object.
QAccessibleInterface* passwordFieldAccessibleFactory(const QString&, QObject* object) {
    if (auto* field = dynamic_cast<EntryPasswordField*>(object)) {
        return new PasswordFieldAccessible(field);
    }
    return nullptr;
}

}  // namespace

PasswordRowTexts passwordRowTexts(PasswordFieldPresentation presentation) {
    switch (presentation) {
        case PasswordFieldPresentation::newSecret:
            return {"Password", "Required. Quillnest types this value for you later.",
                    "Empty. A password is required."};
        case PasswordFieldPresentation::savedSecret:
            return {"New password", "Leave blank to keep current.",
                    "Empty. The saved password is kept unless you type a replacement."};
        case PasswordFieldPresentation::missingSecret:
            return {"New password",
                    "No usable password is stored. Enter a replacement to repair this entry, or "
                    "leave blank to change only the label.",
                    "Empty. No password is stored for this entry."};
        // Leaves the switch for the return below it, which also gives the function a result on
        // every path.
        case PasswordFieldPresentation::replacementRequired:
            break;
    }
    return {"Replacement", "Required. The previous value cannot be recovered.",
            "Empty. A password is required."};
}

// ---- EntryPasswordField ----------------------------------------------------------------------

EntryPasswordField::EntryPasswordField(QWidget* parent) : QLineEdit(parent) {
    // The static local makes the installation happen once per process, with the first field built,
    // and so before anything can ask for that field's accessible interface.
    static const bool installed = [] {
        QAccessible::installFactory(passwordFieldAccessibleFactory);
        return true;
    }();
    (void)installed;
    setEchoMode(QLineEdit::Password);
    setPlaceholderText(QString());
    // A password is never dragged out, and a context menu would offer nothing but Paste.
    setDragEnabled(false);
    // textChanged fires for typing and for setText(), so wipe() passes through here too. The
    // repaint is needed because the dots come and go with the text being empty.
    connect(this, &QLineEdit::textChanged, this, [this] {
        updateAccessibilityValue();
        update();
    });
}

void EntryPasswordField::setShowsSavedSecretMask(bool shows) {
    showsSavedSecretMask_ = shows;
    update();
}

void EntryPasswordField::setEmptyAccessibilityValue(const QString& value) {
    emptyAccessibilityValue_ = value;
    updateAccessibilityValue();
}

void EntryPasswordField::updateAccessibilityValue() {
    // The choice rests on emptiness alone, so neither the password nor its length gets into the
    // value.
    const QString next =
        text().isEmpty() ? emptyAccessibilityValue_ : QStringLiteral("Replacement entered");
    // Typing "abc" calls this three times, but only the "a" changes the value; "b" and "c" stop
    // here, so assistive technologies aren't notified for every keystroke.
    if (next == accessibilityValue_) {
        return;
    }
    accessibilityValue_ = next;
    // The stored value is already updated at this point, so a reader that starts later still finds
    // the current one.
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, next);
        QAccessible::updateAccessibility(&event);
    }
}

void EntryPasswordField::wipe() {
    // text() shares the field's own buffer: zero it where it lies, then let the field drop it.
    // setText() also clears the undo history.
    QString shared = text();
    if (!shared.isEmpty()) {
        std::fill_n(const_cast<QChar*>(shared.constData()), shared.size(), QChar(0));
    }
    // Releases this second reference before the field replaces its text, so the zeroed buffer
    // isn't kept alive from here.
    shared = QString();
    // For a field that held text this is a change, so textChanged fires, the empty accessibility
    // value returns and the dots can show again.
    setText(QString());
}

// The base class paints first, so the dots lie on top of the frame and background.
void EntryPasswordField::paintEvent(QPaintEvent* event) {
    QLineEdit::paintEvent(event);
    if (!isSavedSecretMaskVisible()) {
        return;
    }
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect content = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(settingsSecondaryColor(palette()));
    // Five 5-point dots, 5 apart, 6 in from the leading edge.
    const qreal top = content.center().y() - 2.0;
    for (int dot = 0; dot < 5; ++dot) {
        // With five dots the left edges fall 6, 16, 26, 36 and 46 from the content's left side,
        // and the last dot ends at 51.
        painter.drawEllipse(QRectF(content.left() + 6 + dot * 10, top, 5, 5));
    }
}

// ---- EntryEditorView -------------------------------------------------------------------------

EntryEditorView::EntryEditorView(EntryEditorRequest request, SaveFunction save,
                                 SaveCompleted onSaveCompleted, Executor& executor, QWidget* parent)
    : QDialog(parent),
      request_(std::move(request)),
      save_(std::move(save)),
      onSaveCompleted_(std::move(onSaveCompleted)),
      executor_(executor) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(headerTitle(request_));
    setSizeGripEnabled(false);

    auto* sheet = new QVBoxLayout(this);
    sheet->setContentsMargins(0, 0, 0, 0);
    sheet->setSpacing(0);
    // Ties the dialog's size to the layout's size hint, so the sheet grows or shrinks when
    // render() shows or hides the failure line.
    sheet->setSizeConstraint(QLayout::SetFixedSize);

    // Header.
    auto* header = new QVBoxLayout;
    header->setContentsMargins(20, 20, 20, 0);
    header->setSpacing(3);
    title_ = settingsPlainLabel(headerTitle(request_), this);
    QFont titleFont = title_->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    subtitle_ = settingsPlainLabel(headerSubtitle(request_), this);
    subtitle_->setWordWrap(true);
    subtitle_->setFont(settingsCalloutFont(subtitle_->font()));
    setSettingsSecondary(subtitle_);
    header->addWidget(title_);
    header->addWidget(subtitle_);
    sheet->addLayout(header);

    // Body: the card and the caption under it.
    auto* body = new QVBoxLayout;
    body->setContentsMargins(20, 16, 20, 14);
    body->setSpacing(10);
    auto* card = new SettingsGroupBox(this);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(14, 14, 14, 14);
    cardLayout->setSpacing(12);

    const auto fieldRow = [](QLabel* title, QWidget* content, QWidget* below) {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        title->setFixedWidth(kRowTitleWidth);
        title->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Gives the title the height of the field alone. Centred in that height and aligned to the
        // top of the row, it stays level with the field even when a caption makes the row taller.
        title->setFixedHeight(content->sizeHint().height());
        row->addWidget(title, 0, Qt::AlignTop);
        auto* column = new QVBoxLayout;
        column->setSpacing(5);
        column->addWidget(content);
        if (below != nullptr) {
            column->addWidget(below);
        }
        row->addLayout(column, 1);
        return row;
    };

    labelField_ = new QLineEdit(this);
    labelField_->setAccessibleName(QStringLiteral("Label"));
    labelField_->setPlaceholderText(QString());
    // The label is filled in from the request; the password field gets no such value, only texts
    // and the dots.
    labelField_->setText(QString::fromStdString(request_.label));
    cardLayout->addLayout(
        fieldRow(settingsPlainLabel(QStringLiteral("Label"), this), labelField_, nullptr));

    cardLayout->addWidget(new SettingsDivider(this));

    const PasswordRowTexts texts = passwordRowTexts(request_.passwordField);
    passwordField_ = new EntryPasswordField(this);
    passwordField_->setAccessibleName(texts.title);
    passwordField_->setEmptyAccessibilityValue(texts.emptyAccessibilityValue);
    passwordField_->setShowsSavedSecretMask(request_.passwordField ==
                                            PasswordFieldPresentation::savedSecret);
    passwordTitle_ = settingsPlainLabel(texts.title, this);
    passwordCaption_ = new SettingsCaption(texts.caption, this);
    cardLayout->addLayout(fieldRow(passwordTitle_, passwordField_, passwordCaption_));

    body->addWidget(card);
    bodyCaption_ = new SettingsCaption(
        QStringLiteral("Spaces and Unicode are preserved exactly. Control characters such as "
                       "newlines, tabs, and NUL are not allowed."),
        this);
    body->addWidget(bodyCaption_);
    sheet->addLayout(body);

    // Footer: the failure line, then the wait line and the buttons.
    auto* footer = new QVBoxLayout;
    footer->setContentsMargins(20, 0, 20, 20);
    footer->setSpacing(10);
    validationLabel_ = new SettingsStatusLabel(
        QString(), SettingsTone::critical, QStringLiteral("exclamationmark.triangle.fill"), this);
    validationLabel_->setFont(settingsCalloutFont(validationLabel_->font()));
    footer->addWidget(validationLabel_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    waitLine_ = new QWidget(this);
    auto* wait = new QHBoxLayout(waitLine_);
    wait->setContentsMargins(0, 0, 0, 0);
    wait->setSpacing(6);
    progress_ = new QProgressBar(waitLine_);
    // An equal minimum and maximum of zero makes the bar a busy indicator, as there is no progress
    // to measure.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(36, 10);
    waitLabel_ = settingsPlainLabel(QStringLiteral("Waiting for fingerprint…"), waitLine_);
    waitLabel_->setFont(settingsCalloutFont(waitLabel_->font()));
    setSettingsSecondary(waitLabel_);
    wait->addWidget(progress_);
    wait->addWidget(waitLabel_);
    buttons->addWidget(waitLine_);
    buttons->addStretch(1);
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
    // Buttons in a dialog are auto-default unless told otherwise. With this off, Return presses
    // Save even while Cancel has the focus.
    cancelButton_->setAutoDefault(false);
    saveButton_ = new QPushButton(QStringLiteral("Save"), this);
    saveButton_->setDefault(true);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(saveButton_);
    footer->addLayout(buttons);
    sheet->addLayout(footer);

    // Exactly 460 wide; the height follows the content.
    // Wrapping labels need a width to find their height; each gets the width its column has.
    setFixedWidth(kSheetWidth);
    title_->setFixedWidth(kSheetWidth - 40);
    subtitle_->setFixedWidth(kSheetWidth - 40);
    bodyCaption_->setFixedWidth(kSheetWidth - 40);
    validationLabel_->setFixedWidth(kSheetWidth - 40);
    // 460 less 40 for the sheet's side margins, 28 for the card's, 92 for the row title and 12 for
    // the gap leaves 288 for the caption.
    passwordCaption_->setFixedWidth(kSheetWidth - 40 - 28 - kRowTitleWidth - 12);

    connect(saveButton_, &QPushButton::clicked, this, [this] { submit(); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { cancel(); });
    // The label field has no submit action of its own: Return in either field presses the
    // default button, Save.
    labelField_->setFocus();
    // Brings the widgets in line with the initial state: no failure line, no wait line, Save
    // enabled.
    render();
}

// The field is a child widget, deleted later by the base class destructor, so it still exists
// here.
EntryEditorView::~EntryEditorView() {
    passwordField_->wipe();
}

QString EntryEditorView::label() const {
    return labelField_->text();
}

// The label is checked first, so when both fields are wrong only its message is returned. The
// validators report through exceptions, whose text becomes the message shown.
std::optional<QString> EntryEditorView::validationError() const {
    try {
        (void)validatedLabel(labelField_->text().toStdString());
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    const PasswordFieldPresentation presentation = request_.passwordField;
    const bool blankKeepsStored = presentation == PasswordFieldPresentation::savedSecret ||
                                  presentation == PasswordFieldPresentation::missingSecret;
    // A blank password passes for savedSecret and missingSecret, where the label can change alone.
    // For newSecret and replacementRequired the empty text goes on to the password validator.
    if (!hasPassword() && blankKeepsStored) {
        return std::nullopt;
    }
    QByteArray utf8 = passwordField_->text().toUtf8();
    std::optional<QString> message;
    try {
        std::vector<std::uint8_t> bytes =
            validatedPasswordData(std::string_view(utf8.constData(), std::size_t(utf8.size())));
        // The validator returns a copy of its own; only the absence of an exception matters here,
        // so the copy is wiped at once.
        wipePasswordData(bytes);
    } catch (const std::exception& error) {
        message = QString::fromUtf8(error.what());
    }
    wipeBytes(utf8);
    return message;
}

void EntryEditorView::submit() {
    if (isSaving_) {
        return;
    }
    // Assigned on success too, which clears the message of an earlier failed attempt.
    validationMessage_ = validationError();
    if (validationMessage_) {
        render();
        return;
    }
    // Set before the task is spawned, so a second submit() returns early and cannot start another
    // save.
    isSaving_ = true;
    render();
    QByteArray utf8 = passwordField_->text().toUtf8();
    std::string password(utf8.constData(), std::size_t(utf8.size()));
    wipeBytes(utf8);
    // The validators' results were discarded above, so the save function receives both texts as
    // typed. A blank password travels as an empty string.
    spawn(executor_, runSave(QPointer<EntryEditorView>(this), save_, onSaveCompleted_,
                             labelField_->text().toStdString(), std::move(password)));
}

// Static, with every argument taken by value, because the coroutine can outlive the sheet: its
// frame holds copies of the callbacks and texts, and the QPointer turns null once the sheet is
// destroyed.
Task<void> EntryEditorView::runSave(QPointer<EntryEditorView> view, SaveFunction save,
                                    SaveCompleted onSaveCompleted, std::string label,
                                    std::string password) {
    EntryEditorSaveResult result;
    try {
        result = co_await save(std::move(label), std::move(password));
    } catch (...) {
        // A thrown error becomes an ordinary failed result, so the callback and the sheet have one
        // path for both kinds of failure.
        result = EntryEditorSaveResult::failed(describeError(std::current_exception()));
    }
    wipePasswordText(password);
    // Told first, whether or not the sheet is still there.
    if (onSaveCompleted) {
        onSaveCompleted(result);
    }
    // Tested only after the callback has run, since that call may itself have destroyed the sheet.
    if (view) {
        view->finishSave(result);
    }
}

void EntryEditorView::finishSave(const EntryEditorSaveResult& result) {
    // isSaving_ stays true on success, so submit() and the window's close button remain blocked,
    // while Cancel and Escape still work.
    if (result.isSaved()) {
        // Save stays disabled until the sheet, which its request's success closes, is gone.
        emptyPassword();
        return;
    }
    // The typed password stays for a retry.
    isSaving_ = false;
    validationMessage_ = QString::fromStdString(result.message);
    render();
}

// Does not stop a save that is running: the task has its own copies and still reports to
// onSaveCompleted. Without a dismiss callback only the password is emptied.
void EntryEditorView::cancel() {
    emptyPassword();
    if (dismiss) {
        dismiss();
    }
}

void EntryEditorView::emptyPassword() {
    passwordField_->wipe();
}

// QDialog's own reject() would hide the dialog; it is not called, so the presenter alone takes the
// sheet away.
void EntryEditorView::reject() {
    // Escape: the same as Cancel, also while saving.
    cancel();
}

void EntryEditorView::closeEvent(QCloseEvent* event) {
    // The window's own close button is the sheet's interactive dismissal: not while saving.
    if (isSaving_) {
        event->ignore();
        return;
    }
    // The event is refused here as well, so Qt leaves the window open and closing goes through
    // dismiss.
    event->ignore();
    cancel();
}

// Covers a sheet hidden without cancel(). A running save is unaffected, as it works on its own
// copy of the password.
void EntryEditorView::hideEvent(QHideEvent* event) {
    emptyPassword();
    QDialog::hideEvent(event);
}

// Derives the widgets' state from validationMessage_ and isSaving_ alone, so it can be called
// repeatedly. Cancel and the fields stay enabled during a save.
void EntryEditorView::render() {
    validationLabel_->setVisible(validationMessage_.has_value());
    validationLabel_->setText(validationMessage_.value_or(QString()));
    waitLine_->setVisible(isSaving_);
    saveButton_->setEnabled(!isSaving_);
}

}  // namespace Quillnest
