/*
 * Drives a loopback TCP server from outside, with real client sockets on 127.0.0.1. In most tests
 * the handler given to start() runs on a server thread, exercises reads, writes or waits on its
 * connection, and hands the result back through a promise, while the test thread plays the client.
 * Before touching a connection's record a test waits for the accept or for the close, since a
 * connect can succeed before the server has taken the connection. Connections are numbered from 1,
 * listeners and ports from 0.
 */
#include "simulators/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using simulators::LoopbackServer;
using simulators::ServerConnection;

namespace {

// An upper bound, not a delay: a wait that succeeds returns at once, so only a failing test spends
// the ten seconds.
constexpr auto kWait = 10s;

// A blocking client socket connected to 127.0.0.1:port; -1 with errno set when refused.
int connectTo(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // close() may overwrite errno, and the stop test reads it after this function returns to
        // tell a refusal from other failures.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Everything the server sends until it closes.
std::string readToEnd(int fd) {
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // An orderly end (0) and an error (-1) both finish the loop, so callers compare the
        // returned bytes to notice a stream cut short.
        if (n <= 0) return out;
        out.append(buffer, static_cast<size_t>(n));
    }
}

// Makes a single send() and counts a short one as failure, which suits the few bytes sent here.
// MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end the
// test program.
bool sendAll(int fd, const std::string& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

std::string pattern(size_t n) {
    std::string out(n, '\0');
    // i * 31 alone repeats every 256 bytes; adding i / 251 shifts each repeat, so a lost or
    // swapped block shows. Byte 0 is 0, while byte 256 is 7936 + 1, which is 1 modulo 256.
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i * 31 + i / 251);
    return out;
}

TEST(LoopbackServer, StopWakesABlockedReadJoinsAndRefusesConnectsAtOnce) {
    LoopbackServer server;
    std::promise<bool> readResult;
    server.start(
        {0, 0}, nullptr,
        [&](const std::shared_ptr<ServerConnection>& c) {
            char byte;
            readResult.set_value(server.readExact(*c, &byte, 1));  // the client never sends
        },
        "test-server");
    // Copied while the server runs, because the ports are tried again after stop().
    const uint16_t ports[] = {server.port(0), server.port(1)};
    ASSERT_NE(ports[0], 0);
    ASSERT_NE(ports[1], 0);
    const int client = connectTo(ports[1]);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(server.waitForConnections([](const auto& cs) { return cs.size() == 1; }, kWait));
    EXPECT_EQ(server.connection(1)->listener, 1);

    auto stopped = std::async(std::launch::async, [&] { server.stop(); });
    ASSERT_EQ(stopped.wait_for(kWait), std::future_status::ready) << "stop() did not wake the read or join";
    auto result = readResult.get_future();
    // No waiting here: stop() must have joined the handler's thread before returning, so the
    // result is already set. A longer wait would hide a stop() that returned early.
    ASSERT_EQ(result.wait_for(0s), std::future_status::ready);
    EXPECT_FALSE(result.get());
    EXPECT_TRUE(server.waitForClosed(1, 0ms));
    for (uint16_t port : ports) {
        EXPECT_EQ(connectTo(port), -1) << port;
        EXPECT_EQ(errno, ECONNREFUSED) << port;
    }
    ::close(client);
}

// A write blocked on a client that has stopped reading holds the
// connection's send lock for as long as the client reads nothing. Whatever
// ends or wakes the connection, from the writing thread's own connection or
// from a thread it spawned, does so at once: the write fails, and stop()
// joins every thread.
TEST(LoopbackServer, AWriteBlockedOnAClientThatStoppedReadingHoldsNothingUp) {
    struct Case {
        const char* name;
        bool spawned;  // the writer is a thread of its own, not the connection's
        bool byStop;   // stop(), else drop() then stop()
    };
    const Case cases[] = {{"stop, writer on the connection's thread", false, true},
                          {"stop, writer spawned", true, true},
                          {"drop, writer on the connection's thread", false, false},
                          {"drop, writer spawned", true, false}};
    // Far more than the socket buffers of both ends hold.
    const std::string flood(64u << 20, 'f');
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        LoopbackServer server;
        std::promise<bool> written;
        server.start(
            {0}, nullptr,
            [&](const std::shared_ptr<ServerConnection>& c) {
                // c is captured by value so that a spawned writer holds its own reference to the
                // connection; the rest is captured by reference and must outlive that thread.
                auto write = [&server, &flood, &written, c] {
                    written.set_value(server.write(*c, flood.data(), flood.size(), 0));
                };
                if (!k.spawned) {
                    write();
                } else if (server.spawn(write, "test-flood")) {
                    // The connection's thread waits for the end as a reader does.
                    char byte;
                    (void)server.readExact(*c, &byte, 1);
                }
            },
            "test-server");
        // A small receive buffer that the client never empties.
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 16384;
        // Set before connect(), because TCP settles its window scaling in the handshake; that is
        // why this test does not use connectTo().
        ASSERT_EQ(::setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(server.port());
        ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // The first bytes have come: the write has begun, and it cannot end
        // while the client reads nothing.
        pollfd arrived{client, POLLIN, 0};
        // poll() answers the number of ready descriptors, so 1 means bytes came and 0 means the
        // ten seconds ran out.
        ASSERT_EQ(::poll(&arrived, 1, static_cast<int>(std::chrono::milliseconds(kWait).count())), 1);

        auto woken = std::async(std::launch::async, [&] { LoopbackServer::wake(*server.connection(1)); });
        // Kept in a variable rather than asserted: leaving the scope early would run the
        // destructor of a std::async future, which waits for its task, while the client is still
        // open.
        const bool wokeAtOnce = woken.wait_for(kWait) == std::future_status::ready;
        auto ended = std::async(std::launch::async, [&] {
            if (!k.byStop) {
                server.drop(*server.connection(1));
                // Checked before stop(), which would end the connection as well, so that the end
                // is owed to drop() alone.
                EXPECT_TRUE(server.waitForClosed(1, kWait)) << "the dropped connection's thread ended";
            }
            server.stop();
        });
        const bool endedAtOnce = ended.wait_for(kWait) == std::future_status::ready;
        // Today's fault would leave the write blocked: closing the client ends
        // it, so that a failure here does not hang the test.
        ::close(client);
        EXPECT_TRUE(wokeAtOnce) << "wake() waited for the blocked write";
        EXPECT_TRUE(endedAtOnce) << (k.byStop ? "stop()" : "drop()") << " waited for the blocked write";
        ended.get();
        woken.get();
        EXPECT_FALSE(written.get_future().get()) << "the write was cut short";
    }
}

TEST(LoopbackServer, ReadExactTakesWhatArrivedInAnyPiecesAndKeepsTheRest) {
    LoopbackServer server;
    std::promise<std::vector<std::string>> reads;
    server.start(
        {0}, nullptr,
        [&](const std::shared_ptr<ServerConnection>& c) {
            std::vector<std::string> out;
            // The sizes 3, 5, 1 and 3 use up the twelve bytes sent. The first read must leave
            // "defgh" for the second, and the fourth gathers "j", "k" and "l" from separate sends.
            // The last read fails and leaves the loop, so four parts are published.
            for (size_t n : {3u, 5u, 1u, 3u, 1u}) {
                std::string part;
                if (!server.readExact(*c, part, n)) break;
                out.push_back(part);
            }
            reads.set_value(out);
        },
        "test-server");
    const int client = connectTo(server.port());
    ASSERT_GE(client, 0);
    ASSERT_TRUE(sendAll(client, "abcdefgh"));  // the first two reads in one piece
    ASSERT_TRUE(sendAll(client, "i"));
    for (char ch : std::string("jkl")) ASSERT_TRUE(sendAll(client, std::string(1, ch)));
    ::shutdown(client, SHUT_WR);  // a fifth read would find the end
    auto got = reads.get_future();
    ASSERT_EQ(got.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(got.get(), (std::vector<std::string>{"abc", "defgh", "i", "jkl"}));
    ::close(client);
}

TEST(LoopbackServer, SplitWritesDeliverEveryByteInOrder) {
    struct Case {
        const char* name;
        size_t maxPiece;
        bool byFunction;
    };
    const Case cases[] = {{"whole", 0, false}, {"bytes", 1, false}, {"up to 7", 7, false}, {"sizes given", 0, true}};
    const std::string bytes = pattern(20000);
    for (const Case& k : cases) {
        LoopbackServer server;
        // Atomic because the handler's thread counts while the test thread reads.
        std::atomic<size_t> asked{0};
        server.start(
            {0}, nullptr,
            [&](const std::shared_ptr<ServerConnection>& c) {
                if (k.byFunction) {
                    server.write(*c, bytes.data(), bytes.size(), [&](size_t left) {
                        ++asked;
                        // Gives 1 to 13, never 0, so the write always advances: 20000 gives 7. It
                        // can exceed its argument, as 1 gives 2.
                        return left % 13 + 1;
                    });
                } else {
                    server.write(*c, bytes.data(), bytes.size(), k.maxPiece);
                }
            },
            "test-server");
        const int client = connectTo(server.port());
        ASSERT_GE(client, 0) << k.name;
        EXPECT_EQ(readToEnd(client), bytes) << k.name;
        // Once the connection has closed the write is over, so the counts below are final.
        ASSERT_TRUE(server.waitForClosed(1, kWait)) << k.name;
        // Only "up to 7" gets here: 20000 bytes need at least 2857 pieces.
        if (k.maxPiece > 1) {
            EXPECT_GE(server.connection(1)->pieces, bytes.size() / k.maxPiece) << k.name;
        }
        if (k.byFunction) {
            // No answer exceeds 13, so at least 1538 are needed.
            EXPECT_GE(asked.load(), bytes.size() / 13) << k.name;
        }
        ::close(client);
    }
}

TEST(LoopbackServer, DropEndsABlockedReadAndAWriteAfterTheEndFails) {
    LoopbackServer server;
    std::promise<bool> readResult;
    server.start(
        {0}, nullptr,
        [&](const std::shared_ptr<ServerConnection>& c) {
            char byte;
            readResult.set_value(server.readExact(*c, &byte, 1));
        },
        "test-server");
    const int client = connectTo(server.port());
    ASSERT_GE(client, 0);
    ASSERT_TRUE(server.waitForConnections([](const auto& cs) { return cs.size() == 1; }, kWait));
    // Expected to run its full 50 ms, as the handler is still blocked in its read.
    EXPECT_FALSE(server.waitForClosed(1, 50ms));
    EXPECT_FALSE(server.waitForClosed(2, 0ms)) << "no second connection";
    // Held past the drop so that a write can be tried on a connection that has ended.
    auto c = server.connection(1);
    server.drop(*c);
    ASSERT_TRUE(server.waitForClosed(1, kWait));
    EXPECT_FALSE(readResult.get_future().get());
    EXPECT_FALSE(server.write(*c, "x", 1, 0));
    // The client sees a plain end of stream, so the refused "x" did not reach it.
    EXPECT_EQ(readToEnd(client), "");
    ::close(client);
}

TEST(LoopbackServer, WakeMakesAWaitReturnWithoutBytes) {
    LoopbackServer server;
    std::promise<int> first;
    server.start(
        {0}, nullptr, [&](const std::shared_ptr<ServerConnection>& c) { first.set_value(server.await(*c, false)); },
        "test-server");
    const int client = connectTo(server.port());
    ASSERT_GE(client, 0);
    ASSERT_TRUE(server.waitForConnections([](const auto& cs) { return cs.size() == 1; }, kWait));
    // Nothing shows that the handler has reached await() yet, so the test also relies on an early
    // wake being remembered.
    LoopbackServer::wake(*server.connection(1));
    auto ready = first.get_future();
    ASSERT_EQ(ready.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(ready.get(), LoopbackServer::kWoken);
    ::close(client);
}

TEST(LoopbackServer, ConsecutivePortsFollowOneAnother) {
    LoopbackServer server;
    server.startConsecutive(3, nullptr, nullptr, "test-server");
    EXPECT_NE(server.port(0), 0);
    EXPECT_EQ(server.port(1), server.port(0) + 1);
    EXPECT_EQ(server.port(2), server.port(0) + 2);
    for (size_t i = 0; i < 3; ++i) {
        const int client = connectTo(server.port(i));
        EXPECT_GE(client, 0) << i;
        if (client >= 0) ::close(client);
    }
    ASSERT_TRUE(server.waitForConnections(
        [](const auto& cs) {
            // The size is checked first so that indexing stays in range. The clients connected one
            // after another, so record i must belong to listener i, even though each client has
            // already closed.
            if (cs.size() != 3) return false;
            for (size_t i = 0; i < 3; ++i) {
                if (cs[i]->listener != static_cast<int>(i)) return false;
            }
            return true;
        },
        kWait));
}

}  // namespace
