// Capture and typing against real applications, as the program does them for one request each:
// the Qt target application, GTK 3 and GTK 4 windows, Chromium (started without accessibility
// flags) and a VTE terminal (sakura). For each field: 5 runs with an ASCII password and 5 with
// "ü€😀" in it, each a fresh capture and one typing; prints whether the capture worked, how many
// runs arrived exactly, and the median time from the start of posting until the application
// reported the whole text (read every 5 ms or so). Start it with bench/applications_bench.sh.
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/Median.h"
#include "integration/DebianApps.h"
#include "integration/DesktopEnvironment.h"
#include "integration/XTestTypist.h"

namespace Quillnest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRunsPerPassword = 5;

struct Target {
    std::string name;
    std::function<TargetProgram()> program;
    QString field;  // the name in the application's "changed" lines
};

struct Row {
    std::string name;
    bool firstCaptureWorked = false;
    int captured = 0;
    int exact = 0;
    std::vector<double> asciiMilliseconds;
    std::vector<double> unicodeMilliseconds;
};

// The shell reads one character at a time without echo and reports all it has read.
TargetProgram terminalReporter() {
    TargetProgram target = terminalProgram(
        "stty -echo -icanon min 1; printf \"ready\\n\" >&9; s=; "
        "while IFS= read -r -N1 c; do s+=$c; printf \"changed terminal %s\\n\" \"$s\" >&9; done");
    target.translateLine = [](const QString& line) -> std::optional<QString> {
        const QString prefix = "changed terminal ";
        if (!line.startsWith(prefix)) {
            return line;
        }
        const QByteArray json =
            QJsonDocument(QJsonArray{line.mid(prefix.size())}).toJson(QJsonDocument::Compact);
        return prefix + QString::fromUtf8(json.mid(1, json.size() - 2));
    };
    return target;
}

Row measure(const Target& target, XTestTypist& typist) {
    Row row;
    row.name = target.name;
    TargetApp app(target.program(), 30s);
    if (!app.ready() || !app.activate() || !waitUntilFrontmost(app.pid())) {
        std::fprintf(stderr, "%s: the application did not start\n", target.name.c_str());
        return row;
    }
    QString text;
    const QString passwords[] = {"correct-Horse-9!",
                                 QString::fromUtf8("Gr\xC3\xBC\xC3\x9F"
                                                   "e-\xE2\x82\xAC-\xF0\x9F\x98\x80-Pass1")};
    for (int run = 0; run < 2 * kRunsPerPassword; ++run) {
        const bool unicode = run >= kRunsPerPassword;
        const QString& password = passwords[unicode ? 1 : 0];
        std::shared_ptr<AXInsertionTarget> captured =
            AXInsertionTarget::capture(desktopEnvironment());
        // The first is the capture of a user's first request; in a browser it is the one that
        // switches the tree on.
        if (run == 0) {
            row.firstCaptureWorked = captured != nullptr;
            if (!captured) {
                captured = waitForValidCapture();
            }
        }
        if (!captured) {
            continue;
        }
        ++row.captured;
        const auto started = Clock::now();
        std::shared_ptr<InsertionOutcome> outcome = typist.start(captured, password);
        text += password;
        bool arrived = app.waitForText(target.field, text, 3s);
        const double milliseconds =
            std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        pumpEventsUntil([&] { return outcome->done; }, 10s);
        arrived = arrived && outcome->succeeded;
        if (arrived) {
            ++row.exact;
            (unicode ? row.unicodeMilliseconds : row.asciiMilliseconds).push_back(milliseconds);
        } else {
            // Judge each run on what it added.
            app.readLineMatching([](const QString&) { return false; }, 300ms);
            for (auto it = app.history().rbegin(); it != app.history().rend(); ++it) {
                const QString prefix = "changed " + target.field + " ";
                if (it->startsWith(prefix)) {
                    text = TargetApp::decodeJsonString(it->mid(prefix.size()));
                    break;
                }
            }
        }
        typist.waitUntilKeymapRestored();
    }
    return row;
}

std::string formatted(std::optional<double> milliseconds) {
    if (!milliseconds) {
        return "-";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.0f ms", *milliseconds);
    return text;
}

}  // namespace
}  // namespace Quillnest

int main(int argc, char** argv) {
    using namespace Quillnest;
    QApplication application(argc, argv);
    QTemporaryDir profile;
    const std::vector<Target> targets = {
        {"Qt 6 line edit", [] { return targetAppProgram("first"); }, "first"},
        {"Qt 6 password field", [] { return targetAppProgram("password"); }, "password"},
        {"GTK 3 entry", [] { return gtkTargetProgram(3, "first"); }, "first"},
        {"GTK 3 password entry", [] { return gtkTargetProgram(3, "password"); }, "password"},
        {"GTK 4 Gtk.Entry", [] { return gtkTargetProgram(4, "first"); }, "first"},
        {"GTK 4 Gtk.PasswordEntry", [] { return gtkTargetProgram(4, "password"); }, "password"},
        {"Chromium page, password input",
         [&] { return chromiumProgram(profile.path(), "password"); }, "password"},
        {"VTE terminal (sakura), shell read", [] { return terminalReporter(); }, "terminal"},
    };
    XTestTypist typist;
    std::vector<Row> rows;
    for (const Target& target : targets) {
        rows.push_back(measure(target, typist));
    }
    std::printf(
        "\n| target | first capture | captured | typed right | median, ASCII | median, with ü€😀 "
        "|\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const Row& row : rows) {
        std::printf("| %s | %s | %d/%d | %d/%d | %s | %s |\n", row.name.c_str(),
                    row.firstCaptureWorked ? "yes" : "no", row.captured, 2 * kRunsPerPassword,
                    row.exact, 2 * kRunsPerPassword,
                    formatted(median(row.asciiMilliseconds)).c_str(),
                    formatted(median(row.unicodeMilliseconds)).c_str());
    }
    return 0;
}
