/*
 * Draws the list of saved passwords and the fingerprint notice from the model. A change of the
 * snapshot or of the availability leads to redraw(), which throws the rows away and builds them
 * anew, so no row is ever updated in place. Clicks go the other way: the handlers set a request on
 * the model or call it, and do not touch the list themselves. The two sections and the footer
 * persist; the widget pointers kept for the rest are valid until the next redraw().
 */
#include "settings/PasswordsSettingsView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QPainter>
#include <QPushButton>
#include <QSpacerItem>
#include <QToolTip>
#include <QVBoxLayout>

#include "invocation/PermissionsManager.h"

namespace Quillnest {

namespace {

constexpr int kStateIconWidth = 16;

// “label”, between the typographic quotes the titles use.
QString quoted(const std::string& label) {
    return QStringLiteral("“") + QString::fromStdString(label) + QStringLiteral("”");
}

// What a SettingsBadge needs, kept apart from the widget so that badgesFor() can decide without
// creating one.
struct RowBadge {
    QString text;
    QString symbol;
    SettingsTone tone;
};

// An available password gets no badge, any other state exactly one. The unknown state leaves the
// switch and shares the final return with values outside the enumeration.
std::vector<RowBadge> badgesFor(const SettingsEntry& entry) {
    switch (entry.secretState) {
        case EntrySecretState::available:
            return {};
        case EntrySecretState::missing:
            return {{QStringLiteral("Password missing"),
                     QStringLiteral("exclamationmark.triangle.fill"), SettingsTone::critical}};
        case EntrySecretState::unknown:
            break;
    }
    return {{QStringLiteral("Status unavailable"), QStringLiteral("questionmark.circle"),
             SettingsTone::neutral}};
}

}  // namespace

// An empty result means that fingerprints work and no notice is needed. The two states the user
// can change in the system, not enrolled and locked out, offer the settings button; the others do
// not, as there is nothing to set.
std::optional<BiometricDiagnostic> biometricDiagnostic(const BiometricAvailability& availability) {
    switch (availability.availabilityCase()) {
        case BiometricAvailability::Case::available:
            return std::nullopt;
        case BiometricAvailability::Case::notEnrolled:
            return BiometricDiagnostic{QStringLiteral("No fingerprint is enrolled."),
                                       SettingsTone::caution, true};
        case BiometricAvailability::Case::lockedOut:
            return BiometricDiagnostic{
                QStringLiteral("Fingerprint authentication is locked. Unlock it in the system "
                               "before configuring passwords."),
                SettingsTone::caution, true};
        case BiometricAvailability::Case::unavailable:
        case BiometricAvailability::Case::unsupported:
            break;
    }
    return BiometricDiagnostic{
        QStringLiteral("Supported fingerprint authentication is unavailable on this computer."),
        SettingsTone::critical, false};
}

// ---- ElidedLabel -----------------------------------------------------------------------------

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent), fullText_(text) {
    setTextFormat(Qt::PlainText);
    setText(text);
    // Ignoring the width hint lets the row decide the width. A long label is then shortened
    // instead of widening the whole pane.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

// Computed from the current width at each call, so it follows every resize. The full text is kept,
// and a wider label shows more of it again.
QString ElidedLabel::shownText() const {
    return fontMetrics().elidedText(fullText_, Qt::ElideRight, contentsRect().width());
}

// A width of 0 allows the label to shrink as far as needed; the height still comes from QLabel, so
// the line is not cut.
QSize ElidedLabel::minimumSizeHint() const {
    return QSize(0, QLabel::minimumSizeHint().height());
}

// Replaces QLabel's painting completely, because QLabel would clip a long text without an
// ellipsis.
void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    // Drawn as text, never as markup, and on one line whatever it holds.
    QString line = shownText();
    // A label holding a line break between two words is drawn with a space there, so the row keeps
    // its height.
    line.replace(QChar('\n'), QChar(' '));
    painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
}

// ---- SettingsIconButton ----------------------------------------------------------------------

SettingsIconButton::SettingsIconButton(const QString& symbol, const QString& title, QWidget* parent)
    : QToolButton(parent), symbol_(symbol) {
    setAutoRaise(true);
    // The 14 by 14 icon leaves 3 points at each side and 2 above and below. The fixed size keeps
    // the buttons of all rows in line.
    setFixedSize(20, 18);
    setIconSize(QSize(14, 14));
    setToolTip(title);
    setAccessibleName(title);
    // Reachable with Tab, but a click does not move the focus to the button.
    setFocusPolicy(Qt::TabFocus);
    restyle();
}

