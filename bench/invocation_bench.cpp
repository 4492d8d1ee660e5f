// Two figures of one request, 20 runs each, in a headless desktop with the fake fprintd and a
// seeded entry, against tests/apps/target_app: from begin() with the approval reusable (no prompt)
// to the picker painted on screen, and from the selection key press to the last character of a
// 20-character password in the target field. Start it with bench/invocation_bench.sh, not on its
// own.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QProcess>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/QtExecutor.h"
#include "bench/Median.h"
#include "core/EntryCatalog.h"
#include "core/SecurePasswordService.h"
#include "invocation/InvocationCoordinator.h"
#include "invocation/PasswordPicker.h"
#include "invocation/PasswordPickerPanel.h"
#include "platform/clipboard/QtPasteboard.h"
#include "platform/fprint/BiometricAuthenticator.h"
#include "platform/secret/SecretStore.h"
#include "platform/x11/pointer/XInputPointerPresses.h"
#include "platform/x11/typing/XTestKeyEvents.h"

// The folders come from the script, which knows the source and build trees.
static const char* environmentOr(const char* name, const char* fallback) {
    // Only an unset variable gives the fallback; one set to an empty string is returned as it is.
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}
// Defined ahead of the integration headers, so that a use in them becomes a lookup at run time and
// not a string literal.
#define QUILLNEST_TEST_APPS_DIR environmentOr("QUILLNEST_TEST_APPS_DIR", ".")
#define QUILLNEST_SOURCE_DIR environmentOr("QUILLNEST_SOURCE_DIR", ".")
#include "integration/DesktopEnvironment.h"
#include "integration/FakeFprintd.h"
#include "integration/TargetApp.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace Quillnest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Phase = InvocationCoordinator::Phase;

// Serves both as the fixed iteration count and as the total shown in the final table.
constexpr int kRuns = 20;
// 20 characters, every one on the keymap.
const QString kPassword = QStringLiteral("Tr0ub4dor&3-horse:42");

// Notes when the picker panel is painted after being shown.
class PaintWatch final : public QObject {
  public:
    // Keeps the first paint only, so each run needs a fresh watch.
    std::optional<Clock::time_point> paintedAt;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !paintedAt) {
            paintedAt = Clock::now();
        }
        // False lets the event go on to the panel. The filter sees it first, so the time noted is
        // just before the panel handles its paint.
        return false;
    }
};

// Everything a request needs, made once: the reusable approval is kept for all runs.
struct Desk {
    // Declared first and so destroyed last, after the service and coordinator that were created
    // with it.
    QtExecutor executor;
    std::unique_ptr<FakeFprintd> fprintd;
    XTestKeyEvents keyEvents;
    std::shared_ptr<SecurePasswordService> service;
    std::shared_ptr<PasswordPicker> picker;
    std::shared_ptr<InvocationCoordinator> coordinator;
    std::unique_ptr<TargetApp> app;
    Display* display = nullptr;
    // Empty means ready. Otherwise the constructor returned early, later members may be null, and
    // both benchmarks skip before touching them.
    std::string failure;

    Desk() {
        // The same id goes into the catalog and the keyring item's account attribute, which ties
        // the title to its password.
        const Uuid entryID = Uuid::random();
        EntryRepository::writeCatalog(EntryRepository::standardLocation(),
                                      EntryCatalog{1, {{entryID, "Bench"}}});
        QProcess store;
        store.start("secret-tool", {"store", "--label=Quillnest password", "service",
                                    "org.quillnest.Quillnest.passwords", "account",
                                    QString::fromStdString(entryID.toString())});
        store.waitForStarted();
        store.write(kPassword.toUtf8());
        // secret-tool reads the password from its input until the end, so the channel must be
        // closed or the wait below would run out.
        store.closeWriteChannel();
        if (!store.waitForFinished(10000) || store.exitCode() != 0) {
            failure = "the keyring item could not be stored";
            return;
        }
        fprintd = std::make_unique<FakeFprintd>();
        app = std::make_unique<TargetApp>("first");
        display = XOpenDisplay(nullptr);
        // The order matters: the wait for the front window comes last and is reached only when the
        // reader, the application and the display are all there.
        if (!fprintd->started() || !app->ready() || display == nullptr ||
            !waitUntilFrontmost(app->pid())) {
            failure = "the desktop is not ready";
            return;
        }
        service = SecurePasswordService::create(
            executor, std::make_shared<BiometricAuthenticator>(fakeFprintdBus()),
            std::make_shared<SecretStore>());
        // Half an hour in seconds, set before the first request so that its approval covers the
        // timed ones.
        service->setBiometricReuseWindow(1800);
        InvocationCoordinator::Collaborators collaborators =
            InvocationCoordinator::standardCollaborators(
                executor,
                {desktopEnvironment(), desktopFrontmost(), &keyEvents,
                 std::make_shared<QtPasteboard>(), std::make_shared<XInputPointerPresses>()});
        // Taken before the collaborators are moved away below, because the benchmarks need the
        // picker's panel.
        picker = std::dynamic_pointer_cast<PasswordPicker>(collaborators.picker);
        // A failed delivery goes to stderr; its run then misses the expected text and is left out
        // of the median.
        collaborators.presentError = [](const std::string& message) {
            std::fprintf(stderr, "Password not delivered: %s\n", message.c_str());
        };
        coordinator = InvocationCoordinator::create(executor, std::make_shared<EntryRepository>(),
                                                    service, std::move(collaborators));
        // The one prompt: later requests reuse its approval.
        if (!showPicker()) {
            failure = "the first request did not reach the picker";
            return;
        }
        closePicker();
    }
    ~Desk() {
        // Let go first, while the key events, service and executor it was given still exist.
        coordinator.reset();
        if (display != nullptr) {
            XCloseDisplay(display);
        }
    }

