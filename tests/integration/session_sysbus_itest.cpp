// The session-interruption binding against python-dbusmock's logind on the private system bus
// and a mock screen saver on the session bus; and the contract that pins the fake to it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Logger.h"
#include "fakes/FakeSessionInterruptions.h"
#include "integration/DBusMock.h"
#include "integration/LogindMock.h"
#include "integration/TargetApp.h"
#include "platform/session/DesktopSessionInterruptions.h"

using namespace Quillnest;
using Interruptions = std::vector<SessionInterruption>;
using Lines = std::vector<std::string>;

namespace {

// Serves as both the bus name and the interface name, which are the same for this service.
constexpr const char* kScreenSaver = "org.freedesktop.ScreenSaver";
constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";

// The list names the mocked bus name, object path and interface, in that order.
std::unique_ptr<DBusMock> startScreenSaver() {
    return std::make_unique<DBusMock>(false, kScreenSaver,
                                      QStringList{kScreenSaver, kScreenSaverPath, kScreenSaver});
}

// Emits ActiveChanged with its single boolean: true when the saver starts, false when it ends. The
// result tells whether the signal was sent, not whether anyone received it.
bool screenSaverActive(const DBusMock& screenSaver, bool active) {
    return screenSaver.emitSignal(kScreenSaverPath, kScreenSaver, "ActiveChanged", "b", {active});
}

// What one observer has received.
struct Recorder {
    Interruptions received;
    SessionInterruptionObserving::Handler handler() {
        // The handler keeps a pointer to this recorder, so the recorder must stay in place and
        // outlive the subscription. The tests declare it before the subscription, which is then
        // destroyed first.
        return [this](SessionInterruption interruption) { received.push_back(interruption); };
    }
};

Lines sessionLog(const ScopedLogCapture& log) {
    return log.messages("Session");
}

// Waits until `count` lines that start with `prefix` have been logged.
bool waitForSessionLog(const ScopedLogCapture& log, const std::string& prefix,
                       std::ptrdiff_t count = 1) {
    return pumpEventsUntil([&] {
        // Reads the whole captured log on each try, so lines logged before the wait began count as
        // well. `count` is therefore a total, not a number of new lines.
        const Lines lines = sessionLog(log);
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
                   // rfind with position 0 can match only at the start, which makes it a
                   // starts-with test.
                   return line.rfind(prefix, 0) == 0;
               }) >= count;
    });
}

// ---- The contract: what the composition root relies on, for the fake and the binding ----

// Makes an observer and triggers each interruption the way its source does.
class Driver {
  public:
    virtual ~Driver() = default;
    // False when a service the driver needs did not start. The tests check it before they observe
    // anything.
    virtual bool ready() = 0;
    virtual SessionInterruptionObserving& observing() = 0;
    // Tells whether the interruption was sent. Its arrival has to be waited for separately.
    virtual bool trigger(SessionInterruption interruption) = 0;
};

class FakeDriver final : public Driver {
  public:
    bool ready() override { return true; }
    SessionInterruptionObserving& observing() override { return fake_; }
    bool trigger(SessionInterruption interruption) override {
        fake_.interrupt(interruption);
        return true;
    }

  private:
    FakeSessionInterruptions fake_;
};

class DesktopDriver final : public Driver {
  public:
    bool ready() override { return logind_.started() && screenSaver_->started(); }
    SessionInterruptionObserving& observing() override { return binding_; }
    bool trigger(SessionInterruption interruption) override {
        switch (interruption) {
            case SessionInterruption::willSleep:
                return logind_.prepareForSleep(true);
            case SessionInterruption::screenLocked:
                return screenSaverActive(*screenSaver_, true);
            case SessionInterruption::sessionResigned:
                // Back to active afterwards, so that the next trigger is a change again.
                return logind_.setSessionActive(false) && logind_.setSessionActive(true);
        }
        // Each case above returns, so only a value outside the three would get here, and it counts
        // as not triggered.
        return false;
    }

  private:
    // Members are built in this order and destroyed in reverse, so both mocks are started before
    // the binding exists and are still there when it goes.
    LogindMock logind_;
    std::unique_ptr<DBusMock> screenSaver_ = startScreenSaver();
    DesktopSessionInterruptions binding_;
};

template <class D>
class SessionInterruptionContract : public ::testing::Test {
  protected:
    // Starts observing and waits until the source is listening.
    Subscription observe(Recorder& recorder) {
        Subscription subscription = driver.observing().observe(recorder.handler());
        ++observers;
        // Only the real binding connects to a service and logs that it is watching. A signal sent
        // before that could be missed. Each observer adds one such line, so the second waits for
        // two, as the first one's line would otherwise satisfy it at once.
        if constexpr (std::is_same_v<D, DesktopDriver>) {
            EXPECT_TRUE(waitForSessionLog(log, "Session interruptions: watching logind session",
                                          observers));
        }
        return subscription;
    }

