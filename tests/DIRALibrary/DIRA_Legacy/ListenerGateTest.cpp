#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "DIRALibrary/src/DIRA_Legacy/util/ListenerGate.h"

using namespace Legacy;

namespace {

struct Listener {
    std::atomic<int> reports{0};
};

// A pooled client's report already under way when its back-end lets go must
// return before the release does; afterwards no report reaches the listener.
TEST(ListenerGate, DetachWaitsForReportsUnderWayAndStopsLaterOnes) {
    ListenerGate<Listener> gate;
    Listener listener;
    gate.attach(&listener);

    std::promise<void> entered;
    std::promise<void> leave;
    std::atomic<bool> returned{false};
    std::thread reporter([&] {
        gate.call([&](Listener* l) {
            entered.set_value();
            leave.get_future().wait();
            ++l->reports;
            returned = true;
        });
    });
    entered.get_future().wait();

    auto detached = std::async(std::launch::async, [&] {
        gate.detach();
        return returned.load();
    });
    EXPECT_EQ(detached.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    leave.set_value();
    EXPECT_TRUE(detached.get()) << "detach returned while a report was still calling the listener";
    reporter.join();

    gate.call([](Listener* l) { ++l->reports; });
    EXPECT_EQ(listener.reports.load(), 1);
}

// A close report that releases its own client detaches from inside the call
// and must not wait for itself.
TEST(ListenerGate, ReportThatDetachesItsOwnGateDoesNotWaitForItself) {
    ListenerGate<Listener> gate;
    Listener listener;
    gate.attach(&listener);
    auto done = std::async(std::launch::async, [&] {
        gate.call([&](Listener* l) {
            gate.detach();
            ++l->reports;
        });
    });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(listener.reports.load(), 1);
}

}  // namespace
