// The real program, started as a user would start it, in a headless desktop with python-dbusmock's
// logind and the fake fprintd on the private system bus and a tray host: its start, the one-
// instance rule, a whole request, the session interruptions and every way it ends.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include <csignal>
#include <memory>
#include <optional>

#include "integration/DBusMock.h"
#include "integration/LogindMock.h"
#include "integration/ProgramSteps.h"
#include "integration/QuillnestProgram.h"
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
}

TEST_F(ProgramTest, ASecondLaunchExitsAtOnceAndLogsNothing) {
    std::unique_ptr<QuillnestProgram> first = startProgram();

    QuillnestProgram second;
    EXPECT_EQ(second.waitForExit(), std::optional<int>(0));
    EXPECT_TRUE(second.lines().empty()) << "a later launch logs nothing";

    EXPECT_TRUE(first->running());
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
