// The garbling relay: its decisions depend on the seed and the byte offset
// only, whatever the pieces a stream arrives in; every accepted connection
// is relayed and garbled by its own plan; stop() ends them all.

#include "tests/support/hostile/HostileProxy.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Eventually.h"
#include "tests/support/hostile/HangWatch.h"
#include "simulators/LoopbackListener.h"

namespace {

using hostile::HostileProxy;
using hostile::Options;
using hostile::StreamMutator;

// The standard fixes the output of mt19937, so a seed gives the same bytes everywhere.
std::vector<uint8_t> Stream(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> out(size);
    for (auto& b : out) b = static_cast<uint8_t>(random());
    return out;
}

// What came out of a mutator and the verdict of its last feed().
struct Result {
    std::vector<uint8_t> bytes;
    StreamMutator::Verdict verdict = StreamMutator::Verdict::Continue;
};

// The stream fed in pieces of 1 .. maxPiece bytes (0: at once).
Result Garble(const Options& options, uint64_t key, const std::vector<uint8_t>& in, size_t maxPiece,
              uint32_t splitSeed) {
    // A fresh mutator starts at offset 0, so calls do not influence each other.
    StreamMutator mutator(options, key);
    std::mt19937 random(splitSeed);
    Result result;
    size_t at = 0;
    // Stops at the first Close or Stall, since the mutator would drop the rest anyway.
    while (at < in.size() && result.verdict == StreamMutator::Verdict::Continue) {
        // With maxPiece 7 a piece has 1 to 7 bytes, cut to what is left at the end.
        const size_t piece = maxPiece == 0 ? in.size() : std::min(in.size() - at, 1 + random() % maxPiece);
        result.verdict = mutator.feed(in.data() + at, piece, result.bytes);
        at += piece;
    }
    return result;
}

// Compares each split run with one that gets the whole stream in a single call. One-byte pieces
// put a border inside every mutation that covers several bytes, so changes, deletes and history
// must all carry over between calls.
TEST(HostileMutator, SameSeedSameResultWhateverThePieces) {
    const auto in = Stream(100 * 1024, 5);
    for (uint64_t seed = 1; seed <= 20; ++seed) {
        Options options;
        options.seed = seed;
        // Gives each seed a different first gap, from 53 for seed 1 to 756 for seed 20.
        options.firstGap = 16 + static_cast<uint32_t>(seed * 37 % 2000);
        const uint64_t key = HostileProxy::StreamKey(0, 0, true);
        const Result whole = Garble(options, key, in, 0, 0);
        for (size_t maxPiece : {1u, 7u, 1500u, 65536u}) {
            // The split seed decides the piece sizes alone; the mutations come from options and
            // key.
            const Result split = Garble(options, key, in, maxPiece, static_cast<uint32_t>(seed + maxPiece));
            ASSERT_EQ(split.verdict, whole.verdict) << "seed " << seed << " pieces " << maxPiece;
            ASSERT_EQ(split.bytes, whole.bytes) << "seed " << seed << " pieces " << maxPiece;
        }
    }
}

// Reads the kinds from the log, which names the first 16 mutations. With gaps averaging 256, 1024,
// 4096 and 16384, a 64 KiB stream meets about four, so the limit hardly matters.
TEST(HostileMutator, EveryKindOfFaultOccursAndSeedsDiffer) {
    const auto in = Stream(64 * 1024, 9);
    std::set<std::string> kinds;
    std::set<std::string> outputs;  // each seed's output, as bytes
    for (uint64_t seed = 1; seed <= 200; ++seed) {
        Options options;
        options.seed = seed;
        StreamMutator mutator(options, HostileProxy::StreamKey(0, 0, true));
        std::vector<uint8_t> out;
        mutator.feed(in.data(), in.size(), out);
        outputs.emplace(out.begin(), out.end());
        const std::string log = mutator.log();
        // None of these words is part of another, so a match means that kind was applied.
        for (const char* kind : {"flip", "overwrite", "insert", "delete", "duplicate", "length", "close", "stall"}) {
            if (log.find(kind) != std::string::npos) kinds.insert(kind);
        }
    }
    EXPECT_EQ(kinds.size(), 8u);
    // Not all 200, because two seeds may give the same output, for example by ending the stream at
    // the same offset.
    EXPECT_GT(outputs.size(), 190u);
}

// Looks for seeds whose first mutation is a length field and reads back the four bytes at its
// offset. Seeds that begin with another kind are passed over, so many are needed to see each
// value.
TEST(HostileMutator, LengthFieldsTakeTheBoundaryValues) {
    // A stream of 0x55 shows each overwritten field; the ones seen at header
    // offsets include 0, 1, all ones and a huge value.
    const std::vector<uint8_t> in(64, 0x55);
    std::set<uint32_t> values;
    for (uint64_t seed = 1; seed <= 400; ++seed) {
        Options options;
        options.seed = seed;
        // Puts the first drawn offset at 0 or 1. The growth then makes the next gap 1000, so a
        // second mutation mostly falls beyond the 64 bytes and leaves the field alone.
        options.firstGap = 1;
        options.growth = 1000;
        std::vector<uint8_t> out;
        StreamMutator mutator(options, HostileProxy::StreamKey(0, 0, true));
        mutator.feed(in.data(), in.size(), out);
        const std::string log = mutator.log();
        // A different size means that something was inserted, deleted or cut, and the logged
        // offset might no longer point at the field in the output.
        if (log.rfind("length@", 0) != 0 || out.size() != in.size()) continue;
        // Skips the 7 characters of "length@"; stoul stops at the first non-digit, so "length@12
        // flip@40" gives 12.
        const size_t at = std::stoul(log.substr(7));
        if (at + 4 > out.size() || at % 2 != 0) continue;
        // Read as little-endian whatever order was written. A two-byte field shows up with two
        // bytes of 0x55 above it, as in 0x5555FFFF.
        values.insert(uint32_t(out[at]) | uint32_t(out[at + 1]) << 8 | uint32_t(out[at + 2]) << 16 |
                      uint32_t(out[at + 3]) << 24);
    }
    EXPECT_TRUE(values.count(0));
    // A big-endian 1 is 00 00 00 01 on the wire and reads as 0x01000000 here; 0 and all ones look
    // the same in both orders.
    EXPECT_TRUE(values.count(0x01000000) || values.count(1));
    EXPECT_TRUE(values.count(0xFFFFFFFF));
    // Big-endian 0x7FFFFFFF is 7F FF FF FF, which reads as 0xFFFFFF7F.
    EXPECT_TRUE(values.count(0x7FFFFFFF) || values.count(0xFFFFFF7F));
}

// A server that sends a fixed stream on every connection, then ends its side
// and waits for the other side's close.
class Sender {
public:
    // The thread starts last, once the stream and the listening socket it uses are in place.
    explicit Sender(std::vector<uint8_t> stream) : m_stream(std::move(stream)) {
        m_fd = simulators::listenOnLoopback(0);
        EXPECT_GE(m_fd, 0);
        m_port = simulators::boundPort(m_fd);
        m_thread = std::thread([this] {
            std::vector<std::thread> serving;
            for (;;) {
                const int fd = ::accept(m_fd, nullptr, nullptr);
                // The destructor's shutdown of the listening socket makes accept() fail, which is
                // the way out of the loop.
                if (fd < 0) break;
                serving.emplace_back([this, fd] {
                    size_t at = 0;
                    while (at < m_stream.size()) {
                        // The 204800 bytes used below go out in at least 210 sends. Where the
                        // relay's reads split them must not matter.
                        const ssize_t n = ::send(fd, m_stream.data() + at, std::min<size_t>(977, m_stream.size() - at),
                                                 MSG_NOSIGNAL);
                        if (n <= 0) break;
                        at += static_cast<size_t>(n);
                    }
                    ::shutdown(fd, SHUT_WR);
                    char byte;
                    // Returns once the relay shuts its end. After a stall the relay does that when
                    // the client closes or the proxy stops, so this thread lives until then.
                    while (::recv(fd, &byte, 1, 0) > 0) {
                    }
                    ::close(fd);
                });
            }
            for (auto& t : serving) t.join();
        });
    }
    // Joins before closing, so that accept() cannot meet a reused descriptor number. The join also
    // waits for every serving thread, so the proxy's connections must have ended by now.
    ~Sender() {
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }
    uint16_t port() const { return m_port; }

private:
    std::vector<uint8_t> m_stream;
    int m_fd = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
};

// Reads until the close, or until nothing came for `quiet`.
std::vector<uint8_t> ReadAll(int fd, bool& closed, std::chrono::milliseconds quiet) {
    std::vector<uint8_t> out;
    closed = false;
    uint8_t buffer[8192];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // A timeout leaves closed false, which is how the caller tells a silent stream from an
        // ended one.
        if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return out;
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        // An error such as a reset counts as a close as well.
        if (n <= 0) {
            closed = true;
            return out;
        }
        out.insert(out.end(), buffer, buffer + n);
    }
}

