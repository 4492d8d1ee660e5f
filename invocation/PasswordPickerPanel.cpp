/*
 * Builds and paints the picker's window: a frameless panel holds the content view, which holds a
 * scroll area whose document widget carries the rows, copy buttons, hint or configure button.
 * render() replaces those children for each new list and then runs layoutSubviews(),
 * setHighlighted() and a scroll to the top; a resize only repeats the layout. Clicks go from a
 * button through select(), copy() or configure() to the content view's handlers, while key presses
 * and loss of key focus leave through the panel's own handlers. No decision is taken here beyond
 * telling a plain click from a Ctrl-click. The list's height comes from pickerContentHeight(),
 * whose sum has to agree with the positions set in layoutSubviews().
 */
#include "invocation/PasswordPickerPanel.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegion>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTextDocument>
#include <QToolTip>
#include <QWindow>
#include <algorithm>

#include "core/Hotkey.h"
#include "core/KeyTable.h"

namespace Quillnest {

namespace {

constexpr int kRowHeight = 36;
constexpr int kRowPitch = 38;  // a row and the 2-point gap below it
constexpr int kPadding = 8;
constexpr int kCopyButtonSize = 28;
// Reserved below the last row only when there are entries and the request cannot type.
constexpr int kHintHeight = 22;
constexpr int kConfigureHeight = 30;
constexpr int kEmptyHeight = 48;
// Shared by the panel's window mask and the content view's painted background; with different
// values the mask would cut into the background or leave uncovered corners.
constexpr qreal kCornerRadius = 10;
constexpr qreal kRowCornerRadius = 6;

// The layout numbers are points on macOS and logical pixels here; so are the font sizes.
QFont fontOfPixelSize(const QFont& base, int pixels) {
    QFont font(base);
    font.setPixelSize(pixels);
    return font;
}

// The hint's 12 points, or down to 10 where a wide font would cut the sentence off.
QFont hintFont(const QFont& base, const QString& text, int width) {
    QFont font = fontOfPixelSize(base, 12);
    // Each test measures the size set so far: 12 too wide sets 11, 11 too wide sets 10, and then
    // the loop ends. The result at 10 is not measured, so it can still be wider than the width.
    for (int pixels = 11; pixels >= 10 && QFontMetrics(font).horizontalAdvance(text) > width;
         --pixels) {
        font.setPixelSize(pixels);
    }
    return font;
}

// Numbers the first nine rows with their shortcut digit: index 0 shows 1, index 8 shows 9. The
// label is inserted last, so a "%1" inside a user's label stays plain text.
QString rowTitle(int index, const QString& label) {
    if (index <= 8) {
        return QStringLiteral("  %1    %2").arg(index + 1).arg(label);
    }
    // Blanks stand where the digit would be, so that these labels start at about the same place as
    // the numbered ones.
    return QStringLiteral("      ") + label;
}

// Recolours an icon by its shape: SourceIn keeps the alpha already in the pixmap and takes only
// the colour from the fill. A base icon that yields no pixmap gives a null icon, which
// setTintColor() takes as a reason to try again on its next call.
QIcon tinted(const QIcon& base, const QColor& color, const QSize& size, qreal ratio) {
    QPixmap pixmap = base.pixmap(size, ratio);
    if (pixmap.isNull()) {
        return QIcon();
    }
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRect(QPoint(0, 0), pixmap.size()), color);
    painter.end();
    return QIcon(pixmap);
}

// Two overlapping sheets, the usual picture of "copy".
QIcon drawnCopyIcon() {
    // Drawn at twice the resolution, 32 × 32 pixels for 16 × 16 logical ones. The black matters
    // only for its alpha, since tinted() replaces the colour.
    constexpr qreal ratio = 2;
    QPixmap pixmap(QSize(16, 16) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF back(5.5, 1.5, 9, 11);
    const QRectF front(1.5, 4.5, 9, 11);
    painter.setPen(QPen(Qt::black, 1.3));
    painter.drawRoundedRect(back, 2, 2);
    // The front sheet hides the back one's outline where they overlap.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.setBrush(Qt::black);
    // Clear mode erases whatever the shape covers, outline included: 0.7 plus half the 1.3 pen
    // reaches 1.35 beyond the front rectangle. The front outline drawn next takes 0.65 of that,
    // which leaves a gap of 0.7 between the sheets.
    painter.drawRoundedRect(front.adjusted(-0.7, -0.7, 0.7, 0.7), 2.5, 2.5);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(front, 2, 2);
    painter.end();
    return QIcon(pixmap);
}

}  // namespace

// The full, unscrolled height of the list. Three entries give 36 × 3 + 2 × 2 + 16 = 128, or 150
// with the hint; an empty list gives 48 whether or not the request can type.
int pickerContentHeight(int entryCount, bool canType) {
    if (entryCount <= 0) {
        return kEmptyHeight;
    }
    return kRowHeight * entryCount + 2 * (entryCount - 1) + 2 * kPadding +
           (canType ? 0 : kHintHeight);
}

// ---- Panel -----------------------------------------------------------------------------------

PasswordPickerPanel::PasswordPickerPanel()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    // The content view paints the rounded, nearly opaque background; the corners stay clear.
    setAttribute(Qt::WA_TranslucentBackground);
    // Hidden between requests, never closed: it must not count as the program's last window.
    setAttribute(Qt::WA_QuitOnClose, false);
    // The panel itself takes the keyboard focus; its buttons and scroll area refuse it, so that
    // key presses keep arriving in keyPressEvent() after a click on a row.
    setFocusPolicy(Qt::StrongFocus);
    resize(320, 100);
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this,
            [this](QWindow* focusWindow) { focusWindowChanged(focusWindow); });
}

