#pragma once

// Real Debian applications as targets of the integration tests and benchmarks, each speaking as
// much of target_app's protocol as it can (see TargetApp.h): GTK 3 and GTK 4 windows
// (tests/apps/gtk_target.py) and a VTE terminal (sakura) running a shell command.

#include <QString>
#include <QStringList>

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
