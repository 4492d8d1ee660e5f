// The Passwords pane driven with QTest on the offscreen platform, over the view model and the
// real password services (keyring, fingerprint reader and desktop faked).
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include "settings/PasswordsSettingsView.h"
#include "unit/SettingsFixture.h"

namespace Quillnest::testing {
namespace {

class PasswordsSettingsViewTest : public SettingsFixture {
  protected:
    // The pane is destroyed here, while the base fixture's members, among them the model it was
    // built over, still exist.
    ~PasswordsSettingsViewTest() override { pane.reset(); }

    // A fixed size keeps the geometry checks repeatable, and processing events lets pending show
    // and layout work finish before a test reads positions or visibility. The reference stays
    // valid until show() is called again or the fixture ends.
    PasswordsSettingsView& show() {
        pane = std::make_unique<PasswordsSettingsView>(model);
        pane->resize(528, 560);
        pane->show();
        QApplication::processEvents();
        return *pane;
    }
    // On a null button the assertion leaves just this helper, since a fatal failure returns from
    // the function it stands in; the calling test carries on with the failure recorded.
    void click(QAbstractButton* button) {
        ASSERT_TRUE(button);
        QTest::mouseClick(button, Qt::LeftButton);
        QApplication::processEvents();
    }
    // Three rows: available, missing, unknown.
    void seedThree() {
        // Home's secret is removed before load(), so that loading finds it missing, whereas Bank's
        // unknown state is written into the snapshot afterwards. That write needs load() to have
        // run, because value() and at(2) rely on a snapshot with three entries.
        seed({{idA, "Work"}, {idB, "Home"}, {idC, "Bank"}});
        secrets->removeItem(idB);
        load();
        // A failed existence check, as the service reports it.
        PasswordSettingsSnapshot rows = model->snapshot.value();
        rows.entries.at(2).secretState = EntrySecretState::unknown;
        model->snapshot = rows;
    }

