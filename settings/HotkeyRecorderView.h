#pragma once

#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "core/Hotkey.h"

class QKeyEvent;
class QLabel;

namespace Quillnest {

// The "Keyboard shortcut" row of the General pane: a button that shows the shortcut and, once
// clicked, records the next key combination; "Reset" to Alt+Space; under them the reason a
// combination was refused (red, until one is accepted) or, while recording, a hint. An accepted
// combination is written through the binding at once; the recorder neither registers it nor
// suspends the current shortcut. While recording, every key press of the program goes to the
// recorder: menu shortcuts, Tab and Return do not act. Escape alone cancels. Main thread only.
class HotkeyRecorderView final : public QWidget {
  public:
    // The write half of the two-way binding to the shortcut; setHotkey() is the read half.
    using HotkeyChanged = std::function<void(const Hotkey&)>;

    explicit HotkeyRecorderView(QWidget* parent = nullptr);
    ~HotkeyRecorderView() override;

    const Hotkey& hotkey() const { return hotkey_; }
    // Shows a shortcut set elsewhere (the setting changed).
    void setHotkey(const Hotkey& hotkey);
    void setOnHotkeyChange(HotkeyChanged onChange) { onChange_ = std::move(onChange); }

    bool isRecording() const { return recording_; }
    const std::optional<QString>& error() const { return error_; }

    QPushButton* recorderButton() const;
    QPushButton* resetButton() const { return reset_; }
    // The red refusal or the hint; hidden when neither shows.
    QLabel* messageLabel() const { return message_; }

    // What a key press records: the key (through the key table, with the keypad flag) and the
    // four modifiers (Caps Lock, Num Lock and the keypad flag dropped). Absent for a key the
    // table does not know, such as a modifier pressed alone.
    static std::optional<Hotkey> hotkeyForKeyEvent(const QKeyEvent& event);

  protected:
    void changeEvent(QEvent* event) override;

  private:
    class RecorderButton;

    void beginRecording();
    void endRecording();
    void capture(const Hotkey& captured);
    void write(const Hotkey& hotkey);
    void refresh();

    Hotkey hotkey_ = Hotkey::defaultShortcut();
    bool recording_ = false;
    std::optional<QString> error_;
    HotkeyChanged onChange_;
    RecorderButton* button_;
    QPushButton* reset_;
    QLabel* message_;
};

}  // namespace Quillnest