    bool showPicker() {
        coordinator->begin();
        // Visible is not enough: a key press goes to the window with the focus, so the panel must
        // have that too. False after 10 s.
        return pumpEventsUntil([&] { return picker->isVisible() && picker->panel().isKeyWindow(); },
                               10s);
    }
    // Ends the request and waits until the field is in front again.
    void closePicker() {
        coordinator->cancel();
        // Cancelling may not end the request at once. Idle comes first, then the target in front,
        // so that the next begin() starts from the text field.
        pumpEventsUntil([&] { return coordinator->phase() == Phase::idle; });
        waitUntilFrontmost(app->pid());
        pumpEventsFor(100ms);
    }
    void pressKey(KeySym symbol) {
        // XTest sends key codes, not symbols, so the symbol is looked up in the current keymap.
        const KeyCode code = XKeysymToKeycode(display, symbol);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        // Xlib buffers requests; without the flush the key press could stay in this process while
        // the clock runs.
        XFlush(display);
    }
};

// Filled by the benchmarks and printed by main() after they end. A benchmark skipped for a failed
// Desk adds no row.
std::map<std::string, std::vector<double>> results;

double millisecondsSince(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

void pickerOnScreen(benchmark::State& state, Desk& desk) {
    if (!desk.failure.empty()) {
        state.SkipWithError(desk.failure.c_str());
        return;
    }
    std::vector<double>& runs = results["begin() to the picker on screen"];
    for (auto _ : state) {
        PaintWatch watch;
        // Installed before begin(), or the first paint could be missed.
        desk.picker->panel().installEventFilter(&watch);
        const Clock::time_point started = Clock::now();
        desk.coordinator->begin();
        const bool painted = pumpEventsUntil([&] { return watch.paintedAt.has_value(); }, 5s);
        desk.picker->panel().removeEventFilter(&watch);
        // Without a paint the time runs to now, about 5000 ms. The benchmark library still gets
        // that figure, but the median does not, as only painted runs are stored.
        const double milliseconds =
            millisecondsSince(started, watch.paintedAt.value_or(Clock::now()));
        // The library takes seconds: 42 ms is passed as 0.042. Closing the picker below stays
        // outside the measured time.
        state.SetIterationTime(milliseconds / 1000);
        if (painted) {
            runs.push_back(milliseconds);
        }
        desk.closePicker();
    }
    state.counters["painted"] = static_cast<double>(runs.size());
}

void selectionToTyped(benchmark::State& state, Desk& desk) {
    if (!desk.failure.empty()) {
        state.SkipWithError(desk.failure.c_str());
        return;
    }
    std::vector<double>& runs = results["selection key to the last character"];
    // The field is never cleared, so the passwords pile up: with an empty start, the third run
    // begins at 40 characters and expects 60.
    QString baseline = desk.app->dump().value("first");
    for (auto _ : state) {
        if (!desk.showPicker()) {
            state.SkipWithError("the picker did not open");
            return;
        }
        // The user reads the list before choosing.
        pumpEventsFor(150ms);
        const QString expected = baseline + kPassword;
        const Clock::time_point started = Clock::now();
        // The key 1 chooses the first entry in the picker, here the only one.
        desk.pressKey(XK_1);
        const bool typed = desk.app->waitForText("first", expected, 5s);
        const double milliseconds = millisecondsSince(started, Clock::now());
        state.SetIterationTime(milliseconds / 1000);
        // The request must be idle and the keymap restored before the next run, which would
        // otherwise overlap with this one's ending. Neither wait is part of the time taken above.
        pumpEventsUntil([&] { return desk.coordinator->phase() == Phase::idle; });
        desk.keyEvents.waitUntilKeymapRestored();
        // Read again once all is quiet, so characters that arrive after the match make the run
        // count as wrong. Starting from the actual text also keeps one bad run from spoiling the
        // next.
        baseline = desk.app->dump().value("first");
        if (typed && baseline == expected) {
            runs.push_back(milliseconds);
        }
        pumpEventsFor(100ms);
    }
    state.counters["correct"] = static_cast<double>(runs.size());
}

}  // namespace
}  // namespace Quillnest

int main(int argc, char** argv) {
    using namespace Quillnest;
    // Must exist before the Desk, which creates the picker's widgets and pumps events.
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Built before any benchmark runs, so the setup and the one prompt are in no figure.
    auto desk = std::make_unique<Desk>();
    // std::ref hands both benchmarks the same Desk, and with it the reusable approval; a Desk
    // cannot be copied.
    benchmark::RegisterBenchmark("begin() to the picker on screen", pickerOnScreen, std::ref(*desk))
        ->Iterations(kRuns)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("selection key to the last of 20 characters", selectionToTyped,
                                 std::ref(*desk))
        ->Iterations(kRuns)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    // Destroyed while the application still exists, since the picker's widgets need it.
    desk.reset();

    std::printf("\n%-40s %12s %9s\n", "figure", "median (ms)", "runs");
    for (const auto& [name, runs] : results) {
        const std::optional<double> middle = median(runs);
        // Seven characters are cut, not rounded: 12.345678 prints as 12.3456. The temporary string
        // lives until printf returns, so its c_str() stays valid.
        std::printf("%-40s %12s %6zu/%d\n", name.c_str(),
                    middle ? std::to_string(*middle).substr(0, 7).c_str() : "n/a", runs.size(),
                    kRuns);
    }
    return 0;
}
