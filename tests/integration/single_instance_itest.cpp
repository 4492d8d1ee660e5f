// The one-instance rule over the session bus: each DBusSingleInstance here has a bus
// connection of its own, as two launches of the program would.
#include <gtest/gtest.h>

#include <QDBusConnection>

#include <memory>

#include "integration/TargetApp.h"
#include "platform/session/DBusSingleInstance.h"

using namespace Quillnest;
using Claim = SingleInstanceLocking::Claim;

namespace {

int connections = 0;

// A launch: its own connection to the session bus, closed when it goes.
struct Launch {
    Launch()
        : name(QString("launch-%1").arg(++connections)),
          bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)),
          instance(std::make_unique<DBusSingleInstance>(bus)) {}
    ~Launch() {
        instance.reset();
        QDBusConnection::disconnectFromBus(name);
    }

    QString name;
    QDBusConnection bus;
    std::unique_ptr<DBusSingleInstance> instance;
    int showRequests = 0;

    Claim claim() {
        return instance->claim([this] { ++showRequests; });
    }
};

TEST(SingleInstance, TheFirstLaunchHoldsTheSessionAndALaterOneShowsIt) {
    Launch first;
    Launch second;

    ASSERT_EQ(first.claim(), Claim::claimed);
    ASSERT_EQ(second.claim(), Claim::heldElsewhere);
    EXPECT_TRUE(second.instance->showRunningInstance());

    EXPECT_TRUE(pumpEventsUntil([&] { return first.showRequests == 1; }));
    EXPECT_EQ(second.showRequests, 0);
}

TEST(SingleInstance, TheSessionIsFreeAgainOnceTheRunningInstanceHasGone) {
    auto first = std::make_unique<Launch>();
    ASSERT_EQ(first->claim(), Claim::claimed);
    first.reset();

    Launch next;
    EXPECT_EQ(next.claim(), Claim::claimed);
}

TEST(SingleInstance, ShowingAnInstanceThatIsNotThereFails) {
    Launch alone;
    EXPECT_FALSE(alone.instance->showRunningInstance());
}

}  // namespace