// Handles only the tool tip itself and leaves every other event to QToolButton. Qt would otherwise
// guess whether the text is markup, and a label such as <b>mail</b> would lose its tags.
bool SettingsIconButton::event(QEvent* event) {
    // The title holds the entry's label: shown as plain text, never as markup.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        QToolTip::showText(help->globalPos(), Qt::convertFromPlainText(toolTip()), this);
        // Reports the event as handled, so the default tool tip does not appear as well.
        return true;
    }
    return QToolButton::event(event);
}

void SettingsIconButton::changeEvent(QEvent* event) {
    QToolButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        // The icon is made for the palette of the moment, so a switch between light and dark needs
        // a new one.
        restyle();
    }
}

void SettingsIconButton::restyle() {
    setIcon(settingsButtonIcon(symbol_, *this, 14));
}

// ---- PasswordRowView -------------------------------------------------------------------------

PasswordRowView::PasswordRowView(const SettingsEntry& entry, int index, int count,
                                 bool biometricsAvailable, QWidget* parent)
    : QWidget(parent), entry_(entry) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(10);

    // Decides the symbol and whether there is a repair button. The unknown state is not treated as
    // missing: it keeps the normal key and gets only a badge.
    const bool missing = entry.secretState == EntrySecretState::missing;
    stateSymbol_ = missing ? QStringLiteral("key.slash.fill") : QStringLiteral("key.fill");
    // Only reserves a square for the icon, which paintEvent() draws there. The layout owns the
    // item, so this pointer is good as long as the layout is.
    stateIcon_ =
        new QSpacerItem(kStateIconWidth, kStateIconWidth, QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addItem(stateIcon_);
    // A box layout adds no spacing beside a spacer item.
    layout->addSpacing(10);

    auto* text = new QVBoxLayout;
    text->setSpacing(4);
    label_ = new ElidedLabel(QString::fromStdString(entry.label), this);
    text->addWidget(label_);
    const std::vector<RowBadge> rowBadges = badgesFor(entry);
    // The line is left out when there are no badges, since an empty one could still add the
    // column's spacing and make the row taller.
    if (!rowBadges.empty()) {
        auto* badgeLine = new QHBoxLayout;
        badgeLine->setSpacing(6);
        for (const RowBadge& badge : rowBadges) {
            auto* view = new SettingsBadge(badge.text, badge.symbol, badge.tone, this);
            badges_.push_back(view);
            badgeLine->addWidget(view);
        }
        // Keeps the badges at their own width at the leading edge.
        badgeLine->addStretch(1);
        text->addLayout(badgeLine);
    }
    layout->addLayout(text, 1);
    layout->addSpacing(8);

    // Only a row with a missing password gets this button, so connectRow() tests the pointer
    // before using it.
    if (missing) {
        repair_ = new QPushButton(QStringLiteral("Repair…"), this);
        QFont small = repair_->font();
        // Relative to the button's own font: 13 points become 11.05.
        small.setPointSizeF(small.pointSizeF() * 0.85);
        repair_->setFont(small);
        repair_->setEnabled(biometricsAvailable);
        layout->addWidget(repair_);
    }

    auto* actions = new QHBoxLayout;
    actions->setSpacing(2);
    // The buttons show only icons, so the label in their titles is what tells the rows apart in
    // tool tips and for screen readers.
    const QString name = quoted(entry.label);
    up_ = new SettingsIconButton(QStringLiteral("chevron.up"),
                                 QStringLiteral("Move ") + name + QStringLiteral(" up"), this);
    down_ = new SettingsIconButton(QStringLiteral("chevron.down"),
                                   QStringLiteral("Move ") + name + QStringLiteral(" down"), this);
    edit_ = new SettingsIconButton(QStringLiteral("pencil"), QStringLiteral("Edit ") + name, this);
    remove_ =
        new SettingsIconButton(QStringLiteral("trash"), QStringLiteral("Remove ") + name, this);
    // The ends of the list have nowhere to go. Of three entries, index 0 cannot move up and index
    // 2 cannot move down, as 2 < 2 is false; a single entry can do neither.
    up_->setEnabled(biometricsAvailable && index > 0);
    down_->setEnabled(biometricsAvailable && index < count - 1);
    edit_->setEnabled(biometricsAvailable);
    remove_->setEnabled(biometricsAvailable);
    for (SettingsIconButton* button : {up_, down_, edit_, remove_}) {
        actions->addWidget(button);
    }
    layout->addLayout(actions);
}

