#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "DIRALibrary/src/DIRA_Legacy/util/SessionSlot.h"

using namespace Legacy;

namespace {

struct Client {};

// The clients given back to their pool, in order.
std::vector<Client*>& released() {
    static std::vector<Client*> clients;
    return clients;
}

void releaseClient(Client* client) { released().push_back(client); }

class SessionSlotTest : public ::testing::Test {
protected:
    void SetUp() override { released().clear(); }

    SessionSlots slots;
    SessionSlot<Client> slot{slots, releaseClient};
    Client a;
    Client b;
};

TEST_F(SessionSlotTest, ConnectedClientIsHeldTakenAndHandedBackAfterTheLastHold) {
    EXPECT_FALSE(slot.hold()) << "no session yet";
    ASSERT_TRUE(slot.connect(&a, [] { return true; }));
    {
        Held<Client> held = slot.hold();
        ASSERT_TRUE(held);
        EXPECT_EQ(held.get(), &a);
        EXPECT_EQ(slot.take(), &a);
        EXPECT_FALSE(slot.hold()) << "a taken session is gone for new operations";
        EXPECT_EQ(slot.take(), nullptr) << "only one caller ends the session";
        slot.handBack(&a);
        EXPECT_TRUE(released().empty()) << "went back while an operation still held it";
    }
    EXPECT_EQ(released(), std::vector<Client*>{&a});
}

// A connect that fails, or whose connection closes before the connect
// returns, never becomes the session; the close report of it is not counted.
TEST_F(SessionSlotTest, FailedOrClosedConnectLeavesTheSlotEmpty) {
    struct Case {
        const char* name;
        bool connected;
        bool closedMeanwhile;
    };
    const Case cases[] = {
        {"refused", false, false},
        {"closed after login", true, true},
        {"closed and refused", false, true},
    };
    for (const Case& c : cases) {
        bool reportTook = true;
        const bool ok = slot.connect(&a, [&] {
            if (c.closedMeanwhile) {
                reportTook = slot.takeClosed(&a);
            }
            return c.connected;
        });
        EXPECT_FALSE(ok) << c.name;
        EXPECT_FALSE(slot.hold()) << c.name;
        if (c.closedMeanwhile) {
            EXPECT_FALSE(reportTook) << c.name << ": the connect answers, not the report";
        }
    }
    // The mark of a close meanwhile does not outlive its connect.
    EXPECT_TRUE(slot.connect(&a, [] { return true; }));
    // Nothing is under way: the wait returns at once.
    slots.waitForCloseReports();
}

TEST_F(SessionSlotTest, OnlyTheSessionsOwnCloseReportTakesItOnce) {
    ASSERT_TRUE(slot.connect(&a, [] { return true; }));
    EXPECT_FALSE(slot.takeClosed(nullptr));
    EXPECT_FALSE(slot.takeClosed(&b)) << "a report of another connection";
    EXPECT_TRUE(slot.hold());
    EXPECT_TRUE(slot.takeClosed(&a));
    EXPECT_FALSE(slot.hold());
    EXPECT_FALSE(slot.takeClosed(&a)) << "taken already";
    slots.closeReportDone();
    slots.waitForCloseReports();
}

TEST_F(SessionSlotTest, BackEndWaitsForCloseReportsUnderWay) {
    SessionSlot<Client> other{slots, releaseClient};
    ASSERT_TRUE(slot.connect(&a, [] { return true; }));
    ASSERT_TRUE(other.connect(&b, [] { return true; }));
    ASSERT_TRUE(slot.takeClosed(&a));
    ASSERT_TRUE(other.takeClosed(&b));
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        slots.waitForCloseReports();
        returned.store(true);
    });
    slots.closeReportDone();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(returned.load()) << "returned with a report still under way";
    slots.closeReportDone();
    waiter.join();
    EXPECT_TRUE(returned.load());
}

// A hand-back that waits for a hold runs even after its slot is gone.
TEST_F(SessionSlotTest, HandBackOutlivesItsSlot) {
    auto shortLived = std::make_unique<SessionSlot<Client>>(slots, releaseClient);
    ASSERT_TRUE(shortLived->connect(&b, [] { return true; }));
    {
        Held<Client> held = shortLived->hold();
        shortLived->handBack(shortLived->take());
        shortLived.reset();
        EXPECT_TRUE(released().empty());
    }
    EXPECT_EQ(released(), std::vector<Client*>{&b});
}

}  // namespace