    std::unique_ptr<PasswordsSettingsView> pane;
};

TEST_F(PasswordsSettingsViewTest, WithNoEntriesTheEmptyStateShowsAboveTheAddButton) {
    load();
    PasswordsSettingsView& view = show();
    ASSERT_TRUE(view.emptyState());
    EXPECT_TRUE(view.emptyState()->isVisible());
    EXPECT_GE(view.emptyState()->height(), 132);
    EXPECT_TRUE(view.rows().empty());
    ASSERT_TRUE(view.addButton());
    EXPECT_EQ(view.addButton()->text(), "Add Password…");
    EXPECT_TRUE(view.addButton()->isEnabled());
    // A widget's position is relative to its parent, so both are mapped into the pane's
    // coordinates before their vertical positions are compared.
    EXPECT_GT(view.addButton()->mapTo(&view, QPoint()).y(),
              view.emptyState()->mapTo(&view, QPoint()).y());
    // The biometrics section exists even when it is not needed and is merely hidden, whereas the
    // accessor of the header badge gives null when there is no badge. Hence isVisible() for one
    // and a pointer check for the other.
    EXPECT_FALSE(view.biometricsSection()->isVisible());
    ASSERT_TRUE(view.headerBadge());
    EXPECT_EQ(view.headerBadge()->text(), "Fingerprint ready");
    EXPECT_EQ(view.headerBadge()->symbol(), "touchid");
    EXPECT_EQ(view.headerBadge()->tone(), SettingsTone::positive);
    EXPECT_EQ(view.footerCaption()->text(),
              "Labels may repeat, and this order is the picker's order. Every saved change "
              "needs a new fingerprint approval, and stored passwords are never shown in "
              "Settings.");

    click(view.addButton());
    ASSERT_TRUE(model->editor.value());
    EXPECT_TRUE(model->editor.value()->isAdd());
}

TEST_F(PasswordsSettingsViewTest, RowsShowTheirStateBadgeRepairAndTheMoveRules) {
    seedThree();
    PasswordsSettingsView& view = show();
    ASSERT_EQ(view.rows().size(), 3u);
    struct Expected {
        const char* label;
        const char* symbol;
        std::optional<const char*> badge;
        bool repair;
        bool up;
        bool down;
    };
    // Position decides the move buttons and the secret's state decides the rest. Work is first and
    // cannot move up, Bank is last and cannot move down, and Home in the middle can do both.
    // Repair is offered for the missing password but not for the unknown one, whose secret may
    // well exist.
    const Expected expected[] = {
        {"Work", "key.fill", std::nullopt, false, false, true},
        {"Home", "key.slash.fill", "Password missing", true, true, true},
        {"Bank", "key.fill", "Status unavailable", false, true, false},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].label);
        PasswordRowView* row = view.rows()[i];
        EXPECT_EQ(row->labelView()->fullText(), expected[i].label);
        EXPECT_EQ(row->stateSymbol(), expected[i].symbol);
        EXPECT_EQ(row->badges().size(), expected[i].badge ? 1u : 0u);
        if (expected[i].badge) {
            EXPECT_EQ(row->badges()[0]->text(), *expected[i].badge);
        }
        EXPECT_EQ(row->repairButton() != nullptr, expected[i].repair);
        EXPECT_EQ(row->moveUpButton()->isEnabled(), expected[i].up);
        EXPECT_EQ(row->moveDownButton()->isEnabled(), expected[i].down);
        EXPECT_TRUE(row->editButton()->isEnabled());
        EXPECT_TRUE(row->removeButton()->isEnabled());
        const QString name = QStringLiteral("“") + expected[i].label + QStringLiteral("”");
        EXPECT_EQ(row->moveUpButton()->accessibleName(), "Move " + name + " up");
        EXPECT_EQ(row->moveDownButton()->toolTip(), "Move " + name + " down");
        EXPECT_EQ(row->editButton()->accessibleName(), "Edit " + name);
        EXPECT_EQ(row->removeButton()->toolTip(), "Remove " + name);
        EXPECT_EQ(row->moveUpButton()->size(), QSize(20, 18));
    }
    EXPECT_EQ(view.rows()[1]->stateColor(),
              settingsToneColor(SettingsTone::critical, view.rows()[1]->palette()));
    EXPECT_EQ(view.rows()[1]->badges()[0]->tone(), SettingsTone::critical);
    EXPECT_EQ(view.rows()[1]->badges()[0]->symbol(), "exclamationmark.triangle.fill");
    EXPECT_EQ(view.rows()[2]->badges()[0]->tone(), SettingsTone::neutral);
    EXPECT_EQ(view.rows()[2]->badges()[0]->symbol(), "questionmark.circle");
    EXPECT_EQ(view.rows()[1]->repairButton()->text(), "Repair…");
    EXPECT_FALSE(view.emptyState());
}

TEST_F(PasswordsSettingsViewTest, OneEntryCanMoveNeitherWay) {
    seed({{idA, "Work"}});
    load();
    PasswordsSettingsView& view = show();
    ASSERT_EQ(view.rows().size(), 1u);
    // A single entry is first and last at once, so both limits apply to it.
    EXPECT_FALSE(view.rows()[0]->moveUpButton()->isEnabled());
    EXPECT_FALSE(view.rows()[0]->moveDownButton()->isEnabled());
}