// Read from the current palette at each call, so the icon needs no handling of theme changes.
QColor PasswordRowView::stateColor() const {
    return entry_.secretState == EntrySecretState::missing
               ? settingsToneColor(SettingsTone::critical, palette())
               : settingsSecondaryColor(palette());
}

void PasswordRowView::paintEvent(QPaintEvent*) {
    const QRect box = stateIcon_->geometry();
    QPainter painter(this);
    // Made at paint time with the window's pixel ratio, so the symbol stays sharp when the pane
    // moves to another screen.
    const QPixmap icon =
        settingsSymbolPixmap(stateSymbol_, stateColor(), kStateIconWidth, devicePixelRatioF());
    painter.drawPixmap(box.left(), box.center().y() - kStateIconWidth / 2, icon);
}

// ---- PasswordsSettingsView -------------------------------------------------------------------

PasswordsSettingsView::PasswordsSettingsView(std::shared_ptr<SettingsViewModel> model,
                                             QWidget* parent)
    : SettingsForm(parent),
      model_(std::move(model)),
      biometricsSection_(new SettingsSection(QStringLiteral("Fingerprint"))),
      passwordsSection_(new SettingsSection(QString())),
      footerCaption_(new SettingsCaption(QStringLiteral(
          "Labels may repeat, and this order is the picker's order. Every saved change needs a "
          "new fingerprint approval, and stored passwords are never shown in Settings."))) {
    // Both sections must be in place before the subscriptions below, because redraw() fills them.
    addSection(biometricsSection_);
    addSection(passwordsSection_);
    passwordsSection_->setFooter(footerCaption_);
    snapshotSubscription_ =
        model_->snapshot.subscribe([this](const PasswordSettingsSnapshot&) { redraw(); });
    availabilitySubscription_ =
        model_->biometricAvailability.subscribe([this](const BiometricAvailability&) { redraw(); });
}

// Built anew by each redraw(), as the badge comes and goes with the availability.
QWidget* PasswordsSettingsView::makeHeader(const BiometricAvailability& availability) {
    auto* header = new QWidget;
    auto* line = new QHBoxLayout(header);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(SettingsSection::makeHeaderLabel(QStringLiteral("Saved passwords"), header));
    line->addSpacing(8);
    line->addStretch(1);
    // The old badge belonged to the previous header. Resetting the pointer first means it is null
    // whenever no badge is shown.
    headerBadge_ = nullptr;
    if (const std::optional<BiometricKind> kind = availability.kind()) {
        // Both kinds read as the fingerprint reader here; the symbol still tells them apart.
        headerBadge_ = new SettingsBadge(
            QStringLiteral("Fingerprint ready"),
            *kind == BiometricKind::faceID ? QStringLiteral("faceid") : QStringLiteral("touchid"),
            SettingsTone::positive, header);
        line->addWidget(headerBadge_);
    }
    return header;
}

QWidget* PasswordsSettingsView::makeEmptyState() {
    auto* empty = new QWidget;
    empty->setMinimumHeight(132);
    // Joins the title and the hint, so a screen reader can read the empty list as one sentence.
    empty->setAccessibleName(QStringLiteral("No Passwords. Add a password to use Quillnest."));
    auto* stack = new QVBoxLayout(empty);
    stack->setSpacing(6);
    // Equal stretches here and at the end keep the content in the middle of the minimum height or
    // of more.
    stack->addStretch(1);
    auto* icon = new QLabel(empty);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(settingsSymbolPixmap(QStringLiteral("key"), settingsSecondaryColor(palette()),
                                         28, devicePixelRatioF()));
    auto* title = settingsPlainLabel(QStringLiteral("No Passwords"), empty);
    title->setFont(settingsHeadlineFont(title->font()));
    title->setAlignment(Qt::AlignCenter);
    auto* hint = settingsPlainLabel(QStringLiteral("Add a password to use Quillnest."), empty);
    hint->setFont(settingsCalloutFont(hint->font()));
    hint->setAlignment(Qt::AlignCenter);
    setSettingsSecondary(hint);
    stack->addWidget(icon);
    stack->addWidget(title);
    stack->addWidget(hint);
    stack->addStretch(1);
    return empty;
}

