// The fingerprint binding against a fake fprintd (tests/fprintd/fprintd.py under python-dbusmock)
// on the harness's stand-in system bus: availability, every way an evaluation ends, and that the
// reader is released every time.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/QtExecutor.h"
#include "integration/FakeFprintd.h"
#include "platform/fprint/BiometricAuthenticator.h"
#include "platform/fprint/FingerprintPrompt.h"
#include "platform/fprint/FprintAvailability.h"
#include "support/TaskRunner.h"

// Readable failures.
void PrintTo(const QStringList& list, std::ostream* stream) {
    *stream << '[' << list.join(", ").toStdString() << ']';
}

namespace Quillnest {
namespace {

// Each Evaluation passes this text to evaluate(), and the cancel test compares it with the
// prompt's reason(), so the wording must reach the window unchanged.
const std::string kReason = "Choose a saved password to type.";

using Error = BiometricAuthenticationError;
using Availability = BiometricAvailability;

QDBusConnection systemBus() {
    return fakeFprintdBus();
}

bool waitUntil(const std::function<bool()>& condition) {
    return waitForFprintd(condition);
}

// The visible prompt window, if any.
FingerprintPrompt* visiblePrompt() {
    // A prompt that exists but is hidden is skipped, so nullptr means that none is on screen, not
    // that none exists.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* prompt = qobject_cast<FingerprintPrompt*>(widget);
            prompt && prompt->isVisible()) {
            return prompt;
        }
    }
    return nullptr;
}

// An evaluation running on the Qt executor, as the program runs it.
class Evaluation {
  public:
    explicit Evaluation(std::shared_ptr<BiometricContext> context) : context_(std::move(context)) {
        // The executor is static, so all evaluations share it and it outlives each of them. The
        // parameter has been moved from by now, which is why the next line uses context_.
        static QtExecutor executor;
        outcome_ = testing::startTask(executor, context_->evaluate(kReason));
    }

    bool waitForEnd() {
        return waitUntil([this] { return outcome_->done; });
    }
    // The error it ended with; absent for an approval.
    std::optional<Error> error() const {
        // No stored error reads as an approval, whether or not the task is done, so callers go
        // through waitForEnd() first.
        if (!outcome_->error) {
            return std::nullopt;
        }
        if (auto error = outcome_->errorAs<Error>()) {
            return error;
        }
        // ASSERT and FAIL cannot be used in a function that returns a value, so the failure is
        // recorded and the code goes on. The value returned below is one that no test here
        // expects.
        ADD_FAILURE() << "the evaluation failed with another error: " << outcome_->errorText();
        return Error::expired();
    }

  private:
    // Shared ownership keeps the context alive as long as this object, even when the caller passed
    // a temporary, as evaluate(makeContext()) does.
    std::shared_ptr<BiometricContext> context_;
    std::shared_ptr<testing::Outcome<void>> outcome_;
};

std::optional<Error> evaluate(const std::shared_ptr<BiometricContext>& context) {
    Evaluation evaluation(context);
    // A wait that runs out marks the test as failed but does not stop it, and error() is still
    // read afterwards.
    EXPECT_TRUE(evaluation.waitForEnd());
    return evaluation.error();
}

class FprintIntegrationTest : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so without the bus each test
    // fails here with this one message.
    void SetUp() override { ASSERT_TRUE(systemBus().isConnected()) << "no stand-in system bus"; }
    std::shared_ptr<BiometricContext> makeContext() { return authenticator.makeContext(); }

    // GoogleTest builds a new fixture for each test, but a test that loops over cases uses this
    // one authenticator for all of them, so it also has to follow the change from one case to the
    // next.
    BiometricAuthenticator authenticator{systemBus()};
};

// Availability follows fprintd in the background; each call answers at once and starts the
// next query, so a changed state shows within a few calls.
bool becomes(BiometricAuthenticator& authenticator, const Availability& expected) {
    return waitUntil([&] { return authenticator.makeContext()->availability() == expected; });
}

