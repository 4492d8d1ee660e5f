/*
 * Shows a panel of password entries near the pointer and turns keys, clicks and lost focus into a
 * choice or a dismissal. session_ is the state they share: show() fills it, and dismiss() empties
 * it before the panel is hidden and before a handler runs, so late events find no request to
 * answer. Choices from the keyboard and the panel meet in commit(), which closes the picker and
 * then reports the entry and action. A task started by show() wins back key focus for a short
 * time, during which a loss of focus does not close the picker.
 */
#include "invocation/PasswordPicker.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <chrono>

#include "base/Cancellation.h"
#include "base/Sleep.h"
#include "base/Spawn.h"
#include "core/Hotkey.h"
#include "core/KeyTable.h"
#include "invocation/PasswordPickerPanel.h"

namespace Quillnest {

namespace {

using namespace std::chrono_literals;

constexpr int kPanelWidth = 320;
constexpr int kMaximumPanelHeight = 420;
// A floor for the height limit on very low screens, not for the panel itself: content 30 high
// still gives a panel 30 high.
constexpr int kMinimumPanelHeight = 48;
constexpr int kScreenMargin = 24;
constexpr int kPointerGap = 12;
// Focus is checked every 50 ms for at most a second after show(), or until the permitted attempts
// are used up.
constexpr auto kSettlingDuration = 1s;
constexpr auto kSettlingInterval = 50ms;

}  // namespace

// An application-wide event filter that stands in for an event monitor: it sees every event
// of this program while installed.
class PasswordPicker::EventMonitor final : public QObject {
  public:
    using Handler = std::function<bool(QObject* receiver, QEvent* event)>;

    explicit EventMonitor(Handler handler) : handler_(std::move(handler)) {}
    ~EventMonitor() override { remove(); }

    // Kept for the picker's life and only switched on and off, so that a handler may remove
    // its own monitor.
    void install() {
        if (!installed_ && QCoreApplication::instance() != nullptr) {
            QCoreApplication::instance()->installEventFilter(this);
            installed_ = true;
        }
    }
    void remove() {
        if (installed_) {
            // The application object may be gone before the picker is; then there is nothing to
            // detach from and only the flag is reset.
            if (QCoreApplication::instance() != nullptr) {
                QCoreApplication::instance()->removeEventFilter(this);
            }
            installed_ = false;
        }
    }

  protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        // A true result ends the delivery in Qt, so the receiver never gets the event.
        return installed_ && handler_(receiver, event);
    }

  private:
    Handler handler_;
    bool installed_ = false;
};

// ---- Session and key commands ----------------------------------------------------------------

std::optional<Uuid> PasswordPickerSession::consumeShortcut(int digit) {
    // A refused digit does not use up the session: with three entries, 4 returns nothing and
    // leaves consumed false, so a following 2 still gives entries[1].
    if (digit < 1 || digit > 9 || consumed || digit > static_cast<int>(entries.size())) {
        return std::nullopt;
    }
    consumed = true;
    return entries[static_cast<std::size_t>(digit - 1)].id;
}

std::optional<PasswordPickerKeyCommand> PasswordPickerKeyCommand::resolve(
    std::uint32_t keyCode, const std::optional<std::string>& characters, std::uint64_t modifiers) {
    // Command is the one modifier allowed. A single other bit, such as Shift, makes the key mean
    // nothing here, even together with Command.
    if ((modifiers & ~Modifier::command) != 0) {
        return std::nullopt;
    }
    const bool command = modifiers == Modifier::command;
    // Any key that types a digit counts, the keypad's included.
    if (characters.has_value() && !characters->empty() && (*characters)[0] >= '0' &&
        (*characters)[0] <= '9') {
        // '7' less '0' gives 7. Command turns the choice into a forced copy, as it does for Return
        // and Enter below.
        return selectShortcut((*characters)[0] - '0', command);
    }
    switch (keyCode) {
        case returnKey:
        case keypadEnterKey:
            return selectHighlighted(command);
        case escapeKey:
            // Escape and the arrows have no Command form: the absent result makes handleKey()
            // leave the event to its receiver.
            return command ? std::nullopt : std::optional(dismiss());
        case downArrowKey:
            return command ? std::nullopt : std::optional(moveHighlight(+1));
        case upArrowKey:
            return command ? std::nullopt : std::optional(moveHighlight(-1));
        default:
            return std::nullopt;
    }
}