// Call this before the panel is shown: Qt hides a widget that changes its parent and does not show
// a child added to a visible parent. From here on the panel owns the view.
void PasswordPickerPanel::setContentView(PasswordPickerContentView* content) {
    content_ = content;
    content_->setParent(this);
    content_->setGeometry(rect());
}

// The window has to be shown before it can be raised or activated. Activation is only a request to
// the window system, so key focus may come later or not at all; focusWindowChanged() tells when it
// has come.
void PasswordPickerPanel::orderFrontAndMakeKey() {
    show();
    raise();
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
}

void PasswordPickerPanel::keyPressEvent(QKeyEvent* event) {
    // The handler runs from a local copy, so it may replace or clear onKeyDown while it is
    // running. The other handlers here are called in the same way.
    if (auto handler = onKeyDown) {
        handler(*event);
    }
    // Nothing behind the panel gets the key: no shortcut of another window, no default handling.
    event->accept();
}

// Before the native window exists windowHandle() is null, and focusWindow() is null while no
// window of the program has focus. Without the first test those two nulls would count as having
// key focus.
bool PasswordPickerPanel::isKeyWindow() const {
    return windowHandle() != nullptr && QGuiApplication::focusWindow() == windowHandle();
}

// Runs for every change of the program's focus window and reports only the step from having focus
// to not having it. Changes between other windows, or a panel that had no focus yet, report
// nothing.
void PasswordPickerPanel::focusWindowChanged(QWindow* focusWindow) {
    const bool hasKeyFocus = focusWindow != nullptr && focusWindow == windowHandle();
    const bool resigned = hadKeyFocus_ && !hasKeyFocus;
    // Stored before the handler runs: if the handler hides the panel or moves the focus, the
    // nested call sees the new state and does not report the same loss twice.
    hadKeyFocus_ = hasKeyFocus;
    if (resigned) {
        if (auto handler = onResignKey) {
            handler();
        }
    }
}

void PasswordPickerPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (content_ != nullptr) {
        content_->setGeometry(rect());
    }
    // Without a compositing manager the clear corners would be painted black; the shape hides
    // them.
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    // The mask is rebuilt for each size; an old one would clip a panel that has grown.
    setMask(QRegion(outline.toFillPolygon().toPolygon()));
}

void PasswordPickerPanel::closeEvent(QCloseEvent* event) {
    // The panel has no title bar to close it by; only the controller hides it, so that every
    // request still ends with exactly one outcome.
    event->ignore();
}

// ---- Row button ------------------------------------------------------------------------------

PasswordPickerRowButton::PasswordPickerRowButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setFont(fontOfPixelSize(font(), 13));
    titleColor_ = palette().color(QPalette::WindowText);
}

