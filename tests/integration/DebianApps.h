#pragma once

// Real Debian applications as targets of the integration tests and benchmarks, each speaking as
// much of target_app's protocol as it can (see TargetApp.h): GTK 3 and GTK 4 windows
// (tests/apps/gtk_target.py), Chromium showing tests/apps/password_page.html, and a VTE terminal
// (sakura) running a shell command.

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

#include <unistd.h>

#include "integration/TargetApp.h"

namespace Quillnest {

// A window of GTK `version` (3 or 4) with an entry "first", a password entry "password" and an
// insensitive entry "insensitive"; the focus in `focus`. Debian's python3-gi, not a python3
// found earlier on PATH.
inline TargetProgram gtkTargetProgram(int version, const QString& focus) {
    TargetProgram target;
    target.program = "/usr/bin/python3";
    target.arguments = {QString(QUILLNEST_SOURCE_DIR) + "/tests/apps/gtk_target.py",
                        QString::number(version), "--focus", focus};
    return target;
}

// Chromium as a user starts it, with no accessibility flag, showing the page with the focus in
// `focus` ("first" or "password"), with a profile of its own in `profileDirectory` (a second
// browser on the same profile would hand its page to the first and quit). As root it needs
// --no-sandbox.
inline TargetProgram chromiumProgram(const QString& profileDirectory, const QString& focus) {
    QUrl page =
        QUrl::fromLocalFile(QString(QUILLNEST_SOURCE_DIR) + "/tests/apps/password_page.html");
    page.setFragment(focus);
    TargetProgram target;
    target.program = "chromium";
    target.arguments = {"--no-first-run",
                        "--no-default-browser-check",
                        "--disable-gpu",
                        "--password-store=basic",
                        "--user-data-dir=" + profileDirectory,
                        "--enable-logging=stderr",
                        "--log-level=0",
                        page.toString()};
    if (geteuid() == 0) {
        target.arguments.prepend("--no-sandbox");
    }
    target.windowTitle = "^Quillnest Target - Chromium$";
    target.readErrors = true;
    // The page's console messages: [pid:tid:time:INFO:CONSOLE:line] "MESSAGE", source: URL (line)
    target.translateLine = [](const QString& line) -> std::optional<QString> {
        static const QRegularExpression console(R"re(:CONSOLE[^\]]*\] "(.*)", source: )re");
        const QRegularExpressionMatch match = console.match(line);
        if (!match.hasMatch()) {
            return std::nullopt;
        }
        return match.captured(1);
    };
    return target;
}

// sakura, a VTE terminal, running `script` in bash in the C.UTF-8 locale. The script writes its
// protocol lines to the terminal's own standard output (`>&9`): its own goes to the terminal's
// screen. It must not contain a single quote.
inline TargetProgram terminalProgram(const QString& script) {
    TargetProgram target;
    target.program = "env";
    target.arguments = {"LANG=C.UTF-8", "sakura", "-x",
                        "bash -c 'exec 9>/proc/$PPID/fd/1; " + script + "'"};
    target.windowTitle = "sakura";
    return target;
}

}  // namespace Quillnest
