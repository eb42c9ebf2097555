/*
 * Turns setup and file transfer messages into short lines of text and lists the bodies that must
 * produce them. A row of setupCases gives a name, a message type, a body and the expected lines,
 * with an empty list where the body must be dropped. RecordingSetup prints a few fields of each
 * message, chosen so that a reader that loses its place in the body shows a wrong value. Changing
 * the text of a hook therefore means changing the rows that expect it.
 */
#pragma once

// The recording setup facade and the table of setup bodies with the hooks
// they reach, shared by the setup tests and the truncation test.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "HookLog.h"
#include "MessageCases.h"
#include "networkkit/protocol/setup/SetupClientFacade.h"
#include "simulators/legacy/LegacyPeer.h"

namespace {

using namespace std::chrono_literals;
using namespace wirebytes;

class RecordingSetup : public RecordingFacade<SetupClientFacade, SetupClientPacketAnalyzer> {
public:
    using RecordingFacade::RecordingFacade;
    // Stops the worker before this class's hooks are gone.
    ~RecordingSetup() override { shutdown(); }

    // The handle is printed here, which shows that bodies fed in without a connection carry -1.
    void setupMessage0x303Received(int handle) override { note("0x303 " + std::to_string(handle)); }
    void setupMessage0x304Received(int) override { note("0x304"); }
    void osdSizeInfoReceived(int, OsdSizeInfo* info) override {
        // The third and fourth of the six words are the ones shown as width and height.
        note("osd size " + std::to_string(info->values[2]) + "x" + std::to_string(info->values[3]));
    }
    void osdImageReceived(int, OsdImage* image) override {
        // The first picture byte is read only when there is one; an empty picture prints -1
        // instead.
        note("osd image " + std::to_string(image->width) + "x" + std::to_string(image->height) + " '" + image->text +
             "' " + std::to_string(image->length) + " first " + std::to_string(image->length ? image->data[0] : -1));
    }
    void setupMessage0x309Received(int, SetupInfo0x309* info) override {
        note("0x309 " + std::to_string(info->first) + " '" + info->text + "' " + std::to_string(info->third) + " " +
             std::to_string(info->fourth));
    }
    void upgradeResultReceived(int, UpgradeResult* r) override {
        note("upgrade " + std::to_string(r->first) + " " + std::to_string(r->second));
    }
    void titleInfoReceived(int, TitleInfo* info) override {
        // The first title shows where the list starts and the length of the last one shows where
        // it ends. A title that fills its 32 bytes must still be followed by a zero in memory, or
        // strlen would run on.
        note("titles " + std::to_string(info->bytes[0]) + " " + info->titles[0] + " len " +
             std::to_string(std::strlen(info->titles[15])));
    }
    void setupMessage0x30FReceived(int, uint32_t v) override { note("0x30F " + std::to_string(v)); }
    void fileTransferGetReceived(int, uint32_t v) override { note("get " + std::to_string(v)); }
    void fileTransferGetByDateTimeReceived(int, uint32_t v, DateTime from, DateTime to) override {
        // The hours are enough to tell the two times apart and to see which came first.
        note("get by date " + std::to_string(v) + " " + std::to_string(from.hour()) + " " + std::to_string(to.hour()));
    }
    void fileTransferStartReceived(int, uint32_t v) override { note("start " + std::to_string(v)); }
    void fileTransferDataReceived(int, FileTransferData* d) override {
        note("data " + std::to_string(d->size) + " end " + std::to_string(d->isEnd()));
    }
    void fileTransferFeedBackReceived(int, uint32_t v) override { note("feedback " + std::to_string(v)); }
    // The last of the four values is printed, since it is right only if the ones before it were
    // stepped over correctly.
    void setupMessage0x310Received(int, SetupInfo0x310* i) override { note("0x310 " + std::to_string(i->values[3])); }
    void setupMessage0x311Received(int, SetupInfo0x311* i) override { note("0x311 " + std::to_string(i->values[3])); }
    void setPasswordResultReceived(int, SetPasswordResult* r) override { note("password " + std::to_string(r->first)); }
};

std::vector<ReadCase> setupCases() {
    // The full body is 4 bytes and 16 titles of 32, or 516 bytes. The short row cuts it to 515, so
    // a single missing byte must drop the message.
    std::string titles = u8(1) + zeros(3) + text("CAM 1", 32);
    // Titles 1 to 15 are filled to the last byte and carry no zero on the wire.
    for (int i = 1; i < 16; ++i) {
        titles += std::string(32, 'q');
    }
    // A text that is too long is cut, not refused: 20 characters become 15 in the OSD image and 11
    // in 0x309. The fields behind it must still be right, so the reader has to step over the full
    // length. A length that runs past the payload drops the body, also when it is 0xFFFFFFFF,
    // which must not pass as -1. The end mark 0x100 counts as set although its lowest byte is
    // zero, so the whole word is tested. Type 0x306 is one the client sends, so receiving it is
    // reported as unknown 774.
    return {
        {"0x303", 0x303, "", {"0x303 -1"}},
        {"0x304 with a body", 0x304, zeros(4), {"0x304"}},
        {"OSD size", 0x307, be32(0) + be32(0) + be32(320) + be32(240) + be32(1) + be32(1), {"osd size 320x240"}},
        {"OSD size short", 0x307, be32(0) + be32(0) + be32(320) + be32(240) + be32(1), {}},
        {"OSD image with a long text",
         0x305,
         padded(be32(320) + be32(240) + str(std::string(20, 's')) + be32(3) + "\x09\x08\x07"),
         {"osd image 320x240 '" + std::string(15, 's') + "' 3 first 9"}},
        {"OSD picture past the payload", 0x305, padded(be32(1) + be32(1) + str("") + be32(9) + "abc"), {}},
        {"OSD text without its zero", 0x305, padded(be32(1) + be32(1) + be16(2) + "abc" + be32(0)), {}},
        {"0x309 of 11",
         0x309,
         padded(be32(1) + be32(11) + std::string(11, 'k') + be32(3) + be32(4)),
         {"0x309 1 '" + std::string(11, 'k') + "' 3 4"}},
        {"0x309 of 20",
         0x309,
         padded(be32(1) + be32(20) + std::string(20, 'k') + be32(3) + be32(4)),
         {"0x309 1 '" + std::string(11, 'k') + "' 3 4"}},
        {"0x309 negative", 0x309, be32(1) + be32(0xFFFFFFFF) + be32(3) + be32(4), {}},
        {"0x309 past the payload", 0x309, be32(1) + be32(100) + be32(3) + be32(4), {}},
        {"upgrade result", 0x30D, be32(1) + be32(2), {"upgrade 1 2"}},
        {"titles", 0x30E, titles, {"titles 1 CAM 1 len 32"}},
        {"titles short", 0x30E, titles.substr(0, 515), {}},
        {"0x30F", 0x30F, be32(5), {"0x30F 5"}},
        {"0x310", 0x310, be32(1) + be16(1) + be16(2) + be16(3) + be16(4), {"0x310 4"}},
        {"0x311", 0x311, be32(1) + be32(2) + be16(1) + be16(2) + be16(3) + be16(4), {"0x311 4"}},
        {"password result", 0x313, be32(1) + be32(2), {"password 1"}},
        {"file get", 0x400, be32(6), {"get 6"}},
        {"file start", 0x401, be32(6), {"start 6"}},
        {"file data", 0x402, padded(be32(3) + be32(0x100) + "abc"), {"data 3 end 1"}},
        {"file data past the payload", 0x402, padded(be32(0xFFFFFFFF) + be32(1) + "abc"), {}},
        {"file feedback", 0x403, be32(6), {"feedback 6"}},
        {"file by date",
         0x404,
         be32(2) + dateTime(2024, 3, 1, 1, 0, 0) + dateTime(2024, 3, 1, 2, 0, 0),
         {"get by date 2 1 2"}},
        // Two date-times, not an interval: handed on in any order.
        {"file by date backwards",
         0x404,
         be32(2) + dateTime(2024, 3, 1, 2, 0, 0) + dateTime(2024, 3, 1, 1, 0, 0),
         {"get by date 2 2 1"}},
        {"0x308", 0x308, "", {"unknown 776"}},
        {"0x405", 0x405, "", {"unknown 1029"}},
        {"network input from the DVR", 0x306, zeros(8), {"unknown 774"}},
    };
}


}  // namespace
