/*
 * Takes client and server channels through their whole life over loopback: open, connect or bind,
 * transfer, close, and open again. Blocking channels exchange data with scripted servers, and the
 * non-blocking variants must be polled before a connect or accept can be taken as done. Addresses
 * and the connected flag are followed through each step, since close resets them and accept fills
 * them differently from connect. Plain connects throw when refused, whereas connects with a time
 * limit return false and keep the reason for a later query.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "networkkit/socket/ByteBuffer.h"
#include "networkkit/socket/ServerSocketChannel.h"
#include "networkkit/socket/SocketChannel.h"
#include "SocketWaits.h"
#include "tests/support/loopback/LoopbackServer.h"

using namespace std::chrono_literals;

namespace {

// SocketAddress takes the port as a short, so ports above 32767 travel as negative numbers with
// the same bits; tests cast port() back to uint16_t before comparing.
SocketAddress loopbackAt(uint16_t port) { return SocketAddress("127.0.0.1", static_cast<short>(port)); }

// Reads exactly n bytes from a blocking channel (bounded by SO_RCVTIMEO).
std::string readExactly(SocketChannel& channel, size_t n) {
    // The limit applies to each read, not to the whole transfer, and it stays set on the channel
    // after the function returns.
    timeval limit{5, 0};
    ::setsockopt(channel.sockfd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    std::string result;
    char chunk[4096];
    while (result.size() < n) {
        // Asking for no more than is missing leaves later bytes in the socket for the next read.
        // With 11 bytes wanted and 6 received, the next call asks for 5.
        const int got = channel.read(chunk, static_cast<int>(std::min(sizeof(chunk), n - result.size())));
        // End of stream, an error and the time limit all end the loop, so the caller gets a
        // shorter string and its comparison fails instead of the test hanging.
        if (got <= 0) {
            break;
        }
        result.append(chunk, static_cast<size_t>(got));
    }
    return result;
}

}  // namespace

TEST(SocketChannelTest, BlockingConnectWriteAndRead) {
    loopback::LoopbackServer server;
    SocketChannel channel;
    EXPECT_FALSE(channel.isOpen());
    channel.open();
    ASSERT_TRUE(channel.isOpen());
    int before = 0, after = 0;
    socklen_t length = sizeof(before);
    ASSERT_EQ(0, ::getsockopt(channel.sockfd(), SOL_SOCKET, SO_RCVBUF, &before, &length));
    EXPECT_TRUE(channel.connect(loopbackAt(server.port())));
    // The receive buffer is enlarged, as far as the kernel allows.
    ASSERT_EQ(0, ::getsockopt(channel.sockfd(), SOL_SOCKET, SO_RCVBUF, &after, &length));
    EXPECT_GE(after, before);
    EXPECT_TRUE(channel.isConnected());
    EXPECT_STREQ("127.0.0.1", channel.remoteAddress()->ipAddress());
    EXPECT_EQ(server.port(), static_cast<uint16_t>(channel.remoteAddress()->port()));
    EXPECT_STREQ("Unknown", channel.localAddress()->hostName());
    EXPECT_NE(0, channel.localAddress()->port());

    std::vector<SocketChannel::WritableItem> items{{"hello ", 6}, {"world", 5}};
    // The result is the total over all pieces, 6 + 5 = 11, not the number of pieces.
    EXPECT_EQ(11, channel.write(items));
    EXPECT_EQ("hello world", readExactly(channel, 11));

    channel.close();
    EXPECT_FALSE(channel.isOpen());
    EXPECT_FALSE(channel.isConnected());
    // Closing also forgets both addresses, so nothing of the old connection can be mistaken for
    // the next one.
    EXPECT_TRUE(channel.localAddress()->isUnresolved());
    EXPECT_TRUE(channel.remoteAddress()->isUnresolved());
    channel.close();  // a second close does nothing
}

TEST(SocketChannelTest, ByteBuffersTravelInBothByteOrders) {
    loopback::LoopbackServer server;
    for (Endian order : {BigEndian, LittleEndian}) {
        SocketChannel channel;
        channel.open();
        ASSERT_TRUE(channel.connect(loopbackAt(server.port())));
        timeval limit{5, 0};
        ::setsockopt(channel.sockfd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));

        ByteBuffer out(64);
        out.order(order);
        out.putShort(0x1234)->putInt(0x01020304)->putString("abc")->putDate(Date(2016, 3, 7));
        // Turns the buffer from filling to draining: the position returns to the start and the
        // limit marks the end of what was put, so remaining() is the encoded size.
        out.flip();
        const int total = out.remaining();
        // One write may send only part of the buffer. Each call moves the position by what was
        // sent, so repeating it continues at the right byte.
        while (out.hasRemaining()) {
            ASSERT_GT(channel.write(&out), 0);
        }
        EXPECT_EQ(total, out.position());
        EXPECT_EQ(0, channel.write(&out));  // nothing remaining: nothing sent
        EXPECT_EQ(total, out.position());

        // Sized to exactly the bytes expected back, so the loop ends when they have arrived; a
        // larger buffer would wait for bytes that never come.
        ByteBuffer in(total);
        in.order(order);
        while (in.hasRemaining()) {
            ASSERT_GT(channel.read(&in), 0);
        }
        in.flip();
        EXPECT_EQ(0x1234, in.getShort());
        EXPECT_EQ(0x01020304, in.getInt());
        EXPECT_STREQ("abc", in.getString());
        EXPECT_EQ(Date(2016, 3, 7), in.getDate());
        // The short 0x1234 was put first, so its leading byte is 0x12 in big-endian and 0x34 in
        // little-endian order. This catches an order setting that is ignored on both sides, which
        // the round trip alone would not.
        const char first = order == BigEndian ? 0x12 : 0x34;
        EXPECT_EQ(first, in.get(0));
        channel.close();
    }
}

TEST(SocketChannelTest, ByteBufferReadReportsPeerEndWithoutMoving) {
    loopback::LoopbackServer server(loopback::Script::send("xy", true));
    SocketChannel channel;
    channel.open();
    ASSERT_TRUE(channel.connect(loopbackAt(server.port())));
    timeval limit{5, 0};
    ::setsockopt(channel.sockfd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    ByteBuffer in(8);
    int got = 0;
    // The two bytes may arrive separately. Stopping at position 2 leaves the end of the stream to
    // be seen by the read after the loop.
    while (in.position() < 2 && (got = channel.read(&in)) > 0) {
    }
    EXPECT_EQ(2, in.position());
    // Six bytes of the buffer are still free, so this 0 can only mean that the peer has ended, not
    // that there was no room.
    EXPECT_EQ(0, channel.read(&in));
    EXPECT_EQ(2, in.position());
    channel.close();
}

TEST(SocketChannelTest, ReadReturnsZeroAfterPeerClosedAndDataDrained) {
    loopback::LoopbackServer server(loopback::Script::send("bye", true));
    SocketChannel channel;
    channel.open();
    ASSERT_TRUE(channel.connect(loopbackAt(server.port())));
    EXPECT_EQ("bye", readExactly(channel, 3));
    char buffer[4];
    EXPECT_EQ(0, channel.read(buffer, sizeof(buffer)));
    channel.close();
}

TEST(SocketChannelTest, BlockingConnectRefusedKeepsFlag) {
    SocketChannel channel;
    channel.open();
    try {
        channel.connect(loopbackAt(loopback::unusedPort()));
        FAIL() << "no exception";
    } catch (const SocketException& e) {
        EXPECT_EQ(ECONNREFUSED, e.errorCode());
    }
    EXPECT_FALSE(channel.isConnected());
    channel.close();
}

TEST(SocketChannelTest, ConnectNeedsAResolvedAddress) {
    SocketChannel channel;
    channel.open();
    // An unresolved address breaks a precondition and so raises the assertion exception, not the
    // SocketException of a failed connect.
    EXPECT_THROW(channel.connect(SocketAddress()), AssertionFailException);
    channel.close();
}

TEST(SocketChannelTest, NonBlockingConnectReturnsFalseWhilePending) {
    loopback::FullBacklogListener listener;
    NonBlockingSocketChannel channel;
    channel.open();
    EXPECT_NE(0, ::fcntl(channel.sockfd(), F_GETFL) & O_NONBLOCK);
    EXPECT_FALSE(channel.connect(loopbackAt(listener.port())));
    EXPECT_FALSE(channel.isConnected());
    // The local end fills itself from the kernel on first use.
    EXPECT_FALSE(channel.localAddress()->isUnresolved());
    // The kernel picks the local port when the connect starts, so it is known even though the
    // handshake is unfinished.
    EXPECT_NE(0, channel.localAddress()->port());
    channel.close();
}

TEST(SocketChannelTest, NonBlockingConnectCompletesAndIsReopenable) {
    loopback::LoopbackServer server;
    NonBlockingSocketChannel channel;
    for (int round = 0; round < 2; ++round) {
        // In the second round the channel is still open from the first, so open() must drop the
        // old connection and give a fresh non-blocking descriptor.
        channel.open();
        const bool connected = channel.connect(loopbackAt(server.port()));
        if (!connected) {
            ASSERT_TRUE(sockettest::WaitFor(channel.sockfd(), POLLOUT, 5000));
            // Writability alone does not tell success from failure; a socket error of 0 does.
            EXPECT_EQ(0, SocketApiWrapper::getSocketError(channel.sockfd()));
        }
        EXPECT_STREQ("127.0.0.1", channel.remoteAddress()->ipAddress());
        // A read that would block reports -1 with EAGAIN.
        char buffer[4];
        EXPECT_EQ(-1, channel.read(buffer, sizeof(buffer)));
        // Must directly follow the read, because another failing call could overwrite the last
        // error.
        EXPECT_EQ(EAGAIN, SocketApiWrapper::getLastError());
    }
    EXPECT_TRUE(server.waitForConnections(2, 5s));
    channel.close();
}

TEST(SocketChannelTest, OpenOnOpenChannelStartsAfresh) {
    loopback::LoopbackServer server;
    SocketChannel channel;
    channel.open();
    ASSERT_TRUE(channel.connect(loopbackAt(server.port())));
    const int oldFd = channel.sockfd();
    channel.open();
    EXPECT_TRUE(channel.isOpen());
    EXPECT_FALSE(channel.isConnected());
    // The new descriptor may well get the old number, so comparing numbers would prove nothing.
    // The server seeing its first connection end shows that the old one was really closed.
    EXPECT_TRUE(server.waitForPeerClosed(0, 5s));
    (void)oldFd;
    channel.close();
}

TEST(SocketChannelTest, FailingCloseGivesUpTheDescriptor) {
    SocketChannel channel;
    channel.open();
    ::close(channel.sockfd());
    EXPECT_THROW(channel.close(), SocketException);
    EXPECT_FALSE(channel.isOpen());
}

TEST(SocketChannelTest, GatheredWriteTakesAtMost1024Pieces) {
    loopback::LoopbackServer server(loopback::Script::hold());
    SocketChannel channel;
    channel.open();
    ASSERT_TRUE(channel.connect(loopbackAt(server.port())));

    std::vector<std::string> pieces;
    std::vector<SocketChannel::WritableItem> items;
    for (int i = 0; i < 1500; ++i) {
        char text[12];
        std::snprintf(text, sizeof(text), "%010d", i);
        pieces.emplace_back(text, 10);
    }
    // Pointers are taken only after all strings are in place. Strings this short usually keep
    // their characters inside the object, so a growing vector would move them and leave earlier
    // pointers dangling.
    for (const std::string& piece : pieces) {
        items.push_back({piece.data(), 10});
    }
    const int written = channel.write(items);
    ASSERT_GT(written, 0);
    // 1500 pieces of 10 bytes are offered, but one call takes at most 1024 of them, 1024 * 10 =
    // 10240 bytes. The caller has to send the rest itself.
    EXPECT_LE(written, 10240);
    ASSERT_TRUE(server.waitForReceived(0, static_cast<size_t>(written), 5s));
    std::string expected;
    for (int i = 0; i < 1024; ++i) {
        expected += pieces[static_cast<size_t>(i)];
    }
    // The kernel may take less than the limit, so only the prefix that was reported as written is
    // compared.
    EXPECT_EQ(expected.substr(0, static_cast<size_t>(written)), server.received(0));
    channel.close();
}

TEST(SocketChannelTest, GatheredWritePreconditions) {
    SocketChannel channel;
    channel.open();
    try {
        channel.write(std::vector<SocketChannel::WritableItem>{});
        FAIL();
    } catch (const AssertionFailException& e) {
        EXPECT_STREQ("items.size() > 0", e.message());
    }
    try {
        // The first piece is valid and the second is empty, which shows that the check goes beyond
        // the first item. The channel is not connected either, yet the precondition is what gets
        // reported.
        channel.write(std::vector<SocketChannel::WritableItem>{{"a", 1}, {"", 0}});
        FAIL();
    } catch (const AssertionFailException& e) {
        EXPECT_STREQ("it->length > 0", e.message());
    }
    channel.close();
}

TEST(SocketChannelTest, GatheredWriteToDroppedPeerFailsWithoutSignal) {
    loopback::LoopbackServer server(loopback::Script::reset());
    SocketChannel channel;
    channel.open();
    ASSERT_TRUE(channel.connect(loopbackAt(server.port())));
    ASSERT_TRUE(server.waitForConnections(1, 5s));
    ASSERT_TRUE(sockettest::WaitFor(channel.sockfd(), POLLIN, 5000));
    std::vector<SocketChannel::WritableItem> items{{"x", 1}};
    int result = 0;
    // A write may succeed before the reset is noticed, hence the bounded retries. SIGPIPE with its
    // default action would end the whole test process, so reaching the check below is part of the
    // result.
    for (int i = 0; i < 100 && result >= 0; ++i) {
        result = channel.write(items);
    }
    EXPECT_EQ(-1, result);
    channel.close();
}

TEST(SocketChannelTest, ConnectTimeoutSucceedsAndRestoresFlags) {
    loopback::LoopbackServer server;
    SocketChannel channel;
    channel.open();
    const int flags = ::fcntl(channel.sockfd(), F_GETFL);
    EXPECT_TRUE(channel.connectTimeout(loopbackAt(server.port()), 2));
    EXPECT_TRUE(channel.isConnected());
    EXPECT_EQ(0, channel.lastConnectError());
    // The channel must be blocking again after the timed connect; otherwise the reads below could
    // return -1 before the echo arrives.
    EXPECT_EQ(flags, ::fcntl(channel.sockfd(), F_GETFL));
    EXPECT_STREQ("127.0.0.1", channel.remoteAddress()->ipAddress());
    EXPECT_EQ(server.port(), static_cast<uint16_t>(channel.remoteAddress()->port()));
    std::vector<SocketChannel::WritableItem> items{{"echo", 4}};
    EXPECT_EQ(4, channel.write(items));
    EXPECT_EQ("echo", readExactly(channel, 4));
    channel.close();
}

TEST(SocketChannelTest, ConnectTimeoutGivesUpOnAListenerThatNeverAnswers) {
    loopback::FullBacklogListener listener;
    SocketChannel channel;
    channel.open();
    const int flags = ::fcntl(channel.sockfd(), F_GETFL);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(channel.connectTimeout(loopbackAt(listener.port()), 1));
    // Slightly under the one second asked for, to allow for timer rounding. There is no upper
    // bound, since a busy machine may return late.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
    EXPECT_FALSE(channel.isConnected());
    EXPECT_EQ(ETIMEDOUT, channel.lastConnectError());
    EXPECT_EQ(flags, ::fcntl(channel.sockfd(), F_GETFL));
    channel.close();
}

TEST(SocketChannelTest, ConnectTimeoutReportsRefusalAsFailure) {
    for (int seconds : {0, 2}) {
        SocketChannel channel;
        channel.open();
        EXPECT_FALSE(channel.connectTimeout(loopbackAt(loopback::unusedPort()), seconds)) << seconds;
        EXPECT_FALSE(channel.isConnected());
        // The reason is the refusal even with a limit of 0 seconds, not ETIMEDOUT. The same
        // refusal makes a plain connect() throw, so here the return value has to be checked.
        EXPECT_EQ(ECONNREFUSED, channel.lastConnectError()) << seconds;
        channel.close();
    }
}

TEST(ServerSocketChannelTest, BindToPortZeroAcceptsIntoChannel) {
    ServerSocketChannel server;
    server.open();
    // Address reuse is looked at by the kernel when binding, so it has to be set before bind().
    server.setReuseAddress(true);
    EXPECT_TRUE(server.getReuseAddress());
    server.setSendBufferSize(65536);
    server.bind(0, 128);
    EXPECT_TRUE(server.isBound());
    const uint16_t port = static_cast<uint16_t>(server.localAddress()->port());
    EXPECT_NE(0, port);
    EXPECT_STREQ("0.0.0.0", server.localAddress()->ipAddress());
    // A listener on the any-address carries the machine's name, whereas addresses read from the
    // kernel for a connection say "Unknown".
    EXPECT_STREQ(SocketAddress::localAddress()->hostName(), server.localAddress()->hostName());

    SocketChannel client;
    client.open();
    ASSERT_TRUE(client.connect(loopbackAt(port)));
    SocketChannel accepted;
    server.accept(&accepted);
    EXPECT_TRUE(accepted.isOpen());
    // The connected flag stays false on an accepted channel although it carries data below, so it
    // cannot be used to tell whether such a channel is usable.
    EXPECT_FALSE(accepted.isConnected());
    EXPECT_STREQ("Unknown", accepted.remoteAddress()->hostName());
    EXPECT_EQ(client.localAddress()->port(), accepted.remoteAddress()->port());
    EXPECT_EQ(port, static_cast<uint16_t>(accepted.localAddress()->port()));

    std::vector<SocketChannel::WritableItem> items{{"ab", 2}};
    EXPECT_EQ(2, accepted.write(items));
    EXPECT_EQ("ab", readExactly(client, 2));

    server.close();
    EXPECT_FALSE(server.isBound());
    EXPECT_TRUE(server.localAddress()->isUnresolved());
    accepted.close();
    client.close();
}

// The peer's close shows at once, though bytes it sent before are unread:
// a reader that takes its bytes slowly need not read them all to learn it.
TEST(SocketChannelTest, PeerClosedShowsBeforeTheUnreadBytes) {
    ServerSocketChannel server;
    server.open();
    server.bind(0, 8);
    SocketChannel client;
    client.open();
    ASSERT_TRUE(client.connect(loopbackAt(static_cast<uint16_t>(server.localAddress()->port()))));
    SocketChannel accepted;
    server.accept(&accepted);
    std::vector<SocketChannel::WritableItem> items{{"abc", 3}};
    ASSERT_EQ(3, accepted.write(items));
    pollfd entry{client.sockfd(), POLLIN, 0};
    ASSERT_EQ(1, ::poll(&entry, 1, 5000));
    EXPECT_FALSE(client.peerClosed()) << "bytes alone are no close";

    accepted.close();
    // POLLIN would be reported at once because of the three unread bytes; POLLRDHUP waits for the
    // peer's close itself.
    entry = {client.sockfd(), POLLRDHUP, 0};
    ASSERT_EQ(1, ::poll(&entry, 1, 5000));
    EXPECT_TRUE(client.peerClosed());
    // Asking about the close has not consumed anything: all three bytes are still there to be
    // read.
    EXPECT_EQ("abc", readExactly(client, 3));
    client.close();
    EXPECT_TRUE(client.peerClosed()) << "a closed channel has no peer";
    server.close();
}

TEST(ServerSocketChannelTest, AcceptBeforeBindIsRefused) {
    ServerSocketChannel server;
    server.open();
    SocketChannel channel;
    try {
        server.accept(&channel);
        FAIL();
    } catch (const SocketException& e) {
        // Code 0 tells that the channel itself refused, before any system call could set an error.
        EXPECT_EQ(0, e.errorCode());
        EXPECT_STREQ("Socket is not bound yet", e.message());
    }
    server.close();
}

TEST(ServerSocketChannelTest, NonBlockingAcceptWithoutClientThenWithOne) {
    NonBlockingServerSocketChannel server;
    server.open();
    server.setReuseAddress(true);
    server.bind(0, 128);
    SocketChannel accepted;
    try {
        server.accept(&accepted);
        FAIL();
    } catch (const SocketException& e) {
        EXPECT_EQ(EAGAIN, e.errorCode());
    }

    SocketChannel client;
    client.open();
    ASSERT_TRUE(client.connect(loopbackAt(static_cast<uint16_t>(server.localAddress()->port()))));
    // The client's connect can return before the listener shows the connection, and a non-blocking
    // accept at that moment would throw EAGAIN again.
    ASSERT_TRUE(sockettest::WaitFor(server.sockfd(), POLLIN, 5000));
    server.accept(&accepted);
    // On Linux an accepted descriptor does not inherit O_NONBLOCK from its listener, so the server
    // channel has to set it during accept.
    EXPECT_NE(0, ::fcntl(accepted.sockfd(), F_GETFL) & O_NONBLOCK);
    EXPECT_STREQ("127.0.0.1", accepted.remoteAddress()->ipAddress());
    EXPECT_STREQ("Unknown", accepted.remoteAddress()->hostName());
    EXPECT_EQ(server.localAddress()->port(), accepted.localAddress()->port());
    accepted.close();
    client.close();
    server.close();
}