void PasswordPickerRowButton::setTitle(const QString& title) {
    title_ = title;
    update();
}

void PasswordPickerRowButton::setBackgroundColor(const QColor& color) {
    backgroundColor_ = color;
    update();
}

void PasswordPickerRowButton::setTitleColor(const QColor& color) {
    titleColor_ = color;
    update();
}

bool PasswordPickerRowButton::event(QEvent* event) {
    // A label is the user's text, never markup: Qt would render a tooltip that looks like HTML.
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        QToolTip::showText(help->globalPos(), Qt::convertFromPlainText(toolTip()), this);
        // Ends the event here, since the base class would show the unconverted tooltip text.
        return true;
    }
    return QAbstractButton::event(event);
}

void PasswordPickerRowButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A transparent background means the row is not highlighted, and the content view's background
    // shows through.
    if (backgroundColor_.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(backgroundColor_);
        painter.drawRoundedRect(QRectF(rect()), kRowCornerRadius, kRowCornerRadius);
    }
    const QRect textArea = rect().adjusted(4, 0, -4, 0);
    painter.setPen(titleColor_);
    painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     fontMetrics().elidedText(title_, Qt::ElideRight, textArea.width()));
}

// The base class emits clicked() from inside its release handling, and that signal carries no
// modifiers. They are therefore kept in clickModifiers_ for select() to read during the call, then
// reset so that a later click made without the mouse does not inherit them. The guard covers a
// click handler that deletes this row.
void PasswordPickerRowButton::mouseReleaseEvent(QMouseEvent* event) {
    QPointer<PasswordPickerRowButton> alive(this);
    clickModifiers_ = event->modifiers();
    QAbstractButton::mouseReleaseEvent(event);
    if (alive) {
        clickModifiers_ = Qt::NoModifier;
    }
}

// ---- Copy button -----------------------------------------------------------------------------

PasswordPickerCopyButton::PasswordPickerCopyButton(QWidget* parent) : QToolButton(parent) {
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    setIconSize(QSize(16, 16));
    // Command is the Ctrl key here, and texts name keys as Linux does.
    setToolTip(QStringLiteral("Copy to Clipboard (Ctrl-click)"));
    // An icon-only button: the description is also what a screen reader names it by.
    setAccessibleName(QStringLiteral("Copy to clipboard"));
    setAccessibleDescription(QStringLiteral("Copy to clipboard"));
}

// The desktop theme's icon if it has one, otherwise the drawn one.
QIcon PasswordPickerCopyButton::baseIcon() {
    QIcon icon = QIcon::fromTheme(QStringLiteral("edit-copy"));
    return icon.isNull() ? drawnCopyIcon() : icon;
}

void PasswordPickerCopyButton::setTintColor(const QColor& color) {
    // setHighlighted() calls this for each row whenever the highlight moves, so an unchanged
    // colour must cost nothing. The icon test lets the first call through even when the colour
    // equals the initial one.
    if (color == tintColor_ && !icon().isNull()) {
        return;
    }
    tintColor_ = color;
    setIcon(tinted(baseIcon(), color, iconSize(), devicePixelRatioF()));
}

// ---- Document view ---------------------------------------------------------------------------

PasswordPickerDocumentView::PasswordPickerDocumentView(QWidget* parent) : QWidget(parent) {}

// ---- Content view ----------------------------------------------------------------------------

PasswordPickerContentView::PasswordPickerContentView(QWidget* parent)
    : QWidget(parent),
      scrollView_(new QScrollArea(this)),
      documentView_(new PasswordPickerDocumentView) {
    scrollView_->setFrameShape(QFrame::NoFrame);
    scrollView_->setFocusPolicy(Qt::NoFocus);
    scrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // layoutSubviews() sizes the document itself; a resizable widget would be stretched to the
    // viewport instead.
    scrollView_->setWidgetResizable(false);
    scrollView_->setWidget(documentView_);
    // The background is ours (paintEvent); the scroll area and its document draw none.
    scrollView_->setAutoFillBackground(false);
    scrollView_->viewport()->setAutoFillBackground(false);
    // Has to follow setWidget(), which turns automatic background filling on for the widget it is
    // given.
    documentView_->setAutoFillBackground(false);
}

