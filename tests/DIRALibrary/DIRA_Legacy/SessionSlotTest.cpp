#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DIRALibrary/src/DIRA_Legacy/util/SessionSlot.h"

using namespace Legacy;

namespace {

constexpr auto kWait = std::chrono::seconds(20);

struct SlotClient {};

// The clients given back to their pool, in order.
std::vector<SlotClient*>& released() {
    static std::vector<SlotClient*> clients;
    return clients;
}

void releaseClient(SlotClient* client) { released().push_back(client); }

class SessionSlotTest : public ::testing::Test {
protected:
    void SetUp() override { released().clear(); }

    SessionSlots slots;
    SessionSlot<SlotClient> slot{slots, releaseClient};
    SlotClient a;
    SlotClient b;
};

TEST_F(SessionSlotTest, ConnectedClientIsHeldTakenAndHandedBackAfterTheLastHold) {
    EXPECT_FALSE(slot.hold()) << "no session yet";
    ASSERT_TRUE(slot.connect(
        &a, [] { return true; }, [](bool) {}));
    {
        Held<SlotClient> held = slot.hold();
        ASSERT_TRUE(held);
        EXPECT_EQ(held.get(), &a);
        EXPECT_EQ(slot.take(), &a);
        EXPECT_FALSE(slot.hold()) << "a taken session is gone for new operations";
        EXPECT_EQ(slot.take(), nullptr) << "only one caller ends the session";
        slot.handBack(&a);
        EXPECT_TRUE(released().empty()) << "went back while an operation still held it";
    }
    EXPECT_EQ(released(), std::vector<SlotClient*>{&a});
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
        bool reported = false;
        std::vector<bool> results;
        const bool ok = slot.connect(
            &a,
            [&] {
                if (c.closedMeanwhile) {
                    slot.closed(&a, [&] { reported = true; });
                }
                return c.connected;
            },
            [&](bool up) { results.push_back(up); });
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(results, std::vector<bool>{false}) << c.name;
        EXPECT_FALSE(slot.hold()) << c.name;
        EXPECT_FALSE(reported) << c.name << ": the connect answers, not the report";
        EXPECT_TRUE(released().empty()) << c.name << ": the connect's caller gives the client back";
    }
    // The mark of a close meanwhile does not outlive its connect.
    EXPECT_TRUE(slot.connect(
        &a, [] { return true; }, [](bool) {}));
    // Nothing is under way: the wait returns at once.
    slots.waitForCloseReports();
}

TEST_F(SessionSlotTest, OnlyTheSessionsOwnCloseReportTakesItOnce) {
    ASSERT_TRUE(slot.connect(
        &a, [] { return true; }, [](bool) {}));
    int reports = 0;
    const auto report = [&] { ++reports; };
    slot.closed(nullptr, report);
    EXPECT_EQ(reports, 0);
    slot.closed(&b, report);
    EXPECT_EQ(reports, 0) << "a report of another connection";
    EXPECT_TRUE(slot.hold());
    slot.closed(&a, [&] {
        ++reports;
        EXPECT_FALSE(slot.hold()) << "the session is gone before its listeners hear of it";
    });
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(released(), std::vector<SlotClient*>{&a});
    slot.closed(&a, report);
    EXPECT_EQ(reports, 1) << "taken already";
    slots.waitForCloseReports();
}

TEST_F(SessionSlotTest, BackEndWaitsForCloseReportsUnderWay) {
    SessionSlot<SlotClient> other{slots, releaseClient};
    ASSERT_TRUE(slot.connect(
        &a, [] { return true; }, [](bool) {}));
    ASSERT_TRUE(other.connect(
        &b, [] { return true; }, [](bool) {}));
    // Each close report stays in its listeners until let go.
    std::promise<void> aIn, bIn, aGo, bGo;
    std::shared_future<void> letAGo = aGo.get_future().share(), letBGo = bGo.get_future().share();
    std::thread reportA([&] {
        slot.closed(&a, [&] {
            aIn.set_value();
            letAGo.wait_for(kWait);
        });
    });
    // One at a time into its report: the hand-backs are recorded unlocked.
    EXPECT_EQ(aIn.get_future().wait_for(kWait), std::future_status::ready);
    std::thread reportB([&] {
        other.closed(&b, [&] {
            bIn.set_value();
            letBGo.wait_for(kWait);
        });
    });
    EXPECT_EQ(bIn.get_future().wait_for(kWait), std::future_status::ready);
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        slots.waitForCloseReports();
        returned.store(true);
    });
    aGo.set_value();
    reportA.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(returned.load()) << "returned with a report still under way";
    bGo.set_value();
    reportB.join();
    waiter.join();
    EXPECT_TRUE(returned.load());
}

