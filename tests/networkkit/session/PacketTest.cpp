/*
 * Checks Packet byte by byte against the frame layout: two bytes of magic (06 17), two of type,
 * four of payload size, then the body, with numbers in big-endian order. Outgoing frames are
 * written between begin() and end(true), after which the packet spans the finished frame; incoming
 * ones are wrapped around memory held elsewhere. Buffer growth, reuse and failed preconditions are
 * covered as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/basekit/util/AssertText.h"
#include "networkkit/session/CommonSession.h"
#include "networkkit/session/Packet.h"

namespace {

// Call it after end(), when remaining() covers the whole frame.
std::string bytesOf(Packet& packet) { return std::string(packet.buffer(), static_cast<size_t>(packet.remaining())); }

struct PaddingCase {
    int bodySize;
    int padding;
};

class PacketPadding : public ::testing::TestWithParam<PaddingCase> {};

// The size field counts the padding: 5 body bytes take 3 zeros, so the size is 8 and the frame is
// 16 bytes long.
TEST_P(PacketPadding, BodyIsPaddedToFourAndSizeCountsThePadding) {
    const PaddingCase c = GetParam();
    Packet packet;
    packet.begin(0x0123);
    for (int i = 0; i < c.bodySize; ++i) {
        packet.put(static_cast<char>(0x41 + i));
    }
    packet.end(true);

    const std::string frame = bytesOf(packet);
    ASSERT_EQ(static_cast<int>(frame.size()), Packet::HEADER_SIZE + c.bodySize + c.padding);
    EXPECT_EQ(frame.substr(0, 4), std::string("\x06\x17\x01\x23", 4));
    EXPECT_EQ(packet.payloadSize(), c.bodySize + c.padding);
    EXPECT_EQ(frame.substr(Packet::HEADER_SIZE + c.bodySize), std::string(static_cast<size_t>(c.padding), '\0'));
}

INSTANTIATE_TEST_SUITE_P(Bodies, PacketPadding,
                         ::testing::Values(PaddingCase{0, 0}, PaddingCase{1, 3}, PaddingCase{5, 3}, PaddingCase{6, 2},
                                           PaddingCase{7, 1}, PaddingCase{8, 0}));

TEST(Packet, EmptyFrameIsEightBytesWithSizeZero) {
    Packet packet;
    packet.begin(7);
    packet.end(true);
    // The length is passed explicitly, because the literal contains zero bytes and would otherwise
    // be cut at the first one.
    EXPECT_EQ(bytesOf(packet), std::string("\x06\x17\x00\x07\x00\x00\x00\x00", 8));
}

TEST(Packet, GrowthIsTheShortfallForBlocksAndOneStepForValues) {
    {
        Packet packet;
        packet.begin(1);
        const std::string body(5000, 'x');
        packet.put(body.data(), static_cast<int>(body.size()));
        // 8 bytes of header and 5000 of body: the buffer of 4096 grows by just the missing 912.
        EXPECT_EQ(packet.capacity(), 5008);
    }
    {
        Packet packet;
        packet.begin(1);
        // 4088 bytes and the header fill the 4096 exactly, so only the next single byte makes it
        // grow, by a full step of 4096.
        for (int i = 0; i < 4088; ++i) {
            packet.put('a');
        }
        EXPECT_EQ(packet.capacity(), 4096);
        packet.put('b');
        EXPECT_EQ(packet.capacity(), 8192);
    }
    {
        Packet packet;
        // An int at 4094 ends at 4098, so it crosses the end of the buffer and must be stored
        // whole after the growth.
        packet.position(4094);
        packet.putInt(0x01020304);
        EXPECT_EQ(packet.capacity(), 8192);
        EXPECT_EQ(packet.getInt(4094), 0x01020304);
    }
    {
        // Composite writers go through the growing primitives.
        Packet packet;
        packet.begin(1);
        const std::string text(5000, 't');
        packet.putString(text.c_str());
        packet.end(true);
        EXPECT_EQ(packet.payloadSize(), 5004);
    }
}

// The second body is shorter than the first, so its three padding bytes have to be written as
// zeros over what the int left there.
TEST(Packet, BeginResetsForTheNextFrame) {
    Packet packet;
    packet.begin(1);
    packet.putInt(42);
    packet.end(true);
    packet.begin(2);
    packet.put('z');
    packet.end(true);
    EXPECT_EQ(bytesOf(packet), std::string("\x06\x17\x00\x02\x00\x00\x00\x04z\0\0\0", 12));
}

TEST(Packet, ReceivedFrameViewsAndPayloadWindow) {
    std::string frame("\x06\x17\x00\x09\x00\x00\x00\x00", 8);
    // A wrapping packet uses the string's own memory, so the string has to stay alive and
    // unchanged in size meanwhile.
    Packet packet(true);
    packet.wrap(frame.data(), static_cast<int>(frame.size()), BigEndian);
    EXPECT_TRUE(packet.checkMagic());
    EXPECT_EQ(packet.messageType(), 9);
    Packet* body = packet.payload();
    // The payload window starts behind the 8 header bytes; with an empty body it starts and ends
    // at 8.
    EXPECT_EQ(body->position(), 8);
    EXPECT_EQ(body->limit(), 8);

    std::string bad("\x06\x18\x00\x09\x00\x00\x00\x00", 8);
    packet.wrap(bad.data(), 8, BigEndian);
    EXPECT_FALSE(packet.checkMagic());
}

// The texts are those of the assertions themselves, so rewording one in Packet means changing it
// here too.
TEST(Packet, PreconditionsAreAssertions) {
    Packet packet;
    packet.begin(1);
    EXPECT_ASSERT_TEXT(packet.put("abc", -1, 2), "offset >= 0 && length >= 0");
    EXPECT_ASSERT_TEXT(packet.put(&packet), "src != this");

    std::string frame(8, '\0');
    Packet received(true);
    received.wrap(frame.data(), 8, BigEndian);
    // The position is at the end of the 8 wrapped bytes, so a put would need room in memory the
    // packet does not own.
    received.position(8);
    EXPECT_ASSERT_TEXT(received.put('x'), "_wrapped == false");
}

// true writes 0xFF and false writes 0. The second call reuses the packet without a begin() here,
// so the writer has to reset it itself.
TEST(Packet, AliveCheckFrames) {
    Packet packet;
    writeAliveCheckFrame(&packet, true);
    EXPECT_EQ(bytesOf(packet), std::string("\x06\x17\x00\x07\x00\x00\x00\x04\xFF\0\0\0", 12));
    writeAliveCheckFrame(&packet, false);
    EXPECT_EQ(bytesOf(packet), std::string("\x06\x17\x00\x07\x00\x00\x00\x04\0\0\0\0", 12));
}

}  // namespace
