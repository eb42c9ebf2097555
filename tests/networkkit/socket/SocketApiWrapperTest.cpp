/*
 * Drives the thin layer over the system socket calls with real descriptors on the loopback
 * interface, then the Socket and ServerSocket objects built on it. Wrapper tests hold raw
 * descriptors in a guard, because a failed assertion leaves the test early. Failures surface as
 * exceptions carrying the errno value, while a connect that is still pending is reported as false
 * and has to be finished by waiting for writability and then reading the socket error.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "networkkit/socket/ServerSocket.h"
#include "networkkit/socket/Socket.h"
#include "networkkit/socket/SocketAddress.h"
#include "networkkit/socket/SocketApiWrapper.h"
#include "tests/support/loopback/LoopbackServer.h"

namespace {

// Closes a raw descriptor at the end of a test.
struct FdGuard {
    // A negative value means there is nothing to close. A test that closes the descriptor itself
    // must store -1 here, or the destructor would close the number a second time, perhaps after it
    // was reused.
    int fd;
    ~FdGuard() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// True only says that poll() reported the descriptor within ms milliseconds. A refused connect
// also wakes poll(), so callers still have to read the socket error; a timeout (0) or a poll
// failure (-1) gives false.
bool waitWritable(int fd, int ms) {
    pollfd entry{fd, POLLOUT, 0};
    return ::poll(&entry, 1, ms) == 1;
}

}  // namespace

TEST(SocketApiWrapperTest, CreatingASocketIgnoresSigpipe) {
    FdGuard fd{SocketApiWrapper::createStreamSocket()};
    ASSERT_GE(fd.fd, 0);
    EXPECT_TRUE(SocketApiWrapper::isInitialized());
    struct sigaction current {};
    // With a null new action sigaction() only reads the current disposition, so the check does not
    // alter it.
    ASSERT_EQ(0, sigaction(SIGPIPE, nullptr, &current));
    EXPECT_EQ(SIG_IGN, current.sa_handler);
}

TEST(SocketApiWrapperTest, ConfigureBlockingKeepsOtherFlags) {
    FdGuard fd{SocketApiWrapper::createStreamSocket()};
    ASSERT_GE(fd.fd, 0);
    // O_APPEND serves as a witness: it would vanish if configureBlocking() stored O_NONBLOCK alone
    // instead of changing that one bit in the flags it read.
    ASSERT_EQ(0, ::fcntl(fd.fd, F_SETFL, ::fcntl(fd.fd, F_GETFL) | O_APPEND));
    const int before = ::fcntl(fd.fd, F_GETFL);
    SocketApiWrapper::configureBlocking(fd.fd, false);
    EXPECT_EQ(before | O_NONBLOCK, ::fcntl(fd.fd, F_GETFL));
    SocketApiWrapper::configureBlocking(fd.fd, true);
    EXPECT_EQ(before, ::fcntl(fd.fd, F_GETFL));
}

TEST(SocketApiWrapperTest, ClosingAClosedDescriptorThrowsEbadf) {
    const int fd = SocketApiWrapper::createStreamSocket();
    ASSERT_GE(fd, 0);
    SocketApiWrapper::closeSocket(fd);
    try {
        // Nothing may open a descriptor between the two closes, since the kernel hands out the
        // lowest free number and this call would then succeed on the newcomer.
        SocketApiWrapper::closeSocket(fd);
        FAIL() << "no exception";
    } catch (const SocketException& e) {
        EXPECT_EQ(EBADF, e.errorCode());
        EXPECT_STREQ(std::strerror(EBADF), e.message());
        EXPECT_STREQ("SocketException", e.name());
    }
}

TEST(SocketApiWrapperTest, BindToPortZeroReportsKernelChoice) {
    FdGuard fd{SocketApiWrapper::createStreamSocket()};
    SocketApiWrapper::bind(fd.fd, 0);
    sockaddr_in address;
    SocketApiWrapper::getSocketName(fd.fd, &address);
    EXPECT_NE(0, ntohs(address.sin_port));
}

TEST(SocketApiWrapperTest, ConnectRefusedOnBlockingDescriptor) {
    const uint16_t port = loopback::unusedPort();
    FdGuard fd{SocketApiWrapper::createStreamSocket()};
    try {
        SocketApiWrapper::connect(fd.fd, "127.0.0.1", port);
        FAIL() << "no exception";
    } catch (const SocketException& e) {
        EXPECT_EQ(ECONNREFUSED, e.errorCode());
    }
}

TEST(SocketApiWrapperTest, NonBlockingConnectAndSocketErrorIsClearedByReading) {
    loopback::LoopbackServer server;
    FdGuard fd{SocketApiWrapper::createStreamSocket()};
    SocketApiWrapper::configureBlocking(fd.fd, false);
    const bool connected = SocketApiWrapper::connect(fd.fd, "127.0.0.1", server.port());
    // A loopback connect may finish at once or stay pending, and both are accepted; only the
    // pending case needs the wait.
    if (!connected) {
        ASSERT_TRUE(waitWritable(fd.fd, 5000));
    }
    EXPECT_EQ(0, SocketApiWrapper::getSocketError(fd.fd));
    EXPECT_TRUE(server.waitForConnections(1, std::chrono::seconds(5)));

    // A refused non-blocking connect leaves ECONNREFUSED pending once.
    const uint16_t closedPort = loopback::unusedPort();
    FdGuard refused{SocketApiWrapper::createStreamSocket()};
    SocketApiWrapper::configureBlocking(refused.fd, false);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(closedPort);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The system call is used directly so that errno can be examined for both outcomes, pending
    // and refused at once.
    const int rc = ::connect(refused.fd, reinterpret_cast<sockaddr*>(&target), sizeof(target));
    if (rc != 0 && errno == EINPROGRESS) {
        ASSERT_TRUE(waitWritable(refused.fd, 5000));
        EXPECT_EQ(ECONNREFUSED, SocketApiWrapper::getSocketError(refused.fd));
        // Reading SO_ERROR also resets it, so the second read gives 0. Code that needs the reason
        // must keep the value from its first read.
        EXPECT_EQ(0, SocketApiWrapper::getSocketError(refused.fd));
    } else {
        EXPECT_EQ(ECONNREFUSED, errno);
    }
}

TEST(SocketApiWrapperTest, SockaddrConnectPreconditions) {
    FdGuard fd{SocketApiWrapper::createStreamSocket()};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    try {
        // The zeroed structure still has port 0 while its address is valid, so only the port check
        // can fail; the second half swaps the roles with port 80 and an all-ones address.
        SocketApiWrapper::connect(fd.fd, address);
        FAIL();
    } catch (const AssertionFailException& e) {
        EXPECT_STREQ("address.sin_port != 0", e.message());
    }
    address.sin_port = htons(80);
    address.sin_addr.s_addr = 0xffffffff;
    try {
        SocketApiWrapper::connect(fd.fd, address);
        FAIL();
    } catch (const AssertionFailException& e) {
        EXPECT_STREQ("address.sin_addr.s_addr != 0xffffffff", e.message());
    }
}

TEST(SocketApiWrapperTest, AcceptSendAndReceive) {
    FdGuard listener{SocketApiWrapper::createStreamSocket()};
    SocketApiWrapper::bind(listener.fd, 0);
    SocketApiWrapper::listen(listener.fd, 4);
    sockaddr_in bound;
    SocketApiWrapper::getSocketName(listener.fd, &bound);

    FdGuard client{SocketApiWrapper::createStreamSocket()};
    // The kernel completes the handshake into the listen queue, so one thread can connect first
    // and accept afterwards without blocking forever.
    EXPECT_TRUE(SocketApiWrapper::connect(client.fd, "127.0.0.1", ntohs(bound.sin_port)));
    SocketAddress peer;
    FdGuard accepted{SocketApiWrapper::accept(listener.fd, peer)};
    EXPECT_STREQ("127.0.0.1", peer.ipAddress());
    EXPECT_STREQ("Unknown", peer.hostName());

    EXPECT_EQ(3, SocketApiWrapper::send(client.fd, "abc", 3));
    // Zero-filled so that the three received bytes are followed by a terminator; recv() adds none.
    char buffer[8] = {};
    EXPECT_EQ(3, SocketApiWrapper::recv(accepted.fd, buffer, sizeof(buffer)));
    EXPECT_STREQ("abc", buffer);
    sockaddr_in remote;
    SocketApiWrapper::getPeerName(accepted.fd, &remote);
    EXPECT_EQ(htonl(INADDR_LOOPBACK), remote.sin_addr.s_addr);

    ::close(client.fd);
    client.fd = -1;
    // 0 marks the end of the stream after the client's close, as opposed to -1 for an error.
    EXPECT_EQ(0, SocketApiWrapper::recv(accepted.fd, buffer, sizeof(buffer)));
}

TEST(SocketApiWrapperTest, ErrorTextIsTerminatedAtSize) {
    // One byte more than the size passed below, because the terminator lands at index 10.
    // "Connection refused" is thus cut to the ten characters "Connection".
    char buffer[11];
    SocketApiWrapper::getErrorText(ECONNREFUSED, buffer, 10);
    EXPECT_EQ(std::string(std::strerror(ECONNREFUSED)).substr(0, 10), buffer);
    EXPECT_TRUE(SocketApiWrapper::isInvalidSocket(-1));
    EXPECT_TRUE(SocketApiWrapper::isInvalidSocket(-5));
    EXPECT_FALSE(SocketApiWrapper::isInvalidSocket(0));
}

TEST(SocketTest, BlockingPairThroughServerSocket) {
    ServerSocket server;
    server.open();
    server.bind(0);
    server.listen(8);
    const int port = server.getSocketName().port();

    Socket client;
    client.open();
    ASSERT_GE(client.handle(), 0);
    EXPECT_TRUE(client.connect("127.0.0.1", port));
    Socket accepted;
    server.accept(accepted);
    // Closing the listener does not touch connections it has already accepted; the rest of the
    // test runs over one.
    server.close();
    EXPECT_TRUE(accepted.isBlocking());
    EXPECT_EQ(port, accepted.getSocketName().port());
    EXPECT_EQ(client.getSocketName().port(), accepted.getPeerName().port());

    EXPECT_EQ(4, client.write("ping", 4));
    char buffer[8] = {};
    EXPECT_EQ(4, accepted.read(buffer, sizeof(buffer)));
    // Ends only the client's sending direction, which the other side reads as 0; the client's
    // handle stays open and is used again below.
    client.shutdownOutput();
    EXPECT_EQ(0, accepted.read(buffer, sizeof(buffer)));

    accepted.close();
    EXPECT_EQ(-1, accepted.handle());
    accepted.close();  // nothing to close any more
    // A write to a dropped peer reports an error instead of raising SIGPIPE.
    int result = 0;
    // The first write after the peer has gone can still succeed, as it only fills the kernel's
    // buffer; the failure shows once the peer's reset has come back. The loop is bounded in case
    // it never does.
    for (int i = 0; i < 100 && result >= 0; ++i) {
        result = client.write("data", 4);
    }
    EXPECT_EQ(-1, result);
    client.close();
}

TEST(SocketTest, FailingCloseStillGivesUpTheHandle) {
    Socket socket;
    socket.open();
    const int fd = socket.handle();
    ::close(fd);
    EXPECT_THROW(socket.close(), SocketException);
    // The handle is dropped although close() threw, so a later close cannot hit a descriptor that
    // has since been given the same number.
    EXPECT_EQ(-1, socket.handle());
}

TEST(SocketTest, NonBlockingConnectReportsProgress) {
    loopback::LoopbackServer server;
    Socket socket;
    socket.open();
    socket.configureBlocking(false);
    EXPECT_FALSE(socket.isBlocking());
    const bool connected = socket.connect("127.0.0.1", server.port());
    if (!connected) {
        EXPECT_TRUE(waitWritable(socket.handle(), 5000));
    }
    EXPECT_EQ(0, SocketApiWrapper::getSocketError(socket.handle()));
    socket.close();
}

TEST(SocketTest, ConnectToUnresolvableNameThrowsAddressException) {
    Socket socket;
    socket.open();
    // The name is resolved before any connection is attempted, so the failure has the resolver's
    // exception type and the socket is still open to be closed.
    EXPECT_THROW(socket.connect("", 80), SocketAddressException);
    socket.close();
}
