/*
 * Checks the exact bytes that VeltroH requests put on the wire. Most tests fill in request objects
 * and compare either the whole packet, a 12-byte header followed by the body, or the body alone
 * with bytes written out by hand. Numbers wider than one byte go out high byte first. The
 * credential tests share a key override and environment variables that outlast a single request,
 * so each puts them in the state it needs before encoding.
 */
#include <gtest/gtest.h>

#include "DIRALibrary/src/DIRA_VeltroH/VrHCredential.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHRequest.h"
#include "WireTestUtil.h"

using namespace VrH;
using vhtest::Ascii;
using vhtest::Body;
using vhtest::Bytes;
using vhtest::Concat;

namespace {
// Gives a repeatable key whose bytes run 1, 4, 7 and so on, so neighbouring bytes differ.
CredentialKey RequestKey() {
    CredentialKey k{};
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i * 3 + 1);
    return k;
}
}  // namespace

TEST(VeltroHRequest, BypassBodyIsTextAndZeroByte) {
    ReqBypass info("DVR_INFO_REQUEST");
    auto packet = vhtest::Packet(info);
    // The text has 16 characters and its closing zero makes 17, the length in the header's last
    // four bytes. A shorter packet must stop the test here, because the slices below step 12 bytes
    // in.
    ASSERT_EQ(packet.size(), 12u + 17u);
    EXPECT_EQ(std::vector<uint8_t>(packet.begin(), packet.begin() + 12),
              Bytes({0x0A, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 17}));
    EXPECT_EQ(std::vector<uint8_t>(packet.begin() + 12, packet.end()), Concat(Ascii("DVR_INFO_REQUEST"), Bytes({0})));

    // The newline belongs to the text and is sent: 15 characters plus the zero give 16 bytes.
    ReqBypass ptz("PTZ_CNTL_START\n");
    auto body = Body(ptz);
    ASSERT_EQ(body.size(), 16u);
    EXPECT_EQ(body[14], 0x0A);
    EXPECT_EQ(body[15], 0x00);
}

TEST(VeltroHRequest, EmptyRequestsAreBareHeaders) {
    ReqHwInfo hw;
    ReqOSInfo os;
    ReqProtoVersion proto;
    ReqKeepAlive keepAlive;
    struct Case {
        VrhPacket* packet;
        uint32_t id;
    };
    for (const Case& c :
         {Case{&hw, 0x0B000001}, Case{&os, 0x0B000002}, Case{&proto, 0x0B000003}, Case{&keepAlive, 0x0A7F0001}}) {
        auto bytes = vhtest::Packet(*c.packet);
        ASSERT_EQ(bytes.size(), 12u);
        // The id is split high byte first, so 0x0A7F0001 becomes 0A 7F 00 01; the remaining eight
        // bytes, length included, stay zero.
        EXPECT_EQ(bytes, Bytes({int(c.id >> 24), int((c.id >> 16) & 0xFF), int((c.id >> 8) & 0xFF), int(c.id & 0xFF), 0,
                                0, 0, 0, 0, 0, 0, 0}));
    }
}

