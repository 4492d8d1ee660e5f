// How long typing a 64-character password takes until the target field holds all of it:
// InputInjector over XTest against `xdotool type` (its default delay of 12 ms), 20 runs each,
// once with ASCII only and once with "ü€😀" in it. Runs in a headless desktop against
// tests/apps/target_app: start it with bench/typing_bench.sh, not on its own.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QProcess>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/QtExecutor.h"
#include "base/Spawn.h"
#include "base/Task.h"
#include "bench/Median.h"
#include "core/TransientSecret.h"
#include "invocation/AXInsertionTarget.h"
#include "invocation/InputInjector.h"
#include "platform/atspi/AtspiAccessibility.h"
#include "platform/x11/ewmh/EwmhFrontmostApplication.h"
#include "platform/x11/typing/XTestKeyEvents.h"

// The target application's folder comes from the script, which knows the build tree.
static const char* testAppsDirectory() {
    const char* directory = std::getenv("QUILLNEST_TEST_APPS_DIR");
    return directory != nullptr ? directory : ".";
}
#define QUILLNEST_TEST_APPS_DIR testAppsDirectory()
#include "tests/integration/TargetApp.h"

namespace Quillnest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 20;

QString asciiPassword() {
    QString text;
    for (int i = 0; i < 64; ++i) {
        text += QChar(0x21 + (i * 37) % 94);
    }
    return text;
}

QString unicodePassword() {
    return asciiPassword().left(61) + QString::fromUtf8("\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80");
}

struct Result {
    std::vector<double> correctMilliseconds;
};
std::map<std::string, Result> results;
// How long one validationError() of the captured field takes, per InputInjector benchmark: it
// runs before the modifier wait, after it and before every chunk, so it adds up.
std::map<std::string, std::vector<double>> validationMilliseconds;

Task<void> insertInto(InputInjector& injector, std::shared_ptr<TransientSecret> secret,
                      std::shared_ptr<CapturedInsertionTarget> target, bool& done) {
    try {
        co_await injector.insert(std::move(secret), std::move(target));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "typing failed: %s\n", error.what());
    }
    done = true;
}

// One tool's way of typing: starts typing and answers whether it has finished.
using Typist = std::function<std::function<bool()>(const QString& password)>;

// Types `password` kRuns times into the first field and records how long each correct run took
// until the application reported the whole text.
// `settle` runs between two runs, untimed.
void measure(benchmark::State& state, TargetApp& app, const QString& password, Typist typist,
             Result& result, const std::function<void()>& settle = {}) {
    QString baseline;
    for (auto _ : state) {
        const QString expected = baseline + password;
        const auto started = Clock::now();
        std::function<bool()> finished = typist(password);
        std::optional<Clock::time_point> reached;
        std::optional<Clock::time_point> finishedAt;
        while (!reached && Clock::now() - started < 15s) {
            if (app.readLineMatching(
                    [&](const QString& l) {
                        return l.startsWith("changed first ") &&
                               TargetApp::decodeJsonString(l.mid(14)) == expected;
                    },
                    2ms)) {
                reached = Clock::now();
            } else if (finished()) {
                finishedAt = finishedAt.value_or(Clock::now());
                // What has not arrived 300 ms after the tool ended never will.
                if (Clock::now() - *finishedAt > 300ms) {
                    break;
                }
            }
        }
        pumpEventsUntil(finished, 15s);
        const double milliseconds =
            std::chrono::duration<double, std::milli>(reached.value_or(Clock::now()) - started)
                .count();
        state.SetIterationTime(milliseconds / 1000);
        pumpEventsFor(50ms);
        if (settle) {
            settle();
        }
        baseline = app.dump().value("first");
        if (reached && baseline == expected) {
            result.correctMilliseconds.push_back(milliseconds);
        }
    }
    state.counters["correct"] = static_cast<double>(result.correctMilliseconds.size());
}

