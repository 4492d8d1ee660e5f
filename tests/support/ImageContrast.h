#pragma once

// How well one part of a picture stands out from what is around it, by WCAG's contrast ratio.

#include <QColor>
#include <QImage>
#include <QRect>

#include <algorithm>
#include <cmath>

namespace Quillnest {

// Relative luminance of an sRGB colour (0 black to 1 white).
inline double relativeLuminance(const QColor& color) {
    const auto channel = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
           0.0722 * channel(color.blueF());
}

// 1 (the same) to 21 (black on white).
inline double contrastRatio(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast of any pixel inside `area` with the pixel at its top-left corner (one
// pixel in), which stands for the background that the drawing sits on.
inline double strongestContrastInside(const QImage& image, const QRect& area) {
    const QColor background = image.pixelColor(area.topLeft() + QPoint(1, 1));
    double strongest = 1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            strongest = std::max(strongest, contrastRatio(image.pixelColor(x, y), background));
        }
    }
    return strongest;
}

}  // namespace Quillnest
