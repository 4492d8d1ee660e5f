// The real program's figures, in a headless desktop (bench/program_figures.sh starts it there with
// python-dbusmock's logind and the fake fprintd on the private system bus):
// - from exec to the start being over (tray icon installed and shortcut registered), 20 starts;
// - resident memory 5 s after start, idle, then after 20 and after 100 whole requests;
// - from the shortcut's press (xdotool) to the picker shown, with the approval reused, 20 presses.
// Times are medians of the repetitions; memory is in MB. Run on request; CI does not run it.
#include "integration/ProgramSteps.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

#include "base/Defaults.h"
#include "core/Settings.h"
#include "integration/DBusMock.h"
#include "integration/LogindMock.h"
#include "integration/QuillnestProgram.h"
#include "integration/SeededEntries.h"
#include "integration/TargetApp.h"

using namespace Quillnest;
using namespace Quillnest::ProgramSteps;

namespace {

constexpr const char* kPassword = "figures-password-16";

// The stand-ins of one run, shared by every benchmark.
struct Desktop {
    LogindMock logind{LogindMock::anyProcess};
    std::unique_ptr<DBusMock> fprintd = approvingFingerprintReader();
    Tray tray;
    std::unique_ptr<TargetApp> target;

    Desktop() {
        // Thirty minutes of reuse, so every press after the first reuses its approval.
        FileDefaults(FileDefaults::standardLocation())
            .setInteger(Settings::biometricReuseWindowSecondsKey, 1800);
        seeded = seedEntries({{"Figures", kPassword}});
        target = std::make_unique<TargetApp>("first");
    }
    bool ready() const {
        return logind.started() && fprintd->started() && tray.started() && seeded &&
               target->ready();
    }

    bool seeded = false;
};

Desktop& desktop() {
    static Desktop* instance = new Desktop();
    return *instance;
}

double residentMegabytes(qint64 pid) {
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
        }
    }
    return -1;
}

// What the program logged, for a run that failed.
void showLog(QuillnestProgram& program) {
    for (const QuillnestProgram::LogLine& line : program.lines()) {
        std::fprintf(stderr, "  quillnest %s: %s\n", line.category.toUtf8().constData(),
                     line.message.toUtf8().constData());
    }
}

bool endProgram(QuillnestProgram& program) {
    program.sendSignal(SIGTERM);
    return program.waitForExit().has_value();
}

bool lineEnds(const QuillnestProgram::LogLine& line, const char* end) {
    return line.category == "Invocation" && line.message.endsWith(end);
}

// Presses the shortcut in the text application; the time until the picker is shown, in s.
std::optional<double> pressUntilPicker(QuillnestProgram& program) {
    QElapsedTimer clock;
    clock.start();
    if (!AccessibleUi::key("alt+space")) {
        return std::nullopt;
    }
    if (!program.waitForLogMatching(
            [](const QuillnestProgram::LogLine& line) {
                return lineEnds(line, "choosing; picker displayed");
            },
            std::chrono::seconds(10))) {
        return std::nullopt;
    }
    return clock.nsecsElapsed() / 1e9;
}

// One whole request: the shortcut, the picker, "1", the password typed into the field.
bool request(QuillnestProgram& program, TargetApp& target, int count) {
    if (!pressUntilPicker(program) || !waitForFocus(program.pid()) || !AccessibleUi::key("1")) {
        return false;
    }
    QString expected;
    for (int i = 0; i < count; ++i) {
        expected += kPassword;
    }
    return target.waitForText("first", expected, std::chrono::seconds(10));
}

void BM_ExecToStarted(benchmark::State& state) {
    if (!desktop().ready()) {
        state.SkipWithError("the stand-ins did not start");
        return;
    }
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QuillnestProgram program;
        const bool started =
            program.waitForLog("StatusItem", "Status item installed") && waitUntilStarted(program);
        const double seconds = clock.nsecsElapsed() / 1e9;
        if (!started || grabAltSpaceElsewhere() != GlobalShortcutResult::hotKeyExists) {
            showLog(program);
            state.SkipWithError("the program did not start with its shortcut");
            return;
        }
        state.SetIterationTime(seconds);
        endProgram(program);
    }
}
BENCHMARK(BM_ExecToStarted)
    ->Iterations(1)
    ->Repetitions(20)
    ->UseManualTime()
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

void BM_ResidentMemory(benchmark::State& state) {
    if (!desktop().ready()) {
        state.SkipWithError("the stand-ins did not start");
        return;
    }
    for (auto _ : state) {
        QuillnestProgram program;
        if (!waitUntilStarted(program)) {
            state.SkipWithError("the program did not start");
            return;
        }
        pumpEventsFor(std::chrono::seconds(5));
        state.counters["idle_MB"] = residentMegabytes(program.pid());
        TargetApp& target = *desktop().target;
        target.activate();
        target.focus("first");
        int done = 0;
        for (int checkpoint : {20, 100}) {
            for (; done < checkpoint; ++done) {
                if (!request(program, target, done + 1)) {
                    showLog(program);
                    state.SkipWithError("a request did not type its password");
                    return;
                }
            }
            state.counters[checkpoint == 20 ? "after20_MB" : "after100_MB"] =
                residentMegabytes(program.pid());
        }
        endProgram(program);
    }
}
BENCHMARK(BM_ResidentMemory)->Iterations(1)->Unit(benchmark::kSecond);

void BM_ShortcutToPickerReused(benchmark::State& state) {
    if (!desktop().ready()) {
        state.SkipWithError("the stand-ins did not start");
        return;
    }
    static std::unique_ptr<QuillnestProgram> program;
    if (!program) {
        program = std::make_unique<QuillnestProgram>();
        desktop().target->activate();
        // The first press asks the stand-in reader; the later ones reuse its approval.
        if (!waitUntilStarted(*program) || !pressUntilPicker(*program) ||
            !waitForFocus(program->pid()) || !AccessibleUi::key("Escape")) {
            showLog(*program);
            state.SkipWithError("the first request did not open the picker");
            return;
        }
        pumpEventsFor(std::chrono::milliseconds(300));
    }
    for (auto _ : state) {
        const std::optional<double> seconds = pressUntilPicker(*program);
        if (!seconds) {
            showLog(*program);
            state.SkipWithError("the picker did not open");
            return;
        }
        state.SetIterationTime(*seconds);
        waitForFocus(program->pid());
        AccessibleUi::key("Escape");
        pumpEventsFor(std::chrono::milliseconds(300));
    }
}
BENCHMARK(BM_ShortcutToPickerReused)
    ->Iterations(1)
    ->Repetitions(20)
    ->UseManualTime()
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
