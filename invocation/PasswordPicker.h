#pragma once

// The picker controller: runs the picker panel for one approved request at a time and reports
// exactly one outcome per request (a selection, a dismissal or the configure request). It holds
// no password. Main thread only.

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Executor.h"
#include "base/Logger.h"
#include "base/Spawn.h"
#include "base/Task.h"
#include "base/Uuid.h"
#include "core/EntryCatalog.h"
#include "core/PasswordAction.h"
#include "invocation/PointerPresses.h"

class QKeyEvent;

namespace Quillnest {

class PasswordPickerPanel;
class PasswordPickerContentView;

// The invocation coordinator's view of the picker.
class PasswordPicking {
  public:
    using SelectionHandler =
        std::function<void(const Uuid& invocationID, const Uuid& entryID, PasswordAction action)>;
    using DismissHandler = std::function<void(const Uuid& invocationID)>;
    using ConfigureHandler = std::function<void()>;

    virtual ~PasswordPicking() = default;

    // A choice, reported after the picker has closed.
    SelectionHandler onSelection;
    // The picker closed without a choice (Escape, a click elsewhere, loss of key focus after
    // its first second, or dismiss()).
    DismissHandler onDismiss;
    // The configure button of an empty list; the picker has closed and reports no dismissal.
    ConfigureHandler onConfigure;

    // True while the panel is on screen.
    virtual bool isVisible() const = 0;
    // Opens the picker for a request. A request still open is replaced without any report.
    virtual void show(const Uuid& invocationID, const std::vector<EntryMetadata>& entries,
                      bool canType) = 0;
    // Closes the picker; reports onDismiss only for an open request.
    virtual void dismiss() = 0;
};

// The open request.
struct PasswordPickerSession {
    Uuid invocationID;
    std::vector<EntryMetadata> entries;
    // `type` when the request can type, otherwise `copy`.
    PasswordAction primaryAction = PasswordAction::type;
    // 0 when there is at least one entry, absent otherwise.
    std::optional<int> highlightedIndex;
    // Set by the first selection; a consumed session selects nothing more.
    bool consumed = false;

    // The entry of shortcut digit 1 to 9, consuming the session; none (and no change) for any
    // other digit, a digit beyond the list or a consumed session.
    std::optional<Uuid> consumeShortcut(int digit);

    bool operator==(const PasswordPickerSession&) const = default;
};

// The first second after the panel opened, during which losing key focus is undone.
struct PasswordPickerKeyFocusSettling {
    static constexpr int attemptLimit = 20;

    WallTime deadline;
    int attempts = 0;
};

// What one key press means.
struct PasswordPickerKeyCommand {
    enum class Kind { selectShortcut, selectHighlighted, moveHighlight, dismiss };

    // The picker's key codes (the program's virtual key codes).
    static constexpr std::uint32_t returnKey = 36;
    static constexpr std::uint32_t keypadEnterKey = 76;
    static constexpr std::uint32_t escapeKey = 53;
    static constexpr std::uint32_t downArrowKey = 125;
    static constexpr std::uint32_t upArrowKey = 126;
    // Stands for a key the key table does not know.
    static constexpr std::uint32_t unknownKey = 0xFFFF;

    Kind kind = Kind::dismiss;
    int digit = 0;            // selectShortcut: 0 to 9
    bool forcesCopy = false;  // selectShortcut, selectHighlighted
    int offset = 0;           // moveHighlight: -1 (up) or +1 (down)

    static PasswordPickerKeyCommand selectShortcut(int digit, bool forcesCopy) {
        return {Kind::selectShortcut, digit, forcesCopy, 0};
    }
    static PasswordPickerKeyCommand selectHighlighted(bool forcesCopy) {
        return {Kind::selectHighlighted, 0, forcesCopy, 0};
    }
    static PasswordPickerKeyCommand moveHighlight(int offset) {
        return {Kind::moveHighlight, 0, false, offset};
    }
    static PasswordPickerKeyCommand dismiss() { return {Kind::dismiss, 0, false, 0}; }

