// The real program, started as a user would start it, in a headless desktop with python-dbusmock's
// logind and the fake fprintd on the private system bus and a tray host: its start, the one-
// instance rule, a whole request, the session interruptions and every way it ends.
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QProcess>
#include <QStringList>

#include <csignal>
#include <memory>
#include <optional>

#include "integration/DBusMock.h"
#include "integration/LogindMock.h"
#include "integration/ProgramSteps.h"
#include "integration/QuillnestProgram.h"
#include "integration/SeededEntries.h"
#include "integration/TargetApp.h"
#include "invocation/GlobalShortcut.h"
#include "platform/x11/hotkey/X11GlobalShortcut.h"

using namespace Quillnest;

namespace {

using namespace ProgramSteps;

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(logind.started());
        ASSERT_TRUE(fprintd->started());
    }

    // Starts the program and waits until it has finished starting: the shortcut is registered
    // before the session is watched.
    std::unique_ptr<QuillnestProgram> startProgram() {
        auto program = std::make_unique<QuillnestProgram>();
        EXPECT_TRUE(waitUntilStarted(*program));
        return program;
    }

    LogindMock logind{LogindMock::anyProcess};
    std::unique_ptr<DBusMock> fprintd = approvingFingerprintReader();
    Tray tray;
};

TEST_F(ProgramTest, StartsAndHoldsAltSpace) {
    std::unique_ptr<QuillnestProgram> program = startProgram();

    EXPECT_TRUE(program->running());
    EXPECT_EQ(grabAltSpaceElsewhere(), GlobalShortcutResult::hotKeyExists);
    // logind's session for the program's process, whose Lock and activity it follows.
    EXPECT_TRUE(program->messages("Session").contains(
        "Session interruptions: watching logind session " + logind.sessionPath()))
        << program->messages("Session").join("\n").toStdString();
}

TEST_F(ProgramTest, ASecondLaunchShowsTheFirstsSettingsAndExits) {
    std::unique_ptr<QuillnestProgram> first = startProgram();

    QuillnestProgram second;
    EXPECT_EQ(second.waitForExit(), std::optional<int>(0));
    EXPECT_TRUE(second.lines().empty()) << "a later launch logs nothing";

    EXPECT_TRUE(pumpEventsUntil([&] { return hasVisibleWindow(first->pid(), settingsTitle); },
                                std::chrono::seconds(10)));
    // The window carries the main menu.
    EXPECT_NE(AccessibleUi::waitFor(first->pid(), ATSPI_ROLE_MENU_ITEM, "Quillnest"), nullptr);
    EXPECT_TRUE(first->running());
}

// The requests of one program, pressed in the target application's first field.
class RequestTest : public ProgramTest {
  protected:
    void SetUp() override {
        ProgramTest::SetUp();
        ASSERT_TRUE(seedEntries({{"Mail", "mail-secret-1"}, {"Bank", "bank-secret-2"}}));
        ASSERT_TRUE(target.ready());
        program = startProgram();
        ASSERT_TRUE(target.activate());
        target.focus("first");
    }

    // Presses the shortcut and waits until the picker shows its rows and has the keys.
    bool pressUntilPicker() {
        const qsizetype before = pickersShown();
        return AccessibleUi::key("alt+space") &&
               pumpEventsUntil([&] { return pickersShown() > before; }, std::chrono::seconds(10)) &&
               waitForFocus(program->pid()) && pickerShows();
    }
    qsizetype pickersShown() {
        return program->messages("Invocation").filter("choosing; picker displayed").size();
    }
    bool pickerShows() {
        return AccessibleUi::find(program->pid(), ATSPI_ROLE_INVALID, "Mail") != nullptr;
    }
    // VerifyStart calls so far: one per fingerprint prompt.
    qsizetype prompts() {
        return mockCallNames(fprintd->call("/net/reactivated/Fprint/Device/0",
                                           DBusMock::mockInterface, "GetCalls"))
            .count("VerifyStart");
    }

