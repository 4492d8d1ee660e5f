#pragma once

// What a user does with the running program, done for real in a headless desktop: open its
// settings, add an entry through the settings window's widgets, find its windows, take the
// shortcut from it, photograph the screen. Shared by the program's end-to-end test, the demo and
// the figures benchmark.

#include "integration/AccessibleUi.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "integration/DBusMock.h"
#include "integration/QuillnestProgram.h"
#include "integration/TargetApp.h"
#include "invocation/GlobalShortcut.h"
#include "platform/x11/hotkey/X11GlobalShortcut.h"

namespace Quillnest {

namespace ProgramSteps {

// The widgets of the settings window, by their accessible names.
inline constexpr const char* settingsTitle = "Quillnest Settings";
inline constexpr const char* addButton = "Add Password…";
inline constexpr const char* labelField = "Label";
inline constexpr const char* passwordField = "Password";
inline constexpr const char* saveButton = "Save";

// The fake fprintd (tests/fprintd/fprintd.py) with a reader that matches the next `touches`
// touches, each about 20 ms after the prompt asks.
inline std::unique_ptr<DBusMock> approvingFingerprintReader(int touches = 200) {
    QStringList scans;
    for (int i = 0; i < touches; ++i) {
        scans << "\"verify-match\"";
    }
    return std::make_unique<DBusMock>(
        true, "net.reactivated.Fprint",
        QStringList{"--template", QUILLNEST_SOURCE_DIR "/tests/fprintd/fprintd.py", "-p",
                    "{\"scans\": [" + scans.join(",") + "]}"});
}

// A tray host, as a desktop has one: the status item's icon goes into it.
class Tray {
  public:
    Tray() {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.start("trayer", {"--edge", "top", "--align", "right", "--height", "24"});
        process_.waitForStarted(5000);
    }
    ~Tray() {
        process_.terminate();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
    bool started() const { return process_.state() == QProcess::Running; }

  private:
    QProcess process_;
};

// Another X client's attempt to take Alt+Space: hotKeyExists while the program holds it. A
// successful attempt lets go again at once.
inline GlobalShortcutStatus grabAltSpaceElsewhere() {
    constexpr std::uint32_t space = 49;
    constexpr std::uint32_t optionMask = 0x800;
    X11GlobalShortcut other;
    GlobalShortcutRegistering::HotKeyRef ref = 0;
    const GlobalShortcutStatus status = other.registerHotKey(space, optionMask, {1, 1}, ref);
    if (status == GlobalShortcutResult::ok) {
        other.unregisterHotKey(ref);
    }
    return status;
}

// Whether a visible window of the process has this title.
inline bool hasVisibleWindow(qint64 pid, const QString& title) {
    QProcess search;
    search.start("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid), "--name",
                             "^" + title + "$"});
    return search.waitForFinished(5000) && search.exitCode() == 0 &&
           !search.readAllStandardOutput().trimmed().isEmpty();
}

// The process of the window that has the keyboard focus.
inline std::optional<qint64> focusedWindowProcess() {
    QProcess query;
    query.start("xdotool", {"getwindowfocus", "getwindowpid"});
    if (!query.waitForFinished(5000) || query.exitCode() != 0) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 pid = query.readAllStandardOutput().trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(pid) : std::nullopt;
}

// Waits until a window of the process has the keyboard focus: keys typed then reach it (the
// picker takes the focus a moment after it is shown).
inline bool waitForFocus(qint64 pid, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return pumpEventsUntil([pid] { return focusedWindowProcess() == pid; }, timeout);
}

// The start is over once the session is watched: the status item and the shortcut come first.
inline bool waitUntilStarted(QuillnestProgram& program,
                             std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    return program.waitForLog("AppDelegate", "Quillnest launching", timeout) &&
           program.waitForLogMatching(
               [](const QuillnestProgram::LogLine& line) {
                   return line.message.startsWith("Session interruptions: watching logind session");
               },
               timeout);
}

// A second launch, which asks the running program to show its settings window; the failure, if
// any.
inline std::optional<QString> openSettings(qint64 programPid) {
    QuillnestProgram second;
    const std::optional<int> status = second.waitForExit();
    if (status != 0) {
        return "the second launch did not exit with 0";
    }
    if (!pumpEventsUntil([&] { return hasVisibleWindow(programPid, settingsTitle); },
                         std::chrono::seconds(10))) {
        return "the settings window did not show";
    }
    return std::nullopt;
}

// Adds an entry with the settings window's own widgets: "Add Password…", the label and the
// password typed into their fields, "Save"; the fingerprint reader must approve. The failure, if
// any.
inline std::optional<QString> addEntry(qint64 pid, const QString& label, const QString& password) {
    using namespace AccessibleUi;
    Ref add = waitFor(pid, ATSPI_ROLE_PUSH_BUTTON, addButton);
    if (!add || !click(add.get())) {
        return QString("no \"%1\" button to click").arg(addButton);
    }
    Ref labelInput = waitFor(pid, ATSPI_ROLE_TEXT, labelField);
    if (!labelInput || !click(labelInput.get()) || !type(label)) {
        return "the editor's label field could not be filled";
    }
    Ref passwordInput = waitFor(pid, ATSPI_ROLE_PASSWORD_TEXT, passwordField);
    if (!passwordInput || !click(passwordInput.get()) || !type(password)) {
        return "the editor's password field could not be filled";
    }
    Ref save = waitFor(pid, ATSPI_ROLE_PUSH_BUTTON, saveButton);
    if (!save || !click(save.get())) {
        return QString("no \"%1\" button to click").arg(saveButton);
    }
    // Saved once the editor has gone and the entry's row shows.
    const bool saved = pumpEventsUntil(
        [&] {
            return find(pid, ATSPI_ROLE_PUSH_BUTTON, saveButton) == nullptr &&
                   find(pid, ATSPI_ROLE_LABEL, label.toStdString()) != nullptr;
        },
        std::chrono::seconds(15));
    if (!saved) {
        return "the entry did not appear in the list after Save";
    }
    return std::nullopt;
}

// The whole screen as a PNG file.
inline bool screenshot(const QString& file) {
    return QProcess::execute("/usr/bin/import", {"-window", "root", file}) == 0;
}

}  // namespace ProgramSteps

}  // namespace Quillnest
