// quillnest_demo --screenshots DIR: one whole request of the real program, in the headless
// desktop that tests/harness/with-desktop.sh --system-bus gives it (scripts/demo.sh starts it):
// two entries added through the settings window's widgets, the shortcut pressed in a small text
// application, the stand-in fingerprint reader's approval, the second entry chosen in the picker,
// and what arrived in the field read back. Prints each step with its time; exits 1 naming the
// step that failed. Everything it starts it stops; the desktop is the harness's to remove.
#include "integration/ProgramSteps.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>

#include "integration/DBusMock.h"
#include "integration/LogindMock.h"
#include "integration/QuillnestProgram.h"
#include "integration/TargetApp.h"

using namespace Quillnest;
using namespace Quillnest::ProgramSteps;

namespace {

// Demo data only: nobody's real passwords.
struct DemoEntry {
    const char* label;
    const char* password;
};
// The order matters: run() adds the entries in this sequence, later presses key 2 in the picker
// and then expects kEntries[1].password in the field. Reordering the array, or putting an entry in
// front, means changing that key and index together.
constexpr DemoEntry kEntries[] = {{"Demo mail", "correct-horse-42"},
                                  {"Demo bank", "Tr0ub4dor-and-3"}};

const char* const kStandInNote =
    "The fingerprint reader is a stand-in (a fake fprintd that approves every touch after "
    "20 ms), and both entries are demo data.";

// A type of its own lets run() catch failed steps alone; another exception thrown inside a step
// passes through step() and run() unhandled, without a step line. The message is stored as UTF-8.
class StepFailed : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Numbers and times the steps and stops at the first that fails, because step() throws and leaves
// the rest of the sequence in run() unexecuted.
class Demo {
  public:
    // The clock starts with the object and is not restarted, so elapsed() covers the whole run,
    // while step() measures its part as a difference of two readings.
    explicit Demo(QString screenshots) : screenshots_(std::move(screenshots)) { clock_.start(); }

    // Runs `work`; prints the step with its time, or throws naming it.
    template <class F>
    void step(const QString& name, F work) {
        // Counted before the work runs, so that a failing step carries its own number: if the
        // picker does not open, nine steps have been printed and the message says "step 10 (picker
        // shown under the pointer) failed after ...".
        ++number_;
        const qint64 started = clock_.elapsed();
        // An empty result means success; a value is the reason for the failure and ends up in the
        // exception text.
        std::optional<QString> failure = work();
        const qint64 took = clock_.elapsed() - started;
        if (failure) {
            throw StepFailed(QString("step %1 (%2) failed after %3 ms: %4")
                                 .arg(number_)
                                 .arg(name)
                                 .arg(took)
                                 .arg(*failure)
                                 .toStdString());
        }
        // The width of 2 pads one-digit numbers with a space, so that " 9." and "10." line up.
        print(QString("%1. %2 (%3 ms)").arg(number_, 2).arg(name).arg(took));
        // Reached only after success. The detail is cleared once printed, or it would appear again
        // under the next step.
        if (!detail_.isEmpty()) {
            print("    " + detail_);
            detail_.clear();
        }
    }

    // Meant to be called from inside a step's work: step() prints the text after that work
    // returns. Set between two steps, it would show up under the later one.
    void detail(const QString& text) { detail_ = text; }
    QString shot(const QString& name) const { return screenshots_ + "/" + name; }
    qint64 elapsed() const { return clock_.elapsed(); }

    static void print(const QString& line) {
        std::printf("%s\n", line.toUtf8().constData());
        // Output to a pipe or file is normally held back in blocks; flushing each line shows the
        // progress while a slow step is still running.
        std::fflush(stdout);
    }

  private:
    QString screenshots_;
    QElapsedTimer clock_;
    int number_ = 0;
    QString detail_;
};

// Writes one "category: message" line for each log line, replacing an earlier file. If the file
// cannot be opened it returns silently, so the outcome of the demo does not depend on the log
// being saved. The stream is declared after the file and therefore destroyed first, which flushes
// its buffer while the file is still open.
void saveLog(QuillnestProgram& program, const QString& file) {
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return;
    }
    QTextStream stream(&out);
    for (const QuillnestProgram::LogLine& line : program.lines()) {
        stream << line.category << ": " << line.message << "\n";
    }
}