TEST_F(FprintIntegrationTest, AvailabilityFollowsEachReaderStateWithoutClaimingIt) {
    EXPECT_TRUE(becomes(authenticator, Availability::unsupported())) << "without fprintd";

    struct Case {
        QJsonObject parameters;
        Availability availability;
    };
    // The order matters: neighbouring cases expect different values. Starting from unsupported,
    // the answers go available, unsupported, notEnrolled, available, so the answer of the case
    // before cannot satisfy the next one.
    const std::vector<Case> cases = {
        {{}, Availability::available(BiometricKind::touchID)},
        {{{"device", false}}, Availability::unsupported()},
        {{{"enrolled", QJsonArray()}}, Availability::notEnrolled()},
        // Held by another client: only a prompt's claim can tell, and reports it.
        {{{"claimed", true}}, Availability::available(BiometricKind::touchID)},
    };
    for (const Case& c : cases) {
        FakeFprintd fprintd(c.parameters);
        ASSERT_TRUE(fprintd.started());
        const QString parameters = QJsonDocument(c.parameters).toJson(QJsonDocument::Compact);
        EXPECT_TRUE(becomes(authenticator, c.availability)) << parameters.toStdString();
        EXPECT_EQ(visiblePrompt(), nullptr) << "an availability query never prompts";
        // The default of true stands for a missing key: {} and {"claimed": true} enter the block,
        // and only {"device": false} skips it.
        if (c.parameters.value("device").toBool(true)) {
            EXPECT_EQ(fprintd.readerCalls(), QStringList()) << parameters.toStdString();
            // This gives the empty call list above its meaning: the daemon was really asked about
            // the reader, and still nobody claimed it.
            EXPECT_GT(fprintd.enrolledFingerQueries(), 0) << parameters.toStdString();
        }
    }
}

TEST_F(FprintIntegrationTest, AvailabilityNeverWaitsForFprintd) {
    // Settling on unsupported first means that the available expected at the end can only come
    // from the slow daemon.
    ASSERT_TRUE(becomes(authenticator, Availability::unsupported()));
    // A daemon that takes 3 s to answer each query, as one that is being started would.
    FakeFprintd fprintd({{"query_delay_ms", 3000}});
    ASSERT_TRUE(fprintd.started());
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 20; ++i) {
        (void)makeContext()->availability();
    }
    // A single call that waited for the daemon would take 3000 ms and already break the limit of
    // 1000 ms; twenty would take a minute.
    EXPECT_LT(clock.elapsed(), 1000) << "20 answers must not wait for a 3 s daemon";
    EXPECT_TRUE(becomes(authenticator, Availability::available(BiometricKind::touchID)));
}

TEST_F(FprintIntegrationTest, AFprintdThatStartsLaterIsAskedWithoutBeingAsked) {
    // Read without current(), which would start a query of its own.
    FprintAvailability state(systemBus());
    // The first query must be answered before the fake starts. If it were still open, it could
    // find the new daemon itself, and the test would pass without the change of name owner.
    ASSERT_TRUE(waitUntil([&] { return state.lastAnswer() == FprintProbe::noService; }));
    FakeFprintd fprintd;
    ASSERT_TRUE(fprintd.started());
    // Its name getting an owner is enough to start a query.
    EXPECT_TRUE(waitUntil([&] { return state.lastAnswer() == FprintProbe::ready; }));
}

TEST_F(FprintIntegrationTest, FingersEnrolledMeanwhileAreSeen) {
    FakeFprintd fprintd({{"enrolled", QJsonArray()}});
    ASSERT_TRUE(fprintd.started());
    ASSERT_TRUE(becomes(authenticator, Availability::notEnrolled()));
    // The daemon keeps running and its name keeps its owner, so only the queries that becomes()
    // starts can notice the new finger.
    fprintd.callMock("SetEnrolled", {QStringList{"left-thumb"}});
    EXPECT_TRUE(becomes(authenticator, Availability::available(BiometricKind::touchID)));
    fprintd.callMock("SetEnrolled", {QStringList{}});
    EXPECT_TRUE(becomes(authenticator, Availability::notEnrolled()));
}

TEST_F(FprintIntegrationTest, OurOwnPromptHoldingTheReaderLeavesItAvailable) {
    // A "pending" scan gives no result, so the verification stays open until the test ends it.
    FakeFprintd fprintd({{"scans", QJsonArray{"pending"}}});
    ASSERT_TRUE(fprintd.started());
    ASSERT_TRUE(becomes(authenticator, Availability::available(BiometricKind::touchID)));
    auto context = makeContext();
    Evaluation evaluation(context);
    ASSERT_TRUE(waitUntil([&] { return fprintd.isVerifying(); }));

    // As the settings window asks while a prompt is up, several times.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(makeContext()->availability(), Availability::available(BiometricKind::touchID));
        // The event loop runs during this wait, so the answer to the query just started can arrive
        // and would show in the next call.
        QTest::qWait(50);
    }
    EXPECT_EQ(fprintd.readerCalls().count("Claim"), 1) << "only the prompt's own claim";
    EXPECT_TRUE(fprintd.isVerifying());

    context->invalidate();
    ASSERT_TRUE(evaluation.waitForEnd());
    EXPECT_EQ(evaluation.error(), Error::cancelled());
    EXPECT_FALSE(fprintd.isClaimed());
}