// Rebuilds everything that depends on the model. Each part first removes its old rows, then resets
// the pointers to them, then creates new ones, so that no accessor is left with a widget of the
// last round.
void PasswordsSettingsView::redraw() {
    // A copy, so the notice, the header and the rows all follow the same value.
    const BiometricAvailability availability = model_->biometricAvailability.value();
    const bool available = availability.isAvailable();
    // A reference into the model's snapshot, not a copy: nothing in this method may replace the
    // snapshot while the loop runs.
    const std::vector<SettingsEntry>& entries = model_->snapshot.value().entries;

    // Biometrics section.
    biometricsSection_->clearRows();
    biometricStatus_ = nullptr;
    openSettingsButton_ = nullptr;
    const std::optional<BiometricDiagnostic> diagnostic = biometricDiagnostic(availability);
    // Hides the whole section with its title when there is nothing to report; an empty section
    // would leave a heading alone.
    biometricsSection_->setVisible(diagnostic.has_value());
    if (diagnostic) {
        auto* content = new QWidget;
        auto* stack = new QVBoxLayout(content);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(8);
        biometricStatus_ =
            new SettingsStatusLabel(diagnostic->message, diagnostic->tone, std::nullopt, content);
        stack->addWidget(biometricStatus_);
        if (diagnostic->showsSettingsButton) {
            openSettingsButton_ = new QPushButton(QStringLiteral("Open Settings…"), content);
            // Captures the model's shared pointer instead of this, so the handler needs nothing
            // from the view.
            connect(openSettingsButton_, &QPushButton::clicked, this,
                    [model = model_] { model->permissions()->openBiometricSettings(); });
            // The alignment keeps the button at its natural width instead of the full row.
            stack->addWidget(openSettingsButton_, 0, Qt::AlignLeft);
        }
        biometricsSection_->addRow(content);
    }

    // Saved passwords section.
    passwordsSection_->setHeaderWidget(makeHeader(availability));
    passwordsSection_->clearRows();
    // The vector holds plain pointers and owns no widgets; the rows are handed to the section.
    rows_.clear();
    emptyState_ = nullptr;
    if (entries.empty()) {
        emptyState_ = makeEmptyState();
        passwordsSection_->addRow(emptyState_);
    }
    for (std::size_t index = 0; index < entries.size(); ++index) {
        // Position and count are fixed at creation. That is enough, since any change of the
        // snapshot creates all rows again.
        auto* row = new PasswordRowView(entries[index], int(index), int(entries.size()), available);
        connectRow(row);
        rows_.push_back(row);
        passwordsSection_->addRow(row);
    }
    // Clearing the rows removed the previous button too. Adding it after the loop keeps it below
    // the entries, and below the placeholder when there are none.
    addButton_ = new QPushButton(QStringLiteral("Add Password…"));
    addButton_->setFlat(true);
    addButton_->setIcon(settingsButtonIcon(QStringLiteral("plus"), *addButton_, 14));
    addButton_->setEnabled(available);
    addButton_->setStyleSheet(QStringLiteral("text-align: left; padding: 2px 0px;"));
    connect(addButton_, &QPushButton::clicked, this, [model = model_] { model->beginAdd(); });
    passwordsSection_->addRow(addButton_);
}

// Wires up one new row. The handlers hold their own copy of the entry and a share of the model, so
// they depend neither on the row's position nor on the list in the snapshot.
void PasswordsSettingsView::connectRow(PasswordRowView* row) {
    const SettingsEntry entry = row->entry();
    const std::shared_ptr<SettingsViewModel> model = model_;
    // Availability is read again at the click: the buttons may be stale by a redraw.
    const auto available = [model] { return model->biometricAvailability.value().isAvailable(); };
    if (QPushButton* repair = row->repairButton()) {
        connect(repair, &QPushButton::clicked, this, [model, entry, available] {
            if (available()) {
                // Placing a request in the model is all that happens here; the row opens no editor
                // itself.
                model->editor = EntryEditorRequest::forRepair(entry);
            }
        });
    }
    // The offset is a step in the list: -1 moves towards the top, +1 towards the bottom.
    connect(row->moveUpButton(), &QToolButton::clicked, this,
            [model, entry] { model->move(entry, -1); });
    connect(row->moveDownButton(), &QToolButton::clicked, this,
            [model, entry] { model->move(entry, +1); });
    connect(row->editButton(), &QToolButton::clicked, this, [model, entry, available] {
        if (available()) {
            model->editor = EntryEditorRequest::forEdit(entry);
        }
    });
    // Only marks the entry as a candidate. Nothing is deleted by this click.
    connect(row->removeButton(), &QToolButton::clicked, this,
            [model, entry] { model->deleteCandidate = entry; });
}

}  // namespace Quillnest
