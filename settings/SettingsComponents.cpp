/*
 * Draws the symbols, colours, fonts and small widgets from which the settings panes are built. A
 * symbol is a string name: settingsSymbolPixmap() first looks for a matching theme icon and tints
 * it, and otherwise has drawSymbol() paint the shape in a 16 x 16 box. Colours come from the
 * palette, mostly by mixing text and background, so the same code serves light and dark schemes.
 * Labels and badges bake these colours into pixmaps and child palettes, so they restyle when the
 * palette or font changes, while boxes and dividers read the palette at each paint. Sections stack
 * rows in a group, and a form stacks sections in a scroll area.
 */
#include "settings/SettingsComponents.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QtMath>
#include <map>

namespace Quillnest {

namespace {

// Mixes channel by channel and returns an opaque colour, as the alpha of both inputs is ignored.
// Black over white with a share of 0.62 gives 0 * 0.62 + 1 * 0.38 = 0.38, a grey of about 97. The
// share must lie in 0 to 1, or the channels can leave their range.
QColor blend(const QColor& front, const QColor& back, double frontShare) {
    const double backShare = 1.0 - frontShare;
    return QColor::fromRgbF(float(front.redF() * frontShare + back.redF() * backShare),
                            float(front.greenF() * frontShare + back.greenF() * backShare),
                            float(front.blueF() * frontShare + back.blueF() * backShare));
}

// ---- Drawn symbols ---------------------------------------------------------------------------
// Each drawing works in a 16 x 16 box; filled symbols cut their inner mark out of the shape.

void cutOut(QPainter& painter, const QPainterPath& path, qreal width) {
    // Clear mode makes the stroked pixels transparent whatever the pen colour, so the target needs
    // an alpha channel. The save and restore pair keeps that mode from leaking into later drawing,
    // which would erase instead of paint.
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.setPen(QPen(Qt::black, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.restore();
}

// An open path, meant to be stroked; closing or filling it would turn the tick into a triangle.
QPainterPath checkMark() {
    QPainterPath path;
    path.moveTo(4.6, 8.2);
    path.lineTo(7.0, 10.6);
    path.lineTo(11.4, 5.6);
    return path;
}

// The inset is the distance from each side of the box: 5.2 gives two diagonals between 5.2 and
// 10.8, well inside the filled circle they are cut from.
QPainterPath crossMark(qreal inset) {
    QPainterPath path;
    path.moveTo(inset, inset);
    path.lineTo(16 - inset, 16 - inset);
    path.moveTo(16 - inset, inset);
    path.lineTo(inset, 16 - inset);
    return path;
}

// The ring spans x 1.6 to 8.2 with its centre at y 7.4, so the shaft starting at (8.2, 7.4)
// touches its right edge. Move one and the other has to follow. The two short strokes below the
// shaft are the teeth.
void drawKey(QPainter& painter, const QColor& color) {
    painter.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(1.6, 4.1, 6.6, 6.6));
    QPainterPath shaft;
    shaft.moveTo(8.2, 7.4);
    shaft.lineTo(14.6, 7.4);
    shaft.moveTo(12.6, 7.4);
    shaft.lineTo(12.6, 10.2);
    shaft.moveTo(14.4, 7.4);
    shaft.lineTo(14.4, 9.6);
    painter.drawPath(shaft);
}

// Expects a painter already scaled to the 16 x 16 box, on a surface that starts out transparent.
// It leaves pen and brush changed, and a name that matches no branch draws nothing. Names are
// compared exactly, so a new symbol needs its own branch here even if the theme list knows it,
// because the theme may lack the icon.
void drawSymbol(QPainter& painter, const QString& symbol, const QColor& color) {
    const QPen stroke(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    const QRectF circle(1.25, 1.25, 13.5, 13.5);
    if (symbol == "checkmark.circle.fill") {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(circle);
        cutOut(painter, checkMark(), 1.7);
    } else if (symbol == "xmark.circle.fill") {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(circle);
        cutOut(painter, crossMark(5.2), 1.7);
    } else if (symbol == "exclamationmark.triangle.fill") {
        QPainterPath triangle;
        triangle.moveTo(8, 1.2);
        triangle.lineTo(15.2, 14.4);
        triangle.lineTo(0.8, 14.4);
        triangle.closeSubpath();
        painter.setPen(QPen(color, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(color);
        painter.drawPath(triangle);
        QPainterPath mark;
        mark.moveTo(8, 5.4);
        mark.lineTo(8, 9.6);
        // A segment only 0.1 long with round caps shows as a dot as wide as the pen. The info and
        // question marks make their dots the same way.
        mark.moveTo(8, 12.1);
        mark.lineTo(8, 12.2);
        cutOut(painter, mark, 1.7);
    } else if (symbol == "info.circle" || symbol == "questionmark.circle") {
        painter.setPen(stroke);
        painter.setBrush(Qt::NoBrush);
        // The pen is centred on the outline and reaches 0.75 outwards. Shrinking the circle by 0.5
        // puts its edge at 1.75, so the stroke ends at 1.0 and stays inside the box.
        painter.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
        QPainterPath mark;
        if (symbol == "info.circle") {
            mark.moveTo(8, 7.2);
            mark.lineTo(8, 11.6);
            mark.moveTo(8, 4.7);
            mark.lineTo(8, 4.8);
        } else {
            mark.moveTo(5.9, 6.2);
            mark.cubicTo(5.9, 3.4, 10.4, 3.6, 10.1, 6.4);
            mark.cubicTo(9.9, 8.0, 8.0, 8.0, 8.0, 9.6);
            mark.moveTo(8, 11.9);
            mark.lineTo(8, 12.0);
        }
        painter.drawPath(mark);
    } else if (symbol == "key.fill" || symbol == "key") {
        drawKey(painter, color);
    } else if (symbol == "key.slash.fill") {
        drawKey(painter, color);
        QPainterPath slash;
        slash.moveTo(2.0, 1.6);
        slash.lineTo(14.4, 14.0);
        // A gap on both sides of the slash keeps it apart from the key.
        cutOut(painter, slash, 3.4);
        painter.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap));
        painter.drawPath(slash);
    } else if (symbol == "gearshape") {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.save();
        painter.translate(8, 8);
        // Eight turns of 45 degrees make a full circle. Each tooth reaches from 4.0 to 7.6 units
        // from the centre, so the body of radius 5.3 drawn afterwards overlaps the inner ends and
        // leaves no gap.
        for (int tooth = 0; tooth < 8; ++tooth) {
            painter.drawRoundedRect(QRectF(-1.4, -7.6, 2.8, 3.6), 0.6, 0.6);
            painter.rotate(45);
        }
        painter.restore();
        painter.drawEllipse(QPointF(8, 8), 5.3, 5.3);
        painter.save();
        // The brush is still set and the pen is off, so this ellipse erases a round hole of radius
        // 2.3 through the body.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.drawEllipse(QPointF(8, 8), 2.3, 2.3);
        painter.restore();
    } else if (symbol == "plus") {
        painter.setPen(QPen(color, 1.7, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(8, 2.5), QPointF(8, 13.5));
        painter.drawLine(QPointF(2.5, 8), QPointF(13.5, 8));
    } else if (symbol == "chevron.up" || symbol == "chevron.down") {
        // Y grows downwards, so the upward chevron has its tip at the smaller value, 5.5, and its
        // ends at 10.5; the downward one swaps the two.
        const bool up = symbol == "chevron.up";
        painter.setPen(QPen(color, 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath chevron;
        chevron.moveTo(3.5, up ? 10.5 : 5.5);
        chevron.lineTo(8, up ? 5.5 : 10.5);
        chevron.lineTo(12.5, up ? 10.5 : 5.5);
        painter.drawPath(chevron);
    } else if (symbol == "pencil") {
        painter.setPen(QPen(color, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        QPainterPath pencil;
        pencil.moveTo(11.2, 2.2);
        pencil.lineTo(13.8, 4.8);
        pencil.lineTo(5.4, 13.2);
        pencil.lineTo(2.2, 13.8);
        pencil.lineTo(2.8, 10.6);
        pencil.closeSubpath();
        pencil.moveTo(9.6, 3.8);
        pencil.lineTo(12.2, 6.4);
        painter.drawPath(pencil);
    } else if (symbol == "trash") {
        painter.setPen(QPen(color, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawLine(QPointF(2.2, 4.0), QPointF(13.8, 4.0));
        painter.drawLine(QPointF(6.2, 4.0), QPointF(6.6, 2.0));
        painter.drawLine(QPointF(6.6, 2.0), QPointF(9.4, 2.0));
        painter.drawLine(QPointF(9.4, 2.0), QPointF(9.8, 4.0));
        QPainterPath can;
        can.moveTo(3.6, 4.0);
        can.lineTo(4.5, 14.0);
        can.lineTo(11.5, 14.0);
        can.lineTo(12.4, 4.0);
        painter.drawPath(can);
        painter.drawLine(QPointF(6.6, 6.6), QPointF(6.8, 11.6));
        painter.drawLine(QPointF(9.4, 6.6), QPointF(9.2, 11.6));
    } else if (symbol == "touchid") {
        painter.setPen(QPen(color, 1.2, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        for (int ring = 0; ring < 4; ++ring) {
            // The radii are 1.6, 3.4, 5.2 and 7.0 around (8, 8.6). drawArc() takes sixteenths of a
            // degree, hence the factor 16: the innermost ring starts at 20 degrees and runs for
            // 320, the outermost starts at 44 and runs for 230, so the openings widen outwards.
            const qreal radius = 1.6 + ring * 1.8;
            const QRectF box(8 - radius, 8.6 - radius, radius * 2, radius * 2);
            painter.drawArc(box, (20 + ring * 8) * 16, (320 - ring * 30) * 16);
        }
    } else if (symbol == "faceid") {
        painter.setPen(QPen(color, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        for (int corner = 0; corner < 4; ++corner) {
            painter.save();
            painter.translate(8, 8);
            // One corner bracket is defined and turned about the centre of the box. The restore at
            // the end of each pass makes every angle count from zero, giving 0, 90, 180 and 270
            // degrees.
            painter.rotate(90 * corner);
            QPainterPath bracket;
            bracket.moveTo(-6.5, -2.5);
            bracket.lineTo(-6.5, -5.0);
            bracket.quadTo(-6.5, -6.5, -5.0, -6.5);
            bracket.lineTo(-2.5, -6.5);
            painter.drawPath(bracket);
            painter.restore();
        }
        painter.drawLine(QPointF(5.6, 6.0), QPointF(5.6, 7.0));
        painter.drawLine(QPointF(10.4, 6.0), QPointF(10.4, 7.0));
        // Angles run counter-clockwise from three o'clock, so 200 to 340 degrees passes through
        // the bottom of the ellipse and forms a smile.
        painter.drawArc(QRectF(5.2, 6.4, 5.6, 4.4), 200 * 16, 140 * 16);
    }
}

// Maps a symbol to theme icon names in order of preference; settingsSymbolPixmap() takes the first
// that yields a pixmap. The map is built on the first call and then shared, so the returned
// reference stays valid.
const std::map<QString, QStringList>& themeNames() {
    // Symbolic names only: they are drawn in one colour, like the symbols they stand for, so
    // tinting them loses nothing.
    static const std::map<QString, QStringList> names{
        {"checkmark.circle.fill", {"emblem-ok-symbolic", "object-select-symbolic"}},
        {"exclamationmark.triangle.fill", {"dialog-warning-symbolic"}},
        {"xmark.circle.fill", {"dialog-error-symbolic"}},
        {"info.circle", {"dialog-information-symbolic"}},
        {"questionmark.circle", {"dialog-question-symbolic", "help-about-symbolic"}},
        {"key.fill", {"dialog-password-symbolic"}},
        {"key", {"dialog-password-symbolic"}},
        {"gearshape", {"emblem-system-symbolic", "preferences-system-symbolic"}},
        {"plus", {"list-add-symbolic"}},
        {"chevron.up", {"go-up-symbolic", "pan-up-symbolic"}},
        {"chevron.down", {"go-down-symbolic", "pan-down-symbolic"}},
        {"pencil", {"document-edit-symbolic"}},
        {"trash", {"user-trash-symbolic", "edit-delete-symbolic"}},
        {"touchid", {"auth-fingerprint-symbolic"}},
        // No theme has a slashed key or a face scan: ours are always drawn.
    };
    return names;
}

// Icon and text of a status line or badge in one colour; the icon as tall as a line of the text
// less `shrink`.
void tintIconAndText(QLabel* icon, QLabel* text, const QString& symbol, const QColor& tint,
                     int shrink, qreal ratio) {
    // Only the child label's palette is changed. The owning widget therefore gets no palette event
    // of its own, and its changeEvent() can call this without looping.
    QPalette textPalette = text->palette();
    textPalette.setColor(QPalette::WindowText, tint);
    text->setPalette(textPalette);
    // With a line height of 16, a shrink of 2 gives a 14 x 14 icon. The size follows the font, so
    // a font change needs a new pixmap.
    const int size = QFontMetrics(text->font()).height() - shrink;
    icon->setFixedSize(size, size);
    icon->setPixmap(settingsSymbolPixmap(symbol, tint, size, ratio));
}

}  // namespace

// The dark variants are brighter so that they stand out on a dark window. Neutral leaves the
// switch and gets the dimmed text colour; with no default case, compilers can warn when a new tone
// is not handled.
QColor settingsToneColor(SettingsTone tone, const QPalette& palette) {
    const bool dark = isDarkPalette(palette);
    switch (tone) {
        case SettingsTone::positive:
            return dark ? QColor(48, 209, 88) : QColor(30, 130, 56);
        case SettingsTone::caution:
            return dark ? QColor(255, 159, 10) : QColor(184, 92, 0);
        case SettingsTone::critical:
            return dark ? QColor(255, 90, 80) : QColor(200, 32, 32);
        case SettingsTone::neutral:
            break;
    }
    return settingsSecondaryColor(palette);
}

// The names returned must match the spelling used in drawSymbol() and themeNames(), as nothing
// checks them at compile time.
QString settingsToneDefaultSymbol(SettingsTone tone) {
    switch (tone) {
        case SettingsTone::positive:
            return QStringLiteral("checkmark.circle.fill");
        case SettingsTone::caution:
            return QStringLiteral("exclamationmark.triangle.fill");
        case SettingsTone::critical:
            return QStringLiteral("xmark.circle.fill");
        case SettingsTone::neutral:
            break;
    }
    return QStringLiteral("info.circle");
}

// Judges by the window background alone: a grey of 40 has a lightness of about 0.16 and is dark,
// while exactly 0.5 counts as light.
bool isDarkPalette(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

// Keeps 62 percent of the text colour. Pass a palette whose text is not dimmed yet, as each
// further pass moves the result closer to the background.
QColor settingsSecondaryColor(const QPalette& palette) {
    return blend(palette.color(QPalette::WindowText), palette.color(QPalette::Window), 0.62);
}

// Plain text format makes markup in the text appear literally instead of being rendered, which
// matters for text the user typed. With a null parent the caller owns the label.
QLabel* settingsPlainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

// Call it once per label: it starts from the label's present text colour, so a second call on
// black over white would fade 0.38 to about 0.62. The colour is fixed here and does not follow
// later palette changes.
void setSettingsSecondary(QLabel* label) {
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, settingsSecondaryColor(colours));
    label->setPalette(colours);
}

// Needs a base font sized in points, since pointSizeF() returns -1 for one sized in pixels. A 10
// point base gives 8.5.
QFont settingsCaptionFont(const QFont& base) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.85);
    return font;
}

QFont settingsCalloutFont(const QFont& base) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.94);
    return font;
}

QFont settingsHeadlineFont(const QFont& base) {
    QFont font = base;
    font.setWeight(QFont::DemiBold);
    return font;
}

// A symbol without an entry gives an empty list, which sends settingsSymbolPixmap() straight to
// the drawn version.
QStringList settingsThemeIconNames(const QString& symbol) {
    const auto found = themeNames().find(symbol);
    return found == themeNames().end() ? QStringList() : found->second;
}

// The size is in logical pixels: 16 at a ratio of 2 allocates 32 x 32 device pixels, while the
// painter keeps working in logical units.
QPixmap settingsDrawnSymbol(const QString& symbol, const QColor& color, int size, qreal ratio) {
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap has undefined content, and the transparent fill also gives it the alpha channel
    // that the cut-out marks rely on.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Maps the 16-unit box onto the requested size, so a size of 20 makes one unit 1.25 logical
    // pixels.
    painter.scale(size / 16.0, size / 16.0);
    drawSymbol(painter, symbol, color);
    painter.end();
    return pixmap;
}

// Tries the theme names in order and moves on when the theme has no such icon or the icon gives no
// pixmap at this size. The drawn symbol is the last resort.
QPixmap settingsSymbolPixmap(const QString& symbol, const QColor& color, int size, qreal ratio) {
    for (const QString& name : settingsThemeIconNames(symbol)) {
        const QIcon themed = QIcon::fromTheme(name);
        if (themed.isNull()) {
            continue;
        }
        QPixmap pixmap = themed.pixmap(QSize(size, size), ratio);
        if (pixmap.isNull()) {
            continue;
        }
        QPainter painter(&pixmap);
        // SourceIn keeps the icon's alpha and replaces its colour, so the shape and its smooth
        // edges survive the tint.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // The pixmap's size is in device pixels but the painter uses logical ones. At a ratio of 2
        // the rectangle is larger than needed and is clipped, so the whole icon is still covered.
        painter.fillRect(QRect(QPoint(0, 0), pixmap.size()), color);
        painter.end();
        return pixmap;
    }
    return settingsDrawnSymbol(symbol, color, size, ratio);
}

QIcon settingsSymbolIcon(const QString& symbol, const QColor& color, int size, qreal ratio,
                         std::optional<QColor> disabledColor) {
    QIcon icon(settingsSymbolPixmap(symbol, color, size, ratio));
    // Without a disabled colour, Qt derives the disabled look from the normal pixmap through the
    // style.
    if (disabledColor) {
        icon.addPixmap(settingsSymbolPixmap(symbol, *disabledColor, size, ratio), QIcon::Disabled);
    }
    return icon;
}

QIcon settingsButtonIcon(const QString& symbol, const QWidget& button, int size) {
    const QPalette& colours = button.palette();
    // Reads the active group on purpose: a button that is disabled right now would otherwise give
    // its greyed text colour to the normal icon too. The colours are baked into the pixmaps, so
    // the icon has to be built again after a palette change.
    const QColor text = colours.color(QPalette::Active, QPalette::ButtonText);
    return settingsSymbolIcon(symbol, text, size, button.devicePixelRatioF(),
                              blend(text, colours.color(QPalette::Window), 0.35));
}

// ---- SettingsStatusLabel ---------------------------------------------------------------------

SettingsStatusLabel::SettingsStatusLabel(const QString& text, SettingsTone tone,
                                         std::optional<QString> symbol, QWidget* parent)
    : QWidget(parent),
      tone_(tone),
      symbol_(std::move(symbol)),
      icon_(new QLabel(this)),
      text_(new QLabel(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // Top alignment keeps the icon beside the first line when the text wraps; the text takes all
    // remaining width.
    layout->addWidget(icon_, 0, Qt::AlignTop);
    layout->addWidget(text_, 1);
    icon_->setAccessibleName(QString());
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text_->setTextInteractionFlags(Qt::NoTextInteraction);
    text_->setText(text);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    restyle();
}

QString SettingsStatusLabel::text() const {
    return text_->text();
}

void SettingsStatusLabel::setText(const QString& text) {
    text_->setText(text);
}

void SettingsStatusLabel::setTone(SettingsTone tone) {
    tone_ = tone;
    restyle();
}

void SettingsStatusLabel::setSymbol(std::optional<QString> symbol) {
    symbol_ = std::move(symbol);
    restyle();
}

// The palette decides the tint and the font decides the icon size, so either change calls for a
// new pixmap.
void SettingsStatusLabel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
        restyle();
    }
}

void SettingsStatusLabel::restyle() {
    tintIconAndText(icon_, text_, symbol(), color(), 0, devicePixelRatioF());
}

// ---- SettingsBadge ---------------------------------------------------------------------------

SettingsBadge::SettingsBadge(const QString& text, const QString& symbol, SettingsTone tone,
                             QWidget* parent)
    : QWidget(parent),
      symbol_(symbol),
      tone_(tone),
      icon_(new QLabel(this)),
      text_(new QLabel(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 2, 6, 2);
    layout->setSpacing(4);
    layout->addWidget(icon_, 0, Qt::AlignVCenter);
    layout->addWidget(text_, 0, Qt::AlignVCenter);
    text_->setTextFormat(Qt::PlainText);
    text_->setText(text);
    // Set on the badge itself so that both child labels inherit the smaller font. This can already
    // trigger restyle() through changeEvent(), so the icon and text labels have to exist by now.
    setFont(settingsCaptionFont(font()));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    restyle();
}

QString SettingsBadge::text() const {
    return text_->text();
}

// Same hue as the icon and text, but translucent, so the text stays readable on top of it.
QColor SettingsBadge::capsuleColor() const {
    QColor capsule = color();
    capsule.setAlphaF(float(capsuleOpacity));
    return capsule;
}

void SettingsBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(capsuleColor());
    const QRectF capsule = QRectF(rect());
    // Half the height as radius turns both ends into half circles: a badge 18 high gets a radius
    // of 9. The child labels are painted after their parent and so lie over the capsule.
    const qreal radius = capsule.height() / 2;
    painter.drawRoundedRect(capsule, radius, radius);
}

void SettingsBadge::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
        restyle();
    }
}

void SettingsBadge::restyle() {
    tintIconAndText(icon_, text_, symbol_, color(), 2, devicePixelRatioF());
    // The capsule is painted by the badge, not by its labels, so it needs its own repaint when the
    // tint changes.
    update();
}

// ---- SettingsCaption -------------------------------------------------------------------------

SettingsCaption::SettingsCaption(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    setText(text);
    setFont(settingsCaptionFont(font()));
    restyle();
}

// A change of parent counts as well, because the colour is taken from the parent: a caption
// created without one starts from the application palette and adopts the right colours once it is
// placed.
void SettingsCaption::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) {
        restyle();
    }
}

void SettingsCaption::restyle() {
    // From the parent's colours: ours already hold the dimmed text colour.
    const QPalette source = parentWidget() ? parentWidget()->palette() : QApplication::palette();
    const QColor secondary = settingsSecondaryColor(source);
    // Set only when it differs, or the palette change it causes would come back here forever.
    if (palette().color(QPalette::WindowText) != secondary) {
        // Starts from the current palette so that the other colour roles keep their values.
        QPalette captionPalette = palette();
        captionPalette.setColor(QPalette::WindowText, secondary);
        setPalette(captionPalette);
    }
}

// ---- SettingsSection -------------------------------------------------------------------------

void SettingsGroupBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The box is inset by half a pixel below, so that the outline, 1 wide and centred on its path,
    // falls inside the widget instead of being cut at the edges.
    painter.setPen(QPen(settingsOutlineColor(palette()), 1));
    painter.setBrush(settingsGroupColor(palette()));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

SettingsDivider::SettingsDivider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Mixes against the group colour because the line lies on that fill. Black text on a white group
// gives 0.88, a grey of about 224.
void SettingsDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPalette& colours = palette();
    painter.fillRect(rect(),
                     blend(colours.color(QPalette::WindowText), settingsGroupColor(colours), 0.12));
}

// In dark schemes 6 percent of the text colour lifts the group off the base: white text over a
// base of 30 gives about 43 per channel. Light schemes use the base as it is.
QColor settingsGroupColor(const QPalette& palette) {
    const QColor base = palette.color(QPalette::Base);
    return isDarkPalette(palette) ? blend(palette.color(QPalette::WindowText), base, 0.06) : base;
}

QColor settingsOutlineColor(const QPalette& palette) {
    return blend(palette.color(QPalette::WindowText), settingsGroupColor(palette),
                 isDarkPalette(palette) ? 0.22 : 0.14);
}

SettingsSection::SettingsSection(const QString& header, QWidget* parent)
    : QWidget(parent),
      layout_(new QVBoxLayout(this)),
      group_(new SettingsGroupBox(this)),
      groupLayout_(new QVBoxLayout(group_)) {
    // From top to bottom the outer layout holds the optional header, the group and the optional
    // footer; the rows live in the group's own layout. An empty header text adds no label.
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(6);
    if (!header.isEmpty()) {
        header_ = makeHeaderLabel(header, this);
        layout_->addWidget(header_);
    }
    layout_->addWidget(group_);
    groupLayout_->setContentsMargins(12, 8, 12, 8);
    groupLayout_->setSpacing(8);
}

QLabel* SettingsSection::makeHeaderLabel(const QString& text, QWidget* parent) {
    QLabel* label = settingsPlainLabel(text, parent);
    label->setFont(settingsHeadlineFont(label->font()));
    return label;
}

// Takes ownership of the new header; null just removes the old one. Do not pass the current header
// again, as it would be scheduled for deletion and then reinserted.
void SettingsSection::setHeaderWidget(QWidget* header) {
    if (header_ != nullptr) {
        layout_->removeWidget(header_);
        header_->hide();
        // Deletion waits for the event loop, so a header may be replaced from a signal of one of
        // its own children. It is hidden first so that it disappears at once.
        header_->deleteLater();
    }
    header_ = header;
    if (header_ != nullptr) {
        header_->setParent(this);
        layout_->insertWidget(0, header_);
    }
}

// Puts a divider before each row except the first, so three rows make five layout items. The row
// must not be null, and the group becomes its owner.
void SettingsSection::addRow(QWidget* row) {
    if (rowCount_ > 0) {
        groupLayout_->addWidget(new SettingsDivider(group_));
    }
    row->setParent(group_);
    groupLayout_->addWidget(row);
    ++rowCount_;
}

void SettingsSection::clearRows() {
    // takeAt() returns null once the layout is empty, which ends the loop. Dividers are removed
    // along with the rows.
    while (QLayoutItem* item = groupLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        // Deleting a layout item does not delete its widget, so both have to be released, the
        // widget later and the item now.
        delete item;
    }
    // Without the reset, the next first row would get a divider above it.
    rowCount_ = 0;
}

// Follows the same ownership rules as setHeaderWidget(). Appending is enough to place it below the
// group, which is in the layout from construction on.
void SettingsSection::setFooter(QWidget* footer) {
    if (footer_ != nullptr) {
        layout_->removeWidget(footer_);
        footer_->hide();
        footer_->deleteLater();
    }
    footer_ = footer;
    if (footer_ != nullptr) {
        footer_->setParent(this);
        layout_->addWidget(footer_);
    }
}

// ---- SettingsForm ----------------------------------------------------------------------------

SettingsForm::SettingsForm(QWidget* parent)
    : QScrollArea(parent), content_(new QWidget), sections_(new QVBoxLayout(content_)) {
    setFrameShape(QFrame::NoFrame);
    // Makes the content follow the width of the viewport, so long texts wrap; this is needed
    // because the horizontal scroll bar is switched off.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sections_->setContentsMargins(20, 20, 20, 20);
    sections_->setSpacing(20);
    // This stretch must remain the last item, since addSection() and insertSection() compute their
    // positions from it.
    sections_->addStretch(1);
    // The scroll area takes ownership of the content here, after its layout is in place, as Qt
    // requires.
    setWidget(content_);
}

void SettingsForm::addSection(QWidget* section) {
    // Before the stretch that keeps the sections at the top.
    sections_->insertWidget(sections_->count() - 1, section);
}

// Clamps the index so that a section cannot land behind the stretch. With two sections the layout
// has three items, so 9 becomes 2, the place after the last section, and -1 becomes 0.
void SettingsForm::insertSection(int index, QWidget* section) {
    sections_->insertWidget(qBound(0, index, sections_->count() - 1), section);
}

}  // namespace Quillnest
