/*
 * Builds the settings window and keeps its modal pieces in step with the view model. Sidebar rows
 * drive a stack of panes, while the editor sheet, remove prompt and error alert follow observable
 * values of the model: setting a value presents the piece, and the piece's buttons write back to
 * the model, whose change then takes it away. The controller owns the window, and the window owns
 * the root view as its Qt child. Closing hides the window after the model's transient state is
 * cleared, and showing must make it visible before a waiting error can be presented.
 */
#include "settings/SettingsWindowController.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QVBoxLayout>

#include "base/SecretBuffer.h"
#include "invocation/PermissionsManager.h"
#include "settings/GeneralSettingsView.h"
#include "settings/PasswordsSettingsView.h"
#include "settings/SettingsComponents.h"

namespace Quillnest {

namespace {

constexpr int kSidebarMinimumWidth = 164;
constexpr int kSidebarIdealWidth = 172;
constexpr int kSidebarMaximumWidth = 220;

// One sidebar row. The symbol names the icon and is also stored as the row's Qt::UserRole data.
struct PaneInfo {
    SettingsPane pane;
    const char* title;
    const char* symbol;
};
// The index here is the sidebar row and must also be the page index in the detail stack.
// Reordering or inserting a pane means changing the addWidget() calls in the SettingsView
// constructor and the row numbers in setPane() as well.
constexpr PaneInfo kPanes[] = {
    {SettingsPane::passwords, "Passwords", "key.fill"},
    {SettingsPane::general, "General", "gearshape"},
};

// The General pane, over the services the model holds.
QWidget* makeGeneralPane(const std::shared_ptr<SettingsViewModel>& model) {
    return new GeneralSettingsView(model, model->settings(), model->permissions(),
                                   model->loginItem());
}

// Every label of an alert is plain text: the entry's label and the error's text are shown as
// they are.
void makePlain(QMessageBox* box) {
    box->setTextFormat(Qt::PlainText);
    for (QLabel* label : box->findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
    }
}

// Takes an alert away (its model value is gone, or the window closed).
void dismissAlert(QPointer<QMessageBox>& alert) {
    // The pointer is cleared first, so the view no longer counts the alert as shown. A dismissal
    // may start in the box's own buttonClicked handler, by way of the model, so deletion waits for
    // the event loop instead of destroying an object that is still emitting.
    if (QMessageBox* box = alert) {
        alert = nullptr;
        box->hide();
        box->deleteLater();
    }
}

// Returns an alert that is modal to the parent's window but has no buttons and is not yet open;
// the caller adds buttons, stores the pointer and calls open().
QMessageBox* makeAlert(QWidget* parent, const QString& title, const QString& message) {
    auto* box = new QMessageBox(parent);
    box->setWindowModality(Qt::WindowModal);
    box->setWindowTitle(title);
    box->setIcon(QMessageBox::NoIcon);
    box->setText(title);
    QFont bold = box->font();
    bold.setWeight(QFont::DemiBold);
    box->setInformativeText(message);
    // Comes after both texts are set: QMessageBox creates the informative label only when it gets
    // such a text, and makePlain() reaches only labels that already exist.
    makePlain(box);
    // These are object names internal to Qt. Where a lookup finds nothing, the alert still works
    // with its default font or width.
    if (auto* titleLabel = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        titleLabel->setFont(bold);
    }
    // Wide enough that a sentence does not become a column of words.
    if (auto* messageLabel =
            box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        messageLabel->setMinimumWidth(300);
    }
    return box;
}

}  // namespace

// ---- SettingsView ----------------------------------------------------------------------------

SettingsView::SettingsView(std::shared_ptr<SettingsViewModel> model,
                           ApplicationActivationObserving& activation,
                           std::function<void(const EntryEditorSaveResult&)> onEditorSaveCompleted,
                           QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      onEditorSaveCompleted_(std::move(onEditorSaveCompleted)),
      sidebar_(new QListWidget),
      detail_(new QStackedWidget),
      passwordsPane_(new PasswordsSettingsView(model_)),
      generalPane_(makeGeneralPane(model_)) {
    setMinimumSize(SettingsWindowController::minimumWidth, SettingsWindowController::minimumHeight);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    // The sidebar sits in a panel of its own colour, inset a little from its edges.
    auto* sidebarPanel = new QWidget;
    sidebarPanel->setMinimumWidth(kSidebarMinimumWidth);
    sidebarPanel->setMaximumWidth(kSidebarMaximumWidth);
    auto* inset = new QVBoxLayout(sidebarPanel);
    inset->setContentsMargins(6, 8, 6, 8);
    inset->addWidget(sidebar_);
    split->addWidget(sidebarPanel);
    split->addWidget(detail_);
    // Extra width goes to the detail side when the window grows; the sidebar keeps its width
    // unless the user drags the handle.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    layout->addWidget(split);

    sidebar_->setObjectName(QStringLiteral("settingsSidebar"));
    sidebar_->setAccessibleName(QStringLiteral("Settings"));
    sidebar_->setFrameShape(QFrame::NoFrame);
    sidebar_->setSelectionMode(QAbstractItemView::SingleSelection);
    sidebar_->setIconSize(QSize(16, 16));
    sidebar_->setSpacing(2);
    QPalette sidebarColours = sidebarPanel->palette();
    const QColor sidebarBackground = sidebarColours.color(QPalette::Window).darker(106);
    // Window fills the panel and Base fills the list inside it, which inherits this palette. Both
    // need the same colour, or the list would stand out as a lighter box within the inset.
    sidebarColours.setColor(QPalette::Window, sidebarBackground);
    sidebarColours.setColor(QPalette::Base, sidebarBackground);
    sidebarPanel->setPalette(sidebarColours);
    sidebarPanel->setAutoFillBackground(true);
    for (const PaneInfo& info : kPanes) {
        const QString symbol = QString::fromLatin1(info.symbol);
        // The accent colour, and the selection's text colour while the row is selected.
        QIcon icon = settingsSymbolIcon(symbol, palette().color(QPalette::Highlight), 16,
                                        devicePixelRatioF());
        icon.addPixmap(settingsSymbolPixmap(symbol, palette().color(QPalette::HighlightedText), 16,
                                            devicePixelRatioF()),
                       QIcon::Selected);
        auto* item = new QListWidgetItem(icon, QString::fromLatin1(info.title));
        item->setSizeHint(QSize(0, 28));
        item->setData(Qt::UserRole, QString::fromLatin1(info.symbol));
        sidebar_->addItem(item);
    }
    // Pages are added in the order of kPanes, since the row number is used directly as the page
    // index.
    detail_->addWidget(passwordsPane_);
    detail_->addWidget(generalPane_);
    split->setSizes(
        {kSidebarIdealWidth, SettingsWindowController::contentWidth - kSidebarIdealWidth});
    // Connected after the rows are filled and before the first row is selected, so that selection
    // already passes through this handler. A row of -1 means the selection was lost; with page 1
    // showing, row 1 is selected again, which calls the handler once more and leaves the page as
    // it is.
    connect(sidebar_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0) {
            detail_->setCurrentIndex(row);
        } else {
            // The selection cannot be emptied: the current pane stays selected.
            sidebar_->setCurrentRow(detail_->currentIndex());
        }
    });
    sidebar_->setCurrentRow(0);

