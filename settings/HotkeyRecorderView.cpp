/*
 * Records a key combination through an event filter on the whole application. A click sets the
 * recording flag and gives the button the focus, the focus installs the filter, and the filter
 * hands each recognised press to capture(), which refuses it or passes it to write(). Losing the
 * focus removes the filter and ends the recording. Every change of shortcut, flag or error is
 * followed by refresh(), which derives all visible text from these three.
 */
#include "settings/HotkeyRecorderView.h"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "core/KeyTable.h"
#include "settings/SettingsComponents.h"

namespace Quillnest {

namespace {

constexpr int kMinimumButtonWidth = 118;

QString displayOf(const Hotkey& hotkey) {
    return QString::fromStdString(hotkey.displayString());
}

}  // namespace

// Takes the keyboard focus on a click and, while it has the focus, sees every key press of the
// program before anything else does (an application-wide event filter): while recording it takes
// them all, otherwise it lets them pass.
class HotkeyRecorderView::RecorderButton final : public QPushButton {
  public:
    explicit RecorderButton(HotkeyRecorderView& view) : view_(view) {
        // Both a click and Tab give the button the focus, which the filter depends on.
        setFocusPolicy(Qt::StrongFocus);
        setAutoDefault(false);
    }
    ~RecorderButton() override { removeFilter(); }

  protected:
    void focusInEvent(QFocusEvent* event) override {
        QPushButton::focusInEvent(event);
        // Returning from another window brings a focus-in although the filter is still installed,
        // because focusOutEvent() leaves it there in that case. Removing it first keeps install
        // and flag in step.
        removeFilter();
        qApp->installEventFilter(this);
        filtering_ = true;
    }
    void focusOutEvent(QFocusEvent* event) override {
        QPushButton::focusOutEvent(event);
        // The window going to the back or a popup opening leaves the focus where it is.
        if (event->reason() == Qt::ActiveWindowFocusReason ||
            event->reason() == Qt::PopupFocusReason) {
            return;
        }
        // Also reached when no recording runs, for example after tabbing past the button; both
        // calls then do little or nothing.
        removeFilter();
        view_.endRecording();
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if ((event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) ||
            !view_.isRecording()) {
            return QPushButton::eventFilter(watched, event);
        }
        auto* key = static_cast<QKeyEvent*>(event);
        // Accepting the override keeps menu shortcuts from acting on the press.
        key->accept();
        // One press can arrive first as a shortcut override and then as a key press. Acting on the
        // second alone keeps it from being captured twice.
        if (event->type() == QEvent::KeyPress) {
            // The mask drops flags such as the keypad's, so they cannot keep Escape from
            // cancelling. Shift+Escape is no cancel and goes on to the key table.
            const Qt::KeyboardModifiers held =
                key->modifiers() &
                (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
            if (key->key() == Qt::Key_Escape && held == Qt::NoModifier) {
                clearFocus();  // resigns: recording ends, the shortcut stays
            } else if (const std::optional<Hotkey> captured = hotkeyForKeyEvent(*key)) {
                view_.capture(*captured);
            }
        }
        // Swallows the press even when it was not recognised, so a modifier pressed alone leaves
        // the recording waiting for the rest.
        return true;
    }

  private:
    // May be called any number of times; the flag makes repeated calls harmless.
    void removeFilter() {
        if (filtering_) {
            qApp->removeEventFilter(this);
            filtering_ = false;
        }
    }

    HotkeyRecorderView& view_;
    bool filtering_ = false;
};

// The button gets a reference to a view still under construction, which is fine because its
// constructor only stores it.
HotkeyRecorderView::HotkeyRecorderView(QWidget* parent)
    : QWidget(parent),
      button_(new RecorderButton(*this)),
      reset_(new QPushButton(QStringLiteral("Reset"))),
      message_(new QLabel) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new QLabel(QStringLiteral("Keyboard shortcut")), 0, Qt::AlignTop);
    row->addStretch(1);

