/*
 * Checks what the setup client writes, what it reads and how it behaves on a live connection to a
 * simulated DVR. The writers fill a packet that is compared byte for byte, and the reader runs
 * through the shared table. In the last test the peer sends its information unasked after login,
 * and the client then asks for it again and sends a click.
 */
#include <gtest/gtest.h>

#include "setup/SetupCases.h"
#include "simulators/legacy/LegacyPeer.h"

namespace {

using namespace std::chrono_literals;
using namespace wirebytes;

TEST(SetupWriters, BodiesByteForByte) {
    SetupClientPacketAnalyzer a;
    // Kind 2 is written as four single bytes and two 16-bit numbers: 02 02 01 00, then 100 as 00
    // 64 and 200 as 00 C8.
    NetworkInput click;
    click.kind = 2;
    click.second = 2;
    click.third = 1;
    click.fourth = 0;
    click.x = 100;
    click.y = 200;
    NetworkInput other = click;
    // The same values under kind 5 must give an empty body.
    other.kind = 5;
    NetworkInput one;
    one.kind = 1;
    one.second = 3;
    // In kind 1 a signed 16-bit value takes the place of the third and fourth bytes, so -2 goes
    // out as FF FE.
    one.value = -2;
    one.x = 1;
    one.y = 2;
    TitleInfo titles(1, 2);
    // Fills the last title completely, without a zero. Its 32 bytes must all reach the wire,
    // behind 15 empty titles.
    std::memset(titles.titles[15], 'z', 32);
    FileTransferData piece;
    piece.size = 3;
    piece.data = reinterpret_cast<const uint8_t*>("abc");
    piece.setEnd(1);
    SetPasswordInfo password;
    std::strcpy(password.first, "old");
    std::strcpy(password.second, "new");
    expectWritten({
        {"click", [&](Packet* p) { return a.writeNetworkInput(p, click); }, 0x306,
         "\x02\x02\x01" + zeros(2) + "\x64" + zeros(1) + "\xC8"},
        {"kind 1 input", [&](Packet* p) { return a.writeNetworkInput(p, one); }, 0x306,
         u8(1) + u8(3) + be16(0xFFFE) + be16(1) + be16(2)},
        {"kind 5 input", [&](Packet* p) { return a.writeNetworkInput(p, other); }, 0x306, ""},
        {"setup info", [&](Packet* p) { return a.writeRequestSetupInfo(p); }, 0x301, ""},
        {"titles", [&](Packet* p) { return a.writeTitleInfo(p, &titles); }, 0x30E,
         u8(1) + u8(2) + zeros(2) + zeros(15 * 32) + std::string(32, 'z')},
        {"last piece", [&](Packet* p) { return a.writeFileTransferContinue(p, &piece); }, 0x402,
         padded(be32(3) + be32(1) + "abc")},
        {"package", [&](Packet* p) { return a.writeUpgradePackage(p, 7, "xy", 2); }, 0x30B,
         padded(be32(7) + be32(2) + "xy")},
        {"by date",
         [&](Packet* p) {
             return a.writeFileTransferGetByDateTime(p, static_cast<FileTransferType>(2),
                                                     DateTime(2024, 3, 1, 1, 0, 0, 0),
                                                     DateTime(2024, 3, 1, 2, 0, 0, 0));
         },
         0x404, be32(2) + dateTime(2024, 3, 1, 1, 0, 0) + dateTime(2024, 3, 1, 2, 0, 0)},
        {"password", [&](Packet* p) { return a.writeSetPasswordInfo(p, &password); }, 0x312,
         text("old", 16) + text("new", 16)},
    });
}

TEST(SetupAnalyzer, ReadsWhatFitsAndDropsTheRest) {
    SelectDispatcher dispatcher{1, "Setup Dispatcher", Thread::PolicyNormal, Thread::PriorityNormal};
    RecordingSetup facade(&dispatcher);
    expectHooks(facade, setupCases());
}

TEST(SetupDvrTest, PushedInformationAndPictureThenPointerInput) {
    // Declared first and so destroyed last, after the facade that connects to it.
    legacypeer::LegacyPeer peer;
    legacypeer::Script script;
    script.fault = legacypeer::Fault::RandomSplit;
    peer.setScript(script);
    SelectDispatcher dispatcher{3, "Setup Dispatcher", Thread::PolicyNormal, Thread::PriorityNormal};
    RecordingSetup facade(&dispatcher);
    facade.startup();
    const int handle = facade.connect(simulatedDvr(static_cast<uint16_t>(peer.port() + 2)), nullptr);
    ASSERT_GE(handle, 1000);
    // The lines about the OSD are read right after this wait, which relies on the peer sending
    // them before the titles.
    ASSERT_TRUE(facade.log.waitCount("titles", 1));
    EXPECT_EQ(facade.log.matching("osd"),
              (std::vector<std::string>{"osd size 320x240", "osd image 320x240 'OSD' 64 first 90"}));

    facade.sendRequestSetupInfo(handle);
    // The log still holds the titles pushed at login, so the answer to this request is the second
    // such line.
    ASSERT_TRUE(facade.log.waitCount("titles", 2));
    NetworkInput click;
    // The fourth value is left unset and must go out as 0.
    click.kind = 2;
    click.second = 2;
    click.third = 1;
    click.x = 100;
    click.y = 200;
    facade.sendNetworkInput(handle, click);
    ASSERT_TRUE(peer.waitForRequest(0, 0x306, 1, 5s));
    EXPECT_EQ(hex(peer.requests(0).back().payload), "02 02 01 00 00 64 00 C8");
    EXPECT_TRUE(peer.violations().empty());
    // The client shuts down before the peer stops, so that it is not cut off from the other side.
    facade.shutdown();
    peer.stop();
}

}  // namespace