    // Whenever the program becomes active (back from another application, say).
    activationSubscription_ =
        activation.observeBecameActive([model = model_] { model->refresh(); });

    editorSubscription_ = model_->editor.subscribe(
        [this](const std::optional<EntryEditorRequest>& request) { presentEditor(request); });
    deleteSubscription_ = model_->deleteCandidate.subscribe(
        [this](const std::optional<SettingsEntry>& entry) { presentRemovePrompt(entry); });
    errorSubscription_ = model_->errorMessage.subscribe(
        [this](const std::optional<std::string>& message) { presentErrorAlert(message); });
}

// The sheet's parent is the window, not this view, so it would not be destroyed along with the
// view's children. Closing it here also empties its password field.
SettingsView::~SettingsView() {
    closeSheet();
}

SettingsPane SettingsView::pane() const {
    // With no current row, currentRow() is -1, which is clamped to the first pane instead of
    // indexing before the array.
    return kPanes[std::max(0, sidebar_->currentRow())].pane;
}

void SettingsView::setPane(SettingsPane pane) {
    // Goes through the sidebar, so the highlighted row and the visible page change together.
    sidebar_->setCurrentRow(pane == SettingsPane::passwords ? 0 : 1);
}

void SettingsView::presentEditor(const std::optional<EntryEditorRequest>& request) {
    if (!request) {
        closeSheet();
        return;
    }
    // The same request published again keeps the open sheet and whatever has been typed. Only a
    // different id replaces it.
    if (sheet_ && sheet_->request().id == request->id) {
        return;
    }
    // A new request identity is a new sheet: nothing typed for the old one carries over.
    closeSheet();
    // The closures below hold the model and the request by value, not the view, so they stay valid
    // if a save outlasts the view.
    const std::shared_ptr<SettingsViewModel> model = model_;
    const EntryEditorRequest presented = *request;
    // The typed text becomes a SecretBuffer here, and this copy of it is wiped at once.
    auto save = [model, presented](std::string label, std::string password) {
        return model->saveEditor(presented, std::move(label), SecretBuffer::takingText(password));
    };
    sheet_ = new EntryEditorView(presented, std::move(save), onEditorSaveCompleted_,
                                 model_->executor(), window());
    // Dismissing only clears the model's request; the editor subscription then calls
    // presentEditor() with no value, which closes the sheet.
    sheet_->dismiss = [model] { model->editor = std::nullopt; };
    sheet_->open();
}