TEST_F(PasswordsSettingsViewTest, WithoutUsableBiometricsEveryPromptingActionIsDisabled) {
    struct Case {
        BiometricAvailability availability;
        const char* message;
        SettingsTone tone;
        bool button;
    };
    // The states notEnrolled and lockedOut come with a caution tone and a button that opens the
    // fingerprint settings; unavailable and unsupported share one critical message and have no
    // button.
    const Case cases[] = {
        {BiometricAvailability::notEnrolled(), "No fingerprint is enrolled.", SettingsTone::caution,
         true},
        {BiometricAvailability::lockedOut(),
         "Fingerprint authentication is locked. Unlock it in the system before configuring "
         "passwords.",
         SettingsTone::caution, true},
        {BiometricAvailability::unavailable(),
         "Supported fingerprint authentication is unavailable on this computer.",
         SettingsTone::critical, false},
        {BiometricAvailability::unsupported(),
         "Supported fingerprint authentication is unavailable on this computer.",
         SettingsTone::critical, false},
    };
    seedThree();
    PasswordsSettingsView& view = show();
    // The pane is built once, before the loop, so each case checks that it follows a reload in
    // place. The rows are fetched from the view again in each round, so no row pointer is carried
    // over a reload.
    for (const Case& c : cases) {
        SCOPED_TRACE(toString(c.availability));
        biometrics->setAvailability(c.availability);
        load();
        // Stops the test if the reload has not carried the fake reader's state into the model,
        // since the checks below would then judge the view against the wrong case.
        ASSERT_EQ(model->biometricAvailability.value(), c.availability);
        EXPECT_TRUE(view.biometricsSection()->isVisible());
        ASSERT_TRUE(view.biometricStatus());
        EXPECT_EQ(view.biometricStatus()->text(), c.message);
        EXPECT_EQ(view.biometricStatus()->tone(), c.tone);
        EXPECT_EQ(view.biometricStatus()->symbol(), settingsToneDefaultSymbol(c.tone));
        EXPECT_EQ(view.openSettingsButton() != nullptr, c.button);
        EXPECT_FALSE(view.headerBadge());
        EXPECT_FALSE(view.addButton()->isEnabled());
        ASSERT_EQ(view.rows().size(), 3u);
        // Home is the row to check, because its secret is still absent from the fake keyring after
        // each load() and it therefore keeps a repair button.
        EXPECT_FALSE(view.rows()[1]->repairButton()->isEnabled());
        for (PasswordRowView* row : view.rows()) {
            EXPECT_FALSE(row->moveUpButton()->isEnabled());
            EXPECT_FALSE(row->moveDownButton()->isEnabled());
            EXPECT_FALSE(row->editButton()->isEnabled());
            EXPECT_FALSE(row->removeButton()->isEnabled());
        }
        // Even a click that reaches the model changes nothing and says nothing.
        model->beginAdd();
        EXPECT_FALSE(model->editor.value());
        EXPECT_FALSE(model->errorMessage.value());
    }

    // The loop ends on unsupported, which shows no settings button, so a state that has one is set
    // before the click.
    biometrics->setAvailability(BiometricAvailability::notEnrolled());
    load();
    click(view.openSettingsButton());
    EXPECT_EQ(desktop->calls, std::vector<std::string>{"fingerprint settings"});

    // Back to available: the section goes and the actions come back.
    biometrics->setAvailability(BiometricAvailability::available(BiometricKind::touchID));
    load();
    EXPECT_FALSE(view.biometricsSection()->isVisible());
    EXPECT_TRUE(view.addButton()->isEnabled());
    EXPECT_TRUE(view.headerBadge());
}

TEST_F(PasswordsSettingsViewTest, EditRepairAndRemoveWriteTheirRequestsIntoTheModel) {
    seedThree();
    PasswordsSettingsView& view = show();
    click(view.rows()[0]->editButton());
    ASSERT_TRUE(model->editor.value());
    // Copied, because the next edit click replaces the request in the model and the earlier id is
    // needed for the comparison.
    const EntryEditorRequest first = *model->editor.value();
    EXPECT_EQ(first.edit(), (EntryEditorRequest::Edit{idA, false}));
    EXPECT_EQ(first.label, "Work");
    EXPECT_EQ(first.passwordField, PasswordFieldPresentation::savedSecret);
    click(view.rows()[0]->editButton());
    // Editing the same entry twice must still give a request with a new id, so that the two can be
    // told apart.
    EXPECT_NE(model->editor.value()->id, first.id);

    click(view.rows()[2]->editButton());
    // Bank's state is unknown, and the editor then presents its password as missing, not as saved.
    EXPECT_EQ(model->editor.value()->passwordField, PasswordFieldPresentation::missingSecret);

    click(view.rows()[1]->repairButton());
    EXPECT_EQ(model->editor.value()->edit(), (EntryEditorRequest::Edit{idB, true}));
    EXPECT_EQ(model->editor.value()->passwordField, PasswordFieldPresentation::replacementRequired);

    click(view.rows()[2]->removeButton());
    ASSERT_TRUE(model->deleteCandidate.value());
    EXPECT_EQ(model->deleteCandidate.value()->id, idC);
    // None of the five clicks above asks for a fingerprint; they just leave a request or a
    // candidate in the model.
    EXPECT_EQ(prompts(), 0u);
}

