/*
 * Builds the General pane once and from then on only updates it. The four make methods create the
 * sections and leave pointers to the changing widgets in members; the constructor subscribes to
 * the services after that, because the callbacks use those pointers. A control writes to a
 * service, and what the pane shows comes back through a subscription. The show methods read the
 * service again instead of using the callback's argument, so one method can serve several
 * subscriptions and can be called at any moment.
 */
#include "settings/GeneralSettingsView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

#include "base/Spawn.h"
#include "core/Settings.h"
#include "invocation/LoginItemService.h"
#include "invocation/PermissionsManager.h"
#include "settings/HotkeyRecorderView.h"
#include "settings/SettingsComponents.h"
#include "settings/SettingsViewModel.h"

namespace Quillnest {

namespace {

constexpr int kBlockSpacing = 8;

// A row's label: a title, and under it a secondary line.
QWidget* titledLabel(const QString& title, const QString& subtitle) {
    auto* label = new QWidget;
    auto* layout = new QVBoxLayout(label);
    // The row around this label sets the distances; the layout's default margins would indent the
    // text against plain labels.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(new QLabel(title));
    auto* secondary = new SettingsCaption(subtitle);
    layout->addWidget(secondary);
    return label;
}

// A labelled row: the label at the leading edge, the value at the trailing edge.
QWidget* labelledRow(QWidget* label, QWidget* value) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // The stretch of 1 gives the label all spare width, which pushes the value to the trailing
    // edge and leaves it at its own size.
    layout->addWidget(label, 1);
    layout->addWidget(value, 0, Qt::AlignRight | Qt::AlignVCenter);
    return row;
}

// A vertical stack 8 points apart. Its parts span the width, so that wrapped text gets the height
// it needs; text and buttons start at the leading edge.
QWidget* block(std::initializer_list<QWidget*> parts) {
    auto* widget = new QWidget;
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kBlockSpacing);
    // No alignment is passed, since an aligned item would shrink to its size hint. The layout is
    // already installed on the widget, so adding a part also makes the widget its parent and
    // owner.
    for (QWidget* part : parts) {
        layout->addWidget(part);
    }
    return widget;
}

// Lines buttons up from the leading edge at their natural width. The row takes ownership of them,
// so a button can stand in one row only.
QWidget* buttonRow(std::initializer_list<QPushButton*> buttons) {
    auto* widget = new QWidget;
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QPushButton* button : buttons) {
        // In a dialog, Return presses an auto-default button. Turning this off keeps a stray
        // Return from asking for access or repeating a request.
        button->setAutoDefault(false);
        layout->addWidget(button, 0, Qt::AlignVCenter);
    }
    // Without the stretch the buttons would spread over the whole width of the block.
    layout->addStretch(1);
    return widget;
}

}  // namespace

