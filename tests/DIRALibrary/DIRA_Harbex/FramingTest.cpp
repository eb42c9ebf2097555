// Packet framing over a loopback TCP connection whose far end the test
// drives byte by byte.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DIRALibrary/src/DIRA_Harbex/HarbexPacket.h"
#include "networkkit/socket/SocketAddress.h"

using namespace Harbex;

namespace {

// The back-end's socket connected to a raw descriptor the test writes and reads.
class Wire : public ::testing::Test {
protected:
    // Everything runs on one thread: the kernel completes the handshake for a listening socket, so
    // connect can return before accept is called. The listener is needed only until far is
    // accepted.
    void SetUp() override {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(listener, 0);
        // The zeroed address leaves the port at 0, so bind picks a free one, and getsockname reads
        // it back for connect.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(::listen(listener, 1), 0);
        socklen_t length = sizeof(address);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        sock.open();
        // A port above 32767 turns negative in the cast, 40000 becoming -25536, with its 16 bits
        // unchanged.
        ASSERT_TRUE(sock.connect(SocketAddress("127.0.0.1", static_cast<short>(ntohs(address.sin_port)))));
        far = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        ASSERT_GE(far, 0);
    }
    void TearDown() override {
        // far is -1 after closeFar, or when SetUp stopped before accept, so no descriptor is
        // closed twice.
        if (far >= 0) ::close(far);
        if (sock.isOpen()) sock.close();
    }
    void send(const std::vector<uint8_t>& bytes) {
        // Without MSG_NOSIGNAL, writing to a connection the other side has closed would raise
        // SIGPIPE and end the test process instead of failing this assertion.
        ASSERT_EQ(::send(far, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    void closeFar() {
        ::close(far);
        far = -1;
    }
    // TCP may hand over the bytes in pieces, so this reads until count is reached. It blocks while
    // the connection stays open with too few bytes, and returns a shorter vector on close or
    // error.
    std::vector<uint8_t> receive(size_t count) {
        std::vector<uint8_t> out(count);
        size_t got = 0;
        while (got < count) {
            const ssize_t n = ::recv(far, out.data() + got, count - got, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        out.resize(got);
        return out;
    }
    // Builds the 8-byte header from a packet holding the same body, so its length field matches
    // until a test alters the bytes.
    static std::vector<uint8_t> Reply(uint16_t command, uint8_t category, std::vector<uint8_t> body = {}) {
        std::vector<uint8_t> out(8);
        DvrPacket(command, category, 0, body).header.Encode(out.data());
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }

    CHarbexSock sock;
    int far = -1;
};

TEST_F(Wire, RequestsGoOutAsHeaderAndBody) {
    ASSERT_TRUE(SendPacket(sock, DvrPacket(34, 20, 0)));
    // Numbers go out low byte first: command 34 is 22 00, then category 20 is 14. The last four
    // bytes are the body length.
    EXPECT_EQ(receive(8), (std::vector<uint8_t>{0x22, 0x00, 0x14, 0x00, 0, 0, 0, 0}));
    ASSERT_TRUE(SendPacket(sock, DvrPacket(200, 20, 1, {0x0F, 0, 0, 0x80})));
    EXPECT_EQ(receive(12), (std::vector<uint8_t>{0xC8, 0x00, 0x14, 0x01, 4, 0, 0, 0, 0x0F, 0, 0, 0x80}));
}

TEST_F(Wire, HeaderInPiecesIsReassembled) {
    const std::vector<uint8_t> reply = Reply(146, 1, {1, 2, 3});
    send({reply.begin(), reply.begin() + 3});
    send({reply.begin() + 3, reply.end()});
    DvrPacket packet;
    ASSERT_TRUE(RecvPacket(sock, packet));
    EXPECT_EQ(packet.header.command, 146);
    EXPECT_EQ(packet.header.category, 1);
    EXPECT_EQ(packet.body, (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(Wire, ReplyWithoutBody) {
    send(Reply(310, 1));
    DvrPacket packet;
    ASSERT_TRUE(RecvPacket(sock, packet));
    EXPECT_TRUE(packet.body.empty());
    EXPECT_TRUE(sock.Usable());
}

struct AckCase {
    uint16_t command;
    uint8_t category;
    bool withRecord;
    bool expected;
};

TEST_F(Wire, AcknowledgementRules) {
    const AckCase cases[] = {
        {34, 0, false, true},  // a keep-alive reply in place of the expected one
        {13, 0, false, false}, {13, 1, false, true},
        {34, 0, true, false},  // with a reply record only the category counts
        {13, 1, true, true},
    };
    for (const AckCase& c : cases) {
        // The reply is queued before the request goes out, since SendAndRecv waits for it on this
        // same thread.
        send(Reply(c.command, c.category, {9}));
        DvrPacket reply;
        EXPECT_EQ(SendAndRecv(sock, DvrPacket(13, 0, 0, {'u'}), c.withRecord ? &reply : nullptr, true), c.expected)
            << c.command << "/" << int(c.category);
        if (c.withRecord) {
            EXPECT_EQ(reply.body, std::vector<uint8_t>{9});  // the body stays with the caller either way
        }
        // Takes the request, 8 header bytes and the 'u', off the far end before the next case uses
        // the same connection.
        receive(9);
        EXPECT_TRUE(sock.Usable());  // a refusal does not break the connection
    }
}

TEST_F(Wire, CloseMidHeaderBreaksTheConnection) {
    send({0x16, 0x00, 0x01});
    closeFar();
    DvrPacket packet;
    EXPECT_FALSE(RecvPacket(sock, packet));
    EXPECT_TRUE(sock.Broken());
}

TEST_F(Wire, ShortOrOversizedBodyBreaksTheConnection) {
    std::vector<uint8_t> huge = Reply(101, 1);
    // The length now reads 0xFFFFFFF0, or 4294967280. No body follows and the far end stays open,
    // so the refusal has to come from the length itself.
    huge[4] = 0xF0;
    huge[5] = 0xFF;
    huge[6] = 0xFF;
    huge[7] = 0xFF;
    send(huge);
    DvrPacket packet;
    EXPECT_FALSE(RecvPacket(sock, packet));
    EXPECT_TRUE(packet.body.empty());
    EXPECT_TRUE(sock.Broken());
}

TEST_F(Wire, BodyCutShortBreaksTheConnection) {
    std::vector<uint8_t> reply = Reply(146, 1, std::vector<uint8_t>(16, 7));
    // The header still announces 16 body bytes but only 10 follow. The partial body must not reach
    // the caller.
    reply.resize(8 + 10);
    send(reply);
    closeFar();
    DvrPacket packet;
    EXPECT_FALSE(RecvPacket(sock, packet));
    EXPECT_TRUE(packet.body.empty());
    EXPECT_TRUE(sock.Broken());
}

TEST_F(Wire, ExactReadCounts) {
    uint8_t bytes[8];
    EXPECT_EQ(RecvExact(sock, bytes, 0), 0);
    send({1, 2, 3, 4, 5});
    // With the far end left open, the read of 8 would wait for three more bytes. Closing it gives
    // the short count of 5.
    closeFar();
    EXPECT_EQ(RecvExact(sock, bytes, 8), 5);
    EXPECT_EQ(bytes[4], 5);
    EXPECT_EQ(RecvExact(sock, bytes, 8), -1);  // nothing more: the peer has closed
    EXPECT_TRUE(sock.Broken());
}

TEST(Framing, SendOnAClosedSocketFails) {
    // This socket was never opened or connected.
    CHarbexSock sock;
    EXPECT_FALSE(SendPacket(sock, DvrPacket(34, 20, 0)));
    uint8_t byte;
    EXPECT_EQ(RecvExact(sock, &byte, 1), -1);
}

}  // namespace
