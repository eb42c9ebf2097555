/*
 * Runs SocketSelectWaker and SocketSelector against real sockets on the loopback interface. Most
 * tests register a socket with an interest mask, run select or selectNow, then check both the
 * returned number and the items filled into the vector. Where selectNow needs arrived data, a poll
 * on the descriptor comes first, because selectNow does not wait.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>

#include "networkkit/socket/ServerSocket.h"
#include "networkkit/socket/SocketSelector.h"
#include "SocketWaits.h"
#include "tests/support/loopback/LoopbackServer.h"

using namespace std::chrono_literals;

// FIONREAD gives the number of unread bytes, so three wakeups without a consume between them must
// read as 1, not 3. The wakeup after consume shows that consuming arms the waker again.
TEST(SocketSelectWakerTest, ManyWakeupsLeaveOneByte) {
    SocketSelectWaker waker;
    waker.wakeup();
    waker.wakeup();
    waker.wakeup();
    ASSERT_TRUE(sockettest::WaitFor(waker.selectableHandle(), POLLIN, 5000));
    int pending = 0;
    ASSERT_EQ(0, ::ioctl(waker.selectableHandle(), FIONREAD, &pending));
    EXPECT_EQ(1, pending);
    waker.consume();
    EXPECT_FALSE(sockettest::WaitFor(waker.selectableHandle(), POLLIN, 0));
    waker.wakeup();
    EXPECT_TRUE(sockettest::WaitFor(waker.selectableHandle(), POLLIN, 5000));
    waker.consume();
}

TEST(SocketSelectorTest, WakeupEndsSelectWithNothingReady) {
    SocketSelector selector;
    std::vector<SelectionItem> selected;
    // The wakeups come before select is entered, so they must be remembered until a select picks
    // them up.
    selector.wakeup();
    selector.wakeup();
    selector.wakeup();
    EXPECT_EQ(0, selector.select(selected));
    EXPECT_TRUE(selected.empty());
    // The byte is consumed: the next select waits its time out.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, selector.select(selected, 100));
    // The bound lies 10 ms under the 100 ms timeout, which tolerates a slightly early return. A
    // leftover wakeup byte would end the select almost at once and fail here.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);
    EXPECT_EQ(0, selector.selectNow(selected));
    EXPECT_TRUE(selected.empty());
}

TEST(SocketSelectorTest, RefusedConnectIsReportedAsError) {
    Socket socket;
    socket.open();
    socket.configureBlocking(false);
    bool pending = false;
    try {
        // connect returns false while the connection is still in progress. If it throws instead,
        // pending stays false and the test is skipped, as there is nothing left to select on.
        pending = !socket.connect("127.0.0.1", loopback::unusedPort());
    } catch (const SocketException& e) {
        EXPECT_EQ(ECONNREFUSED, e.errorCode());
    }
    if (!pending) {
        socket.close();
        GTEST_SKIP() << "the kernel refused the connect at once";
    }
    SocketSelector selector;
    int marker = 0;
    selector.registerSocket(&socket, SelectOperationConnect | SelectOperationWrite, &marker);
    std::vector<SelectionItem> selected;
    ASSERT_GT(selector.select(selected, 5000), 0);
    ASSERT_EQ(1u, selected.size());
    // Compared for equality: the failed connect must not show Connect or Write beside Error,
    // though both were asked for.
    EXPECT_EQ(SelectOperationError, selected[0].readyOps);
    EXPECT_EQ(&socket, selected[0].socket);
    EXPECT_EQ(&marker, selected[0].attachment);
    socket.close();
}

TEST(SocketSelectorTest, CompletedConnectTakesPrecedenceOverWrite) {
    loopback::LoopbackServer server;
    Socket socket;
    socket.open();
    socket.configureBlocking(false);
    // Either result is accepted; it is only printed if the check of readyOps fails.
    const bool connected = socket.connect("127.0.0.1", server.port());
    SocketSelector selector;
    selector.registerSocket(&socket, SelectOperationConnect | SelectOperationWrite, nullptr);
    std::vector<SelectionItem> selected;
    ASSERT_GT(selector.select(selected, 5000), 0);
    ASSERT_EQ(1u, selected.size());
    EXPECT_EQ(SelectOperationConnect, selected[0].readyOps) << connected;

    // The socket is writable all along. Registering it with Write alone lifts the precedence of
    // Connect, so the same state now reads as Write.
    selector.registerSocket(&socket, SelectOperationWrite, nullptr);
    selected.clear();
    EXPECT_EQ(1, selector.selectNow(selected));
    ASSERT_EQ(1u, selected.size());
    EXPECT_EQ(SelectOperationWrite, selected[0].readyOps);
    socket.close();
}

TEST(SocketSelectorTest, ListenerWantingAcceptAndReadGetsAccept) {
    ServerSocket listener;
    listener.open();
    // Port 0 lets the kernel pick a free port, which getSocketName gives back. The client's
    // connect completes in the listen backlog, with no accept call needed.
    listener.bind(0);
    listener.listen(8);
    Socket client;
    sockettest::ConnectTo(client, static_cast<uint16_t>(listener.getSocketName().port()));

    SocketSelector selector;
    selector.registerSocket(&listener, SelectOperationAccept | SelectOperationRead, nullptr);
    std::vector<SelectionItem> selected;
    EXPECT_EQ(1, selector.select(selected, 5000));
    ASSERT_EQ(1u, selected.size());
    EXPECT_EQ(SelectOperationAccept, selected[0].readyOps);
    client.close();
    listener.close();
}

TEST(SocketSelectorTest, ReadySocketsComeInAscendingDescriptorOrder) {
    loopback::LoopbackServer server(loopback::Script::send("x", false));
    Socket first, second;
    sockettest::ConnectTo(first, server.port());
    sockettest::ConnectTo(second, server.port());
    // Which socket has the smaller descriptor is read from the handles, not assumed from the order
    // of opening.
    Socket& low = first.handle() < second.handle() ? first : second;
    Socket& high = first.handle() < second.handle() ? second : first;
    ASSERT_TRUE(sockettest::WaitFor(low.handle(), POLLIN, 5000));
    ASSERT_TRUE(sockettest::WaitFor(high.handle(), POLLIN, 5000));

    SocketSelector selector;
    // Registered high first, so a result in registration order would fail the checks below.
    selector.registerSocket(&high, SelectOperationRead, nullptr);
    selector.registerSocket(&low, SelectOperationRead, nullptr);
    std::vector<SelectionItem> selected;
    EXPECT_EQ(2, selector.selectNow(selected));
    ASSERT_EQ(2u, selected.size());
    EXPECT_EQ(&low, selected[0].socket);
    EXPECT_EQ(&high, selected[1].socket);
    EXPECT_EQ(SelectOperationRead, selected[0].readyOps);

    // Readable and writable count twice.
    selector.registerSocket(&low, SelectOperationRead | SelectOperationWrite, nullptr);
    selector.unregisterSocket(&high);
    selected.clear();
    EXPECT_EQ(2, selector.selectNow(selected));
    // A result of 2 with one item: the return value counts ready operations and must not be used
    // as the vector's size.
    ASSERT_EQ(1u, selected.size());
    EXPECT_EQ(SelectOperationRead | SelectOperationWrite, selected[0].readyOps);
    first.close();
    second.close();
}

TEST(SocketSelectorTest, RegisteringAgainReplacesInterestAndAttachment) {
    loopback::LoopbackServer server;
    Socket socket;
    sockettest::ConnectTo(socket, server.port());
    SocketSelector selector;
    int a = 0, b = 0;
    selector.registerSocket(&socket, SelectOperationRead, &a);
    selector.registerSocket(&socket, SelectOperationWrite, &b);
    ASSERT_EQ(1u, selector.registeredItems().size());
    const SelectionItem& item = selector.registeredItems().begin()->second;
    EXPECT_EQ(SelectOperationWrite, item.interestOps);
    EXPECT_EQ(&b, item.attachment);

    std::vector<SelectionItem> selected;
    // A connected socket with an empty send buffer is writable at once, so selectNow needs no wait
    // before it.
    EXPECT_EQ(1, selector.selectNow(selected));
    ASSERT_EQ(1u, selected.size());
    EXPECT_EQ(&b, selected[0].attachment);

    selector.clear();
    EXPECT_TRUE(selector.registeredItems().empty());
    socket.close();
}

TEST(SocketSelectorTest, InterestZeroIsNeverReportedReady) {
    loopback::LoopbackServer server(loopback::Script::send("data", false));
    Socket socket;
    sockettest::ConnectTo(socket, server.port());
    // Data is already waiting, so only the interest of 0 can keep the socket out of the result.
    ASSERT_TRUE(sockettest::WaitFor(socket.handle(), POLLIN, 5000));
    SocketSelector selector;
    selector.registerSocket(&socket, 0, nullptr);
    std::vector<SelectionItem> selected;
    EXPECT_EQ(0, selector.select(selected, 50));
    EXPECT_TRUE(selected.empty());
    socket.close();
}

TEST(SocketSelectorTest, DescriptorClosedBehindTheSelectorFailsWithEbadf) {
    Socket socket;
    socket.open();
    SocketSelector selector;
    selector.registerSocket(&socket, SelectOperationRead, nullptr);
    socket.close();
    std::vector<SelectionItem> selected;
    // The socket is closed while still registered. The failure comes back as -1 with errno, not as
    // an exception, so errno is read before any other call can change it.
    EXPECT_EQ(-1, selector.selectNow(selected));
    EXPECT_EQ(EBADF, errno);
}