// Takes shared ownership of the model and the three services, so they live at least as long as the
// pane. The pointers are used without a null check and must all be set.
GeneralSettingsView::GeneralSettingsView(std::shared_ptr<SettingsViewModel> model,
                                         std::shared_ptr<Settings> settings,
                                         std::shared_ptr<PermissionsManager> permissions,
                                         std::shared_ptr<LoginItemService> loginItem,
                                         QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      settings_(std::move(settings)),
      permissions_(std::move(permissions)),
      loginItem_(std::move(loginItem)) {
    // The sections come before the subscriptions: the callbacks below dereference the widgets
    // created here, which are null until then.
    auto* form = new SettingsForm;
    form->addSection(makeShortcutSection());
    form->addSection(makeStartupSection());
    form->addSection(makeReuseSection());
    form->addSection(makePermissionsSection());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(form);

    // setHotkey() only updates the recorder and does not call its change callback, so a shortcut
    // recorded here and reported back by the settings does not start another write.
    subscriptions_.push_back(
        settings_->subscribeHotkey([this](const Hotkey& hotkey) { recorder_->setHotkey(hotkey); }));
    subscriptions_.push_back(settings_->subscribeShortcutStatus(
        [this](const ShortcutStatus&) { showShortcutStatus(); }));
    subscriptions_.push_back(
        settings_->subscribeBiometricReuseWindow([this](BiometricReuseWindow window) {
            // The picker was filled in the order of this array, so a position in the array is also
            // an item index: the third window gives 2. A value that is not in the array gives the
            // array's size, an index no item has.
            const auto found =
                std::find(allBiometricReuseWindows.begin(), allBiometricReuseWindows.end(), window);
            // Setting the index from code does not emit activated, the signal the write handler
            // listens to, so showing a setting never writes it back.
            reuseWindow_->setCurrentIndex(
                static_cast<int>(found - allBiometricReuseWindows.begin()));
        }));
    // State, busy flag and failure each arrive on their own, but all lead to the same method,
    // which reads the three together. The order of arrival therefore does not matter.
    subscriptions_.push_back(
        loginItem_->subscribeState([this](LoginItemState) { showLoginItem(); }));
    subscriptions_.push_back(loginItem_->subscribeBusy([this](bool) { showLoginItem(); }));
    subscriptions_.push_back(
        loginItem_->subscribeFailure([this](const auto&) { showLoginItem(); }));
    subscriptions_.push_back(
        permissions_->subscribeAccessibilityGranted([this](bool) { showAccessibility(); }));
}

// Members are destroyed before the base class, in reverse order of declaration: first the
// subscriptions, then the services, and the child widgets last, in QWidget's destructor. A
// callback's target thus outlives its subscription.
GeneralSettingsView::~GeneralSettingsView() = default;

// Pairs the recorder with a line that tells whether the shortcut is registered. The recorder knows
// nothing of registration; that result comes from the settings.
QWidget* GeneralSettingsView::makeShortcutSection() {
    auto* section = new SettingsSection(QStringLiteral("Shortcut"));
    recorder_ = new HotkeyRecorderView;
    // The recorder has already checked a typed combination when this runs, so it is stored without
    // another test.
    recorder_->setOnHotkeyChange([this](const Hotkey& hotkey) { settings_->setHotkey(hotkey); });
    section->addRow(recorder_);
    // The empty text and the tone are only starting values; showShortcutStatus() sets both.
    shortcutStatus_ = new SettingsStatusLabel(QString(), SettingsTone::positive);
    section->addRow(labelledRow(new QLabel(QStringLiteral("Status")), shortcutStatus_));
    section->setFooter(new SettingsCaption(
        QStringLiteral("The shortcut opens the password picker in the app you are typing in.")));
    return section;
}

// Creates the switch and all three status blocks at once. Nothing is added or removed later:
// showLoginItem() only shows or hides the blocks, so their buttons stay connected.
QWidget* GeneralSettingsView::makeStartupSection() {
    auto* section = new SettingsSection(QStringLiteral("Startup"));
    launchAtLogin_ = new QCheckBox;
    // The check box has no text of its own, and its visible title is a separate label, so a screen
    // reader needs this name.
    launchAtLogin_->setAccessibleName(QStringLiteral("Launch at login"));
    // The switch shows what the service says; a click only asks for the change.
    QObject::connect(launchAtLogin_, &QCheckBox::clicked, this, [this](bool checked) {
        // Qt has already flipped the box when clicked arrives, so this puts it back first. With
        // the item off, a click delivers true, the box returns to unchecked, and true is then
        // requested. Setting the box from code emits no clicked, so this handler does not call
        // itself.
        showLoginItem();
        setLaunchAtLogin(checked);
    });
    QWidget* launchRow = labelledRow(
        titledLabel(
            QStringLiteral("Launch at login"),
            QStringLiteral("Start Quillnest automatically when you log in to your computer.")),
        launchAtLogin_);

    openLoginItems_ = new QPushButton(QStringLiteral("Open Login Items Settings…"));
    QObject::connect(openLoginItems_, &QPushButton::clicked, this,
                     [this] { loginItem_->openSystemSettingsLoginItems(); });
    // Shown when the state is requiresApproval. Retrying would not help there, so it offers the
    // system settings alone.
    approvalBlock_ = block(
        {new SettingsStatusLabel(QStringLiteral("Approval required"), SettingsTone::caution),
         new SettingsCaption(QStringLiteral("Quillnest is registered but will not start at login "
                                            "until you allow it under Login Items.")),
         buttonRow({openLoginItems_})});
    unavailableBlock_ = block(
        {new SettingsStatusLabel(QStringLiteral("Not available for this copy of Quillnest"),
                                 SettingsTone::caution),
         new SettingsCaption(QStringLiteral(
             "The system cannot tell where this copy of Quillnest is stored, so it cannot start "
             "it at login. Quit Quillnest, open it again from where it is installed, and try "
             "again."))});
    failureStatus_ = new SettingsStatusLabel(QString(), SettingsTone::critical);
    tryAgain_ = new QPushButton(QStringLiteral("Try Again"));
    QObject::connect(tryAgain_, &QPushButton::clicked, this, [this] {
        // The retry repeats the value that failed, on or off, and not what the switch shows now.
        // If the failure is gone by the time of the click, nothing happens.
        if (const std::optional<LoginItemFailure>& failure = loginItem_->failure()) {
            setLaunchAtLogin(failure->requestedEnabled);
        }
    });
    // A widget has one parent, so the failure block needs its own button although the approval
    // block has one that does the same.
    failureOpenLoginItems_ = new QPushButton(QStringLiteral("Open Login Items Settings…"));
    QObject::connect(failureOpenLoginItems_, &QPushButton::clicked, this,
                     [this] { loginItem_->openSystemSettingsLoginItems(); });
    failureBlock_ = block({failureStatus_, buttonRow({tryAgain_, failureOpenLoginItems_})});
    // The status blocks belong to the switch's row: no divider between them.
    section->addRow(block({launchRow, block({approvalBlock_, unavailableBlock_, failureBlock_})}));
    return section;
}

QWidget* GeneralSettingsView::makeReuseSection() {
    auto* section = new SettingsSection(QStringLiteral("Fingerprint"));
    reuseWindow_ = new QComboBox;
    for (BiometricReuseWindow window : allBiometricReuseWindows) {
        // The length is passed along with the pointer, so the label's bytes need no terminating
        // null. The seconds travel as item data; the handler below uses only the index.
        reuseWindow_->addItem(QString::fromUtf8(label(window).data(), label(window).size()),
                              QVariant::fromValue(seconds(window)));
    }
    auto* pickerLabel = new QLabel(QStringLiteral("Ask for a fingerprint again after"));
    pickerLabel->setBuddy(reuseWindow_);
    reuseWindow_->setAccessibleName(pickerLabel->text());
    // Every choice is written, also of the value already chosen.
    QObject::connect(reuseWindow_, &QComboBox::activated, this, [this](int index) {
        // Qt uses -1 for no item, and an index outside the array would read past its end. The size
        // is cast so that the comparison stays signed.
        if (index >= 0 && index < static_cast<int>(allBiometricReuseWindows.size())) {
            settings_->setBiometricReuseWindow(allBiometricReuseWindows[index]);
        }
    });
    section->addRow(labelledRow(pickerLabel, reuseWindow_));
    section->setFooter(new SettingsCaption(QStringLiteral(
        "After a successful approval, the picker opens without another prompt for this long. "
        "Password changes in Settings always ask again.")));
    return section;
}

// Shows whether access is granted and, below it, help that showAccessibility() hides as one block
// once it is.
QWidget* GeneralSettingsView::makePermissionsSection() {
    auto* section = new SettingsSection(QStringLiteral("Permissions"));
    accessibilityStatus_ = new SettingsStatusLabel(QString(), SettingsTone::caution);
    QWidget* accessibilityRow = labelledRow(
        titledLabel(QStringLiteral("Accessibility"),
                    QStringLiteral("Required to verify the destination and type a password.")),
        accessibilityStatus_);

    grantAccess_ = new QPushButton(QStringLiteral("Grant Access"));
    QObject::connect(grantAccess_, &QPushButton::clicked, this,
                     [this] { model_->permissions()->requestAccessibility(); });
    openAccessibilitySettings_ = new QPushButton(QStringLiteral("Open Settings…"));
    QObject::connect(openAccessibilitySettings_, &QPushButton::clicked, this,
                     [this] { permissions_->openAccessibilitySettings(); });
    // Read once, while the section is built: no subscription refreshes the path or the reveal
    // button.
    const std::optional<std::filesystem::path>& path =
        permissions_->runningProgram().executablePath;
    runningCopyPath_ =
        new QLabel(path ? QString::fromStdString(path->string()) : QStringLiteral("(unknown)"));
    // A path may contain characters that look like markup. As plain text, a folder named <b> is
    // shown as it is.
    runningCopyPath_->setTextFormat(Qt::PlainText);
    runningCopyPath_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A fixed-width font at the caption's size, so the path lines up in weight with the
    // explanation above it.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(settingsCaptionFont(font()).pointSizeF());
    runningCopyPath_->setFont(mono);
    // The local palette hides the method of the same name, which is why the pane's own palette is
    // reached through this.
    QPalette palette = runningCopyPath_->palette();
    palette.setColor(QPalette::WindowText, settingsSecondaryColor(this->palette()));
    runningCopyPath_->setPalette(palette);
    revealRunningCopy_ = new QPushButton(QStringLiteral("Reveal Running Copy…"));
    // With no known path the label reads (unknown) and there is nothing to reveal.
    revealRunningCopy_->setEnabled(path.has_value());
    QObject::connect(revealRunningCopy_, &QPushButton::clicked, this,
                     [this] { permissions_->revealRunningApp(); });
    troubleshooting_ =
        block({buttonRow({grantAccess_, openAccessibilitySettings_}),
               new SettingsCaption(QStringLiteral(
                   "Accessibility is switched on for your whole session, not for one copy of "
                   "Quillnest. After granting access, quit and reopen the applications that were "
                   "already running, so that Quillnest can see their text fields. This copy of "
                   "Quillnest runs from:")),
               runningCopyPath_, buttonRow({revealRunningCopy_})});
    section->addRow(block({accessibilityRow, troubleshooting_}));
    return section;
}

// Sets text and tone in both branches, so nothing of the previous status stays behind.
void GeneralSettingsView::showShortcutStatus() {
    const ShortcutStatus& status = settings_->shortcutStatus();
    if (status.isRegistered()) {
        shortcutStatus_->setText(QStringLiteral("Shortcut registered"));
        shortcutStatus_->setTone(SettingsTone::positive);
    } else {
        shortcutStatus_->setText(QString::fromStdString(status.message()));
        shortcutStatus_->setTone(SettingsTone::caution);
    }
}

// The one place that turns the service's state, busy flag and failure into widgets. It changes
// nothing in the service, so the click handler can also use it to undo Qt's own toggle.
void GeneralSettingsView::showLoginItem() {
    const LoginItemState state = loginItem_->state();
    const bool busy = loginItem_->isBusy();
    // Waiting for approval counts as on, because the item is registered. Were it shown as off, the
    // next click would ask to turn it on again instead of withdrawing it.
    launchAtLogin_->setChecked(state == LoginItemState::enabled ||
                               state == LoginItemState::requiresApproval);
    // The service drops a request made while another runs, so the switch and the retry button are
    // blocked until it has finished.
    launchAtLogin_->setEnabled(!busy);
    approvalBlock_->setVisible(state == LoginItemState::requiresApproval);
    unavailableBlock_->setVisible(state == LoginItemState::unavailable);
    const std::optional<LoginItemFailure>& failure = loginItem_->failure();
    // Independent of the state: a failure can stand beside the approval or the unavailable block,
    // while those two exclude each other.
    failureBlock_->setVisible(failure.has_value());
    if (failure) {
        failureStatus_->setText(QString::fromStdString(failure->message));
    }
    tryAgain_->setEnabled(!busy);
}

void GeneralSettingsView::showAccessibility() {
    const bool granted = permissions_->accessibilityGranted();
    accessibilityStatus_->setText(granted ? QStringLiteral("Granted")
                                          : QStringLiteral("Not granted"));
    accessibilityStatus_->setTone(granted ? SettingsTone::positive : SettingsTone::caution);
    troubleshooting_->setVisible(!granted);
}

// The lambda is a coroutine and captures nothing on purpose. Its closure object is a temporary
// that is gone after this statement, while parameters are moved into the coroutine's own frame and
// last until it ends.
void GeneralSettingsView::setLaunchAtLogin(bool enabled) {
    // The task keeps the service alive; the service drops a request while one runs.
    spawn(model_->executor(), [](std::shared_ptr<LoginItemService> service, bool value) -> Task<> {
        // No result is handled here. The outcome shows up through the state, busy and failure
        // subscriptions, so the pane may even be closed in the meantime.
        co_await service->setEnabled(value);
    }(loginItem_, enabled));
}

}  // namespace Quillnest
