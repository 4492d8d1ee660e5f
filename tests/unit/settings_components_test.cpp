// The settings window's shared status line, badge and caption, and the symbols they draw, on the
// offscreen platform in a light and a dark palette.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>

#include "settings/SettingsComponents.h"

namespace Quillnest {
namespace {

// Fixed colours keep the results independent of the platform's own theme. Window is darker than
// the white Base here, and lighter than Base in the dark palette, so in both a tone on the text's
// side has its lower contrast on Window, which makes that the tighter limit.
QPalette lightPalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(236, 236, 236));
    palette.setColor(QPalette::WindowText, QColor(20, 20, 20));
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, QColor(20, 20, 20));
    palette.setColor(QPalette::ButtonText, QColor(20, 20, 20));
    return palette;
}

QPalette darkPalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(40, 40, 42));
    palette.setColor(QPalette::WindowText, QColor(235, 235, 235));
    palette.setColor(QPalette::Base, QColor(28, 28, 30));
    palette.setColor(QPalette::Text, QColor(235, 235, 235));
    palette.setColor(QPalette::ButtonText, QColor(235, 235, 235));
    return palette;
}

// WCAG relative luminance and contrast ratio.
double luminance(const QColor& color) {
    // Undoes the sRGB transfer curve for one channel in 0..1; the weights below only hold for
    // linear light. Grey 20 is 0.078 and becomes about 0.007, grey 236 is 0.925 and becomes about
    // 0.839.
    const auto channel = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
           0.0722 * channel(color.blueF());
}
// The 0.05 keeps the divisor above zero even for black, and dividing the larger by the smaller
// makes the argument order irrelevant. The result runs from 1 to 21: text of grey 20 on the light
// window gives 0.889 / 0.057, about 15.6.
double contrast(const QColor& first, const QColor& second) {
    const double a = luminance(first) + 0.05;
    const double b = luminance(second) + 0.05;
    return std::max(a, b) / std::min(a, b);
}

// One pixel that isn't fully transparent is enough, whatever its colour. A null pixmap converts to
// an image without rows, so it counts as having no ink.
bool hasInk(const QPixmap& pixmap) {
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 0) {
                return true;
            }
        }
    }
    return false;
}

// Pairs a tone with the symbol a status label must choose when its caller names none.
struct ToneCase {
    SettingsTone tone;
    const char* defaultSymbol;
};
const ToneCase kTones[] = {
    {SettingsTone::positive, "checkmark.circle.fill"},
    {SettingsTone::caution, "exclamationmark.triangle.fill"},
    {SettingsTone::critical, "xmark.circle.fill"},
    {SettingsTone::neutral, "info.circle"},
};

TEST(SettingsComponentsTest, StatusLabelShowsTheTonesIconOrItsOwnInTheTonesColour) {
    for (const ToneCase& tone : kTones) {
        SCOPED_TRACE(tone.defaultSymbol);
        SettingsStatusLabel plain("Shortcut registered", tone.tone);
        EXPECT_EQ(plain.symbol(), tone.defaultSymbol);
        EXPECT_EQ(plain.textLabel()->palette().color(QPalette::WindowText), plain.color());
        // The expected colour is worked out from the label's own palette, so the check holds under
        // whichever palette the platform supplies.
        EXPECT_EQ(plain.color(), settingsToneColor(tone.tone, plain.palette()));
        EXPECT_FALSE(plain.iconLabel()->pixmap().isNull());

        // A symbol of its own replaces the icon only. A positive label with the warning triangle
        // still has the positive tone's text colour.
        SettingsStatusLabel symbol("Enter a label.", tone.tone,
                                   QStringLiteral("exclamationmark.triangle.fill"));
        EXPECT_EQ(symbol.symbol(), "exclamationmark.triangle.fill");
        EXPECT_EQ(symbol.textLabel()->palette().color(QPalette::WindowText),
                  settingsToneColor(tone.tone, symbol.palette()));
    }
}

