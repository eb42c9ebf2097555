/*
 * Turns what the playback analyzer reads into lines of text, so that a reply can be checked
 * against plain strings. A row of playbackCases holds a name, a message type, a body put together
 * in wire order and the lines the hooks must leave; no lines means that the body must be dropped
 * before it reaches a hook. RecordingPlayback writes those lines, with day and clock giving dates
 * and times a fixed form. Its login hook also sends a request, so a connected facade fetches its
 * calendar unasked.
 */
#pragma once

// The recording playback facade and the table of playback bodies with the
// hooks they reach, shared by the playback tests and the truncation test.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "HookLog.h"
#include "MessageCases.h"
#include "WireBytes.h"
#include "networkkit/protocol/playback/PlaybackClientFacade.h"
#include "simulators/legacy/LegacyPeer.h"

namespace {

using namespace std::chrono_literals;
using namespace wirebytes;

// Month and day are not zero-padded: 1 March 2024 becomes 2024-3-1. An invalid date is not caught
// here and prints the values it holds, such as 65535-255-255.
std::string day(const Date& d) {
    return std::to_string(d.year()) + "-" + std::to_string(d.month()) + "-" + std::to_string(d.day());
}

std::string clock(const DateTime& t) {
    if (t == DateTime::InvalidDateTime) {
        return "none";
    }
    char b[32];
    std::snprintf(b, sizeof(b), "%02d:%02d:%02d", t.hour(), t.minute(), t.second());
    return b;
}

// Records each hook as one line of text.
class RecordingPlayback : public RecordingFacade<PlaybackClientFacade, PlaybackClientPacketAnalyzer> {
public:
    using RecordingFacade::RecordingFacade;
    // Stops the worker before this class's hooks are gone.
    ~RecordingPlayback() override { shutdown(); }

    // The playback client's first request.
    void loginSucceeded(int handle, const LoginResponse*) override {
        note("login");
        // Asked from inside the hook, so a test that connects can simply wait for the calendar
        // line. Keep the range: the DVR test compares its bytes with the request the peer
        // received.
        sendRecordingCalendarRequest(handle, Date(1900, 1, 1), Date(2100, 12, 31));
    }

