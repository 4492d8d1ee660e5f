// Capture and typing against a real terminal (sakura, built on VTE, from Debian): a shell's
// `read -s` prompt is where sudo, ssh and gpg ask for passwords.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "integration/DebianApps.h"
#include "integration/DesktopEnvironment.h"
#include "integration/XTestTypist.h"

namespace Quillnest {
namespace {

using namespace std::chrono_literals;

TEST(TerminalTest, ShellReadingWithoutEchoReceivesThePassword) {
    // The shell says what it read, between brackets so that spaces at either end show.
    TargetApp terminal(
        terminalProgram("printf \"ready\\n\" >&9; IFS= read -rs secret; printf \"received "
                        "[%s]\\n\" \"$secret\" >&9"));
    ASSERT_TRUE(terminal.ready());
    ASSERT_TRUE(terminal.activate());
    ASSERT_TRUE(waitUntilFrontmost(terminal.pid()));
    XTestTypist typist;
    ASSERT_TRUE(typist.isAvailable());

    ScopedLogCapture log;
    std::shared_ptr<AXInsertionTarget> target = waitForValidCapture();
    ASSERT_NE(target, nullptr) << ::testing::PrintToString(log.messages("AccessibilityTarget"));
    EXPECT_EQ(target->processIdentifier(), terminal.pid());

    const QString password =
        QString::fromUtf8(" Ab1 \xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80 x+y=z$(id) ");
    const InsertionOutcome outcome = typist.type(target, password);
    EXPECT_TRUE(outcome.succeeded);
    ASSERT_TRUE(runXdotool({"key", "Return"}));
    const std::optional<QString> received = terminal.readLineMatching(
        [](const QString& line) { return line.startsWith("received "); }, 5s);
    EXPECT_EQ(received, "received [" + password + "]");
}

}  // namespace
}  // namespace Quillnest