// The client's close comes on its own thread while the opening thread reports
// the connect: it does not wait there, and its end is reported after the
// connect, on the opening thread, once. Whoever else takes the session
// meanwhile waits for the open to end; a close from inside the report (on the
// opening thread) takes the session at once and reports the end itself.
TEST_F(SessionSlotTest, AnEndThatComesWhileTheConnectIsReportedFollowsIt) {
    enum class During { Nothing, TakeOnTheOpeningThread };
    const struct {
        const char* name;
        During during;
        std::vector<std::string> order;
    } cases[] = {
        {"the close alone", During::Nothing, {"up", "report returns", "end"}},
        {"a close from the report", During::TakeOnTheOpeningThread, {"up", "report returns"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        released().clear();
        std::vector<std::string> order;
        const bool ok = slot.connect(
            &a, [] { return true; },
            [&](bool up) {
                order.push_back(up ? "up" : "failed");
                // The dispatcher's close report returns at once.
                std::thread([&] { slot.closed(&a, [&order] { order.push_back("end"); }); }).join();
                EXPECT_TRUE(slot.endAwaitsConnectReportForTest());
                EXPECT_TRUE(released().empty()) << "the client stays the session's until its end is reported";
                if (c.during == During::TakeOnTheOpeningThread) {
                    SlotClient* taken = slot.take();
                    EXPECT_EQ(taken, &a);
                    slot.handBack(taken);
                }
                order.push_back("report returns");
            });
        EXPECT_TRUE(ok);
        EXPECT_EQ(order, c.order);
        EXPECT_EQ(released(), std::vector<SlotClient*>{&a});
        EXPECT_FALSE(slot.hold());
        EXPECT_FALSE(slot.endAwaitsConnectReportForTest());
        slot.closed(&a, [&order] { order.push_back("end again"); });
        EXPECT_EQ(order, c.order) << "ended once";
        slots.waitForCloseReports();
    }
}

TEST_F(SessionSlotTest, ATakeOnAnotherThreadWaitsForTheOpenUnderWay) {
    std::promise<void> inReport, letGo;
    std::shared_future<void> go = letGo.get_future().share();
    std::thread opener([&] {
        slot.connect(
            &a, [] { return true; },
            [&](bool) {
                inReport.set_value();
                go.wait_for(kWait);
            });
    });
    ASSERT_EQ(inReport.get_future().wait_for(kWait), std::future_status::ready);
    std::atomic<bool> returned{false};
    SlotClient* taken = nullptr;
    std::thread closer([&] {
        taken = slot.take();
        returned.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(returned.load()) << "took the session while its connect was being reported";
    letGo.set_value();
    opener.join();
    closer.join();
    EXPECT_EQ(taken, &a);
}

// A hand-back that waits for a hold runs even after its slot is gone.
TEST_F(SessionSlotTest, HandBackOutlivesItsSlot) {
    auto shortLived = std::make_unique<SessionSlot<SlotClient>>(slots, releaseClient);
    ASSERT_TRUE(shortLived->connect(
        &b, [] { return true; }, [](bool) {}));
    {
        Held<SlotClient> held = shortLived->hold();
        shortLived->handBack(shortLived->take());
        shortLived.reset();
        EXPECT_TRUE(released().empty());
    }
    EXPECT_EQ(released(), std::vector<SlotClient*>{&b});
}

}  // namespace