    void recordingCalendarReceived(int32_t, const std::list<Date>& dates) override {
        std::string line = "calendar";
        for (const Date& d : dates) {
            line += ' ';
            line += day(d);
        }
        note(line);
    }
    void recordingTimeTableReceived(int32_t, const std::list<TimeSlice>& slices) override {
        std::string line = "slices";
        // Printed in the order handed over, without sorting, so that the expected line proves the
        // order the analyzer chose.
        for (const TimeSlice& s : slices) {
            line += " (" + std::to_string(s.sectionID()) + " " + clock(s.interval().from()) + ")";
        }
        note(line);
    }
    void sectionListReceived(int32_t, const BitMask32& channels, const Interval&,
                             const std::list<uint32_t>& sections) override {
        note("sections " + std::to_string(channels.asUint32()) + " " + std::to_string(sections.size()));
    }
    void mediaFrameReceived(int32_t, MediaFrame* f, bool display, const MediaPosition& position) override {
        // From the position only the second word is printed, and display becomes 0 or 1. Words 1,
        // 6, 0 with three bytes of data therefore end the line with "1 pos 6 size 3".
        note("frame ch" + std::to_string(f->channel()) + " " + clock(f->dateTime()) + " " + std::to_string(display) +
             " pos " + std::to_string(position.words[1]) + " size " + std::to_string(f->mediaDataSize()));
    }
    void pauseReceived(int32_t, uint32_t reason) override { note("pause " + std::to_string(reason)); }
    void eventCalendarReceived(int32_t, const std::list<Date>& dates) override {
        note("event calendar " + std::to_string(dates.size()));
    }
    void eventListReceived(int32_t, const EventList& list) override {
        // No space stands between the two leading values, so 0 and 1 print as 01.
        std::string line = "events " + std::to_string(list.first) + std::to_string(list.second);
        for (const auto& e : list.elements) {
            line += " (" + std::to_string(e.first) + " " + std::to_string(e.second) + " " + clock(e.dateTime) + " " +
                    std::to_string(e.mediaID) + " " + std::to_string(e.position.words[2]) + ")";
        }
        note(line);
    }
    void textInElementReceived(int32_t, TextInFrame* frame, bool display, const MediaPosition&) override {
        note("text-in " + std::string(frame->text()) + " flags " + std::to_string(frame->flags().asUint32()) + " " +
             std::to_string(display) + " type " + std::to_string(frame->type()));
    }
    void textInEventListReceived(int32_t, const TextInEventList& list) override {
        std::string line = "text-in list";
        for (const auto& e : list.elements) {
            line += ' ';
            line += std::to_string(std::strlen(e.text));
        }
        note(line);
    }
    void storageListReceived(int32_t, const StorageTypeList& list) override {
        std::string line = "storages";
        for (const auto& s : list.storages) {
            line += ' ';
            line += std::to_string(s.type);
            line += ':';
            line += std::to_string(s.name.size());
        }
        note(line);
    }
    void storageChangeReceived(int32_t) override { note("storage changed"); }
    void additionalDataListReceived(int32_t, const AdditionalDataList& list) override {
        note("additional " + std::to_string(list.size()));
    }
};

inline MediaPosition position(uint32_t a, uint32_t b, uint32_t c) {
    MediaPosition p;
    p.words[0] = a;
    p.words[1] = b;
    p.words[2] = c;
    return p;
}

// The same day in two forms: kDay goes into requests, kDayBytes is how it must look on the wire.
// Change them together, or the writer tests compare different days.
const Interval kDay(DateTime(2024, 3, 1, 0, 0, 0, 0), DateTime(2024, 3, 1, 23, 59, 59, 0));
const std::string kDayBytes = dateTime(2024, 3, 1, 0, 0, 0) + dateTime(2024, 3, 1, 23, 59, 59);

// The 64-byte text is full and has no zero, so the reader must give up the last character and
// report 63. The word after it is optional: with it the hook sees flags 0x11, without it 0.
std::string textInElement(bool flags) {
    return be32(1) + be32(2) + be32(3) + be32(0x4) + be64(8) + dateTimeEx(2024, 3, 1, 9, 0, 0) + be32(1) + be16(2) +
           be32(3) + std::string(64, 'x') + (flags ? be32(0x11) : "");
}

std::vector<ReadCase> playbackCases() {
    // Three slices out of order: section 2 at 10, section 1 at 12, section 1 at 8. Sorted by
    // section and then by start they must come out as 1 at 08, 1 at 12, 2 at 10.
    const std::string slice = [] {
        std::string s;
        for (auto [section, hour] : {std::pair<uint32_t, int>{2, 10}, {1, 12}, {1, 8}}) {
            s += be32(section) + dateTime(2024, 3, 1, hour, 0, 0) + dateTime(2024, 3, 1, hour, 30, 0) + be32(1);
        }
        return s;
    }();
    // The first name has 300 characters, of which 255 are kept. The second entry shows that the
    // reader still steps over the full 300; otherwise type 2 and length 6 would be read from the
    // wrong place.
    const std::string storages = be32(2) + be32(1) + str(std::string(300, 'n')) + be32(2) + str("second");
    const std::string textInList = be32(1) + be64(1) + be32(2) + dateTime(2024, 3, 1, 1, 2, 3) + be32(3) + be16(4) +
                                   be32(5) + std::string(63, 't');
    // Some damage drops the whole body: three dates need 12 bytes, so a count of 3 with 8 bytes
    // reaches no hook, and neither does a slice that ends before it starts. Other damage is passed
    // on: month 13 arrives as 65535-255-255, and a count with the top bit set gives an empty
    // calendar. A type the client does not read is reported by its decimal number, 0x206 as 518.
    return {
        {"calendar of 0", 0x201, be32(0), {"calendar"}},
        {"calendar with the top bit", 0x201, be32(0x80000000u), {"calendar"}},
        {"calendar of 2",
         0x201,
         be32(2) + be16(2024) + u8(3) + u8(1) + be16(2024) + u8(13) + u8(1),
         {"calendar 2024-3-1 65535-255-255"}},
        {"calendar longer than its body", 0x201, be32(3) + zeros(8), {}},
        {"time table sorted", 0x202, be32(3) + slice, {"slices (1 08:00:00) (1 12:00:00) (2 10:00:00)"}},
        {"time table slice ending before it starts",
         0x202,
         be32(1) + be32(1) + dateTime(2024, 3, 1, 2, 0, 0) + dateTime(2024, 3, 1, 1, 0, 0) + be32(1),
         {}},
        {"event list",
         0x203,
         padded(u8(0) + u8(0xFF) + be32(1) + u8(2) + u8(5) + be32(1) + dateTime(2024, 3, 1, 10, 30, 0) + be64(77) +
                be32(1) + be32(2) + be32(3)),
         {"events 01 (2 5 10:30:00 77 3)"}},
        {"section list", 0x204, be32(3) + kDayBytes + be32(2) + be32(1) + be32(2), {"sections 3 2"}},
        {"pause", 0x207, be32(4), {"pause 4"}},
        {"event calendar", 0x209, be32(1) + be16(2024) + u8(3) + u8(1), {"event calendar 1"}},
        {"text-in without flags",
         0x20E,
         padded(textInElement(false)),
         {"text-in " + std::string(63, 'x') + " flags 0 1 type 3"}},
        {"text-in with flags",
         0x20E,
         padded(textInElement(true)),
         {"text-in " + std::string(63, 'x') + " flags 17 1 type 3"}},
        {"text-in list", 0x20F, padded(u8(0) + u8(0) + be32(0) + textInList), {"text-in list 63"}},
        {"storage name of 300", 0x212, padded(u8(0xFF) + storages), {"storages 1:255 2:6"}},
        {"storage name without its zero", 0x212, padded(u8(0) + be32(1) + be32(1) + be16(3) + "abc" + "d"), {}},
        {"storage change with a body", 0x213, be32(7), {"storage changed"}},
        {"additional data", 0x214, be32(1) + be32(1) + be32(2) + be32(3), {"additional 1"}},
        {"play from the DVR", 0x206, zeros(36), {"unknown 518"}},
        {"type 0x208", 0x208, zeros(4), {"unknown 520"}},
        {"recorded frame",
         0x205,
         padded(u8(0xFF) + be32(1) + be32(6) + be32(0) + mediaHeader(0, 0x2, 3, 0) + "abc"),
         {"frame ch1 12:30:15 1 pos 6 size 3"}},
        {"recorded frame of 76 bytes", 0x205, (u8(0xFF) + zeros(12) + mediaHeader(0, 0x2, 0, 0)).substr(0, 76), {}},
        {"recorded frame larger than its payload",
         0x205,
         padded(u8(0xFF) + zeros(12) + mediaHeader(0, 0x2, 4, 4) + "abcd"),
         {}},
    };
}


}  // namespace