std::optional<PasswordPickerKeyCommand> PasswordPickerKeyCommand::resolve(const QKeyEvent& event) {
    const auto key = static_cast<Qt::Key>(event.key());
    const bool keypad = event.modifiers().testFlag(Qt::KeypadModifier);
    // With Num Lock off the keypad's digits arrive as arrows, Home, End and the like: on the
    // keypad only a digit and Enter mean something.
    if (keypad && !(key >= Qt::Key_0 && key <= Qt::Key_9) && key != Qt::Key_Enter) {
        return std::nullopt;
    }
    // A key missing from the table becomes unknownKey and can still count through the character it
    // types.
    const std::uint32_t keyCode = keyCodeForQtKey(key, keypad).value_or(unknownKey);
    // What the key types without modifiers: Qt names printable keys by their character, also
    // while Ctrl is held (when the event's text may be a control character).
    std::optional<std::string> characters;
    // Qt numbers keys that have no character from Key_Escape (0x01000000) upwards, beyond the last
    // Unicode code point, so this range holds the keys named by their character. Key_5 is 0x35 and
    // becomes "5".
    if (key >= Qt::Key_Space && key < Qt::Key_Escape) {
        const char32_t character = static_cast<char32_t>(key);
        characters = QString::fromUcs4(&character, 1).toLower().toStdString();
    }
    // resolve() refuses a key with a foreign modifier bit, so bits outside our own set are masked
    // off first.
    return resolve(keyCode, characters, modifiersFromQt(event.modifiers()) & Modifier::all);
}

// ---- Placement -------------------------------------------------------------------------------

PointerOnScreen locatePointerOnScreen() {
    const QPoint pointer = QCursor::pos();
    QScreen* screen = QGuiApplication::screenAt(pointer);
    // The pointer can lie on no screen, for example beside a smaller one. The primary screen
    // stands in, and a fixed area when there is no screen at all.
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    return {pointer, screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1440, 900)};
}

// Centres the panel below the pointer, then pushes it back inside the frame. With the pointer at
// (700, 880), a frame of 1440 by 900 at the origin and content 300 high, x is 700 - 160 = 540, and
// y is 892, pulled up to 900 - 300 = 600.
QRect pickerPanelFrame(const QPoint& pointer, const QRect& visibleFrame, int contentHeight) {
    // A frame 300 high allows 276, one 900 high would allow 876 but stops at 420. Taller content
    // gets a panel of the limit's height.
    const int cap = std::min(std::max(visibleFrame.height() - kScreenMargin, kMinimumPanelHeight),
                             kMaximumPanelHeight);
    const int height = std::min(contentHeight, cap);
    const int width = kPanelWidth;
    int x = pointer.x() - width / 2;
    int y = pointer.y() + kPointerGap;
    // On a frame 1440 wide starting at 0, a pointer at x 50 gives -110, raised to 0, and one at x
    // 1400 gives 1240, lowered to 1120.
    x = std::max(x, visibleFrame.x());
    x = std::min(visibleFrame.x() + visibleFrame.width() - width, x);
    // First the bottom edge, then the top edge, so that the top wins on a frame too small.
    y = std::min(visibleFrame.y() + visibleFrame.height() - height, y);
    y = std::max(y, visibleFrame.y());
    return QRect(x, y, width, height);
}

// ---- Controller ------------------------------------------------------------------------------