QColor PasswordPickerContentView::selectedBackgroundColor() const {
    // The Active colour group is named here and in the other colours, so that the picker looks the
    // same while its window has no key focus.
    QColor color = palette().color(QPalette::Active, QPalette::Highlight);
    color.setAlphaF(0.85f);
    return color;
}

QColor PasswordPickerContentView::labelColor() const {
    return palette().color(QPalette::Active, QPalette::WindowText);
}

QColor PasswordPickerContentView::secondaryLabelColor() const {
    return palette().color(QPalette::Active, QPalette::PlaceholderText);
}

void PasswordPickerContentView::render(const std::vector<EntryMetadata>& entries,
                                       std::optional<int> highlightedIndex, bool canType) {
    // The old views may be on the call stack (a click that led here), so they go later.
    for (QObject* child : documentView_->children()) {
        if (auto* widget = qobject_cast<QWidget*>(child)) {
            // Hidden at once, so that the old views neither show nor take clicks beside the new
            // ones until the event loop deletes them. Deferred deletion also leaves the child list
            // unchanged while this loop walks it.
            widget->hide();
            widget->deleteLater();
        }
    }
    // These pointers now lead to widgets awaiting deletion, so they are dropped before the layout
    // and highlight code can use them.
    rowButtons_.clear();
    copyButtons_.clear();
    configureButton_ = nullptr;
    hintLabel_ = nullptr;

    entryCount_ = static_cast<int>(entries.size());
    canType_ = canType;

    for (int index = 0; index < entryCount_; ++index) {
        const QString label =
            QString::fromStdString(entries[static_cast<std::size_t>(index)].label);

        auto* row = new PasswordPickerRowButton(documentView_);
        row->setTitle(rowTitle(index, label));
        row->setToolTip(label);
        row->setAccessibleName(label);
        row->setTag(index);
        connect(row, &QAbstractButton::clicked, this, [this, row] { select(row); });
        // Qt does not show children added to an already visible parent, so each new view is shown
        // explicitly.
        row->show();
        rowButtons_.push_back(row);

        auto* copyButton = new PasswordPickerCopyButton(documentView_);
        copyButton->setTag(index);
        copyButton->setTintColor(secondaryLabelColor());
        connect(copyButton, &QAbstractButton::clicked, this, [this, index] { copy(index); });
        copyButton->show();
        // Both lists grow together: the same index in each belongs to the same entry, which
        // setHighlighted() and layoutSubviews() rely on.
        copyButtons_.push_back(copyButton);
    }

    // The same condition under which pickerContentHeight() adds the hint's height; the two must
    // change together.
    if (entryCount_ > 0 && !canType) {
        hintLabel_ = new QLabel(documentView_);
        hintLabel_->setTextFormat(Qt::PlainText);
        hintLabel_->setText(
            QStringLiteral("No text field is focused. Choosing an entry copies it."));
        QPalette hintPalette = hintLabel_->palette();
        hintPalette.setColor(QPalette::WindowText, secondaryLabelColor());
        hintLabel_->setPalette(hintPalette);
        hintLabel_->show();
    }

    if (entryCount_ == 0) {
        configureButton_ = new QPushButton(QStringLiteral("Configure Password…"), documentView_);
        configureButton_->setFocusPolicy(Qt::NoFocus);
        connect(configureButton_, &QAbstractButton::clicked, this, [this] { configure(); });
        configureButton_->show();
    }

    layoutSubviews();
    setHighlighted(highlightedIndex, false);
    // The previous list may have been left scrolled down; a new one starts at its top.
    scrollView_->verticalScrollBar()->setValue(0);
}