void SettingsView::closeSheet() {
    if (EntryEditorView* sheet = sheet_) {
        sheet_ = nullptr;
        // The password is emptied at once because deleteLater() leaves the widget, and its text,
        // alive until the event loop gets to it.
        sheet->emptyPassword();
        sheet->hide();
        sheet->deleteLater();
    }
}

void SettingsView::presentRemovePrompt(const std::optional<SettingsEntry>& candidate) {
    // Any earlier prompt goes first, so at most one is open and its text and the candidate in the
    // model agree.
    dismissAlert(removePrompt_);
    if (!candidate) {
        return;
    }
    const QString message = QStringLiteral("Remove “") + QString::fromStdString(candidate->label) +
                            QStringLiteral("” and its saved password? This cannot be undone.");
    QMessageBox* box = makeAlert(window(), QStringLiteral("Remove password?"), message);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton* remove = box->addButton(QStringLiteral("Remove"), QMessageBox::DestructiveRole);
    // Escape and Return both choose Cancel, so removal takes a deliberate click or a move of the
    // focus.
    box->setEscapeButton(cancel);
    box->setDefaultButton(cancel);
    const std::shared_ptr<SettingsViewModel> model = model_;
    connect(box, &QMessageBox::buttonClicked, this, [model, remove](QAbstractButton* clicked) {
        // Anything but the Remove button counts as a cancel, including Escape, which Qt reports as
        // a click on the escape button.
        if (clicked == remove) {
            model->confirmDelete();
        } else {
            model->deleteCandidate = std::nullopt;
        }
    });
    removePrompt_ = box;
    box->open();
}