TEST_F(FprintIntegrationTest, MatchApprovesTheContextAndReleasesTheReader) {
    FakeFprintd fprintd;
    ASSERT_TRUE(fprintd.started());
    auto context = makeContext();

    EXPECT_EQ(evaluate(context), std::nullopt);
    EXPECT_TRUE(context->isApproved());
    EXPECT_TRUE(context->authorizesSecretAccess());
    EXPECT_FALSE(fprintd.isClaimed());
    // Comparing the whole list checks the order as well: the verification is stopped before the
    // reader is released, and nothing is claimed twice.
    EXPECT_EQ(fprintd.readerCalls(),
              (QStringList{"Claim", "VerifyStart", "VerifyStop", "Release"}));
    EXPECT_EQ(visiblePrompt(), nullptr);
}

TEST_F(FprintIntegrationTest, ScansUntilAMatchOrTheThirdNoMatch) {
    struct Case {
        QStringList scans;
        std::optional<Error> error;
        int verifyStarts;
    };
    // A no-match ends its verification, so each further try needs another VerifyStart: two
    // no-matches and a match make 3. A retry result leaves the verification running, so two
    // retries and a match need only 1. A disconnected reader or an unknown error ends the
    // evaluation at the first result.
    const std::vector<Case> cases = {
        {{"verify-no-match", "verify-no-match", "verify-no-match"}, Error::failed(), 3},
        {{"verify-no-match", "verify-no-match", "verify-match"}, std::nullopt, 3},
        {{"verify-retry-scan", "verify-swipe-too-short", "verify-match"}, std::nullopt, 1},
        {{"verify-disconnected"}, Error::unavailable(Availability::unavailable()), 1},
        {{"verify-unknown-error"}, Error::failed(), 1},
    };
    for (const Case& c : cases) {
        FakeFprintd fprintd({{"scans", QJsonArray::fromStringList(c.scans)}});
        ASSERT_TRUE(fprintd.started());
        auto context = makeContext();
        const std::string scans = c.scans.join(", ").toStdString();

        EXPECT_EQ(evaluate(context), c.error) << scans;
        // !c.error is true when no error is expected, so the context must be approved in just
        // those cases.
        EXPECT_EQ(context->isApproved(), !c.error) << scans;
        EXPECT_FALSE(fprintd.isClaimed()) << scans;
        const QStringList calls = fprintd.readerCalls();
        EXPECT_EQ(calls.count("VerifyStart"), c.verifyStarts) << scans;
        EXPECT_EQ(calls.last(), "Release") << scans;
    }
}

TEST_F(FprintIntegrationTest, CancelInThePromptWindowCancels) {
    FakeFprintd fprintd({{"scans", QJsonArray{"pending"}}});
    ASSERT_TRUE(fprintd.started());
    auto context = makeContext();
    Evaluation evaluation(context);
    // Waiting for the verification puts the click in the middle of a scan; a stop during Claim
    // takes another path and has its own test below.
    ASSERT_TRUE(waitUntil([&] { return fprintd.isVerifying(); }));

    FingerprintPrompt* prompt = visiblePrompt();
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->reason().toStdString(), kReason);
    QTest::mouseClick(prompt->cancelButton(), Qt::LeftButton);

    ASSERT_TRUE(evaluation.waitForEnd());
    EXPECT_EQ(evaluation.error(), Error::cancelled());
    EXPECT_FALSE(context->isApproved());
    EXPECT_FALSE(fprintd.isClaimed());
    EXPECT_EQ(fprintd.readerCalls().last(), "Release");
    EXPECT_EQ(visiblePrompt(), nullptr);
}

