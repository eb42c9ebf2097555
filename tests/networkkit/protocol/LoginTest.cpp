/*
 * Checks the client's side of a login, from the MD5 digest to the reason a refusal is turned into.
 * The digest routine is tested alone first, then through a login request whose fixed key makes the
 * expected bytes repeatable. Login responses are built by hand as packets and read by the
 * analyzer, and their codes are mapped to disconnection reasons. Each test makes its own packets,
 * and no session is opened.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "networkkit/protocol/ClientSession.h"
#include "networkkit/protocol/Md5.h"
#include "networkkit/protocol/PacketAnalyzer.h"

namespace {

std::string hex(const uint8_t* bytes, size_t n) {
    std::string out;
    // Two digits and the zero that snprintf adds. The width in %02x keeps a leading zero, so 16
    // bytes give 32 characters.
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof(two), "%02x", bytes[i]);
        out += two;
    }
    return out;
}

TEST(Md5, Rfc1321TestSuite) {
    const struct {
        const char* input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        uint8_t digest[16];
        // The 62-character input leaves no room in a 64-byte block for MD5's padding and length,
        // and the 80-character one is longer than a block, so both need a second block.
        md5Digest(c.input, std::strlen(c.input), digest);
        EXPECT_EQ(hex(digest, 16), c.digest) << c.input;
    }
}

TEST(LoginRequest, DigestCoversPasswordAndKey) {
    LoginInfo info("admin", "1234");
    const uint8_t key[4] = {1, 2, 3, 4};
    Packet packet;
    ClientPacketAnalyzer().writeLoginRequest(&packet, &info, key);
    const std::string frame(packet.buffer(), static_cast<size_t>(packet.remaining()));
    // Name length, 5 characters and digest length make 2 + 5 + 2 = 9 bytes. The literal is split
    // after \x05 because the "ad" of admin would be read as more hex digits.
    const std::string payload = std::string(
                                    "\x00\x05"
                                    "admin\x00\x10",
                                    9) +
                                std::string("\x5b\xfb\x21\x39\x2d\x70\x7c\x76\xd8\x05\x78\x08\x26\xea\x2d\x95", 16) +
                                std::string("\x00\x03md5\x00", 6);
    ASSERT_EQ(frame.substr(0, 4), std::string("\x06\x17\x00\x02", 4));
    // The payload follows an 8-byte header. Header and expected bytes make 8 + 31 = 39, so at
    // least one more byte follows to reach a multiple of four.
    EXPECT_EQ(frame.substr(8, payload.size()), payload);
    EXPECT_EQ(frame.size() % 4, 0u);
}

TEST(LoginRequest, CredentialsAreCutAtSixteen) {
    LoginInfo info("abcdefghijklmnopqrst", "0123456789abcdefXYZ");
    EXPECT_STREQ(info.name(), "abcdefghijklmnop");
    EXPECT_STREQ(info.password(), "0123456789abcdef");
    const uint8_t key[4] = {9, 8, 7, 6};
    Packet cut;
    Packet exact;
    LoginInfo sixteen("abcdefghijklmnop", "0123456789abcdef");
    // Both requests use one key, so equal frames show that the digest too is made from the cut
    // password.
    ClientPacketAnalyzer().writeLoginRequest(&cut, &info, key);
    ClientPacketAnalyzer().writeLoginRequest(&exact, &sixteen, key);
    EXPECT_EQ(std::string(cut.buffer(), static_cast<size_t>(cut.remaining())),
              std::string(exact.buffer(), static_cast<size_t>(exact.remaining())));
    info.wipePassword();
    EXPECT_STREQ(info.password(), "");
}

TEST(LoginResponse, CameraMaskOnlyWhenPresent) {
    // The masks are little-endian. Without the third word the camera mask is all ones, and a
    // received code of 6 reads as 0.
    const struct {
        std::string payload;
        bool readable;
        int code;
        uint32_t cameraMask;
    } cases[] = {
        {std::string("\x01\x00\x00\x00\x07\x00\x00\x00", 8), true, 1, 0xFFFFFFFFu},
        {std::string("\x01\x00\x00\x00\x07\x00\x00\x00\x0F\x00\x00\x00", 12), true, 1, 0x0000000Fu},
        {std::string("\x06\x00\x00\x00\x07\x00\x00\x00", 8), true, 0, 0xFFFFFFFFu},
        {std::string("\x01\x00\x00\x00", 4), false, 0, 0},
    };
    for (const auto& c : cases) {
        Packet built;
        built.begin(COMMON_MESSAGE_RESPONSE_LOGIN);
        built.put(c.payload.data(), static_cast<int>(c.payload.size()));
        built.end(false);
        LoginResponse response;
        EXPECT_EQ(ClientPacketAnalyzer().analyzeLoginResponsePacket(&built, &response), c.readable);
        if (c.readable) {
            EXPECT_EQ(response.responseCode(), c.code);
            EXPECT_EQ(response.permissionMask(), 7u);
            EXPECT_EQ(response.cameraMask(), c.cameraMask);
        }
    }
}

TEST(LoginResponse, RefusalReasons) {
    const struct {
        int code;
        int reason;
    } cases[] = {{0, 308}, {2, 308}, {3, 309}, {4, 310}, {5, 311}};
    for (const auto& c : cases) {
        EXPECT_EQ(SessionDisconnectionReason::parseDisconnectionReasonByLoginResponse(c.code), c.reason) << c.code;
    }
    // Code 1 has no refusal reason, so asking for one throws.
    EXPECT_THROW(SessionDisconnectionReason::parseDisconnectionReasonByLoginResponse(1), AssertionFailException);
}

}  // namespace