// Runs real connections through the proxy and compares what the client reads with a mutator run
// directly under the same key. The two can agree only if the relay uses the right listener,
// ordinal and direction.
TEST(HostileProxy, EachConnectionIsGarbledByItsOwnPlanAndStopEndsThemAll) {
    const auto stream = Stream(200 * 1024, 3);
    // Taken before any server or proxy thread starts, as the mark to return to at the end.
    const int threadsBefore = hostile::ThreadCount();
    {
        // Declared outside the loop, so each proxy is gone before the sender waits for its
        // threads.
        Sender dvr(stream);
        for (uint64_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
            Options options;
            options.seed = seed;
            options.firstGap = 4096;
            HostileProxy proxy(options, 2);
            proxy.start({dvr.port(), dvr.port()});
            // Two connections on the first port, one on the second.
            const struct {
                size_t listener;
                uint32_t ordinal;
            } places[] = {{0, 0}, {0, 1}, {1, 0}};
            // One after the other, since the order of arrival on a port sets the ordinal and with
            // it the plan.
            for (const auto& place : places) {
                const int fd = hostile::ConnectTo(proxy.ports()[place.listener]);
                ASSERT_GE(fd, 0);
                bool closed = false;
                // A stalled stream costs the full two seconds; one that closes returns at once.
                const auto got = ReadAll(fd, closed, std::chrono::milliseconds(2000));
                // Fed in one piece, although the relay read it in many; that works because the
                // pieces make no difference.
                const Result expected = Garble(options, HostileProxy::StreamKey(place.listener, place.ordinal, true),
                                               stream, 0, 0);
                EXPECT_EQ(got, expected.bytes)
                    << "seed " << seed << " port " << place.listener << " connection " << place.ordinal << "\n"
                    << proxy.log();
                // The DVR's close passes on, except after a stall: that stays silent.
                EXPECT_EQ(closed, expected.verdict != StreamMutator::Verdict::Stall) << "seed " << seed;
                ::close(fd);
            }
            // All three have ended from the client's side by now but are still counted.
            EXPECT_EQ(proxy.connections(), 3u);
            proxy.stop();
        }
    }
    // Waits up to five seconds for the count to fall; fewer threads than before are fine too.
    EXPECT_TRUE(
        test_support::Eventually([&] { return hostile::ThreadCount() <= threadsBefore; }, std::chrono::seconds(5)));
}

// The ports are known after construction, so start() is not needed; the destructor then has no
// threads to join.
TEST(HostileProxy, ConsecutivePortsWhenAsked) {
    HostileProxy proxy(Options{}, 3, true);
    ASSERT_EQ(proxy.ports().size(), 3u);
    EXPECT_EQ(proxy.ports()[1], proxy.ports()[0] + 1);
    EXPECT_EQ(proxy.ports()[2], proxy.ports()[0] + 2);
}

}  // namespace
