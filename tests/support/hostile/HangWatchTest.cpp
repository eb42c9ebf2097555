// The hostile DVR tests catch the fault class they are there for: a client
// call that waits for an answer without watching its connection hangs once a
// garbling relay closes or silences the DVR, and the watch reports it with
// the seed and the call's name. The same call that also wakes on the loss of
// its connection, or that has a bound, passes. Each case finds, by the
// relay's own plan, a seed whose first fault closes or silences the answer.

#include "tests/support/hostile/HangWatch.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Recorder.h"
#include "tests/support/hostile/HostileProxy.h"
#include "simulators/LoopbackListener.h"

namespace {

using namespace std::chrono_literals;
using hostile::HangWatch;
using hostile::HostileProxy;
using hostile::Kind;
using hostile::Options;

constexpr size_t kAnswerSize = 64;

// A DVR that answers each byte it reads with an answer of kAnswerSize bytes.
class EchoDvr {
public:
    EchoDvr() {
        m_listen = simulators::listenOnLoopback(0);
        EXPECT_GE(m_listen, 0);
        m_port = simulators::boundPort(m_listen);
        m_thread = std::thread([this] {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0) return;
            m_fd = fd;
            const std::vector<uint8_t> answer(kAnswerSize, 'A');
            char byte;
            while (::recv(fd, &byte, 1, 0) == 1) {
                if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) <= 0) break;
            }
        });
    }
    ~EchoDvr() {
        ::shutdown(m_listen, SHUT_RDWR);
        if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_listen);
        if (m_fd >= 0) ::close(m_fd);
    }
    uint16_t port() const { return m_port; }

private:
    int m_listen = -1;
    std::atomic<int> m_fd{-1};
    uint16_t m_port = 0;
    std::thread m_thread;
};

// The smallest client: a reader thread collects the answer; the call waits
// for it the way its variant says.
class FakeClient {
public:
    enum class Wait {
        AnswerOnly,        // wakes on the answer alone: the fault
        AnswerOrLoss,      // also wakes when the connection ends
        AnswerLossOrBound  // and gives up after a bound
    };

    explicit FakeClient(uint16_t port) {
        m_fd = hostile::ConnectTo(port);
        EXPECT_GE(m_fd, 0);
        m_reader = std::thread([this] {
            uint8_t buffer[256];
            for (;;) {
                const ssize_t n = ::recv(m_fd, buffer, sizeof(buffer), 0);
                std::lock_guard<std::mutex> lock(m_mutex);
                if (n <= 0) {
                    m_lost = true;
                    m_changed.notify_all();
                    return;
                }
                m_received += static_cast<size_t>(n);
                m_changed.notify_all();
            }
        });
    }
    ~FakeClient() {
        abandon();
        ::shutdown(m_fd, SHUT_RDWR);
        m_reader.join();
        ::close(m_fd);
    }

    // Asks and waits; true with a whole answer.
    bool query(Wait wait) {
        std::unique_lock<std::mutex> lock(m_mutex);
        const size_t want = m_received + kAnswerSize;
        lock.unlock();
        const char q = 'Q';
        (void)::send(m_fd, &q, 1, MSG_NOSIGNAL);
        lock.lock();
        const auto done = [&] { return m_abandoned || m_received >= want || (wait != Wait::AnswerOnly && m_lost); };
        if (wait == Wait::AnswerLossOrBound) {
            m_changed.wait_for(lock, 500ms, done);
        } else {
            m_changed.wait(lock, done);
        }
        return m_received >= want;
    }

    // Ends a wait that nothing else would end (after the watch has fired).
    void abandon() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_abandoned = true;
        m_changed.notify_all();
    }

private:
    int m_fd = -1;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_received = 0;
    bool m_lost = false;
    bool m_abandoned = false;
};

// The first seed whose first fault towards the client is `kind` within the
// first answer.
uint64_t SeedWhoseFirstFaultIs(Kind kind, Options& options) {
    options.firstGap = 16;
    for (uint64_t seed = 1; seed < 100000; ++seed) {
        options.seed = seed;
        hostile::MutationPlan plan(options, HostileProxy::StreamKey(0, 0, true));
        const hostile::Mutation* m = plan.peek();
        if (m && m->kind == kind && m->offset < kAnswerSize) return seed;
    }
    ADD_FAILURE() << "no seed";
    return 0;
}

struct Case {
    const char* name;
    Kind fault;
    FakeClient::Wait wait;
    bool hangs;
};

class HangWatchCatches : public ::testing::TestWithParam<Case> {};

TEST_P(HangWatchCatches, AWaitThatNothingWakes) {
    const Case c = GetParam();
    Options options;
    const uint64_t seed = SeedWhoseFirstFaultIs(c.fault, options);
    EchoDvr dvr;
    HostileProxy proxy(options);
    proxy.start({dvr.port()});
    FakeClient client(proxy.port());

    test_support::Recorder<std::string> reported;
    HangWatch watch("fake DVR seed " + std::to_string(seed), [&](const std::string& report) {
        reported.add(report);
        client.abandon();  // lets the test go on; a real hang would end the process here
    });
    watch.setDetail([&proxy] { return proxy.log(); });
    bool answered = true;
    const bool inTime = watch.run("FakeQuery", 1500ms, [&] { answered = client.query(c.wait); });
    EXPECT_FALSE(answered);
    EXPECT_EQ(inTime, !c.hangs);
    const std::vector<std::string> reports = reported.all();
    if (c.hangs) {
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].find("fake DVR seed " + std::to_string(seed) + ": FakeQuery did not come back"),
                  std::string::npos)
            << reports[0];
        EXPECT_NE(reports[0].find(hostile::KindName(c.fault)), std::string::npos) << reports[0];
        EXPECT_NE(reports[0].find("threads:"), std::string::npos) << reports[0];
    } else {
        EXPECT_TRUE(reports.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Waits, HangWatchCatches,
    ::testing::Values(Case{"AnswerOnlyOnAClose", Kind::Truncate, FakeClient::Wait::AnswerOnly, true},
                      Case{"AnswerOnlyOnAStall", Kind::Stall, FakeClient::Wait::AnswerOnly, true},
                      Case{"AnswerOrLossOnAClose", Kind::Truncate, FakeClient::Wait::AnswerOrLoss, false},
                      Case{"AnswerOrLossOnAStall", Kind::Stall, FakeClient::Wait::AnswerOrLoss, true},
                      Case{"BoundedOnAStall", Kind::Stall, FakeClient::Wait::AnswerLossOrBound, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(HangWatch, ACallInTimeIsNoHangAndTheWatchServesCallAfterCall) {
    std::atomic<int> fired{0};
    HangWatch watch("quick", [&](const std::string&) { ++fired; });
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(watch.run("call " + std::to_string(i), 2000ms, [] { std::this_thread::sleep_for(1ms); }));
    }
    EXPECT_FALSE(watch.run("slow", 50ms, [] { std::this_thread::sleep_for(300ms); }));
    EXPECT_TRUE(watch.run("after", 2000ms, [] {}));
    EXPECT_EQ(fired.load(), 1);
}

}  // namespace