    bool deliveredExactly(const Recorder& recorder, const Interruptions& expected) {
        // Waits until enough interruptions have come, then compares the whole list. A wrong order,
        // or an extra one already received, fails.
        return pumpEventsUntil([&] { return recorder.received.size() >= expected.size(); }) &&
               recorder.received == expected;
    }

    // Declared before the driver, so it captures from the driver's construction on.
    ScopedLogCapture log;
    D driver;
    std::ptrdiff_t observers = 0;
};

using Drivers = ::testing::Types<FakeDriver, DesktopDriver>;
TYPED_TEST_SUITE(SessionInterruptionContract, Drivers);

TYPED_TEST(SessionInterruptionContract, EveryObserverGetsEachInterruptionOnce) {
    ASSERT_TRUE(this->driver.ready());
    Recorder first;
    Recorder second;
    Subscription a = this->observe(first);
    Subscription b = this->observe(second);

    const Interruptions all{SessionInterruption::willSleep, SessionInterruption::screenLocked,
                            SessionInterruption::sessionResigned};
    // All three are sent without a wait in between, so the comparison below also checks that their
    // order is kept.
    for (SessionInterruption interruption : all) {
        ASSERT_TRUE(this->driver.trigger(interruption));
    }

    EXPECT_TRUE(this->deliveredExactly(first, all));
    EXPECT_TRUE(this->deliveredExactly(second, all));
}

TYPED_TEST(SessionInterruptionContract, NothingArrivesOnceTheSubscriptionEnds) {
    ASSERT_TRUE(this->driver.ready());
    Recorder ended;
    // That nothing arrives cannot be waited for directly. Once this second observer has the
    // interruption, the ended one would have been due it too.
    Recorder sentinel;
    Subscription gone = this->observe(ended);
    Subscription kept = this->observe(sentinel);

    // Ends the first subscription while the second stays, so the source itself keeps running.
    gone.reset();
    ASSERT_TRUE(this->driver.trigger(SessionInterruption::willSleep));

    EXPECT_TRUE(this->deliveredExactly(sentinel, {SessionInterruption::willSleep}));
    EXPECT_TRUE(ended.received.empty());
}

// ---- The binding's own rules ----

class DesktopSessionInterruptionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(logind.started());
        ASSERT_TRUE(screenSaver->started());
        subscription = binding.observe(recorder.handler());
        // The signals may be sent only once the binding is listening, so each test starts after
        // this line has been logged.
        ASSERT_TRUE(waitForSessionLog(log, "Session interruptions: watching logind session"));
    }

    // Sends `signal`, then a sleep as a sentinel; what arrived before the sentinel.
    Interruptions before(const std::function<bool()>& signal) {
        // Drops what earlier calls left behind, so a test can call this several times. For a Lock
        // the list becomes screenLocked, willSleep, and screenLocked is returned.
        recorder.received.clear();
        EXPECT_TRUE(signal());
        EXPECT_TRUE(logind.prepareForSleep(true));
        pumpEventsUntil([&] {
            return !recorder.received.empty() &&
                   recorder.received.back() == SessionInterruption::willSleep;
        });
        Interruptions got = recorder.received;
        // The result of the wait is not used. This check finds a missing sentinel and records it,
        // and what did arrive is still returned.
        if (!got.empty() && got.back() == SessionInterruption::willSleep) {
            got.pop_back();
        } else {
            ADD_FAILURE() << "the sentinel did not arrive";
        }
        return got;
    }

    ScopedLogCapture log;
    LogindMock logind;
    std::unique_ptr<DBusMock> screenSaver = startScreenSaver();
    DesktopSessionInterruptions binding;
    Recorder recorder;
    // Declared last and so destroyed first, while the binding and the recorder its handler writes
    // to still exist.
    Subscription subscription;
};