TEST_F(FprintIntegrationTest, InvalidateDuringAScanCancelsAndReleases) {
    // The match queued behind the pending scan would approve a second verification, so the
    // cancelled results below also show that none was started.
    FakeFprintd fprintd({{"scans", QJsonArray{"pending", "verify-match"}}});
    ASSERT_TRUE(fprintd.started());
    auto context = makeContext();
    Evaluation evaluation(context);
    ASSERT_TRUE(waitUntil([&] { return fprintd.isVerifying(); }));

    context->invalidate();
    // No events are processed between the two calls, so invalidate() itself has to hide the
    // window.
    EXPECT_EQ(visiblePrompt(), nullptr) << "the prompt closes at once";
    ASSERT_TRUE(evaluation.waitForEnd());
    EXPECT_EQ(evaluation.error(), Error::cancelled());
    EXPECT_FALSE(fprintd.isClaimed());
    EXPECT_EQ(fprintd.readerCalls(),
              (QStringList{"Claim", "VerifyStart", "VerifyStop", "Release"}));

    // An invalidated context never prompts again.
    EXPECT_EQ(evaluate(context), Error::cancelled());
    // The count is still the 1 from the first evaluation: the second ended without reaching the
    // reader.
    EXPECT_EQ(fprintd.readerCalls().count("Claim"), 1);
    EXPECT_FALSE(context->authorizesSecretAccess());
}

// A stop that comes while Claim is still unanswered waits for the answer, so that the reader it
// claimed is released, and only then ends the evaluation, once.
TEST_F(FprintIntegrationTest, StopWhileTheClaimIsUnansweredReleasesTheReaderAfterwards) {
    struct Case {
        const char* name;
        std::function<void(BiometricContext&)> stop;
    };
    const std::vector<Case> cases = {
        {"invalidate", [](BiometricContext& context) { context.invalidate(); }},
        {"cancel in the prompt",
         [](BiometricContext&) {
             // The pointer is not checked here; this relies on the loop below having seen the
             // prompt before it calls stop.
             QTest::mouseClick(visiblePrompt()->cancelButton(), Qt::LeftButton);
         }},
    };
    for (const Case& c : cases) {
        // The stop comes about 300 ms after the prompt appears, which leaves most of the 1500 ms
        // in which Claim is unanswered.
        FakeFprintd fprintd({{"claim_delay_ms", 1500}});
        ASSERT_TRUE(fprintd.started()) << c.name;
        auto context = makeContext();
        Evaluation evaluation(context);
        ASSERT_TRUE(waitUntil([] { return visiblePrompt() != nullptr; })) << c.name;
        // The default device is known by now; the daemon sits in Claim.
        QTest::qWait(300);

        c.stop(*context);
        EXPECT_EQ(visiblePrompt(), nullptr) << c.name << ": the prompt closes at once";
        ASSERT_TRUE(evaluation.waitForEnd()) << c.name;
        EXPECT_EQ(evaluation.error(), Error::cancelled()) << c.name;
        EXPECT_FALSE(context->isApproved()) << c.name;
        EXPECT_FALSE(fprintd.isClaimed()) << c.name;
        // Neither VerifyStart nor VerifyStop may appear: the late answer to Claim leads straight
        // to Release, without a scan in between.
        EXPECT_EQ(fprintd.readerCalls(), (QStringList{"Claim", "Release"})) << c.name;
    }
}

TEST_F(FprintIntegrationTest, ReaderThatCannotBeUsedFailsAsUnavailable) {
    EXPECT_EQ(evaluate(makeContext()), Error::unavailable(Availability::unavailable()))
        << "without fprintd";
    {
        // Availability reports this same state as available; the evaluation learns that the reader
        // is taken only when its own claim is refused.
        FakeFprintd fprintd({{"claimed", true}});
        ASSERT_TRUE(fprintd.started());
        EXPECT_EQ(evaluate(makeContext()), Error::unavailable(Availability::unavailable()));
        EXPECT_FALSE(fprintd.readerCalls().contains("Release")) << "nothing was claimed";
    }
    {
        FakeFprintd fprintd({{"enrolled", QJsonArray()}});
        ASSERT_TRUE(fprintd.started());
        EXPECT_EQ(evaluate(makeContext()), Error::unavailable(Availability::notEnrolled()));
        EXPECT_FALSE(fprintd.isClaimed());
        // Claim succeeds here and the missing fingers show only at VerifyStart. No verification is
        // running then, so there is no VerifyStop, but the claim still has to be released.
        EXPECT_EQ(fprintd.readerCalls(), (QStringList{"Claim", "VerifyStart", "Release"}));
    }
    EXPECT_EQ(visiblePrompt(), nullptr);
}

}  // namespace
}  // namespace Quillnest