// Recolours all rows, so the former highlight needs no separate clearing. With no index, or one
// outside the list such as 5 with three rows, no row is highlighted and nothing scrolls.
void PasswordPickerContentView::setHighlighted(std::optional<int> index, bool scrollToVisible) {
    const QColor selected = selectedBackgroundColor();
    for (std::size_t i = 0; i < rowButtons_.size(); ++i) {
        const bool highlighted = index.has_value() && *index == static_cast<int>(i);
        PasswordPickerRowButton* row = rowButtons_[i];
        row->setPickerHighlighted(highlighted);
        row->setBackgroundColor(highlighted ? selected : QColor(Qt::transparent));
        row->setTitleColor(highlighted ? QColor(Qt::white) : labelColor());
        // The icon sits beside the highlight, on the window background: its normal tint keeps
        // it visible there on light and dark palettes alike.
        copyButtons_[i]->setTintColor(secondaryLabelColor());
    }
    if (scrollToVisible && index.has_value() && *index >= 0 &&
        *index < static_cast<int>(rowButtons_.size())) {
        // With margins of 0 the list moves only as far as it takes to show the row, and not at all
        // when the row is already in view.
        scrollView_->ensureWidgetVisible(rowButtons_[static_cast<std::size_t>(*index)], 0, 0);
    }
}

void PasswordPickerContentView::layoutSubviews() {
    scrollView_->setGeometry(rect());

    const int height = contentHeight();
    // A scroll bar that is not drawn over the list takes its width from the document, so that
    // no copy button ends up underneath it.
    int width = this->width();
    QScrollBar* scroller = scrollView_->verticalScrollBar();
    // Twelve rows need 12 × 36 + 11 × 2 + 16 = 470, so a panel 420 high scrolls. Transient scroll
    // bars float over the content and take no width.
    if (height > this->height() &&
        !scrollView_->style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, scrollView_)) {
        width -= scroller->sizeHint().width();
    }
    width = std::max(width, 0);
    documentView_->resize(width, height);

    if (configureButton_ != nullptr) {
        // Centred vertically: a height of 48 puts the button at (48 - 30) / 2 = 9. There are no
        // rows or hint beside it, hence the early return.
        configureButton_->setGeometry(10, (height - kConfigureHeight) / 2, std::max(width - 20, 0),
                                      kConfigureHeight);
        return;
    }
    for (std::size_t i = 0; i < rowButtons_.size(); ++i) {
        const int rowY = kPadding + kRowPitch * static_cast<int>(i);
        // The row ends where its copy button begins. At a width of 320 the row spans 8 to 284 and
        // the button 284 to 312; the offset of 4 centres the 28-high button in the 36-high row.
        rowButtons_[i]->setGeometry(
            kPadding, rowY, std::max(width - 2 * kPadding - kCopyButtonSize, 0), kRowHeight);
        copyButtons_[i]->setGeometry(std::max(width - kPadding - kCopyButtonSize, kPadding),
                                     rowY + 4, kCopyButtonSize, kCopyButtonSize);
    }
    if (hintLabel_ != nullptr) {
        const int hintWidth = std::max(width - 24, 0);
        // Falls directly under the last row: with three entries the height is 150, so the hint
        // starts at 150 - 8 - 22 = 120, where the third row ends (8 + 2 × 38 + 36).
        hintLabel_->setGeometry(12, height - kPadding - kHintHeight, hintWidth, kHintHeight);
        // Fitted anew from the view's own font at each layout, so the text returns to 12 when the
        // width allows it.
        hintLabel_->setFont(hintFont(font(), hintLabel_->text(), hintWidth));
    }
}

void PasswordPickerContentView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor background = palette().color(QPalette::Active, QPalette::Window);
    background.setAlphaF(0.97f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
}

void PasswordPickerContentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutSubviews();
}

void PasswordPickerContentView::select(PasswordPickerRowButton* row) {
    // Read before a handler runs, because the handler may lead to a new render() that discards
    // this row. The index is the entry's position in the list last rendered.
    const int index = row->tag();
    // Ctrl arrives here as the Command bit. Only that bit is tested, so Ctrl together with Shift
    // also copies.
    if ((modifiersFromQt(row->clickModifiers()) & Modifier::command) != 0) {
        if (auto handler = onCopy) {
            handler(index);
        }
        return;
    }
    if (auto handler = onSelect) {
        handler(index);
    }
}

void PasswordPickerContentView::copy(int index) {
    if (auto handler = onCopy) {
        handler(index);
    }
}

void PasswordPickerContentView::configure() {
    if (auto handler = onConfigure) {
        handler();
    }
}

}  // namespace Quillnest