    // `characters`: what the key types without modifiers (UTF-8), absent for keys that type
    // nothing; `modifiers`: the program's modifier bits (core/Hotkey.h). Only no modifier or
    // Command alone is accepted.
    static std::optional<PasswordPickerKeyCommand> resolve(
        std::uint32_t keyCode, const std::optional<std::string>& characters,
        std::uint64_t modifiers);
    // The same for a Qt key press: the key through the key table, the Ctrl key as Command,
    // Caps Lock and keypad flags ignored.
    static std::optional<PasswordPickerKeyCommand> resolve(const QKeyEvent& event);

    bool operator==(const PasswordPickerKeyCommand&) const = default;
};

// Where the pointer is and the usable part of the screen that holds it, in global logical
// coordinates (y grows downwards).
struct PointerOnScreen {
    QPoint pointer;
    QRect visibleFrame;
};

// The first screen that holds the pointer, else the primary screen, else a 1440 × 900 frame.
PointerOnScreen locatePointerOnScreen();

// The panel's frame: 320 wide, as high as the list needs but at most 420 and at most the
// visible height less 24 (never below 48); centred under the pointer with its top 12 below it,
// then moved wholly inside the visible frame (the top and right edges win when it is larger).
QRect pickerPanelFrame(const QPoint& pointer, const QRect& visibleFrame, int contentHeight);

// Closes on Escape, on a click in another window of the program (an application-wide event
// filter), on a left or right press anywhere outside the panel (the desktop's pointer presses,
// which stand in for a global click monitor: they close it at any time, also in its first second
// and when the panel never got key focus) and on losing key focus after its first second.
class PasswordPicker final : public QObject, public PasswordPicking {
  public:
    using PointerLocator = std::function<PointerOnScreen()>;

    // `executor` runs the key-focus settling task; `now` gives its deadline; `locatePointer`
    // says where to open the panel; `pointerPresses` reports the presses meant for other
    // applications (none: only losing key focus tells of them).
    explicit PasswordPicker(Executor& executor, WallClock now = systemClock(),
                            PointerLocator locatePointer = locatePointerOnScreen,
                            std::shared_ptr<PointerPressMonitoring> pointerPresses = nullptr);
    ~PasswordPicker() override;
    PasswordPicker(const PasswordPicker&) = delete;
    PasswordPicker& operator=(const PasswordPicker&) = delete;

    bool isVisible() const override;
    void show(const Uuid& invocationID, const std::vector<EntryMetadata>& entries,
              bool canType) override;
    void dismiss() override { dismiss(true); }
    // With notify, reports onDismiss for the open request, if any.
    void dismiss(bool notify);

    // For tests and screenshots.
    const std::optional<PasswordPickerSession>& session() const { return session_; }
    PasswordPickerPanel& panel() const { return *panel_; }
    PasswordPickerContentView& content() const { return *content_; }

  private:
    class EventMonitor;

    // Acts on a key press; false when it means nothing to the picker.
    bool handleKey(const QKeyEvent& event);
    void select(int index, std::optional<PasswordAction> action);
    void selectShortcut(int digit, bool forcesCopy);
    void selectHighlighted(bool forcesCopy);
    void moveHighlight(int offset);
    void commit(const Uuid& entryID, PasswordAction action, PasswordPickerSession session);

    void installMonitors();
    void removeMonitors();
    bool handleClick(QObject* receiver, QEvent* event);
    void handleGlobalPress(const PointerPress& press);

    void beginKeyFocusSettling(const Uuid& invocationID);
    void reassertKeyFocus(const Uuid& invocationID);
    void windowDidResignKey();
    bool isSettling() const;
    static Task<void> settleKeyFocus(QPointer<PasswordPicker> picker, Uuid invocationID);

    Executor& executor_;
    WallClock now_;
    PointerLocator locatePointer_;
    std::shared_ptr<PointerPressMonitoring> pointerPresses_;
    Logger logger_{"Picker"};
    // Owned here; the content view is the panel's child.
    std::unique_ptr<PasswordPickerPanel> panel_;
    PasswordPickerContentView* content_;
    std::optional<PasswordPickerSession> session_;
    // Application-wide filters, installed only while a request is open.
    std::unique_ptr<EventMonitor> keyMonitor_;
    std::unique_ptr<EventMonitor> localClickMonitor_;
    Subscription globalClickMonitor_;
    std::optional<PasswordPickerKeyFocusSettling> keyFocusSettling_;
    TaskHandle<void> keyFocusSettlingTask_;
};

}  // namespace Quillnest
