/*
 * Builds a fixed set of dark colours on a default-constructed QPalette and returns it by value,
 * leaving it to the caller to apply it.
 */
#pragma once

// The dark palette in which the settings window's screenshots are taken, beside the style's own
// light one.

#include <QColor>
#include <QPalette>

namespace Quillnest {

inline QPalette darkSettingsPalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(45, 45, 48));
    palette.setColor(QPalette::WindowText, QColor(232, 232, 232));
    palette.setColor(QPalette::Base, QColor(30, 30, 32));
    palette.setColor(QPalette::AlternateBase, QColor(45, 45, 48));
    palette.setColor(QPalette::Text, QColor(232, 232, 232));
    palette.setColor(QPalette::Button, QColor(58, 58, 62));
    palette.setColor(QPalette::ButtonText, QColor(232, 232, 232));
    palette.setColor(QPalette::Highlight, QColor(10, 100, 210));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, QColor(58, 58, 62));
    palette.setColor(QPalette::ToolTipText, QColor(232, 232, 232));
    palette.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
    // The bevel shades run from light to dark around Button's 58: Light 75, Midlight 62, then Mid
    // 38, Dark 25, Shadow 10. Keep that order, or raised edges drawn from them look sunken.
    palette.setColor(QPalette::Light, QColor(75, 75, 80));
    palette.setColor(QPalette::Midlight, QColor(62, 62, 66));
    palette.setColor(QPalette::Mid, QColor(38, 38, 40));
    palette.setColor(QPalette::Dark, QColor(25, 25, 27));
    palette.setColor(QPalette::Shadow, QColor(10, 10, 10));
    // The calls without a group set a role for the Active, Inactive and Disabled groups alike, so
    // these three must come last; placed earlier, their grey 130 would be overwritten by 232.
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(130, 130, 130));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(130, 130, 130));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(130, 130, 130));
    return palette;
}

}  // namespace Quillnest
