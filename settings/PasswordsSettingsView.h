#pragma once

#include <QLabel>
#include <QToolButton>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "base/Observable.h"
#include "settings/SettingsComponents.h"
#include "settings/SettingsViewModel.h"

class QPushButton;
class QSpacerItem;

namespace Quillnest {

// A label on one line, cut at its end with an ellipsis when it does not fit; always plain text.
class ElidedLabel : public QLabel {
  public:
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);

    QString fullText() const { return fullText_; }
    // What is painted now.
    QString shownText() const;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString fullText_;
};

// A borderless 20 x 18 icon button whose title is its tooltip (plain text) and its accessible
// name.
class SettingsIconButton : public QToolButton {
  public:
    SettingsIconButton(const QString& symbol, const QString& title, QWidget* parent = nullptr);
    QString symbol() const { return symbol_; }

  protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void restyle();
    QString symbol_;
};

// One saved entry: its state icon, its label and badge, Repair for a missing password, and the
// move, edit and remove buttons.
class PasswordRowView : public QWidget {
  public:
    PasswordRowView(const SettingsEntry& entry, int index, int count, bool biometricsAvailable,
                    QWidget* parent = nullptr);

    const SettingsEntry& entry() const { return entry_; }
    // The state icon, drawn by the row itself so that it stays out of the accessibility tree.
    QString stateSymbol() const { return stateSymbol_; }
    QColor stateColor() const;
    ElidedLabel* labelView() const { return label_; }
    const std::vector<SettingsBadge*>& badges() const { return badges_; }
    QPushButton* repairButton() const { return repair_; }
    SettingsIconButton* moveUpButton() const { return up_; }
    SettingsIconButton* moveDownButton() const { return down_; }
    SettingsIconButton* editButton() const { return edit_; }
    SettingsIconButton* removeButton() const { return remove_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    SettingsEntry entry_;
    QSpacerItem* stateIcon_;
    QString stateSymbol_;
    ElidedLabel* label_;
    std::vector<SettingsBadge*> badges_;
    QPushButton* repair_ = nullptr;
    SettingsIconButton* up_;
    SettingsIconButton* down_;
    SettingsIconButton* edit_;
    SettingsIconButton* remove_;
};

// What the Biometrics section says for an availability; absent while biometrics are available.
struct BiometricDiagnostic {
    QString message;
    SettingsTone tone;
    bool showsSettingsButton;
};
std::optional<BiometricDiagnostic> biometricDiagnostic(const BiometricAvailability& availability);

// The Passwords pane: the saved entries in picker order with their state and actions, the Add
// button, and, while biometrics cannot be used, a section that says why. It keeps no state of its
// own: it redraws from the model's values and writes only `editor` and `deleteCandidate`, or
// calls the model's operations. Every action that leads to a fingerprint prompt is disabled while
// biometrics are not available.
class PasswordsSettingsView : public SettingsForm {
  public:
    explicit PasswordsSettingsView(std::shared_ptr<SettingsViewModel> model,
                                   QWidget* parent = nullptr);

    // ---- Parts, for tests (valid until the next redraw) ----
    SettingsSection* biometricsSection() const { return biometricsSection_; }
    SettingsStatusLabel* biometricStatus() const { return biometricStatus_; }
    QPushButton* openSettingsButton() const { return openSettingsButton_; }
    SettingsSection* savedPasswordsSection() const { return passwordsSection_; }
    SettingsBadge* headerBadge() const { return headerBadge_; }
    QWidget* emptyState() const { return emptyState_; }
    const std::vector<PasswordRowView*>& rows() const { return rows_; }
    QPushButton* addButton() const { return addButton_; }
    SettingsCaption* footerCaption() const { return footerCaption_; }

  private:
    void redraw();
    QWidget* makeHeader(const BiometricAvailability& availability);
    QWidget* makeEmptyState();
    void connectRow(PasswordRowView* row);

    std::shared_ptr<SettingsViewModel> model_;
    Subscription snapshotSubscription_;
    Subscription availabilitySubscription_;

    SettingsSection* biometricsSection_;
    SettingsStatusLabel* biometricStatus_ = nullptr;
    QPushButton* openSettingsButton_ = nullptr;
    SettingsSection* passwordsSection_;
    SettingsBadge* headerBadge_ = nullptr;
    QWidget* emptyState_ = nullptr;
    std::vector<PasswordRowView*> rows_;
    QPushButton* addButton_ = nullptr;
    SettingsCaption* footerCaption_;
};

}  // namespace Quillnest
