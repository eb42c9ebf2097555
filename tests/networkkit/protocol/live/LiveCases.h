/*
 * Turns live hook calls into lines of text and pairs message bodies with the lines they must
 * produce. RecordingLive casts a hook's argument to its concrete type and passes a short summary
 * to note(); the tests compare the log with the hook lists from liveCases(), where an empty list
 * means that the message must be dropped. Hooks and table depend on each other: new wording in a
 * hook needs the same change in the expected rows and in the tests that wait for such lines.
 */
#pragma once

// The recording live facade and the table of live bodies with the hooks
// they reach, shared by the live tests and the truncation test.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "HookLog.h"
#include "MessageCases.h"
#include "WireBytes.h"
#include "networkkit/protocol/live/LiveClientFacade.h"
#include "simulators/legacy/LegacyPeer.h"

namespace {

using namespace std::chrono_literals;
using namespace wirebytes;

std::string mask32(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof(b), "%08X", v);
    return b;
}

// Records each hook as one line of text.
class RecordingLive : public RecordingFacade<LiveClientFacade, LiveClientPacketAnalyzer> {
public:
    using RecordingFacade::RecordingFacade;
    // Stops the worker before this class's hooks are gone.
    ~RecordingLive() override { shutdown(); }

    void mediaFrameReceived(int, MediaFrame* f) override {
        CodecInfo codec;
        f->codecInfo(codec);
        const auto* data = static_cast<const uint8_t*>(f->data());
        // data[0] is read only when there is media; otherwise -1 is printed. c_str() ends the
        // codec at its first zero byte, so a frame without codec options gives a line that stops
        // after "codec ".
        note(std::string(f->type() == MEDIA_TYPE_VIDEO ? "video" : "audio") + " ch" + std::to_string(f->channel()) +
             " #" + std::to_string(f->syncIndex()) + " size " + std::to_string(f->mediaDataSize()) + " first " +
             std::to_string(f->mediaDataSize() > 0 ? data[0] : -1) + " codec " +
             std::string(reinterpret_cast<const char*>(&codec.codec), 4).c_str());
    }
    void cameraInfoReceived(int, ICameraInfo* info) override {
        // infoID() tells which concrete type stands behind the interface. The static_casts below
        // depend on it, as nothing checks them at run time.
        switch (info->infoID()) {
            case ICameraInfo::CAMERA_INFO: {
                auto* t = static_cast<CameraInfo*>(info);
                std::string line = "cameras " + std::to_string(t->count);
                for (int i = 0; i < t->count; ++i) {
                    line += std::string(" [") + t->titles[i] + " " + std::to_string(t->status[i]) + " " +
                            mask32(t->ptzParam1[i]) + " " + mask32(t->ptzParam2[i]) + " " + t->ptzModelNames[i] + "]";
                }
                // Slot 15 is printed whatever the count is, which shows the value of an entry that
                // the message did not fill: FFFFFFFF in the tables of 0 and 2 cameras.
                line += " p1[15] " + mask32(t->ptzParam1[15]);
                note(line);
                break;
            }
            case ICameraInfo::TITLE: {
                auto* t = static_cast<CameraTitleInfo*>(info);
                // The length shows that a title filling its whole 32-byte field still ends right
                // after its last character.
                note("title " + std::to_string(t->camera) + " " + t->title + " len " +
                     std::to_string(std::strlen(t->title)));
                break;
            }
            case ICameraInfo::STATUS:
                note("status " + std::to_string(static_cast<CameraByteInfo*>(info)->value));
                break;
            case ICameraInfo::PTZ_AVAILABLE: {
                auto* p = static_cast<CameraPtzAvailableInfo*>(info);
                note("ptz " + std::to_string(p->available) + " " + mask32(p->param1) + " " + mask32(p->param2) + " '" +
                     p->modelName + "'");
                break;
            }
            default:
                note("camera kind " + std::to_string(info->kind()));
        }
    }
    void eventInfoReceived(int, INetEventInfo* info) override {
        if (info->eventInfoID() == INetEventInfo::EVENT_INFO) {
            auto* e = static_cast<EventInfo*>(info);
            note("events " + mask32(e->motion.mask.asUint32()) + " " + mask32(e->sensor.mask.asUint32()) + " " +
                 mask32(e->textIn.mask.asUint32()) + " " + std::to_string(e->motion.dateTime.hour()) + " " +
                 std::to_string(e->system.flags[0]) + std::to_string(e->system.flags[1]));
        } else if (info->eventInfoID() == INetEventInfo::SYSTEM) {
            note("system");
        } else {
            auto* e = static_cast<ChannelEventInfo*>(info);
            // The time is compared with the one eventBody() writes, 10:20:30, and reduced to two
            // words. Anything else prints "local time", so the expected line needs no clock value.
            note("event " + std::to_string(info->kind()) + " " + mask32(e->mask.asUint32()) + " " +
                 (e->dateTime == DateTime(2024, 3, 1, 10, 20, 30, 0) ? "body time" : "local time"));
        }
    }
    void ptzCommandReceived(int, ICameraPtzCommand* c) override {
        // The cast takes the command for a preset list without asking; the table expects PTZ kind
        // 1 from the DVR to be dropped. names[count - 1] needs a count of at least 1, and a list
        // of 0 presets is expected to be dropped as well.
        auto* list = static_cast<CameraPtzPresetListCommand*>(c);
        note("presets " + std::to_string(list->camera) + " " + std::to_string(list->count) + " " + list->names[0] +
             " " + list->names[list->count - 1]);
    }
    void alarmCommandReceived(int, IAlarmCommand* c) override {
        if (c->alarmCommandID() == IAlarmCommand::ALARM) {
            auto* a = static_cast<AlarmCommand*>(c);
            note("relay " + std::to_string(a->relay) + " " + std::to_string(a->on));
        } else {
            note("relays " + std::to_string(static_cast<AlarmListCommand*>(c)->count));
        }
    }
    void voiceReadyReceived(int, VoiceReadyCommand* c) override {
        std::string line = "voice ready ";
        line.append(reinterpret_cast<const char*>(&c->codec.codec), 4);
        note(line);
    }
    void voiceStoppedReceived(int, VoiceStoppedCommand*) override { note("voice stopped"); }
    void motionZoneCommandReceived(int, IMotionZoneCommand* c) override {
        auto* z = static_cast<MotionZoneInfoCommand*>(c);
        // The last cell is the one at gridSize() - 1, so its value shows that the grid was read to
        // its end.
        note("motion zone " + std::to_string(z->gridSize()) + " last " + std::to_string(z->grid[z->gridSize() - 1]));
    }
    void privacyZoneCommandReceived(int, IPrivacyZoneCommand* c) override {
        auto* z = static_cast<PrivacyZoneInfoCommand*>(c);
        note("privacy " + std::to_string(z->count) + " last " + std::to_string(z->rect4[z->count - 1]));
    }
    void eventListQueryResultReceived(int, EventListLiveQueryResult* r) override {
        note("query events " + std::to_string(r->items.size()));
    }
    void recordingIntervalQueryResultReceived(int, RecordingIntervalLiveQueryResult* r) override {
        note("query interval " + std::to_string(r->recorded.to().month()));
    }
    void timeZoneQueryResultReceived(int, TimeZoneLiveQueryResult* r) override {
        note("query zone " + std::to_string(r->offset));
    }
    void storageSpaceQueryResultReceived(int, StorageSpaceLiveQueryResult* r) override {
        note("query storage " + std::to_string(r->first) + " " + std::to_string(r->second));
    }
    void queryErrorReceived(int, ErrorLiveQueryResult* r) override {
        note("query error " + std::to_string(r->resultCode) + " " + std::to_string(r->queryType));
    }
    void rebootTimeQueryResultReceived(int, RebootTimeLiveQueryResult* r) override {
        // An invalid time prints as "none". The row with hour 24 counts on this: its message still
        // reaches the hook, just without a usable time.
        note("query reboot " +
             (r->rebootTime == DateTime::InvalidDateTime ? std::string("none") : std::to_string(r->rebootTime.hour())));
    }
};