TEST(SettingsComponentsTest, ToneColoursStayReadableOnLightAndDarkPalettes) {
    for (const QPalette& palette : {lightPalette(), darkPalette()}) {
        SCOPED_TRACE(isDarkPalette(palette) ? "dark" : "light");
        for (const ToneCase& tone : kTones) {
            SCOPED_TRACE(tone.defaultSymbol);
            const QColor color = settingsToneColor(tone.tone, palette);
            // Large-text contrast on the window, and on the rows' base colour.
            EXPECT_GE(contrast(color, palette.color(QPalette::Window)), 3.0);
            // The tone must clear the limit on both backgrounds with one colour, since
            // settingsToneColor is given the palette but not which background it will be drawn on.
            EXPECT_GE(contrast(color, palette.color(QPalette::Base)), 3.0);
        }
        // Secondary text has no tone, so it is checked once per palette, and against the window
        // colour only.
        EXPECT_GE(contrast(settingsSecondaryColor(palette), palette.color(QPalette::Window)), 3.0);
    }
    // Guards against one fixed red for both palettes, which might still pass the ratios above.
    EXPECT_NE(settingsToneColor(SettingsTone::critical, lightPalette()),
              settingsToneColor(SettingsTone::critical, darkPalette()));
}

TEST(SettingsComponentsTest, StatusLabelFollowsAPaletteChange) {
    SettingsStatusLabel label("Granted", SettingsTone::positive);
    // No events are processed between setPalette and the reading that follows, so the text label's
    // colour has to be up to date by the time the call returns.
    label.setPalette(lightPalette());
    const QColor light = label.textLabel()->palette().color(QPalette::WindowText);
    label.setPalette(darkPalette());
    const QColor dark = label.textLabel()->palette().color(QPalette::WindowText);
    EXPECT_EQ(light, settingsToneColor(SettingsTone::positive, lightPalette()));
    EXPECT_EQ(dark, settingsToneColor(SettingsTone::positive, darkPalette()));
}

TEST(SettingsComponentsTest, BadgeCapsuleIsTheToneAtTwelvePercentBehindFullColourText) {
    for (const QPalette& palette : {lightPalette(), darkPalette()}) {
        SettingsBadge badge("Password missing", "exclamationmark.triangle.fill",
                            SettingsTone::critical);
        badge.setPalette(palette);
        // The badge is never shown or laid out, so it needs its natural size set here; the image
        // below takes its dimensions from it.
        badge.adjustSize();
        const QColor tone = settingsToneColor(SettingsTone::critical, palette);
        EXPECT_EQ(badge.textLabel()->palette().color(QPalette::WindowText), tone);
        // rgb() leaves the alpha out, so this compares the hue alone and the next check covers the
        // opacity.
        EXPECT_EQ(badge.capsuleColor().rgb(), tone.rgb());
        // The tolerance is tighter than 8-bit alpha can meet: 0.12 of 255 rounds to 31, which is
        // about 0.1216.
        EXPECT_NEAR(badge.capsuleColor().alphaF(), 0.12, 0.001);

        // Drawn over the window colour: the capsule's padding shows the tone at 12 %.
        QImage image(badge.size(), QImage::Format_ARGB32);
        const QColor window = palette.color(QPalette::Window);
        image.fill(window);
        // Leaving out DrawWindowBackground stops the widget from painting its own background
        // first, so the translucent capsule blends with the fill above.
        badge.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const QColor padding = image.pixelColor(4, badge.height() / 2);
        // Ordinary source-over blending: 12 % of the tone plus the remaining 88 % of the window.
        // In the light palette the window gives 0.925 * 0.88 = 0.814 before the tone's share. The
        // 0.02 allows for about five 8-bit steps of rounding.
        EXPECT_NEAR(padding.redF(), window.redF() * 0.88 + tone.redF() * 0.12, 0.02);
        EXPECT_NEAR(padding.greenF(), window.greenF() * 0.88 + tone.greenF() * 0.12, 0.02);
        EXPECT_NEAR(padding.blueF(), window.blueF() * 0.88 + tone.blueF() * 0.12, 0.02);
        // Outside the capsule's round end, the window shows through.
        EXPECT_EQ(image.pixelColor(0, 0), window);
    }
}

