// Capture and typing against Chromium (Debian's package) started as a user starts it, with no
// accessibility flag: it builds its accessibility tree only once it is asked to.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <memory>

#include "integration/DebianApps.h"
#include "integration/DesktopEnvironment.h"
#include "integration/XTestTypist.h"

namespace Quillnest {
namespace {

using namespace std::chrono_literals;

TEST(BrowserTest, PasswordFieldOfAPageIsCapturedAndReceivesThePassword) {
    QTemporaryDir profile;
    ASSERT_TRUE(profile.isValid());
    TargetApp browser(chromiumProgram(profile.path(), "password"), 30s);
    ASSERT_TRUE(browser.ready());
    ASSERT_TRUE(browser.activate());
    ASSERT_TRUE(waitUntilFrontmost(browser.pid()));
    // As for a user who presses the shortcut in a browser window that has the focus.
    ASSERT_TRUE(browser.readLineMatching([](const QString& l) { return l == "focused"; }, 15s));

    XTestTypist typist;
    ASSERT_TRUE(typist.isAvailable());

    // The first capture switches the tree on and finds the field at once: the user presses the
    // shortcut only once.
    ScopedLogCapture log;
    std::shared_ptr<AXInsertionTarget> target = AXInsertionTarget::capture(desktopEnvironment());
    ASSERT_NE(target, nullptr) << ::testing::PrintToString(log.messages("AccessibilityTarget"));
    EXPECT_EQ(target->processIdentifier(), browser.pid());
    EXPECT_EQ(target->validationError(), std::nullopt);

    const QString password = QString::fromUtf8("Ab1 \xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80 x+y=z");
    const InsertionOutcome outcome = typist.type(target, password);
    EXPECT_TRUE(outcome.succeeded);
    EXPECT_TRUE(browser.waitForText("password", password));
}

}  // namespace
}  // namespace Quillnest