void SettingsView::presentErrorAlert(const std::optional<std::string>& message) {
    if (!message) {
        dismissAlert(errorAlert_);
        return;
    }
    // A second error while the alert is open replaces its text instead of stacking another box.
    if (QMessageBox* box = errorAlert_) {
        box->setInformativeText(QString::fromStdString(*message));
        makePlain(box);
        return;
    }
    // A closed window shows its alert when it is shown again.
    if (!window()->isVisible()) {
        return;
    }
    QMessageBox* box =
        makeAlert(window(), QStringLiteral("Quillnest"), QString::fromStdString(*message));
    QPushButton* ok = box->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
    box->setEscapeButton(ok);
    box->setDefaultButton(ok);
    const std::shared_ptr<SettingsViewModel> model = model_;
    connect(box, &QMessageBox::buttonClicked, this,
            [model](QAbstractButton*) { model->errorMessage = std::nullopt; });
    errorAlert_ = box;
    box->open();
}

void SettingsView::windowHidden() {
    // Only the box goes. The model's errorMessage is not touched here, so windowShown() can read
    // it again.
    dismissAlert(errorAlert_);
}

void SettingsView::windowShown() {
    presentErrorAlert(model_->errorMessage.value());
}

// ---- SettingsWindow --------------------------------------------------------------------------

SettingsWindow::SettingsWindow(SettingsWindowController& controller)
    : QWidget(nullptr, Qt::Window), controller_(controller) {}

void SettingsWindow::closeEvent(QCloseEvent* event) {
    // Runs while the window is still visible; Qt hides it only after this handler accepts the
    // event.
    controller_.windowWillClose();
    // Hidden, never destroyed: the next showWindow() brings back this same window.
    event->accept();
}

// ---- SettingsWindowController ----------------------------------------------------------------

SettingsWindowController::SettingsWindowController(
    std::shared_ptr<SettingsViewModel> model,
    std::shared_ptr<ApplicationActivationObserving> activation)
    : model_(std::move(model)),
      activation_(std::move(activation)),
      window_(std::make_unique<SettingsWindow>(*this)) {
    window_->setWindowTitle(QStringLiteral("Quillnest Settings"));
    // The unique_ptr owns the window, so Qt must not delete it on close as well.
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    window_->resize(contentWidth, contentHeight);
    window_->setMinimumSize(minimumWidth, minimumHeight);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        // Centres by content size, without the frame. An available area of 1920 by 1080 at the
        // origin has its centre at (959, 539), giving a position of (609, 259).
        window_->move(available.center() - QPoint(contentWidth / 2, contentHeight / 2));
    }
    // A save may complete after the controller is gone; the QPointer is then null and the result
    // is ignored.
    QPointer<SettingsWindowController> controller(this);
    rootView_ = new SettingsView(
        model_, *activation_,
        [controller](const EntryEditorSaveResult& result) {
            if (controller) {
                controller->restoreSettingsFocus(result);
            }
        },
        window_.get());
    auto* layout = new QHBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(rootView_);
}

SettingsWindowController::~SettingsWindowController() = default;

void SettingsWindowController::showWindow() {
    model_->permissions()->startPolling();
    model_->refresh();
    window_->show();
    bringToFront();
    // Must follow show(): presentErrorAlert() opens nothing new while the window is hidden.
    rootView_->windowShown();
}

void SettingsWindowController::windowWillClose() {
    logger_.info("Settings window will close; cancelling transient operations");
    model_->clearTransientForms();
    model_->permissions()->stopPolling();
    rootView_->windowHidden();
}

void SettingsWindowController::restoreSettingsFocus(const EntryEditorSaveResult& result) {
    if (!window_->isVisible()) {
        logger_.info("Editor save completed after Settings closed; leaving the window closed");
        return;
    }
    if (result.isSaved()) {
        logger_.info("Editor save completed successfully; restoring Settings focus");
    } else {
        logger_.info("Editor save failed; restoring Settings focus for the visible error");
    }
    bringToFront();
}

void SettingsWindowController::bringToFront() {
    // The window comes first and the sheet second, so activation ends on the sheet when one is
    // open.
    window_->raise();
    window_->activateWindow();
    // A sheet is in front of its window, and its failure message with it.
    if (EntryEditorView* sheet = rootView_->editorSheet(); sheet && sheet->isVisible()) {
        sheet->raise();
        sheet->activateWindow();
    }
}

}  // namespace Quillnest