TEST_F(PasswordsSettingsViewTest, TheChevronsMoveTheEntryAndTheRowsFollow) {
    seed({{idA, "A"}, {idB, "B"}, {idC, "C"}});
    load();
    PasswordsSettingsView& view = show();
    click(view.rows()[0]->moveDownButton());
    // The move finishes as work on the fixture's executor, so that is run until idle first, and Qt
    // events are processed afterwards to let the rows catch up.
    executor.runUntilIdle();
    QApplication::processEvents();
    EXPECT_EQ(prompts(), 1u);
    ASSERT_EQ(view.rows().size(), 3u);
    EXPECT_EQ(view.rows()[1]->labelView()->fullText(), "A");
    EXPECT_EQ(fileLabels(), (std::vector<std::string>{"B", "A", "C"}));

    // Row 2 is C in the order B, A, C, so moving it up gives B, C, A.
    click(view.rows()[2]->moveUpButton());
    executor.runUntilIdle();
    QApplication::processEvents();
    EXPECT_EQ(fileLabels(), (std::vector<std::string>{"B", "C", "A"}));
    EXPECT_EQ(view.rows()[0]->labelView()->fullText(), "B");
}

TEST_F(PasswordsSettingsViewTest, LabelsShowAsTypedOnOneLineAndRepeatAsSeparateRows) {
    // The label mixes things a text widget may interpret: tags, an entity, an ampersand that Qt
    // can take as a mnemonic, and a backslash followed by n, which is two characters and not a
    // line break. They must come out exactly as typed.
    const std::string markup = "<b>50% off</b> \\n &amp; &Save";
    const std::string longLabel(200, 'W');
    seed({{idA, markup}, {idB, longLabel}, {idC, markup}});
    load();
    PasswordsSettingsView& view = show();
    ASSERT_EQ(view.rows().size(), 3u);
    ElidedLabel* shown = view.rows()[0]->labelView();
    EXPECT_EQ(shown->fullText(), QString::fromStdString(markup));
    EXPECT_EQ(shown->shownText(), QString::fromStdString(markup));
    EXPECT_EQ(view.rows()[0]->editButton()->toolTip(),
              QStringLiteral("Edit “") + QString::fromStdString(markup) + QStringLiteral("”"));
    EXPECT_EQ(view.rows()[2]->labelView()->fullText(), QString::fromStdString(markup));

    ElidedLabel* cut = view.rows()[1]->labelView();
    EXPECT_TRUE(cut->shownText().endsWith(QChar(0x2026)));
    EXPECT_LT(cut->shownText().size(), 200);
    EXPECT_LE(cut->height(), 2 * cut->fontMetrics().height());
    // The long label does not push the buttons out of the pane.
    const QPoint trash = view.rows()[1]->removeButton()->mapTo(&view, QPoint(20, 0));
    // The mapped point lies 20 pixels to the right of the remove button's left edge. If the
    // 200-character label widened its row, that point would fall beyond the viewport; one pixel of
    // slack is allowed.
    EXPECT_LE(trash.x(), view.viewport()->width() + 1);
}

}  // namespace
}  // namespace Quillnest::testing