    auto* column = new QVBoxLayout;
    column->setSpacing(5);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    button_->setMinimumWidth(kMinimumButtonWidth);
    button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button_->setAccessibleName(QStringLiteral("Keyboard shortcut"));
    reset_->setAutoDefault(false);
    buttons->addWidget(button_);
    buttons->addWidget(reset_);
    column->addLayout(buttons);
    message_->setWordWrap(true);
    message_->setTextFormat(Qt::PlainText);
    message_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    message_->setFont(settingsCaptionFont(font()));
    column->addWidget(message_, 0, Qt::AlignRight);
    row->addLayout(column);

    QObject::connect(button_, &QPushButton::clicked, this, [this] { beginRecording(); });
    QObject::connect(reset_, &QPushButton::clicked, this,
                     [this] { write(Hotkey::defaultShortcut()); });
    refresh();
}

HotkeyRecorderView::~HotkeyRecorderView() {
    // First, while this view is whole: the button's filter sees every event of the program.
    delete button_;
}

QPushButton* HotkeyRecorderView::recorderButton() const {
    return button_;
}

// Does not call the change callback, so a value coming from the settings is not sent back to them.
void HotkeyRecorderView::setHotkey(const Hotkey& hotkey) {
    hotkey_ = hotkey;
    refresh();
}

std::optional<Hotkey> HotkeyRecorderView::hotkeyForKeyEvent(const QKeyEvent& event) {
    // Qt reports the 1 of the top row and the 1 of the keypad as the same key; only this flag
    // separates them, and the table needs it to find the right code.
    const bool keypad = event.modifiers().testFlag(Qt::KeypadModifier);
    const std::optional<std::uint32_t> keyCode =
        keyCodeForQtKey(static_cast<Qt::Key>(event.key()), keypad);
    if (!keyCode) {
        return std::nullopt;
    }
    return Hotkey{*keyCode, modifiersFromQt(event.modifiers()) & Modifier::all};
}

void HotkeyRecorderView::beginRecording() {
    recording_ = true;
    // The focus is what brings the filter in. If the button has it already, the filter is in place
    // too.
    button_->setFocus(Qt::MouseFocusReason);
    refresh();
}

void HotkeyRecorderView::endRecording() {
    if (recording_) {
        recording_ = false;
        refresh();
    }
}

// A refused combination leaves the recording running, so the user can try another at once, and the
// old shortcut stays in force.
void HotkeyRecorderView::capture(const Hotkey& captured) {
    if (const std::optional<std::string> refusal = captured.validationMessage()) {
        error_ = QString::fromStdString(*refusal);
        refresh();
        return;
    }
    error_.reset();
    // Cleared before write(), whose refresh would otherwise still show the prompt instead of the
    // new shortcut.
    recording_ = false;
    write(captured);
}

// The view is up to date before the callback runs, so a setHotkey() call arriving from inside it
// finds the same value.
void HotkeyRecorderView::write(const Hotkey& hotkey) {
    hotkey_ = hotkey;
    refresh();
    if (onChange_) {
        onChange_(hotkey);
    }
}

void HotkeyRecorderView::refresh() {
    const QString display = displayOf(hotkey_);
    button_->setText(recording_ ? QStringLiteral("Type shortcut…") : display);
    button_->setAccessibleDescription(display);
    reset_->setEnabled(hotkey_ != Hotkey::defaultShortcut());
    QPalette palette = message_->palette();
    // A refusal takes precedence over the hint, also while recording goes on. With neither, the
    // old text stays in the label, which is hidden below.
    if (error_) {
        message_->setText(*error_);
        palette.setColor(QPalette::WindowText,
                         settingsToneColor(SettingsTone::critical, this->palette()));
    } else if (recording_) {
        message_->setText(QStringLiteral("Press a key combination. Esc cancels."));
        palette.setColor(QPalette::WindowText, settingsSecondaryColor(this->palette()));
    }
    message_->setPalette(palette);
    message_->setVisible(error_ || recording_);
}

void HotkeyRecorderView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
        message_->setFont(settingsCaptionFont(font()));
        // The message colours are computed from the palette and stored in the label, so a theme
        // change has to compute them again.
        refresh();
    }
}

}  // namespace Quillnest