int run(const QString& screenshots) {
    Demo demo(screenshots);
    Demo::print(
        "Quillnest demo, in a throwaway headless desktop (its own X server, window "
        "manager, buses and unlocked keyring under a fresh HOME); your own keyring, files "
        "and display are not touched.");
    Demo::print(kStandInNote);
    Demo::print("Screenshots and the program's log go to " + screenshots);

    std::unique_ptr<LogindMock> logind;
    std::unique_ptr<DBusMock> fprintd;
    std::unique_ptr<Tray> tray;
    std::unique_ptr<TargetApp> target;
    std::unique_ptr<QuillnestProgram> program;
    try {
        // All four are created before the first check, and the first one that is not ready gives
        // the reason. The single return of a declared optional lets this lambda leave out the
        // return type that those returning both a literal and nullopt must spell out.
        demo.step("stand-ins started: fingerprint reader, logind, tray, text application", [&] {
            logind = std::make_unique<LogindMock>(LogindMock::anyProcess);
            fprintd = approvingFingerprintReader();
            tray = std::make_unique<Tray>();
            target = std::make_unique<TargetApp>("first");
            std::optional<QString> failure;
            if (!logind->started()) {
                failure = "the logind stand-in did not start";
            } else if (!fprintd->started()) {
                failure = "the fingerprint reader stand-in did not start";
            } else if (!tray->started()) {
                failure = "the tray host did not start";
            } else if (!target->ready()) {
                failure = "the text application did not start";
            }
            return failure;
        });

        demo.step("program started", [&]() -> std::optional<QString> {
            program = std::make_unique<QuillnestProgram>();
            if (!waitUntilStarted(*program)) {
                return "it did not log its start";
            }
            return std::nullopt;
        });

        demo.step("shortcut Alt+Space registered", []() -> std::optional<QString> {
            // Tested from outside: the demo tries to take the combination itself, and being told
            // that it is already taken is the success case. Every other result, a successful grab
            // included, fails the step.
            if (grabAltSpaceElsewhere() != GlobalShortcutResult::hotKeyExists) {
                return "another program could still take Alt+Space";
            }
            return std::nullopt;
        });

        demo.step("settings window shown (a second launch asked the running program)",
                  [&] { return openSettings(program->pid()); });

        // Each entry is a step of its own, numbers 5 and 6. The lambda may hold the loop variable
        // by reference because step() calls it before returning.
        for (const DemoEntry& entry : kEntries) {
            demo.step(QString("entry \"%1\" added through the settings window, approved by the "
                              "stand-in reader")
                          .arg(entry.label),
                      [&] { return addEntry(program->pid(), entry.label, entry.password); });
        }

        demo.step("screenshot of the settings window", [&]() -> std::optional<QString> {
            if (!screenshot(demo.shot("1-settings.png"))) {
                return "import could not photograph the screen";
            }
            return std::nullopt;
        });

        demo.step("text application in front, its field focused", [&]() -> std::optional<QString> {
            // The window must be in front and its field focused before the shortcut is pressed,
            // since "first" is the field whose text is compared at the end.
            if (!target->activate()) {
                return "the window manager did not activate it";
            }
            target->focus("first");
            return std::nullopt;
        });

        demo.step("shortcut pressed; approval by the stand-in reader",
                  [&]() -> std::optional<QString> {
                      if (!AccessibleUi::key("alt+space")) {
                          return "xdotool could not press Alt+Space";
                      }
                      // Only the end of the message is compared, so whatever precedes it may vary.
                      // The leading space requires a whole word: a line ending in
                      // "unauthenticated" does not match.
                      if (!program->waitForLogMatching([](const QuillnestProgram::LogLine& line) {
                              return line.category == "Invocation" &&
                                     line.message.endsWith(" authenticated");
                          })) {
                          return "no approval came";
                      }
                      return std::nullopt;
                  });

        demo.step("picker shown under the pointer", [&]() -> std::optional<QString> {
            if (!program->waitForLogMatching([](const QuillnestProgram::LogLine& line) {
                    return line.category == "Invocation" &&
                           line.message.endsWith("choosing; picker displayed");
                })) {
                return "the picker did not open";
            }
            // The log line alone does not show that the picker has the keyboard. Without this
            // wait, the key 2 of the next step could go to another window.
            if (!waitForFocus(program->pid())) {
                return "the picker did not take the keyboard";
            }
            if (!screenshot(demo.shot("2-picker.png"))) {
                return "import could not photograph the screen";
            }
            return std::nullopt;
        });

        const QString expected = kEntries[1].password;
        demo.step(QString("second entry chosen (key 2); password typed"),
                  [&]() -> std::optional<QString> {
                      if (!AccessibleUi::key("2")) {
                          return "xdotool could not press 2";
                      }
                      // The result is kept instead of returning at once, so that the field is read
                      // and its length reported in both cases.
                      const bool arrived =
                          target->waitForText("first", expected, std::chrono::seconds(10));
                      const QString got = target->dump().value("first");
                      // Only the length and the verdict are printed, not the text: a good run
                      // gives "15 characters arrived, matched: yes".
                      demo.detail(QString("%1 characters arrived, matched: %2")
                                      .arg(got.size())
                                      .arg(arrived && got == expected ? "yes" : "no"));
                      // The second comparison catches a field that changed between the wait and
                      // the read.
                      if (!arrived || got != expected) {
                          return QString(
                                     "the field holds %1 characters, not the %2 of the "
                                     "entry")
                              .arg(got.size())
                              .arg(expected.size());
                      }
                      if (!screenshot(demo.shot("3-filled-field.png"))) {
                          return "import could not photograph the screen";
                      }
                      return std::nullopt;
                  });

        demo.step("program ended by SIGTERM", [&]() -> std::optional<QString> {
            program->sendSignal(SIGTERM);
            if (program->waitForExit() != 0) {
                return "it did not exit cleanly";
            }
            // Checked after the exit, when the last line can be taken as final. The test for an
            // empty log must come first, because back() on an empty container is undefined.
            if (program->lines().empty() ||
                program->lines().back().message != "Quillnest terminating") {
                return "its log does not end with \"Quillnest terminating\"";
            }
            return std::nullopt;
        });
    } catch (const StepFailed& failed) {
        // Still null if the first step failed; then there is no log to save.
        if (program) {
            saveLog(*program, demo.shot("quillnest.log"));
        }
        Demo::print(QString("demo FAILED: %1").arg(failed.what()));
        Demo::print("The program's log and any screenshots taken are in " + screenshots);
        Demo::print(kStandInNote);
        return 1;
    }
    saveLog(*program, demo.shot("quillnest.log"));
    Demo::print(QString("demo finished in %1 ms. Screenshots (settings window, picker, filled "
                        "field) and the program's log: %2")
                    .arg(demo.elapsed())
                    .arg(screenshots));
    Demo::print(kStandInNote);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Must exist before arguments() is called, which returns a list only while there is an
    // application object.
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const qsizetype at = arguments.indexOf("--screenshots");
    // The second test covers the option given last without a folder: with two arguments, at is 1
    // and 1 + 1 >= 2. Status 2 marks a bad call, apart from 1 for a failed step.
    if (at < 0 || at + 1 >= arguments.size()) {
        std::fprintf(stderr, "usage: quillnest_demo --screenshots DIR\n");
        return 2;
    }
    // Made absolute so that the printed paths hold whatever directory the reader is in. mkpath()
    // also creates missing parents and succeeds if the folder exists.
    const QString folder = QDir(arguments[at + 1]).absolutePath();
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "quillnest_demo: cannot create %s\n", folder.toUtf8().constData());
        return 2;
    }
    return run(folder);
}