// ------------------------------------------------------------------ readers

std::string cameraTable(int n, bool first, bool second, bool names) {
    // Layout: a 1, the count, n titles of 32 bytes, four blocks of n bytes, 4n zeros, then the
    // optional blocks. With n = 2 that makes 82 bytes without PTZ data and 162 with all three
    // blocks, padded to 84 and 164.
    std::string b = u8(1) + u8(n);
    for (int i = 0; i < n; ++i) {
        // The first title fills its field and leaves no room for a zero byte, so a reader cannot
        // rely on finding one in the message. The other titles are filled up with zeros.
        b += text(i == 0 ? std::string(32, 'T') : "CAM" + std::to_string(i), 32);
    }
    b += std::string(static_cast<size_t>(n), '\xFF') + zeros(static_cast<size_t>(n)) +
         std::string(static_cast<size_t>(n), '\xFF') + zeros(static_cast<size_t>(n)) +
         zeros(4 * static_cast<size_t>(n));
    // A block whose flag is false is left out altogether and nothing else in the body says so; the
    // reader has just the remaining length to go by. Second parameters without names are a form it
    // must drop.
    for (int i = 0; first && i < n; ++i) {
        b += be32(static_cast<uint32_t>(i));
    }
    for (int i = 0; second && i < n; ++i) {
        b += be32(9600);
    }
    for (int i = 0; names && i < n; ++i) {
        b += text("PELCO", 32);
    }
    return padded(b);
}