    TargetApp target{"first"};
    std::unique_ptr<QuillnestProgram> program;
};

TEST_F(RequestTest, SleepWhileThePickerIsOpenClosesItAndTheNextRequestAsksAgain) {
    ASSERT_TRUE(pressUntilPicker());
    ASSERT_TRUE(AccessibleUi::key("Escape"));
    ASSERT_TRUE(pumpEventsUntil([&] { return !pickerShows(); }));
    // Inside the reuse window: no second prompt.
    ASSERT_TRUE(pressUntilPicker());
    ASSERT_EQ(prompts(), 1);

    ASSERT_TRUE(logind.prepareForSleep(true));

    EXPECT_TRUE(program->waitForLog("Session", "Session interruption: willSleep"));
    EXPECT_TRUE(pumpEventsUntil([&] { return !pickerShows(); }));
    ASSERT_TRUE(target.activate());
    ASSERT_TRUE(pressUntilPicker());
    EXPECT_EQ(prompts(), 2);
}

TEST_F(ProgramTest, AnEntryAddedInTheSettingsWindowIsTypedAfterTheFingerprint) {
    TargetApp target("first");
    ASSERT_TRUE(target.ready());
    std::unique_ptr<QuillnestProgram> program = startProgram();
    ASSERT_EQ(openSettings(program->pid()), std::nullopt);
    ASSERT_EQ(addEntry(program->pid(), "Mail", "mail-secret-1"), std::nullopt);

    ASSERT_TRUE(target.activate());
    target.focus("first");
    ASSERT_TRUE(AccessibleUi::key("alt+space"));
    ASSERT_TRUE(program->waitForLogMatching([](const QuillnestProgram::LogLine& line) {
        return line.message.endsWith("choosing; picker displayed");
    }));
    ASSERT_TRUE(waitForFocus(program->pid()));
    ASSERT_TRUE(AccessibleUi::key("1"));

    EXPECT_TRUE(target.waitForText("first", "mail-secret-1", std::chrono::seconds(10)));
    EXPECT_TRUE(program->waitForLog("Invocation", "Insertion completed"));
}

TEST_F(ProgramTest, EachTerminationSignalEndsItCleanlyAndLetsGoOfTheShortcut) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        std::unique_ptr<QuillnestProgram> program = startProgram();
        ASSERT_EQ(grabAltSpaceElsewhere(), GlobalShortcutResult::hotKeyExists);

        program->sendSignal(signal);

        EXPECT_EQ(program->waitForExit(), std::optional<int>(0)) << strsignal(signal);
        ASSERT_FALSE(program->lines().empty());
        EXPECT_EQ(program->lines().back().message, "Quillnest terminating") << strsignal(signal);
        EXPECT_EQ(grabAltSpaceElsewhere(), GlobalShortcutResult::ok) << strsignal(signal);
    }
}

// An X server of its own, which the test can take away.
class OwnXServer {
  public:
    OwnXServer() {
        // The server writes the display number it picked to standard output (-displayfd 1).
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp",
                                "+extension", "XTEST"});
        if (process_.waitForStarted(5000) && process_.waitForReadyRead(10000)) {
            display_ = ":" + QString::fromUtf8(process_.readLine()).trimmed();
        }
    }
    ~OwnXServer() { goAway(); }

    const QString& display() const { return display_; }
    void goAway() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

  private:
    QProcess process_;
    QString display_;
};

TEST_F(ProgramTest, TheXServerGoingAwayEndsItWithTheTerminationLine) {
    OwnXServer server;
    ASSERT_FALSE(server.display().isEmpty());
    QuillnestProgram program({{"DISPLAY", server.display()}});
    ASSERT_TRUE(waitUntilStarted(program));

    server.goAway();

    EXPECT_TRUE(program.waitForExit().has_value()) << "it ends by itself";
    ASSERT_FALSE(program.lines().empty());
    EXPECT_EQ(program.lines().back().message, "Quillnest terminating");
}

}  // namespace
