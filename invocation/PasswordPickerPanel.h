#pragma once

// The picker's window and the views inside it. They hold no request state and decide nothing:
// they draw what PasswordPicker gives them and report clicks back through callbacks. Private to
// the picker; nothing else uses them. Main thread only.

#include <QAbstractButton>
#include <QColor>
#include <QIcon>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "core/EntryCatalog.h"

class QLabel;
class QKeyEvent;
class QScrollArea;
class QWindow;

namespace Quillnest {

// The height the list needs: 36-point rows with 2-point gaps and 8 points of padding above and
// below, plus a 22-point hint line when the request cannot type; 48 points for the lone
// configure button of an empty list. The controller sizes the panel from the same rule.
int pickerContentHeight(int entryCount, bool canType);

class PasswordPickerContentView;

// A frameless, always-on-top tool window that takes key focus. It swallows every key press
// that reaches it, whether or not `onKeyDown` acts on it.
class PasswordPickerPanel : public QWidget {
  public:
    PasswordPickerPanel();

    // The key press that reached the panel; set by the controller.
    std::function<void(QKeyEvent&)> onKeyDown;
    // The panel lost key focus (the X11 input focus left it); set by the controller.
    std::function<void()> onResignKey;

    // Makes `content` the panel's one child, filling it.
    void setContentView(PasswordPickerContentView* content);
    PasswordPickerContentView* contentView() const { return content_; }

    // Whether the panel's window has the input focus. Read from the window system's focus
    // window, not QApplication's active window: Qt does not set the latter again for a window
    // that is hidden and shown before its loss of focus was processed.
    bool isKeyWindow() const;
    // Shows the panel above everything and asks for key focus, without raising the program's
    // other windows.
    void orderFrontAndMakeKey();
    void orderOut() { hide(); }

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void focusWindowChanged(QWindow* focusWindow);

    PasswordPickerContentView* content_ = nullptr;
    bool hadKeyFocus_ = false;
};

// One entry row: a borderless, left-aligned title on a rounded background that shows the
// highlight. The title is painted as it stands: a "&" in a label makes no keyboard mnemonic.
class PasswordPickerRowButton : public QAbstractButton {
  public:
    explicit PasswordPickerRowButton(QWidget* parent = nullptr);

    QString title() const { return title_; }
    void setTitle(const QString& title);

    bool isPickerHighlighted() const { return isPickerHighlighted_; }
    void setPickerHighlighted(bool highlighted) { isPickerHighlighted_ = highlighted; }
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }

    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor& color);
    QColor titleColor() const { return titleColor_; }
    void setTitleColor(const QColor& color);

    // The modifiers of the mouse release that is emitting clicked(); none outside a click (a
    // programmatic or accessibility press).
    Qt::KeyboardModifiers clickModifiers() const { return clickModifiers_; }

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    QString title_;
    bool isPickerHighlighted_ = false;
    int tag_ = 0;
    QColor backgroundColor_ = Qt::transparent;
    QColor titleColor_;
    Qt::KeyboardModifiers clickModifiers_ = Qt::NoModifier;
};

// The copy icon of one row, drawn in a single tint colour like a template image.
class PasswordPickerCopyButton : public QToolButton {
  public:
    explicit PasswordPickerCopyButton(QWidget* parent = nullptr);

    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    QColor tintColor() const { return tintColor_; }
    void setTintColor(const QColor& color);

    // The theme's "edit-copy" icon, or a drawn pair of sheets where the theme has none.
    static QIcon baseIcon();

  private:
    int tag_ = 0;
    QColor tintColor_;
};

// The scroll area's document: the parent of every row, copy button, hint and configure button.
// Qt's y axis already grows downwards, so row 0 is at the top.
class PasswordPickerDocumentView : public QWidget {
  public:
    explicit PasswordPickerDocumentView(QWidget* parent = nullptr);
};

// The panel's content: a rounded, nearly opaque background and a scrolling list of entries.
class PasswordPickerContentView : public QWidget {
  public:
    explicit PasswordPickerContentView(QWidget* parent = nullptr);

    // A row was clicked.
    std::function<void(int index)> onSelect;
    // A copy button was clicked, or a row was clicked with Command (the Ctrl key) held.
    std::function<void(int index)> onCopy;
    // The configure button was pressed.
    std::function<void()> onConfigure;

    // Rebuilds the list, applies the highlight and scrolls back to the top.
    void render(const std::vector<EntryMetadata>& entries, std::optional<int> highlightedIndex,
                bool canType);
    // Highlights row `index` (none: no row); with scrollToVisible, brings that row into view.
    void setHighlighted(std::optional<int> index, bool scrollToVisible);

    int entryCount() const { return entryCount_; }
    bool canType() const { return canType_; }
    int contentHeight() const { return pickerContentHeight(entryCount_, canType_); }

    QScrollArea* scrollView() const { return scrollView_; }
    PasswordPickerDocumentView* documentView() const { return documentView_; }
    const std::vector<PasswordPickerRowButton*>& rowButtons() const { return rowButtons_; }
    const std::vector<PasswordPickerCopyButton*>& copyButtons() const { return copyButtons_; }
    QPushButton* configureButton() const { return configureButton_; }
    QLabel* hintLabel() const { return hintLabel_; }

    // The colours of the highlight, from the palette.
    QColor selectedBackgroundColor() const;
    QColor labelColor() const;
    QColor secondaryLabelColor() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    // Places the scroll view, the document and the document's children.
    void layoutSubviews();
    void select(PasswordPickerRowButton* row);
    void copy(int index);
    void configure();

    QScrollArea* scrollView_;
    PasswordPickerDocumentView* documentView_;
    std::vector<PasswordPickerRowButton*> rowButtons_;
    std::vector<PasswordPickerCopyButton*> copyButtons_;
    QPushButton* configureButton_ = nullptr;
    QLabel* hintLabel_ = nullptr;
    int entryCount_ = 0;
    bool canType_ = true;
};

}  // namespace Quillnest