void typeWithInjector(benchmark::State& state, QString password, std::string name) {
    TargetApp app("first");
    EwmhFrontmostApplication frontmost;
    XTestKeyEvents events;
    AXInsertionTarget::Environment environment;
    environment.accessibility = std::make_shared<AtspiAccessibility>();
    environment.frontmostApplication = [&frontmost] { return frontmost.frontmostApplication(); };
    environment.ownProcessIdentifier = getpid();
    environment.inputFocus = [&events] { return events.inputFocusWindow(); };
    std::shared_ptr<AXInsertionTarget> target;
    if (app.ready() && app.activate()) {
        pumpEventsUntil(
            [&] { return (target = AXInsertionTarget::capture(environment)) != nullptr; }, 5s);
    }
    if (target == nullptr) {
        state.SkipWithError("the target field could not be captured");
        return;
    }
    QtExecutor executor;
    InputInjector injector(executor, events);
    auto done = std::make_shared<bool>(false);
    measure(
        state, app, password,
        [&](const QString& text) {
            const QByteArray utf8 = text.toUtf8();
            *done = false;
            spawn(executor, insertInto(injector,
                                       std::make_shared<TransientSecret>(
                                           std::vector<std::uint8_t>(utf8.begin(), utf8.end())),
                                       target, *done));
            return std::function<bool()>([done] { return *done; });
        },
        results[name],
        // A user cannot type twice within the time the keymap stays bound; a run that started
        // sooner would wait for the restore and measure it.
        [&events] { events.waitUntilKeymapRestored(); });

    std::vector<double>& validations = validationMilliseconds[name];
    for (int i = 0; i < kRuns; ++i) {
        const auto started = Clock::now();
        const bool valid = !target->validationError().has_value();
        const auto ended = Clock::now();
        if (valid) {
            validations.push_back(
                std::chrono::duration<double, std::milli>(ended - started).count());
        }
        pumpEventsFor(5ms);
    }
}

void typeWithXdotool(benchmark::State& state, QString password, std::string name) {
    TargetApp app("first");
    if (!app.ready() || !app.activate()) {
        state.SkipWithError("the target application did not start");
        return;
    }
    auto xdotool = std::make_shared<QProcess>();
    measure(
        state, app, password,
        [&](const QString& text) {
            xdotool->start("xdotool", {"type", "--", text});
            xdotool->waitForStarted();
            return std::function<bool()>(
                [xdotool] { return xdotool->state() == QProcess::NotRunning; });
        },
        results[name]);
}

void printSummary() {
    std::printf("\n%-34s %12s %9s\n", "typing 64 characters", "median (ms)", "correct");
    for (const auto& [name, result] : results) {
        const std::optional<double> middle = median(result.correctMilliseconds);
        std::printf("%-34s %12s %6zu/%d\n", name.c_str(),
                    middle ? std::to_string(*middle).substr(0, 7).c_str() : "n/a",
                    result.correctMilliseconds.size(), kRuns);
    }
    for (const auto& [name, milliseconds] : validationMilliseconds) {
        const std::optional<double> middle = median(milliseconds);
        std::printf("validationError() after %-19s %9s ms (%zu/%d valid)\n", name.c_str(),
                    middle ? std::to_string(*middle).substr(0, 6).c_str() : "n/a",
                    milliseconds.size(), kRuns);
    }
    for (const char* kind : {"ascii", "with ü€😀"}) {
        const auto ours = median(results["InputInjector " + std::string(kind)].correctMilliseconds);
        const auto theirs =
            median(results["xdotool type " + std::string(kind)].correctMilliseconds);
        if (ours && theirs) {
            std::printf("ratio xdotool / InputInjector, %s: %.1f\n", kind, *theirs / *ours);
        } else {
            std::printf("ratio xdotool / InputInjector, %s: n/a (a tool had no correct run)\n",
                        kind);
        }
    }
}

}  // namespace
}  // namespace Quillnest

int main(int argc, char** argv) {
    using namespace Quillnest;
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    const std::vector<std::pair<std::string, QString>> passwords = {
        {"ascii", asciiPassword()}, {"with ü€😀", unicodePassword()}};
    for (const auto& [kind, password] : passwords) {
        for (const auto& [tool, function] :
             {std::pair{std::string("InputInjector "), &typeWithInjector},
              std::pair{std::string("xdotool type "), &typeWithXdotool}}) {
            const std::string name = tool + kind;
            benchmark::RegisterBenchmark(name.c_str(), function, password, name)
                ->Iterations(kRuns)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
