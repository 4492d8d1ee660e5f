#pragma once

// The settings window's one palette and its small shared views: a status line, a tinted badge,
// a secondary caption, and the grouped-form section the panes are built of. Every pane builds
// these with texts of its own, so that status lines, badges and captions look the same
// everywhere. Main thread only.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QPalette>
#include <QScrollArea>
#include <QString>
#include <QWidget>
#include <optional>

class QVBoxLayout;

namespace Quillnest {

// The four meanings a status can have.
enum class SettingsTone {
    positive,
    caution,
    critical,
    neutral,
};

// Green, orange and red in shades that stay readable on the palette's window colour (lighter
// ones on a dark palette); neutral is the palette's secondary text colour.
QColor settingsToneColor(SettingsTone tone, const QPalette& palette);
// "checkmark.circle.fill", "exclamationmark.triangle.fill", "xmark.circle.fill", "info.circle".
QString settingsToneDefaultSymbol(SettingsTone tone);

// Dimmed text: captions, subtitles, the empty state.
QColor settingsSecondaryColor(const QPalette& palette);
bool isDarkPalette(const QPalette& palette);

// A label that shows its text as it stands: no markup, no mnemonic ampersands.
QLabel* settingsPlainLabel(const QString& text, QWidget* parent = nullptr);
// Gives the label the palette's secondary text colour.
void setSettingsSecondary(QLabel* label);

// Fonts relative to the application font.
QFont settingsCaptionFont(const QFont& base);
QFont settingsCalloutFont(const QFont& base);
QFont settingsHeadlineFont(const QFont& base);

// The icon of a symbol name ("key.fill", "trash", ...) in one colour, `size` logical pixels
// square: the desktop theme's symbolic icon for it where the theme has one, else a drawing of
// our own. Unknown names draw nothing (a transparent icon).
QPixmap settingsSymbolPixmap(const QString& symbol, const QColor& color, int size, qreal ratio);
// With a disabled colour, the icon's disabled look is drawn in it (rather than left to the
// style, whose dimming some styles do not show on a one-colour icon).
QIcon settingsSymbolIcon(const QString& symbol, const QColor& color, int size, qreal ratio,
                         std::optional<QColor> disabledColor = std::nullopt);
// A button's symbol in its text colour, dimmed while the button is disabled.
QIcon settingsButtonIcon(const QString& symbol, const QWidget& button, int size);
// Our own drawing of a symbol, never the theme's (so tests and screenshots can tell them apart).
QPixmap settingsDrawnSymbol(const QString& symbol, const QColor& color, int size, qreal ratio);
// The theme names tried for a symbol, in order.
QStringList settingsThemeIconNames(const QString& symbol);

// A status line: the symbol (or the tone's default icon) and the text, both in the tone's
// colour. The text wraps onto as many lines as it needs and is shown as typed (plain text).
class SettingsStatusLabel : public QWidget {
  public:
    SettingsStatusLabel(const QString& text, SettingsTone tone,
                        std::optional<QString> symbol = std::nullopt, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    SettingsTone tone() const { return tone_; }
    void setTone(SettingsTone tone);
    // The symbol shown: the given one, else the tone's default.
    QString symbol() const { return symbol_.value_or(settingsToneDefaultSymbol(tone_)); }
    void setSymbol(std::optional<QString> symbol);
    QColor color() const { return settingsToneColor(tone_, palette()); }

    QLabel* iconLabel() const { return icon_; }
    QLabel* textLabel() const { return text_; }

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void restyle();

    SettingsTone tone_;
    std::optional<QString> symbol_;
    QLabel* icon_;
    QLabel* text_;
};

// A small capsule: icon and text in the tone's colour in the caption font, on the tone's colour
// at 12 % opacity.
class SettingsBadge : public QWidget {
  public:
    static constexpr double capsuleOpacity = 0.12;

    SettingsBadge(const QString& text, const QString& symbol, SettingsTone tone,
                  QWidget* parent = nullptr);

    QString text() const;
    QString symbol() const { return symbol_; }
    SettingsTone tone() const { return tone_; }
    QColor color() const { return settingsToneColor(tone_, palette()); }
    QColor capsuleColor() const;

    QLabel* iconLabel() const { return icon_; }
    QLabel* textLabel() const { return text_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void restyle();

    QString symbol_;
    SettingsTone tone_;
    QLabel* icon_;
    QLabel* text_;
};

// Secondary explanatory text in the caption font: plain text, wrapping, never cut off, spanning
// the full width with its text at the leading edge.
class SettingsCaption : public QLabel {
  public:
    explicit SettingsCaption(const QString& text, QWidget* parent = nullptr);

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void restyle();
};

// A thin horizontal line between rows, in a colour of the palette's text on its base.
class SettingsDivider : public QWidget {
  public:
    explicit SettingsDivider(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// The background of a group of rows (a section's group, the editor's card): the palette's base
// colour, lifted a little on a dark palette so that fields on it keep their edge.
QColor settingsGroupColor(const QPalette& palette);
QColor settingsOutlineColor(const QPalette& palette);

// The rounded group behind rows: the group colour with an outline, stroked inside its bounds.
class SettingsGroupBox : public QWidget {
  public:
    explicit SettingsGroupBox(QWidget* parent = nullptr) : QWidget(parent) {}

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// One section of a grouped form: a header line, the rounded group of its rows, and an optional
// footer under it. Rows added with addRow() are separated by thin dividers.
class SettingsSection : public QWidget {
  public:
    // A plain header text (empty: no header).
    explicit SettingsSection(const QString& header, QWidget* parent = nullptr);

    // Replaces the header text by a widget of its own (a header with a badge, say).
    void setHeaderWidget(QWidget* header);
    QWidget* headerWidget() const { return header_; }
    // Appends one row to the group, with a divider above it unless it is the first.
    void addRow(QWidget* row);
    void clearRows();
    int rowCount() const { return rowCount_; }
    void setFooter(QWidget* footer);
    QWidget* footer() const { return footer_; }
    QWidget* group() const { return group_; }

    // A header line in the form's header style.
    static QLabel* makeHeaderLabel(const QString& text, QWidget* parent = nullptr);

  private:
    QVBoxLayout* layout_;
    QWidget* header_ = nullptr;
    QWidget* group_;
    QVBoxLayout* groupLayout_;
    QWidget* footer_ = nullptr;
    int rowCount_ = 0;
};

// A pane's grouped form: sections stacked top to bottom in a scroll area, with room below.
class SettingsForm : public QScrollArea {
  public:
    explicit SettingsForm(QWidget* parent = nullptr);

    // Appends a section (or any widget) at the end of the form.
    void addSection(QWidget* section);
    // Inserts it at `index` among the sections.
    void insertSection(int index, QWidget* section);
    QWidget* content() const { return content_; }

  private:
    QWidget* content_;
    QVBoxLayout* sections_;
};

}  // namespace Quillnest