PasswordPicker::PasswordPicker(Executor& executor, WallClock now, PointerLocator locatePointer,
                               std::shared_ptr<PointerPressMonitoring> pointerPresses)
    : executor_(executor),
      now_(std::move(now)),
      locatePointer_(std::move(locatePointer)),
      pointerPresses_(std::move(pointerPresses)),
      panel_(std::make_unique<PasswordPickerPanel>()),
      content_(new PasswordPickerContentView) {
    panel_->setContentView(content_);

    // The callbacks hold a guarded pointer that turns null when the picker is destroyed, so a call
    // that comes later does nothing.
    QPointer<PasswordPicker> self(this);
    panel_->onKeyDown = [self](QKeyEvent& event) {
        if (self) {
            self->handleKey(event);
        }
    };
    panel_->onResignKey = [self] {
        if (self) {
            self->windowDidResignKey();
        }
    };
    // A plain choice names no action, and select() falls back to the session's primary one: type
    // if show() was told that typing is possible, otherwise copy.
    content_->onSelect = [self](int index) {
        if (self) {
            self->select(index, std::nullopt);
        }
    };
    content_->onCopy = [self](int index) {
        if (self) {
            self->select(index, PasswordAction::copy);
        }
    };
    content_->onConfigure = [self] {
        if (!self) {
            return;
        }
        self->dismiss(false);
        // Tested again because hiding the panel can run other code, which might have destroyed the
        // picker.
        if (self) {
            if (auto handler = self->onConfigure) {
                handler();
            }
        }
    };

    // Sees a key press before the panel does. A key that is taken stops here, so panel_->onKeyDown
    // does not act on the same press and move the highlight twice.
    keyMonitor_ = std::make_unique<EventMonitor>([this](QObject*, QEvent* event) {
        return event->type() == QEvent::KeyPress && handleKey(static_cast<QKeyEvent&>(*event));
    });
    localClickMonitor_ = std::make_unique<EventMonitor>(
        [this](QObject* receiver, QEvent* event) { return handleClick(receiver, event); });
}

PasswordPicker::~PasswordPicker() {
    keyFocusSettlingTask_.cancel();
    // The two event filters hold a bare this, unlike the panel's callbacks, so they are switched
    // off before the things they use go away.
    removeMonitors();
    // Destroying a panel that has key focus sends it the loss of focus: nobody must hear it.
    panel_->onKeyDown = nullptr;
    panel_->onResignKey = nullptr;
    content_->onSelect = nullptr;
    content_->onCopy = nullptr;
    content_->onConfigure = nullptr;
}

bool PasswordPicker::isVisible() const {
    return panel_->isVisible();
}

void PasswordPicker::show(const Uuid& invocationID, const std::vector<EntryMetadata>& entries,
                          bool canType) {
    // The whole session is replaced, so nothing of an earlier request, such as its consumed mark,
    // carries over. The first row starts highlighted, which lets Return alone choose it; an empty
    // list has no highlight.
    session_ = PasswordPickerSession{
        invocationID,
        entries,
        canType ? PasswordAction::type : PasswordAction::copy,
        entries.empty() ? std::nullopt : std::optional<int>(0),
        false,
    };
    content_->render(entries, session_->highlightedIndex, canType);

    const PointerOnScreen where = locatePointer_();
    panel_->setGeometry(
        pickerPanelFrame(where.pointer, where.visibleFrame,
                         pickerContentHeight(static_cast<int>(entries.size()), canType)));

    // Set before the panel is shown: a loss of focus while it comes up must already count as
    // settling, or windowDidResignKey() would dismiss the new request.
    keyFocusSettling_ = PasswordPickerKeyFocusSettling{now_() + kSettlingDuration, 0};
    panel_->orderFrontAndMakeKey();
    installMonitors();
    beginKeyFocusSettling(invocationID);
}

void PasswordPicker::dismiss(bool notify) {
    removeMonitors();
    // Stopped before the panel is hidden, so that no later round brings it back to the front.
    keyFocusSettlingTask_.cancel();
    keyFocusSettlingTask_ = TaskHandle<void>();
    keyFocusSettling_.reset();
    std::optional<Uuid> invocationID;
    if (session_.has_value()) {
        invocationID = session_->invocationID;
    }
    // Cleared before the panel goes, so the loss of focus that follows finds no request.
    session_.reset();
    panel_->orderOut();
    if (notify && invocationID.has_value()) {
        // The handler is copied and called last, with the ID held in a local: it may replace
        // onDismiss, call show() for another request or destroy the picker without harm to the
        // rest of this method.
        if (auto handler = onDismiss) {
            handler(*invocationID);
        }
    }
}

// ---- Keys and choices ------------------------------------------------------------------------