std::string eventBody(int kind, uint32_t mask, bool withTime) {
    // The mask starts at offset 5 and the time at offset 9. Without a time the body is 9 bytes,
    // which the table pads to 12; those 3 padding bytes must not be taken for the start of an
    // 8-byte time.
    return u8(kind) + u8(1) + u8(2) + u8(3) + u8(4) + be32(mask) + (withTime ? dateTime(2024, 3, 1, 10, 20, 30) : "");
}

const std::string T32(32, 'T');

std::vector<ReadCase> liveCases() {
    const std::string anyInterval = dateTime(2024, 3, 1, 0, 0, 0) + dateTime(2024, 3, 2, 0, 0, 0);
    // 255 is the largest count that fits in the byte. Rectangle i has i as its fourth value, so
    // "last 254" shows that the last one was read from its own place.
    std::string privacy = u8(3) + zeros(4) + be16(1) + be16(2) + u8(255);
    for (int i = 0; i < 255; ++i) {
        privacy += be16(1) + be16(2) + be16(3) + be16(static_cast<uint32_t>(i));
    }
    // Sixteen names of 16 equal letters, A to P, with no zero byte between them: a name that ran
    // on into the next one would show in the line.
    std::string presets = u8(4) + u8(2) + u8(16);
    for (int i = 0; i < 16; ++i) {
        presets += std::string(16, static_cast<char>('A' + i));
    }
    // This body comes from EventInfo's own writer, so its row checks that writeTo() and the reader
    // agree with each other. Hour 7 and flags[1] come out as the "7 01" at the end of the line.
    EventInfo all;
    all.motion.mask = 1;
    all.sensor.mask = 2;
    all.textIn.mask = 4;
    all.motion.dateTime = DateTime(2024, 3, 1, 7, 0, 0, 0);
    all.system.flags[1] = true;
    Packet written;
    written.begin(0x106);
    all.writeTo(&written);
    written.end(true);
    // The qualifier is needed because the local Packet hides the function of the same name.
    const std::string eventInfo = wirebytes::written(&written).payload;
    // 250 x 256 = 64000 cells are accepted, 251 x 256 = 64256 are not. In the row of negative
    // size, 0xFFFF is -1 as a signed 16-bit value, and -1 x -1 = 1 would pass a check made on the
    // product alone.
    std::string grid = u8(3) + zeros(4) + be16(0) + be16(0) + be16(250) + be16(256) + std::string(63999, '\0') + u8(9);

    // A query reply whose first field is not 0 is an error, reported even for the unknown type 7;
    // with 0 there, the same type is dropped. Message types the reader does not handle are logged
    // with their decimal number: 0x103 is 259 and 0x108 is 264. A count of 0 is accepted for
    // cameras, relays and events, but not for presets.
    return {
        {"empty camera table", 0x102, padded(u8(1) + u8(0)), {"cameras 0 p1[15] FFFFFFFF"}},
        {"table without PTZ",
         0x102,
         cameraTable(2, false, false, false),
         {"cameras 2 [" + T32 + " -1 FFFFFFFF FFFFFFFF ] [CAM1 -1 FFFFFFFF FFFFFFFF ] p1[15] FFFFFFFF"}},
        {"table with first parameters",
         0x102,
         cameraTable(2, true, false, false),
         {"cameras 2 [" + T32 + " -1 00000000 FFFFFFFF ] [CAM1 -1 00000001 FFFFFFFF ] p1[15] FFFFFFFF"}},
        {"full table",
         0x102,
         cameraTable(2, true, true, true),
         {"cameras 2 [" + T32 + " -1 00000000 00002580 PELCO] [CAM1 -1 00000001 00002580 PELCO] p1[15] FFFFFFFF"}},
        {"second parameters without names", 0x102, cameraTable(2, true, true, false), {}},
        {"17 cameras", 0x102, cameraTable(17, true, true, true), {}},
        {"title of 32", 0x102, padded(u8(2) + u8(5) + T32), {"title 5 " + T32 + " len 32"}},
        {"status FF", 0x102, padded(u8(3) + u8(0) + u8(0xFF)), {"status -1"}},
        {"PTZ without parameters", 0x102, padded(u8(5) + u8(1) + u8(0xFF)), {"ptz 1 FFFFFFFF FFFFFFFF ''"}},
        {"PTZ complete",
         0x102,
         padded(u8(5) + u8(1) + u8(1) + be32(1) + be32(2) + text("X", 32)),
         {"ptz 1 00000001 00000002 'X'"}},
        {"PTZ second without name", 0x102, padded(u8(5) + u8(1) + u8(1) + be32(1) + be32(2)), {}},
        {"camera kind 8", 0x102, padded(u8(8) + u8(0)), {}},
        {"motion with time", 0x106, padded(eventBody(2, 0x5, true)), {"event 2 00000005 body time"}},
        {"motion without time", 0x106, padded(eventBody(2, 0x5, false)), {"event 2 00000005 local time"}},
        {"event info round trip", 0x106, eventInfo, {"events 00000001 00000002 00000004 7 01"}},
        {"event kind 7", 0x106, padded(u8(7)), {}},
        {"event kind 6", 0x106, padded(u8(6) + zeros(16)), {}},
        {"PTZ kind 1 from the DVR", 0x104, padded(u8(1) + u8(3) + u8(8) + u8(2) + u8(0)), {}},
        {"16 presets", 0x104, presets, {"presets 2 16 AAAAAAAAAAAAAAAA PPPPPPPPPPPPPPPP"}},
        {"0 presets", 0x104, padded(u8(4) + u8(2) + u8(0)), {}},
        {"17 presets", 0x104, padded(u8(4) + u8(2) + u8(17) + zeros(17 * 16)), {}},
        {"relay state", 0x107, padded(u8(1) + u8(4) + u8(0) + u8(0xFF) + u8(0) + zeros(32)), {"relay 4 1"}},
        {"relay list of 0", 0x107, padded(u8(2) + u8(0) + u8(1) + zeros(36)), {"relays 0"}},
        {"relay list of 17", 0x107, padded(u8(2) + u8(17) + zeros(18 * 37)), {}},
        {"voice ready", 0x10C, u8(4) + zeros(4) + be32(1) + "HiSi3531g711" + zeros(8) + zeros(3), {"voice ready g711"}},
        {"voice stopped", 0x10C, padded(u8(5) + zeros(4)), {"voice stopped"}},
        {"query error", 0x112, be32(5) + be32(2) + anyInterval + "whatever", {"query error 5 2"}},
        {"query error of unknown type", 0x112, be32(3) + be32(7) + anyInterval, {"query error 3 7"}},
        {"query of unknown type", 0x112, be32(0) + be32(7) + anyInterval + zeros(8), {}},
        {"empty event list", 0x112, be32(0) + be32(0) + anyInterval + be32(1) + be32(0), {"query events 0"}},
        {"event list longer than its body", 0x112, be32(0) + be32(0) + anyInterval + be32(1) + be32(0x7FFFFFFF), {}},
        {"storage",
         0x112,
         be32(0) + be32(2) + anyInterval + be32(0) + be32(0) + be64(1000) + be64(250),
         {"query storage 1000 250"}},
        {"interval ending before it starts",
         0x112,
         be32(0) + be32(1) + dateTime(2024, 3, 2, 0, 0, 0) + dateTime(2024, 3, 1, 0, 0, 0) + be32(0) + be32(0) +
             anyInterval,
         {}},
        {"recorded interval ending before it starts",
         0x112,
         be32(0) + be32(1) + anyInterval + be32(0) + be32(0) + dateTime(2024, 3, 2, 0, 0, 0) +
             dateTime(2024, 3, 1, 0, 0, 0),
         {}},
        {"hour 24 reads as no time",
         0x112,
         be32(0) + be32(4) + anyInterval + be32(0) + be32(0) + dateTime(2024, 3, 1, 24, 0, 0),
         {"query reboot none"}},
        {"motion grid of 64000", 0x113, padded(grid), {"motion zone 64000 last 9"}},
        {"motion grid of 64256", 0x113, padded(u8(3) + zeros(4) + be16(0) + be16(0) + be16(251) + be16(256)), {}},
        {"motion grid of negative size",
         0x113,
         padded(u8(3) + zeros(4) + be16(0) + be16(0) + be16(0xFFFF) + be16(0xFFFF)),
         {}},
        {"255 privacy rectangles", 0x116, padded(privacy), {"privacy 255 last 254"}},
        {"video channel mask from the DVR", 0x103, zeros(4), {"unknown 259"}},
        {"type 0x108", 0x108, zeros(4), {"unknown 264"}},
    };
}


}  // namespace