TEST(VeltroHRequest, FixedBodies) {
    ReqSetPreset setPreset;
    setPreset.byChannel = 2;
    setPreset.byPreset = 5;
    ReqOpenVODChannel live;
    live.byStreamKind = ReqOpenVODChannel::kLiveMain;
    live.byChannel = 3;
    ReqMonthlyRecord month;
    // Day 0 leaves the last two decimal digits at 00: 20150300, or 0x0133781C in the body.
    month.dwMonth = PackDate(2015, 3, 0);
    ReqDailyRecord day;
    day.dwDay = PackDate(2015, 3, 14);
    ReqControlPTZ ptz;
    ptz.byChannel = 1;
    ptz.byCode = 9;
    ReqGotoPreset gotoPreset;
    gotoPreset.byChannel = 4;
    gotoPreset.byPreset = 7;
    ReqControlRelay relay;
    relay.byRelay = 1;
    relay.bOn = true;
    ReqPauseVODChannel pause;
    pause.byChannel = ReqPauseVODChannel::kEveryChannel;
    pause.bResume = false;
    ReqCloseSite close(6);
    ReqNextVODFile next;
    next.byChannel = 2;
    ReqOpenVODIPlayChannel iplay;
    iplay.byChannel = 1;
    iplay.dwTimeStamp = 0x01020304;
    iplay.bForward = false;
    ReqOpenVODChannel playback;
    playback.byStreamKind = ReqOpenVODChannel::kPlayback;
    playback.byChannel = 5;
    playback.dwDate = PackDate(2024, 12, 31);
    playback.dwTime = PackTime(23, 59, 58);
    playback.byDirection = ReqOpenVODChannel::kBackward;

    struct Case {
        const char* name;
        VrhPacket* packet;
        uint32_t id;
        std::vector<uint8_t> body;
    };
    // The table keeps pointers, so the requests above must outlive the loop. Bytes not set above
    // come from the request itself: 0xFF at the end of the preset and record bodies, zeros for the
    // live date and time. The playback time 23:59:58 is packed as 235958, sent as 00 03 99 B6.
    const std::vector<Case> cases = {
        {"set preset", &setPreset, 0x0B030005, Bytes({0x02, 0x05, 0xFF, 0xFF})},
        {"live channel 3", &live, 0x0A000002,
         Concat(Concat(Bytes({0x00, 0x06}), Ascii("Trelis")), Bytes({0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}))},
        {"month 2015-03", &month, 0x0A040006, Bytes({0x01, 0x33, 0x78, 0x1C, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"day 2015-03-14", &day, 0x0A040004, Bytes({0x01, 0x33, 0x78, 0x2A, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"ptz", &ptz, 0x0A030201, Bytes({1, 9})},
        {"goto preset", &gotoPreset, 0x0A030207, Bytes({4, 7, 0})},
        {"relay", &relay, 0x0A031001, Bytes({1, 1})},
        {"pause all", &pause, 0x0A020008, Bytes({0xFF, 0})},
        {"close site", &close, 0x0A090000, Bytes({6})},
        {"next file", &next, 0x0A060008, Bytes({2})},
        {"iplay", &iplay, 0x0A060005, Bytes({1, 1, 2, 3, 4, 0})},
        {"playback", &playback, 0x0A000002,
         Concat(Concat(Bytes({0x00, 0x06}), Ascii("Trelis")),
                Bytes({11, 5, 0x01, 0x34, 0xDB, 0x4F, 0x00, 0x03, 0x99, 0xB6, 0, 2}))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.packet->ID(), c.id) << c.name;
        EXPECT_EQ(Body(*c.packet), c.body) << c.name;
    }
}

TEST(VeltroHRequest, PlainJpegLoginAndVeltroTLogin) {
    // An empty user name still sends its two-byte length of 0, so the password's length follows
    // directly.
    ReqJpegLogin empty(false, "", "pw", 10);
    EXPECT_EQ(Body(empty), Bytes({0, 0, 0, 2, 'p', 'w', 10}));

    ReqJpegLogin plain(false, "admin", "1234", 10);
    EXPECT_EQ(Body(plain),
              Concat(Concat(Concat(Bytes({0, 5}), Ascii("admin")), Concat(Bytes({0, 4}), Ascii("1234"))), Bytes({10})));

    ReqVeltroTLogin veltroT("admin", "1234", 10);
    EXPECT_EQ(veltroT.ID(), 0x0A000001u);
    EXPECT_EQ(Body(veltroT), Body(plain));

    ReqVeltroTDVRInfo info("admin");
    EXPECT_EQ(Body(info), Concat(Bytes({0, 5}), Ascii("admin")));
}

TEST(VeltroHRequest, EncodedCredentialForms) {
    const CredentialKey key = RequestKey();
    // The override stays set until it is cleared at the end; the checks between are EXPECTs, so a
    // mismatch does not skip that clearing.
    ASSERT_TRUE(SetCredentialKeyOverride(key.data(), key.size()));

    ReqLogin login(true, "admin", "1234", 10);
    // Expected text comes from the same encryption call, so this tests the framing and relies on
    // equal input and key giving equal output.
    const std::string user = encryptCredentialBase64("admin", key);
    const std::string password = encryptCredentialBase64("1234", key);
    auto expected = Concat(Bytes({0, int(user.size())}), Ascii(user));
    expected = Concat(expected, Concat(Bytes({0, int(password.size())}), Ascii(password)));
    expected.push_back(10);
    EXPECT_EQ(Body(login), expected);

    // With the flag false, this login doubles each character code, 'a' 0x61 becoming 0xC2, whereas
    // ReqJpegLogin sends plain text.
    ReqLogin doubled(false, "ab", "c", 3);
    EXPECT_EQ(Body(doubled), Bytes({0, 2, 0xC2, 0xC4, 0, 1, 0xC6, 3}));

    ReqJpegLogin enciphered(true, "ab", "", 4);
    // Two characters encipher to 16 bytes, while the empty password stays at length 0 with no
    // cipher bytes.
    auto cipher = encryptCredentialBytes("ab", key);
    EXPECT_EQ(Body(enciphered), Concat(Concat(Bytes({0, 16}), cipher), Bytes({0, 0, 4})));

    ReqDVRInfo infoAria(true, "admin");
    EXPECT_EQ(Body(infoAria), Concat(Bytes({0, int(user.size())}), Ascii(user)));
    ReqDVRInfo infoDoubled(false, "ab");
    EXPECT_EQ(Body(infoDoubled), Bytes({0, 2, 0xC2, 0xC4}));

    ClearCredentialKeyOverride();
}

TEST(VeltroHRequest, EncipheredLoginWithoutKeyFailsCleanly) {
    ClearCredentialKeyOverride();
    unsetenv(kCredentialKeyEnvironment);
    setenv("XDG_CONFIG_HOME", "/nonexistent-vh-config", 1);
    ReqLogin login(true, "admin", "1234", 10);
    CSizeReader size;
    // The missing key already shows while the size is being measured, before any body is written.
    EXPECT_THROW(login.Syncronize(&size), CredentialKeyMissingException);
    ReqDVRInfo info(true, "admin");
    EXPECT_THROW(info.Syncronize(&size), CredentialKeyMissingException);
    unsetenv("XDG_CONFIG_HOME");
}

TEST(VeltroHRequest, DatePacking) {
    EXPECT_EQ(PackDate(2015, 3, 0), 20150300u);
    // Each field keeps only its own digits, four for the year and two for the others: 12015 gives
    // 2015, 103 gives 03. Day 32 passes, as nothing checks the calendar.
    EXPECT_EQ(PackDate(12015, 103, 132), 20150332u);
    EXPECT_EQ(PackTime(23, 5, 9), 230509u);
}