TEST_F(DesktopSessionInterruptionsTest, OnlyTheSignalsThatEndTheUsersPresenceInterrupt) {
    struct Case {
        const char* name;
        std::function<bool()> signal;
        Interruptions expected;
    };
    // The cases share one session and depend on their order. Turning inactive interrupts, staying
    // inactive does not because nothing changed, and only after turning active again can the last
    // case interrupt a second time.
    const Case cases[] = {
        {"waking up", [&] { return logind.prepareForSleep(false); }, {}},
        {"the session's Lock",
         [&] { return logind.lockSession(); },
         {SessionInterruption::screenLocked}},
        {"the screen saver starting",
         [&] { return screenSaverActive(*screenSaver, true); },
         {SessionInterruption::screenLocked}},
        {"the screen saver ending", [&] { return screenSaverActive(*screenSaver, false); }, {}},
        {"the session turning inactive",
         [&] { return logind.setSessionActive(false); },
         {SessionInterruption::sessionResigned}},
        {"the session staying inactive", [&] { return logind.setSessionActive(false); }, {}},
        {"the session turning active", [&] { return logind.setSessionActive(true); }, {}},
        {"the session turning inactive again",
         [&] { return logind.setSessionActive(false); },
         {SessionInterruption::sessionResigned}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(before(c.signal), c.expected) << c.name;
    }
}

TEST_F(DesktopSessionInterruptionsTest, EachInterruptionIsLoggedByName) {
    // The helper sends its sleep sentinel after the Lock, which is why one line of each name is
    // expected below.
    before([&] { return logind.lockSession(); });

    const Lines lines = sessionLog(log);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Session interruption: screenLocked"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Session interruption: willSleep"), 1);
}

TEST(DesktopSessionInterruptionsMissing, WithoutLogindTheScreenSaverStillInterrupts) {
    ScopedLogCapture log;
    std::unique_ptr<DBusMock> screenSaver = startScreenSaver();
    ASSERT_TRUE(screenSaver->started());
    DesktopSessionInterruptions binding;
    Recorder recorder;
    Subscription subscription = binding.observe(recorder.handler());
    ASSERT_TRUE(waitForSessionLog(log, "Session interruptions: logind is not available"));

    // The saver reports active twice with no end in between, and each report must interrupt.
    // Waiting for the first before sending the second keeps the two steps apart.
    ASSERT_TRUE(screenSaverActive(*screenSaver, true));
    ASSERT_TRUE(pumpEventsUntil([&] { return !recorder.received.empty(); }));
    ASSERT_TRUE(screenSaverActive(*screenSaver, true));
    ASSERT_TRUE(pumpEventsUntil([&] { return recorder.received.size() == 2; }));

    const Lines lines = sessionLog(log);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.find("logind is not available") != std::string::npos;
                            }),
              1)
        << "logged once, however many signals come";
    EXPECT_EQ(recorder.received, (Interruptions{SessionInterruption::screenLocked,
                                                SessionInterruption::screenLocked}));
}

TEST(DesktopSessionInterruptionsMissing, WithoutAScreenSaverLogindStillInterrupts) {
    ScopedLogCapture log;
    LogindMock logind;
    ASSERT_TRUE(logind.started());
    DesktopSessionInterruptions binding;
    Recorder recorder;
    Subscription subscription = binding.observe(recorder.handler());
    // The two waits do not depend on which line is logged first, because each one searches the
    // whole log.
    ASSERT_TRUE(waitForSessionLog(log, "Session interruptions: watching logind session"));
    ASSERT_TRUE(waitForSessionLog(log, "Session interruptions: no screen saver service"));

    ASSERT_TRUE(logind.lockSession());
    ASSERT_TRUE(logind.prepareForSleep(true));

    EXPECT_TRUE(pumpEventsUntil([&] { return recorder.received.size() == 2; }));
    EXPECT_EQ(recorder.received,
              (Interruptions{SessionInterruption::screenLocked, SessionInterruption::willSleep}));
}

TEST(DesktopSessionInterruptionsMissing,
     AProcessOutsideTheSessionWatchesTheSessionTheDesktopNames) {
    ScopedLogCapture log;
    LogindMock logind(std::nullopt);
    ASSERT_TRUE(logind.started());
    // Has to be set before the binding starts observing, since it supplies the session when the
    // process itself belongs to none.
    qputenv("XDG_SESSION_ID", "c1");
    DesktopSessionInterruptions binding;
    Recorder recorder;
    Subscription subscription = binding.observe(recorder.handler());
    // The session's path is part of the expected prefix, so watching some other session does not
    // satisfy the wait.
    const bool watching = waitForSessionLog(log, "Session interruptions: watching logind session " +
                                                     logind.sessionPath().toStdString());
    // Unset before the assertion, which would leave the test on failure and let the variable reach
    // later tests.
    qunsetenv("XDG_SESSION_ID");
    ASSERT_TRUE(watching);

    ASSERT_TRUE(logind.lockSession());
    EXPECT_TRUE(pumpEventsUntil([&] { return !recorder.received.empty(); }));
    EXPECT_EQ(recorder.received, Interruptions{SessionInterruption::screenLocked});
}

}  // namespace
