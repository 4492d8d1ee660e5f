#pragma once

#include <QListWidget>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStackedWidget>
#include <QWidget>
#include <functional>
#include <memory>

#include "base/Logger.h"
#include "base/Observable.h"
#include "invocation/ApplicationActivation.h"
#include "settings/EntryEditorView.h"
#include "settings/SettingsViewModel.h"

namespace Quillnest {

class PasswordsSettingsView;

// The sidebar's entries, in order.
enum class SettingsPane { passwords, general };

// The root view of the settings window: a sidebar with Passwords and General beside the
// selected pane, and the three modal pieces of the whole window: the entry editor sheet (one per
// request identity), the remove prompt and the error alert, each shown while its value of the
// model is present. Refreshes the model whenever the program becomes active.
class SettingsView : public QWidget {
  public:
    SettingsView(std::shared_ptr<SettingsViewModel> model,
                 ApplicationActivationObserving& activation,
                 std::function<void(const EntryEditorSaveResult&)> onEditorSaveCompleted,
                 QWidget* parent = nullptr);
    ~SettingsView() override;

    SettingsPane pane() const;
    void setPane(SettingsPane pane);

    // ---- Parts, for tests ----
    QListWidget* sidebar() const { return sidebar_; }
    QStackedWidget* detail() const { return detail_; }
    PasswordsSettingsView* passwordsPane() const { return passwordsPane_; }
    QWidget* generalPane() const { return generalPane_; }
    EntryEditorView* editorSheet() const { return sheet_; }
    QMessageBox* removePrompt() const { return removePrompt_; }
    QMessageBox* errorAlert() const { return errorAlert_; }

    // The window was hidden: its alerts go with it. Shown again: an error still waiting for its
    // OK is presented again.
    void windowHidden();
    void windowShown();

  private:
    void presentEditor(const std::optional<EntryEditorRequest>& request);
    void presentRemovePrompt(const std::optional<SettingsEntry>& candidate);
    void presentErrorAlert(const std::optional<std::string>& message);
    void closeSheet();

    std::shared_ptr<SettingsViewModel> model_;
    std::function<void(const EntryEditorSaveResult&)> onEditorSaveCompleted_;
    QListWidget* sidebar_;
    QStackedWidget* detail_;
    PasswordsSettingsView* passwordsPane_;
    QWidget* generalPane_;
    QPointer<EntryEditorView> sheet_;
    QPointer<QMessageBox> removePrompt_;
    QPointer<QMessageBox> errorAlert_;
    Subscription editorSubscription_;
    Subscription deleteSubscription_;
    Subscription errorSubscription_;
    Subscription activationSubscription_;
};

class SettingsWindowController;

// The settings window itself: an ordinary, resizable top-level window. Closing it only hides
// it (the controller hears of it first).
class SettingsWindow : public QWidget {
  public:
    explicit SettingsWindow(SettingsWindowController& controller);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    SettingsWindowController& controller_;
};

// Owns the settings window for the life of the process once made: shows it (starting the
// Accessibility poll and refreshing the model each time), and clears the model's transient
// state and stops the poll when it closes. Main thread only.
class SettingsWindowController : public QObject {
  public:
    static constexpr int contentWidth = 700;
    static constexpr int contentHeight = 560;
    static constexpr int minimumWidth = 620;
    static constexpr int minimumHeight = 480;

    // `activation` tells the root view when the program becomes active.
    explicit SettingsWindowController(std::shared_ptr<SettingsViewModel> model,
                                      std::shared_ptr<ApplicationActivationObserving> activation =
                                          std::make_shared<QtApplicationActivation>());
    ~SettingsWindowController() override;

    // Starts polling, refreshes the model, and brings the window to the front with key focus.
    // Repeats all of it when the window is already visible.
    void showWindow();
    // The window is closing (it is only hidden).
    void windowWillClose();

    SettingsWindow* window() const { return window_.get(); }
    SettingsView* rootView() const { return rootView_; }
    const std::shared_ptr<SettingsViewModel>& model() const { return model_; }

  private:
    // After an editor save: brings a visible window back to the front; a closed one stays
    // closed.
    void restoreSettingsFocus(const EntryEditorSaveResult& result);
    void bringToFront();

    Logger logger_{"SettingsWindow"};
    std::shared_ptr<SettingsViewModel> model_;
    std::shared_ptr<ApplicationActivationObserving> activation_;
    std::unique_ptr<SettingsWindow> window_;
    SettingsView* rootView_;
};

}  // namespace Quillnest