TEST(SettingsComponentsTest, LongTextsWrapInsteadOfBeingCut) {
    const QString sentence = QStringLiteral(
        "Labels may repeat, and this order is the picker's order. Every saved change needs a new "
        "fingerprint approval, and stored passwords are never shown in Settings.");
    SettingsCaption caption(sentence);
    SettingsStatusLabel status(sentence, SettingsTone::caution);
    const int line = QFontMetrics(caption.font()).lineSpacing();
    // At 160 pixels the sentence needs at least three lines. The unchanged text checked next shows
    // that it isn't shortened to fit.
    EXPECT_GE(caption.heightForWidth(160), 3 * line);
    EXPECT_EQ(caption.text(), sentence);

    QWidget column;
    auto* layout = new QVBoxLayout(&column);
    layout->addWidget(&status);
    column.resize(160, 400);
    // The status label's text sits in a child widget, which gets its real size only once the
    // column is shown and its layout has run, hence the event processing that follows.
    column.show();
    QApplication::processEvents();
    // The long sentence must not push the label wider than its column; it has to grow in height
    // instead.
    EXPECT_LE(status.width(), 160);
    EXPECT_GE(status.textLabel()->height(),
              3 * QFontMetrics(status.textLabel()->font()).lineSpacing());
    // The status label lives on the stack but became the column's child when it was added. The
    // column is destroyed first and would delete it, so it must be detached here. Removing it from
    // the layout alone leaves the parent in place.
    layout->removeWidget(&status);
    status.setParent(nullptr);
}

TEST(SettingsComponentsTest, CaptionSpansItsColumnWithTextAtTheLeadingEdge) {
    QWidget column;
    auto* layout = new QVBoxLayout(&column);
    // Both widgets are allocated on the heap because the layout hands them to the column, which
    // deletes them.
    auto* caption = new SettingsCaption(QStringLiteral("Leave blank to keep current."));
    auto* narrow = new QWidget;
    narrow->setFixedWidth(40);
    // A narrow, left-aligned neighbour shows that the caption's width follows the column and not
    // its siblings.
    layout->addWidget(narrow, 0, Qt::AlignLeft);
    layout->addWidget(caption);
    column.resize(300, 120);
    column.show();
    QApplication::processEvents();
    // The caption gets all the width between the layout's side margins: with margins of 10 each,
    // for example, 300 - 20 = 280.
    EXPECT_EQ(caption->width(), column.contentsRect().width() - layout->contentsMargins().left() -
                                    layout->contentsMargins().right());
    // Tests the one flag, as the alignment may carry a vertical flag too.
    EXPECT_TRUE(caption->alignment() & Qt::AlignLeft);
    EXPECT_EQ(caption->palette().color(QPalette::WindowText),
              settingsSecondaryColor(column.palette()));
}

TEST(SettingsComponentsTest, EverySymbolTheWindowUsesHasADrawingOfItsOwn) {
    const char* symbols[] = {"checkmark.circle.fill",
                             "exclamationmark.triangle.fill",
                             "xmark.circle.fill",
                             "info.circle",
                             "questionmark.circle",
                             "key.fill",
                             "key",
                             "key.slash.fill",
                             "gearshape",
                             "plus",
                             "chevron.up",
                             "chevron.down",
                             "pencil",
                             "trash",
                             "touchid",
                             "faceid"};
    for (const char* symbol : symbols) {
        SCOPED_TRACE(symbol);
        // A 16-point symbol at scale 2 must have 32 by 32 real pixels; QPixmap::size() counts
        // those, not points.
        const QPixmap drawn = settingsDrawnSymbol(symbol, Qt::red, 16, 2);
        EXPECT_EQ(drawn.size(), QSize(32, 32));
        EXPECT_TRUE(hasInk(drawn));
        EXPECT_TRUE(hasInk(settingsSymbolPixmap(symbol, Qt::red, 16, 1)));
    }
    EXPECT_FALSE(hasInk(settingsDrawnSymbol("no.such.symbol", Qt::red, 16, 1)));
    // The slashed key is not the key: the slash cuts through it.
    EXPECT_NE(settingsDrawnSymbol("key.slash.fill", Qt::black, 16, 1).toImage(),
              settingsDrawnSymbol("key.fill", Qt::black, 16, 1).toImage());
}

}  // namespace
}  // namespace Quillnest