bool PasswordPicker::handleKey(const QKeyEvent& event) {
    const std::optional<PasswordPickerKeyCommand> command =
        PasswordPickerKeyCommand::resolve(event);
    if (!command.has_value()) {
        return false;
    }
    switch (command->kind) {
        case PasswordPickerKeyCommand::Kind::selectShortcut:
            // 0 is taken (so nothing else sees it) but names no row.
            if (command->digit > 0) {
                selectShortcut(command->digit, command->forcesCopy);
            }
            break;
        case PasswordPickerKeyCommand::Kind::selectHighlighted:
            selectHighlighted(command->forcesCopy);
            break;
        case PasswordPickerKeyCommand::Kind::moveHighlight:
            moveHighlight(command->offset);
            break;
        case PasswordPickerKeyCommand::Kind::dismiss:
            dismiss(true);
            break;
    }
    // The key is taken even if it chose nothing, such as 8 in a list of three, so it does not end
    // up in another widget.
    return true;
}

void PasswordPicker::select(int index, std::optional<PasswordAction> action) {
    if (!session_.has_value()) {
        return;
    }
    // Works on a copy: an index out of range leaves session_ as it was, and a valid choice is
    // stored by commit().
    PasswordPickerSession session = *session_;
    if (session.consumed || index < 0 || index >= static_cast<int>(session.entries.size())) {
        return;
    }
    session.consumed = true;
    const Uuid entryID = session.entries[static_cast<std::size_t>(index)].id;
    commit(entryID, action.value_or(session.primaryAction), std::move(session));
}

void PasswordPicker::selectShortcut(int digit, bool forcesCopy) {
    if (!session_.has_value()) {
        return;
    }
    PasswordPickerSession session = *session_;
    const std::optional<Uuid> entryID = session.consumeShortcut(digit);
    if (!entryID.has_value()) {
        return;
    }
    const PasswordAction action = forcesCopy ? PasswordAction::copy : session.primaryAction;
    commit(*entryID, action, std::move(session));
}

void PasswordPicker::selectHighlighted(bool forcesCopy) {
    if (!session_.has_value()) {
        return;
    }
    PasswordPickerSession session = *session_;
    const std::optional<int> index = session.highlightedIndex;
    // The highlight is absent when there are no entries; Return then chooses nothing and the
    // picker stays open.
    if (!index.has_value() || session.consumed || *index < 0 ||
        *index >= static_cast<int>(session.entries.size())) {
        return;
    }
    session.consumed = true;
    const Uuid entryID = session.entries[static_cast<std::size_t>(*index)].id;
    const PasswordAction action = forcesCopy ? PasswordAction::copy : session.primaryAction;
    commit(entryID, action, std::move(session));
}

void PasswordPicker::moveHighlight(int offset) {
    if (!session_.has_value()) {
        return;
    }
    PasswordPickerSession session = *session_;
    if (!session.consumed && !session.entries.empty()) {
        const int last = static_cast<int>(session.entries.size()) - 1;
        // The highlight stops at the ends and does not wrap: with three entries, +1 from 2 gives
        // 3, clamped to 2, and -1 from 0 stays at 0.
        session.highlightedIndex =
            std::clamp(session.highlightedIndex.value_or(0) + offset, 0, last);
        session_ = std::move(session);
    }
    content_->setHighlighted(session_->highlightedIndex, true);
}

void PasswordPicker::commit(const Uuid& entryID, PasswordAction action,
                            PasswordPickerSession session) {
    const Uuid invocationID = session.invocationID;
    session_ = std::move(session);
    // Closes without onDismiss, since a choice is reported through onSelection instead. The
    // handler comes after this, so if it calls show() the new panel is not hidden again.
    dismiss(false);
    if (auto handler = onSelection) {
        handler(invocationID, entryID, action);
    }
}

// ---- Monitors --------------------------------------------------------------------------------

void PasswordPicker::installMonitors() {
    // show() may be called while the picker is already open; starting from nothing avoids keeping
    // the earlier press subscription.
    removeMonitors();
    keyMonitor_->install();
    localClickMonitor_->install();
    // The press service is optional. Without it, presses outside this program's windows do not
    // reach handleGlobalPress().
    if (pointerPresses_ != nullptr) {
        QPointer<PasswordPicker> self(this);
        globalClickMonitor_ = pointerPresses_->observePresses([self](const PointerPress& press) {
            if (self) {
                self->handleGlobalPress(press);
            }
        });
    }
}

void PasswordPicker::removeMonitors() {
    keyMonitor_->remove();
    localClickMonitor_->remove();
    globalClickMonitor_.reset();
}

bool PasswordPicker::handleClick(QObject* receiver, QEvent* event) {
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick) {
        return false;
    }
    const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
    if (button != Qt::LeftButton && button != Qt::RightButton) {
        return false;
    }
    // A click reaches the window first and then the widget under the pointer.
    bool inPanel = false;
    if (receiver->isWidgetType()) {
        inPanel = static_cast<QWidget*>(receiver)->window() == panel_.get();
    } else if (receiver->isWindowType()) {
        inPanel = static_cast<QWindow*>(receiver) == panel_->windowHandle();
    } else {
        return false;
    }
    if (!inPanel) {
        // This also switches the click monitor off, so the same click is not handled a second time
        // when it moves from the window to the widget.
        dismiss(true);
    }
    // The click goes on to whatever it was meant for.
    return false;
}

void PasswordPicker::handleGlobalPress(const PointerPress& press) {
    // Left and right presses, as for the program's own windows; the wheel closes nothing.
    if (press.button != 1 && press.button != 3) {
        return;
    }
    // The presses come in the desktop's device pixels.
    const qreal ratio = panel_->devicePixelRatioF();
    const QRect frame = panel_->frameGeometry();
    // At a ratio of 2, a frame of 320 by 300 at (100, 50) becomes 640 by 600 at (200, 100), so a
    // press at (150, 80) counts as outside.
    const QRectF deviceFrame(frame.x() * ratio, frame.y() * ratio, frame.width() * ratio,
                             frame.height() * ratio);
    if (deviceFrame.contains(press.position)) {
        return;
    }
    dismiss(true);
}

// ---- Key-focus settling ----------------------------------------------------------------------

void PasswordPicker::beginKeyFocusSettling(const Uuid& invocationID) {
    keyFocusSettlingTask_.cancel();
    // The task gets a guarded pointer and its own copy of the ID, so it depends neither on the
    // picker's life nor on the caller's reference.
    keyFocusSettlingTask_ =
        spawn(executor_, settleKeyFocus(QPointer<PasswordPicker>(this), invocationID));
}

Task<void> PasswordPicker::settleKeyFocus(QPointer<PasswordPicker> picker, Uuid invocationID) {
    for (;;) {
        bool cancelled = false;
        try {
            co_await sleepFor(kSettlingInterval);
        } catch (const CancellationError&) {
            cancelled = true;
        }
        PasswordPicker* self = picker.data();
        // Everything is looked up afresh after the wait, when the picker may have been destroyed
        // or dismissed. Comparing IDs also ends a task whose request was replaced by a newer one
        // while it slept.
        if (cancelled || self == nullptr || !self->session_.has_value() ||
            self->session_->invocationID != invocationID || !self->panel_->isVisible() ||
            !self->isSettling()) {
            co_return;
        }
        // A round that finds the focus in place uses up no attempt, and the loop goes on watching
        // until settling ends.
        if (!self->panel_->isKeyWindow()) {
            self->reassertKeyFocus(invocationID);
        }
    }
}

// True while both limits hold, time and attempts; dismiss() ends settling at once by removing the
// record.
bool PasswordPicker::isSettling() const {
    return keyFocusSettling_.has_value() &&
           keyFocusSettling_->attempts < PasswordPickerKeyFocusSettling::attemptLimit &&
           now_() < keyFocusSettling_->deadline;
}

void PasswordPicker::reassertKeyFocus(const Uuid& invocationID) {
    if (!isSettling()) {
        return;
    }
    keyFocusSettling_->attempts += 1;
    // Logged for the first attempt only, so one showing leaves one line however often the focus is
    // taken back.
    if (keyFocusSettling_->attempts == 1) {
        logger_.notice("Invocation %{public}s picker restoring key focus", invocationID.toString());
    }
    panel_->orderFrontAndMakeKey();
}

void PasswordPicker::windowDidResignKey() {
    if (!session_.has_value()) {
        return;
    }
    // While settling, the settling task takes the focus back.
    if (isSettling()) {
        return;
    }
    logger_.notice("Picker dismissed: the panel resigned key focus");
    dismiss(true);
}

}  // namespace Quillnest
