// Recorded video without sockets: channel group and start slot, the planner's
// pull of one request and one read per frame, the move-on, the minute and day
// tables, the reader of search answers with its key-frame fetch, and what is
// owed on the search connection with the verdict on each answer.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRA_Harbex/HarbexOwed.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexSearch.h"
#include "tests/support/DiraTime.h"
#include "simulators/WireBytes.h"

using namespace Harbex;

namespace {


TIME_ZONE_INFORMATION Zone(int32_t bias) {
    TIME_ZONE_INFORMATION tz{};
    tz.Bias = bias;
    return tz;
}

constexpr uint32_t kMarch1 = 1709251200;  // 2024-03-01 00:00:00 UTC

_DIRA_SYSTEMTIME Local(uint16_t day, uint16_t hour, uint16_t minute, uint16_t second) {
    return test_support::DiraTime(2024, 3, day, hour, minute, second);
}

uint32_t At(uint16_t day, uint16_t hour, uint16_t minute, uint16_t second) {
    return kMarch1 + (day - 1u) * 86400u + hour * 3600u + minute * 60u + second;
}

// A play asks the DVR for its direction only, at any speed value of the play
// operations: the client paces the frames.
TEST(SearchPlay, DirectionOfEachSpeed) {
    for (const unsigned value : {0u, 1u, 2u, 4u, 8u, 16u, 32u, 64u, 3u, 0xFFFFFFFFu}) {
        EXPECT_EQ(SearchDirectionOf(PlaySpeed::FromDiraValue(true, value)), kForward) << value;
        EXPECT_EQ(SearchDirectionOf(PlaySpeed::FromDiraValue(false, value)), kBackward) << value;
    }
}

// ---- positions and groups ----------------------------------------------------------------

TEST(SearchPosition, DayStartsAndSlots) {
    EXPECT_EQ(RecordDayRequest(LocalDayStartSeconds(2024, 3, 1, Zone(0))).body,
              (std::vector<uint8_t>{0x80, 0x1a, 0xe1, 0x65}));
    EXPECT_EQ(RecordDayRequest(LocalDayStartSeconds(2024, 3, 1, Zone(-540))).body,
              (std::vector<uint8_t>{0xf0, 0x9b, 0xe0, 0x65}));
    const DvrPacket request = RecordDayRequest(0);
    EXPECT_EQ(request.header.command, 30);
    EXPECT_EQ(request.header.category, 20);

    struct SlotCase {
        uint16_t hour, minute;
        std::optional<unsigned> slot;
    };
    const SlotCase slots[] = {{10, 25, 62u}, {0, 0, 0u}, {23, 59, 143u}, {24, 0, std::nullopt}, {10, 60, std::nullopt}};
    for (const SlotCase& c : slots) {
        EXPECT_EQ(StartSlot(Local(1, c.hour, c.minute, 0)), c.slot) << c.hour << ":" << c.minute;
    }
}

// The selection of mask words (word n: channels 32 n to 32 n + 31).
ChannelSelection Of(const std::vector<uint32_t>& words) { return ChannelSelection::FromWords(words); }

TEST(SearchPosition, ChannelGroups) {
    const unsigned second[] = {0, 0x00010010};
    const auto group = SelectChannelGroup(ChannelSelection::FromWords(second, 2));
    ASSERT_TRUE(group);
    EXPECT_EQ(group->group, 1u);
    SearchRecord record{};
    SetGroupFields(record, group->group, group->word);
    EXPECT_EQ(wire::getLE<uint16_t>(record.data() + 24), 1);
    EXPECT_EQ(wire::getLE<uint16_t>(record.data() + 26), 0);
    EXPECT_EQ(wire::getLE<uint16_t>(record.data() + 28), 0x0001);
    EXPECT_EQ(wire::getLE<uint16_t>(record.data() + 30), 0x0010);

    // Words after the first non-zero one stay 0.
    const unsigned first[] = {0x5, 0x7};
    EXPECT_EQ(SelectChannelGroup(ChannelSelection::FromWords(first, 2))->masks,
              (std::array<uint32_t, 4>{0x5, 0, 0, 0}));
    const unsigned zero[] = {0, 0};
    const unsigned beyond[] = {0, 0, 0, 0, 1};  // only a channel no site can have
    EXPECT_FALSE(SelectChannelGroup(ChannelSelection::FromWords(zero, 2)));
    EXPECT_FALSE(SelectChannelGroup(ChannelSelection::FromWords(beyond, 5)));
    EXPECT_FALSE(SelectChannelGroup(ChannelSelection::FromWords(nullptr, 1)));
}

TEST(SearchPosition, MinuteTables) {
    std::array<uint8_t, kRawMinuteTableSize> raw{};
    raw[144 + 7] = 0x03;  // channel 1, slot 7: only bit 0 counts
    const std::vector<uint8_t> table = ExpandMinuteTable(raw, 2);
    ASSERT_EQ(table.size(), 2u * 1440);
    for (unsigned i = 0; i < table.size(); ++i) {
        const bool recorded = i >= 1440 + 70 && i < 1440 + 80;
        EXPECT_EQ(table[i], recorded ? 1 : 0) << i;
    }
    EXPECT_TRUE(RecordedAt(raw, Of({0x2}), 7));
    EXPECT_FALSE(RecordedAt(raw, Of({0x1}), 7));
    EXPECT_FALSE(RecordedAt(raw, Of({0x2}), 8));
    // The first recorded slot from a start on, of the masked channels only.
    raw[143] = 0x01;  // channel 0, the day's last slot
    EXPECT_EQ(FirstRecordedSlot(raw, Of({0x3}), 0), 7u);
    EXPECT_EQ(FirstRecordedSlot(raw, Of({0x3}), 7), 7u);
    EXPECT_EQ(FirstRecordedSlot(raw, Of({0x3}), 8), 143u);
    EXPECT_EQ(FirstRecordedSlot(raw, Of({0x2}), 8), std::nullopt);
    EXPECT_EQ(FirstRecordedSlot(raw, Of({0x4}), 0), std::nullopt);
    EXPECT_EQ(FirstRecordedSlot(raw, Of({0x1}), kMinuteSlotsPerDay), std::nullopt);
    // The last recorded slot up to a start, likewise.
    EXPECT_EQ(LastRecordedSlot(raw, Of({0x3}), 143), 143u);
    EXPECT_EQ(LastRecordedSlot(raw, Of({0x3}), 142), 7u);
    EXPECT_EQ(LastRecordedSlot(raw, Of({0x3}), 7), 7u);
    EXPECT_EQ(LastRecordedSlot(raw, Of({0x3}), 6), std::nullopt);
    EXPECT_EQ(LastRecordedSlot(raw, Of({0x2}), 142), 7u);
    EXPECT_EQ(LastRecordedSlot(raw, Of({0x1}), 142), std::nullopt);
    EXPECT_EQ(LastRecordedSlot(raw, Of({0x1}), kMinuteSlotsPerDay + 5), 143u);  // from beyond the day: its end
    // Channels of later words count too (a page of channels 33 and up leaves
    // word 0 empty), up to the table's last channel.
    raw[(32 + 2) * kMinuteSlotsPerDay + 20] = 0x01;   // channel 34
    raw[(96 + 31) * kMinuteSlotsPerDay + 30] = 0x01;  // channel 127
    EXPECT_EQ(FirstRecordedSlot(raw, Of({0, 0x4}), 8), 20u);
    EXPECT_EQ(FirstRecordedSlot(raw, Of({0, 0, 0, 0x80000000u}), 8), 30u);
    EXPECT_EQ(FirstRecordedSlot(raw, Of({0, 0x2}), 8), std::nullopt);
    EXPECT_EQ(FirstRecordedSlot(raw, Of({0, 0, 0, 0, 0xFFFFFFFFu}), 8), std::nullopt);  // beyond the table
    EXPECT_EQ(LastRecordedSlot(raw, Of({0, 0x4}), 143), 20u);
    EXPECT_EQ(LastRecordedSlot(raw, Of({0, 0, 0, 0x80000000u}), 29), std::nullopt);
}

// ---- the planner -------------------------------------------------------------------------

// A frame of the play in a channel's header form.
SearchRecord FrameAt(unsigned channel, uint32_t reference, uint32_t time, uint32_t keyMarker = kKeyMarkerKeyFrame) {
    SearchRecord frame{};
    frame[0] = static_cast<uint8_t>(channel);
    wire::putLE<uint32_t>(frame.data() + 4, reference);
    wire::putLE<uint32_t>(frame.data() + 12, time);
    wire::putLE<uint32_t>(frame.data() + 16, keyMarker);
    return frame;
}

class Planner : public ::testing::Test {
protected:
    void SetUp() override {
        planner.SetTimeZone(Zone(0));
        const unsigned masks[] = {0x3};
        planner.SetChannels(*SelectChannelGroup(ChannelSelection::FromWords(masks, 1)));
        planner.RequestMinutes({2024, 3, 1}, kMarch1);
        drain();
    }
    // Takes every command waiting; answers the play stamp of the last read.
    uint64_t drain() {
        uint64_t play = 0;
        while (!planner.Pending().empty()) {
            const SearchCommandData next = planner.Next();
            if (next.command == SearchCommand::Request) lastRequest = next;
            if (next.command == SearchCommand::Read) play = next.play;
        }
        return play;
    }
    // The one request waiting, followed by its read.
    SearchInfo request() {
        const auto pending = planner.Pending();
        EXPECT_EQ(pending.size(), 2u);
        if (pending.size() != 2) return {};
        EXPECT_EQ(pending[0].command, SearchCommand::Request);
        EXPECT_EQ(pending[1].command, SearchCommand::Read);
        return pending[0].info;
    }
    // The frame answers the request taken last, and the planner takes it as
    // the search thread's read does.
    SearchPlanner::AnswerPlan answer(const SearchRecord& frame) { return planner.TakeAnswer(frame, lastRequest); }
    Judgement answered(const SearchRecord& frame) { return answer(frame).judgement; }
    // A forward play from a time, as the viewer asks for one: its play stamp.
    uint64_t playForwardFrom(uint32_t time) {
        planner.SetTime(time);
        planner.Play(kForward, true, true);
        return drain();
    }
    SearchPlanner planner;
    SearchCommandData lastRequest{};
};

TEST_F(Planner, MoveOnReachesTheNeighbouringBoundary) {
    struct Case {
        int direction;
        uint32_t first, second;
    };
    const Case cases[] = {{kForward, At(1, 10, 10, 0), At(1, 10, 20, 0)},
                          {kBackward, At(1, 9, 59, 59), At(1, 9, 49, 59)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.direction);
        planner.SetTime(At(1, 10, 3, 20));
        planner.Play(c.direction, true, c.direction == kForward);
        EXPECT_EQ(RecordTime(request().record), At(1, 10, 3, 20));
        // The frame shown last lies in the slot left: the move-on names a
        // time, not that frame, which a DVR would read as "the frame after it".
        const uint64_t first = drain();
        SearchRecord frame{};
        frame[0] = 1;
        wire::putLE<uint32_t>(frame.data() + 4, 77);
        wire::putLE<uint32_t>(frame.data() + 12, At(1, 10, 3, 20));
        wire::putLE<uint32_t>(frame.data() + 16, kKeyMarkerKeyFrame);
        ASSERT_EQ(answered(frame), Judgement::Show);
        ASSERT_TRUE(planner.PictureShown(frame, first, true));
        planner.requestNextSegment(drain());
        SearchInfo next = request();
        EXPECT_EQ(RecordTime(next.record), c.first);
        EXPECT_EQ(next.direction, c.direction);
        EXPECT_EQ(next.record[0], 0);
        EXPECT_EQ(RecordReference(next.record), 0u);
        EXPECT_EQ(RecordKeyMarker(next.record), 0u);
        EXPECT_EQ(wire::getLE<uint16_t>(next.record.data() + 30), 0x3);
        const uint64_t play = drain();
        // A second move-on goes on from the first one's position.
        planner.requestNextSegment(play);
        EXPECT_EQ(RecordTime(request().record), c.second);
        drain();
    }
}

// A jump asks for its time, even to the second of the frame the play went on
// from last: that frame's header would be read as "the frame after it".
TEST_F(Planner, AJumpAsksForItsTimeNotTheFrameShownThere) {
    SearchRecord frame{};
    frame[0] = 1;
    wire::putLE<uint32_t>(frame.data() + 4, 77);
    wire::putLE<uint32_t>(frame.data() + 12, At(1, 10, 0, 40));
    wire::putLE<uint32_t>(frame.data() + 16, kKeyMarkerKeyFrame);
    const uint64_t play = playForwardFrom(At(1, 10, 0, 40));
    ASSERT_EQ(answered(frame), Judgement::Show);
    ASSERT_TRUE(planner.PictureShown(frame, play, true));
    drain();
    planner.SetTime(At(1, 10, 0, 40));
    planner.Play(kForward, true, true);
    const SearchInfo jump = request();
    EXPECT_EQ(RecordTime(jump.record), At(1, 10, 0, 40));
    EXPECT_EQ(jump.record[0], 0);
    EXPECT_EQ(RecordReference(jump.record), 0u);
    EXPECT_EQ(RecordKeyMarker(jump.record), 0u);
}

TEST_F(Planner, OneRequestAndOneReadPerFrame) {
    SearchRecord frame{};
    frame[0] = 1;
    wire::putLE<uint32_t>(frame.data() + 4, 77);
    wire::putLE<uint32_t>(frame.data() + 12, At(1, 10, 5, 0));

    playForwardFrom(At(1, 10, 5, 0));
    EXPECT_EQ(answered(frame), Judgement::Show);
    const SearchInfo next = request();
    EXPECT_EQ(next.record[0], 1);
    EXPECT_EQ(RecordReference(next.record), 77u);
    EXPECT_EQ(wire::getLE<uint16_t>(next.record.data() + 30), 0x3);  // group fields written into the header
    drain();

    // A waiting command is not followed by a continuation: neither one of the
    // same play nor a frame of the play a pause ended, which is stale.
    planner.RequestMinutes({2024, 3, 1}, kMarch1);
    SearchRecord after = frame;
    wire::putLE<uint32_t>(after.data() + 4, 78);
    EXPECT_EQ(answered(after), Judgement::Show);
    ASSERT_EQ(planner.Pending().size(), 2u);
    EXPECT_EQ(planner.Pending()[0].command, SearchCommand::MinuteRequest);
    drain();
    planner.Pause();
    EXPECT_TRUE(answer(frame).stale);
    ASSERT_EQ(planner.Pending().size(), 1u);
    EXPECT_EQ(planner.Pending()[0].command, SearchCommand::Nothing);
    EXPECT_FALSE(planner.Continuous());
    drain();

    // A step asks once; the next step goes on from the frame shown.
    planner.Play(kForward, false, false);
    const uint64_t step = drain();
    EXPECT_EQ(answered(frame), Judgement::Show);
    ASSERT_TRUE(planner.PictureShown(frame, step, true));
    EXPECT_TRUE(planner.Pending().empty());
    planner.Play(kForward, false, false);
    EXPECT_EQ(RecordReference(request().record), 77u);
}

// A frame dropped unplayed leaves the position where it stood, and a play
// still going on asks again from there: a frame asked for before a jump (it
// is stale), a move-on or an end of the recordings answering such a
// request, a frame whose wait for its time was cut short.
TEST_F(Planner, ADroppedFrameKeepsAPlayGoing) {
    SearchRecord frame{};
    wire::putLE<uint32_t>(frame.data() + 12, At(1, 10, 5, 0));
    const uint64_t play = playForwardFrom(At(1, 10, 5, 0));
    planner.SetTime(At(1, 11, 0, 0));
    for (int kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE(kind);
        if (kind == 0) {
            EXPECT_TRUE(answer(frame).stale);
        } else if (kind == 1) {
            planner.requestNextSegment(play);
        } else if (kind == 2) {
            EXPECT_FALSE(planner.Ended(play));
        } else {
            planner.KeepPlaying();
            // A waiting request is not doubled.
            planner.KeepPlaying();
        }
        EXPECT_EQ(RecordTime(request().record), At(1, 11, 0, 0));
        drain();
    }
    // Paused, or stepping: nothing more is asked for.
    for (const bool pause : {true, false}) {
        if (pause) {
            planner.Pause();
        } else {
            planner.Play(kForward, false, false);
        }
        drain();
        planner.KeepPlaying();
        EXPECT_TRUE(planner.Pending().empty()) << pause;
    }
}

// The end of the recordings stops the play where its last frame stands once
// that is shown: nothing more is asked for, and the next play goes on from
// that frame; a jump before goes on from its time.
TEST_F(Planner, TheEndOfTheRecordingsStopsThePlay) {
    const SearchRecord frame = FrameAt(0, 1, At(1, 23, 59, 59));
    const uint64_t play = playForwardFrom(At(1, 23, 59, 59));
    ASSERT_EQ(answered(frame), Judgement::Show);
    ASSERT_TRUE(planner.PictureShown(frame, play, true));
    const uint64_t ended = drain();
    EXPECT_TRUE(planner.Ended(ended));
    EXPECT_TRUE(planner.Stopped(ended));
    EXPECT_FALSE(planner.Continuous());
    EXPECT_TRUE(planner.Pending().empty());
    planner.Play(kBackward, true, false);
    EXPECT_EQ(RecordTime(request().record), At(1, 23, 59, 59));
    EXPECT_TRUE(planner.Continuous());
    // A jump while the last frames wait for their time: the play goes on
    // from the jump's time.
    const uint64_t last = drain();
    EXPECT_TRUE(planner.Ended(last));
    planner.SetTime(At(1, 23, 0, 0));
    EXPECT_FALSE(planner.Stopped(last));
    EXPECT_EQ(RecordTime(request().record), At(1, 23, 0, 0));
    EXPECT_TRUE(planner.Continuous());
}

TEST_F(Planner, PlayAcrossMidnight) {
    struct Case {
        int direction;
        uint32_t position;  // where the move-on finds the play
        MinuteDate day;
        uint32_t resume;
    };
    const Case cases[] = {{kForward, At(2, 0, 0, 0), {2024, 3, 2}, At(2, 0, 0, 0)},
                          {kBackward, At(1, 0, 0, 0) - 1, {2024, 2, 29}, At(1, 0, 0, 0) - 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.direction);
        planner.RequestMinutes({2024, 3, 1}, kMarch1);
        drain();
        planner.SetTime(c.position);
        planner.Play(c.direction, true, false);
        planner.requestNextSegment(drain());
        const auto pending = planner.Pending();
        ASSERT_EQ(pending.size(), 2u);
        EXPECT_EQ(pending[0].command, SearchCommand::MinuteRequest);
        EXPECT_EQ(pending[0].seconds, LocalDayStartSeconds(c.day.year, c.day.month, c.day.day, Zone(0)));
        EXPECT_EQ(pending[1].command, SearchCommand::MinuteRead);
        EXPECT_EQ(planner.Minutes().day, c.day.day);
        drain();
        planner.MinuteTableArrived();
        const SearchInfo next = request();
        EXPECT_EQ(RecordTime(next.record), c.resume);
        EXPECT_EQ(next.direction, c.direction);
        drain();
    }
}

uint32_t WordOf(const SearchInfo& info) {
    return static_cast<uint32_t>(wire::getLE<uint16_t>(info.record.data() + 28)) << 16 |
           wire::getLE<uint16_t>(info.record.data() + 30);
}

// An answer dropped is asked past. The frame asked from, sent back, is asked
// for again as it was (the frame it goes on from as the DVR sent it), and once
// the DVR has sent it back kSameAnswersAtMost times the play steps on by time:
// first the channels not served at the asked time on their own (a time, no
// frame), then, once every channel has been, one second on with them all; an
// end or a move-on for channels asked alone does not end the play. A frame
// shown that answers a time is where the DVR's order goes on: the frame after
// it is asked for.
TEST_F(Planner, AnswersThatDoNotMoveThePlayOnAreAskedPast) {
    for (const int direction : {kForward, kBackward}) {
        SCOPED_TRACE(direction);
        const int step = direction == kForward ? 1 : -1;
        const uint32_t t = At(1, 10, 0, 5);
        planner.SetTime(t);
        planner.Play(direction, true, direction == kForward);
        SearchCommandData asked = planner.Pending().front();
        const SearchRecord one = FrameAt(1, 7, t);
        drain();
        ASSERT_EQ(answered(one), Judgement::Show);
        asked = planner.Pending().front();
        const uint64_t play = drain();
        const auto judged = [&](const SearchRecord& frame, const SearchCommandData& request) {
            return planner.PlanAnswer(frame, request).judgement;
        };
        EXPECT_EQ(judged(one, asked), Judgement::Drop) << "shown already";
        EXPECT_EQ(judged(FrameAt(1, 3, t - 2 * step), asked), Judgement::Drop) << "two seconds behind its position";
        EXPECT_EQ(judged(FrameAt(1, 3, t - step), asked), Judgement::Drop)
            << "new, a second behind: an older frame, unless sent again";
        EXPECT_EQ(judged(FrameAt(0, 7, t), asked), Judgement::Show) << "another channel's";
        SearchCommandData stale = asked;
        stale.play = play - 1;
        EXPECT_EQ(judged(FrameAt(0, 7, t), stale), Judgement::Drop) << "stale";

        // Sent again each time asked again: the DVR's order, stamped a
        // second early, shown in its place.
        const SearchRecord early = FrameAt(1, 3, t - step);
        for (unsigned sent = 1; sent <= kAgreeingFrames; ++sent) {
            EXPECT_EQ(judged(early, asked), Judgement::Drop) << sent;
            EXPECT_EQ(answered(early), Judgement::Drop);
            EXPECT_EQ(RecordReference(request().record), 7u) << "asked again as it was";
            asked = planner.Pending().front();
            drain();
        }
        EXPECT_EQ(judged(early, asked), Judgement::ShowInPlace) << "new, stamped a second early";
        for (unsigned sent = 1; sent < kSameAnswersAtMost; ++sent) {
            EXPECT_EQ(answered(one), Judgement::Drop);
            EXPECT_EQ(RecordReference(request().record), 7u) << "asked again as it was";
            drain();
        }
        EXPECT_EQ(answered(one), Judgement::Drop);
        // Channel 0 has not been served at t: asked for on its own.
        SearchInfo next = request();
        EXPECT_EQ(RecordTime(next.record), t);
        EXPECT_EQ(WordOf(next), 0x1u);
        EXPECT_EQ(RecordReference(next.record), 0u) << "a time, no frame";
        EXPECT_EQ(RecordKeyMarker(next.record), 0u);
        EXPECT_TRUE(planner.Pending().front().time);
        // It has nothing there: the play goes on, one second on with both.
        EXPECT_FALSE(planner.Ended(drain()));
        next = request();
        EXPECT_EQ(RecordTime(next.record), t + step);
        EXPECT_EQ(WordOf(next), 0x3u);
        // The time answered with a frame shown (a seek to a key frame before
        // it): the frame after it is asked for.
        drain();
        EXPECT_EQ(answered(one), Judgement::Drop);
        next = request();
        EXPECT_EQ(RecordReference(next.record), 7u);
        EXPECT_FALSE(planner.Pending().front().time);
        drain();
        // A frame taken ends the run of answers dropped: the next one is
        // asked again as it was.
        const SearchRecord two = FrameAt(0, 9, t + step);
        ASSERT_NE(answered(two), Judgement::Drop);
        drain();
        EXPECT_EQ(answered(two), Judgement::Drop);
        EXPECT_EQ(RecordReference(request().record), 9u);
        drain();
        planner.Pause();
        drain();
    }
}

// A frame its channel holds, sent again for another frame's request, is
// asked past like an older one, however its stamp lies to the frame asked
// from: the play went on from it already. Only a DVR that keeps sending it
// has the play go on after it again.
TEST_F(Planner, AHeldFrameSentAgainIsAskedPast) {
    const uint32_t t = At(1, 10, 0, 5);
    playForwardFrom(t);
    ASSERT_EQ(answered(FrameAt(1, 7, t)), Judgement::Show);
    drain();
    const SearchRecord held = FrameAt(0, 2, t + 3);
    ASSERT_EQ(answered(held), Judgement::Hold);
    drain();
    ASSERT_EQ(answered(FrameAt(1, 8, t)), Judgement::Show);
    drain();
    for (unsigned sent = 1; sent < kSameAnswersAtMost; ++sent) {
        SCOPED_TRACE(sent);
        EXPECT_EQ(answered(held), Judgement::Drop);
        ASSERT_EQ(RecordReference(request().record), 8u) << "asked again as it was";
        drain();
    }
    EXPECT_EQ(answered(held), Judgement::Drop);
    EXPECT_EQ(RecordReference(request().record), 2u) << "kept sending: on after it";
}

// A move-on while channels are asked for on their own: they have nothing more
// in the slot, and the play steps on with them all.
TEST_F(Planner, AMoveOnForChannelsAskedAloneStepsOn) {
    const uint32_t t = At(1, 10, 0, 5);
    planner.SetTime(t);
    planner.Play(kForward, true, true);
    const SearchRecord one = FrameAt(1, 7, t);
    drain();
    ASSERT_EQ(answered(one), Judgement::Show);
    const uint64_t play = drain();
    for (unsigned sent = 0; sent < kSameAnswersAtMost; ++sent) {
        EXPECT_EQ(answered(one), Judgement::Drop);
        drain();
    }
    planner.requestNextSegment(play);
    const SearchInfo next = request();
    EXPECT_EQ(RecordTime(next.record), t + 1);
    EXPECT_EQ(WordOf(next), 0x3u);
}

// A frame ahead of its channel's position is held until that channel's next
// frame: the play goes on from it meanwhile, and the other channels' frames
// go on, judged by their own positions.
TEST_F(Planner, AHeldFrameWaitsForItsOwnChannelsNextFrame) {
    const uint32_t t = At(1, 10, 0, 5);
    playForwardFrom(t);
    // Channels of several frames a second, their frames sent in turn.
    for (const uint32_t reference : {8u, 1u}) {
        ASSERT_EQ(answered(FrameAt(0, reference, t)), Judgement::Show);
        drain();
        ASSERT_EQ(answered(FrameAt(1, reference, t)), Judgement::Show);
        if (reference == 8u) drain();
    }
    drain();
    // Channel 0's recording jumps a hole of two seconds.
    const SearchRecord next0 = FrameAt(0, 2, t + 3);
    ASSERT_EQ(answered(next0), Judgement::Hold);
    EXPECT_EQ(RecordReference(request().record), 2u) << "the DVR's next frame is the one after it";
    drain();
    EXPECT_EQ(planner.PlanAnswer(next0, lastRequest).judgement, Judgement::Drop) << "the frame held, again";
    SearchPlanner::AnswerPlan plan = answer(FrameAt(1, 2, t + 1));
    EXPECT_EQ(plan.heldConfirmed, std::nullopt) << "another channel's frame settles nothing";
    EXPECT_EQ(plan.judgement, Judgement::Hold);
    drain();
    // Its channel's next frames agree with it: held too, until a run of them
    // says the recording moved on.
    for (uint32_t reference = 3; reference < 2 + kAgreeingFrames; ++reference) {
        plan = answer(FrameAt(0, reference, t + 3));
        EXPECT_EQ(plan.heldConfirmed, std::nullopt) << reference;
        ASSERT_EQ(plan.judgement, Judgement::Hold);
        drain();
    }
    // The frames held are taken with the answer that settles them: one
    // request, for the frame after that answer.
    plan = answer(FrameAt(0, 2 + kAgreeingFrames, t + 3));
    EXPECT_EQ(plan.heldConfirmed, std::optional<bool>(true)) << "the recording moved on: paced";
    EXPECT_EQ(plan.judgement, Judgement::Show);
    EXPECT_EQ(plan.heldAt, std::vector<uint32_t>(kAgreeingFrames, t + 3)) << "each at its own stamp";
    EXPECT_EQ(RecordReference(request().record), 2 + kAgreeingFrames);
    drain();
    // Channel 1's frame after the one it holds lies behind it: its stamp was off.
    plan = answer(FrameAt(1, 3, t));
    EXPECT_EQ(plan.heldConfirmed, std::optional<bool>(false));
    EXPECT_EQ(plan.judgement, Judgement::Show);
    EXPECT_EQ(plan.heldAt, std::vector<uint32_t>{t}) << "in its place";
    EXPECT_EQ(planner.PlanAnswer(FrameAt(1, 4, t + 1), lastRequest).judgement, Judgement::Hold)
        << "the position stayed: the next second is ahead of it";
    drain();

    // Two frames an hour ahead, settled by a frame of the position's second:
    // shown in their place, the position stays.
    ASSERT_EQ(answered(FrameAt(1, 4, t + 3600)), Judgement::Hold);
    drain();
    plan = answer(FrameAt(1, 5, t + 3600));
    EXPECT_EQ(plan.heldConfirmed, std::nullopt) << "a second frame far off confirms nothing";
    ASSERT_EQ(plan.judgement, Judgement::Hold);
    drain();
    plan = answer(FrameAt(1, 6, t));
    EXPECT_EQ(plan.heldConfirmed, std::optional<bool>(false)) << "their stamps were off";
    EXPECT_EQ(plan.judgement, Judgement::Show);
}

// A channel without a frame while the others are read kHeldSeconds past the
// frame it holds: that frame was its recording's next (the channel's
// recording pauses there), settled with the answer that went past it; at the
// end of the recordings, what is held was its channel's last.
TEST_F(Planner, AFrameHeldWhileTheOthersAreReadPastItWasItsChannelsNext) {
    const uint32_t t = At(1, 10, 0, 5);
    const uint64_t play = playForwardFrom(t);
    ASSERT_EQ(answered(FrameAt(0, 1, t)), Judgement::Show);
    drain();
    ASSERT_EQ(answered(FrameAt(1, 1, t)), Judgement::Show);
    drain();
    ASSERT_EQ(answered(FrameAt(0, 2, t + 1)), Judgement::Hold) << "how far apart its frames lie is not known";
    drain();
    ASSERT_EQ(answered(FrameAt(1, 2, t + 1)), Judgement::Hold);
    drain();
    SearchPlanner::AnswerPlan plan = answer(FrameAt(1, 3, t + 2));
    ASSERT_EQ(plan.heldConfirmed, std::optional<bool>(true));
    ASSERT_EQ(plan.judgement, Judgement::Show);
    EXPECT_TRUE(plan.behind.empty());
    drain();
    plan = answer(FrameAt(1, 4, t + 3));
    ASSERT_EQ(plan.judgement, Judgement::Show);
    EXPECT_TRUE(plan.behind.empty()) << "read only two seconds past it";
    drain();
    plan = answer(FrameAt(1, 5, t + 4));
    ASSERT_EQ(plan.judgement, Judgement::Show);
    EXPECT_EQ(plan.behind, std::vector<unsigned>{0});
    EXPECT_EQ(planner.ReadAlong(play), std::optional<int64_t>(t + 4));
    drain();
    plan = planner.PlanAnswer(FrameAt(0, 3, t + 2), lastRequest);
    EXPECT_EQ(plan.heldConfirmed, std::nullopt) << "nothing held any more";
    EXPECT_EQ(plan.judgement, Judgement::Show) << "the position moved to the frame settled";

    ASSERT_EQ(answered(FrameAt(0, 3, t + 2)), Judgement::Show);
    drain();
    ASSERT_EQ(answered(FrameAt(0, 4, t + 7)), Judgement::Hold) << "three seconds on";
    EXPECT_TRUE(planner.Ended(drain()));
    EXPECT_EQ(planner.ReadAlong(play), std::optional<int64_t>(t + 7)) << "the frame held, paced at its own stamp";
}

// Frames stamped a second off at a slot's edge (the next second forward, the
// second before it backward): the DVR's move-on that follows names the slot
// after the one a run of frames stands in, never one past it.
TEST_F(Planner, FramesStampedOffAtASlotsEdgeDoNotSkipTheNextSlot) {
    struct Case {
        int direction;
        uint32_t last;     // the slot's last second in the play's direction
        uint32_t off;      // the stamp of the frames off
        uint32_t movesOn;  // the time the move-on asks for
    };
    const Case cases[] = {{kForward, At(1, 10, 9, 59), At(1, 10, 10, 0), At(1, 10, 10, 0)},
                          {kBackward, At(1, 10, 10, 0), At(1, 10, 9, 59), At(1, 10, 9, 59)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.direction);
        planner.SetTime(c.last);
        planner.Play(c.direction, true, c.direction == kForward);
        const uint64_t play = drain();
        for (uint32_t reference = 1; reference <= 2; ++reference) {
            ASSERT_EQ(answered(FrameAt(1, reference, c.last)), Judgement::Show);
            drain();
        }
        // The second frame off agrees with the first: the channel's clock
        // moves a second on, where the next slot's frames stand.
        ASSERT_EQ(answered(FrameAt(1, 3, c.off)), Judgement::Hold);
        drain();
        const SearchPlanner::AnswerPlan plan = answer(FrameAt(1, 4, c.off));
        EXPECT_EQ(plan.heldConfirmed, std::optional<bool>(true));
        ASSERT_EQ(plan.judgement, Judgement::Show);
        drain();
        planner.requestNextSegment(play);
        EXPECT_EQ(RecordTime(request().record), c.movesOn);
        drain();
        planner.Pause();
        drain();
    }
}

// A move-on that answers the request from a frame stamped with its slot's
// first second in the play's direction (the last frame of the slot before,
// stamped across the edge) asks for that edge first, once a play: the next
// move-on from there goes a slot on. A frame asked from far behind where the
// play stands (stamped far off, walked past once the DVR kept sending it)
// tells nothing of the slot: the move-on goes on from where the play stands.
TEST_F(Planner, AMoveOnNeverSkipsASlotForOneFramesStamp) {
    struct Case {
        const char* name;
        int direction;
        uint32_t from;          // the play's time
        uint32_t stamp;         // the first answer's
        uint32_t firstMoveOn;   // the time the move-on asks for
        uint32_t secondMoveOn;  // and the next, answered from a frame of that time
        int64_t farBy = 0;      // not 0: a frame this far off sent until walked past, then the move-on
    };
    const Case cases[] = {
        {"forward, the first frame stamped with the edge", kForward, At(1, 10, 10, 0), At(1, 10, 10, 0),
         At(1, 10, 10, 0), At(1, 10, 20, 0)},
        {"backward, the first frame stamped with the edge", kBackward, At(1, 10, 9, 59), At(1, 10, 9, 59),
         At(1, 10, 9, 59), At(1, 9, 59, 59)},
        {"forward, a frame an hour behind walked past", kForward, At(1, 10, 5, 0), At(1, 10, 5, 0), At(1, 10, 10, 0),
         At(1, 10, 20, 0), -3600},
        {"backward, a frame an hour behind walked past", kBackward, At(1, 10, 5, 0), At(1, 10, 5, 0), At(1, 9, 59, 59),
         At(1, 9, 49, 59), 3600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        planner.SetTime(c.from);
        planner.Play(c.direction, true, c.direction == kForward);
        const uint64_t play = drain();
        const SearchRecord first = FrameAt(1, 1, c.stamp);
        ASSERT_EQ(answered(first), Judgement::Show);
        if (c.farBy != 0) {
            const SearchRecord far = FrameAt(1, 2, static_cast<uint32_t>(c.stamp + c.farBy));
            for (unsigned sent = 0; sent < kSameAnswersAtMost; ++sent) {
                drain();
                ASSERT_EQ(answered(far), Judgement::Drop);
            }
            ASSERT_EQ(RecordReference(request().record), 2u) << "walked past";
        }
        drain();
        planner.requestNextSegment(play);
        EXPECT_EQ(RecordTime(request().record), c.firstMoveOn);
        drain();
        ASSERT_NE(answered(FrameAt(1, 3, c.firstMoveOn)), Judgement::Drop);
        drain();
        planner.requestNextSegment(play);
        EXPECT_EQ(RecordTime(request().record), c.secondMoveOn);
        drain();
        planner.Pause();
        drain();
    }
}

// A play resumed after reading ran past a slot's edge goes back to the last
// picture shown, before the edge: its move-on names that edge again, not the
// slot after the one read ahead.
TEST_F(Planner, APlayResumedBeforeASlotsEdgeMovesOnToThatEdge) {
    const uint32_t edge = At(1, 10, 10, 0);
    uint64_t play = playForwardFrom(edge - 1);
    for (uint32_t reference = 1; reference <= 4; ++reference) {
        ASSERT_EQ(answered(FrameAt(1, reference, edge - 1)), Judgement::Show);
        ASSERT_TRUE(planner.PictureShown(FrameAt(1, reference, edge - 1), play, true));
        drain();
    }
    planner.requestNextSegment(play);
    EXPECT_EQ(RecordTime(request().record), edge);
    drain();
    // Read ahead of the pictures past the edge, then a pause and a play.
    for (uint32_t reference = 5; reference <= 9; ++reference) {
        ASSERT_NE(answered(FrameAt(1, reference, edge)), Judgement::Drop);
        drain();
    }
    planner.Pause();
    drain();
    planner.Play(kForward, true, true);
    EXPECT_EQ(RecordReference(request().record), 4u) << "from the last picture shown";
    play = drain();
    planner.requestNextSegment(play);
    EXPECT_EQ(RecordTime(request().record), edge);
    drain();
}

// A play after a pause goes on from the last picture shown, each channel
// from where its pictures stand: a frame held at the pause, or read ahead of
// the pictures, is asked for again. What the DVR sends on its way to the
// paused picture (a key frame before it, the frames up to it) is shown at
// once, the frames after it paced, and none of those the play showed past it
// again. The other way, the frames shown are new.
TEST_F(Planner, APlayAfterAPauseGoesOnAtThePausedPicture) {
    const unsigned masks[] = {0x1};
    planner.SetChannels(*SelectChannelGroup(ChannelSelection::FromWords(masks, 1)));
    const uint32_t t = At(1, 10, 0, 5);
    uint64_t play = playForwardFrom(t - 2);
    const auto shown = [&](const SearchRecord& frame, bool moves) {
        ASSERT_NE(answered(frame), Judgement::Drop);
        ASSERT_TRUE(planner.PictureShown(frame, play, moves));
        drain();
    };
    const SearchRecord key = FrameAt(0, 1, t - 2, kKeyMarkerKeyFrame);
    shown(key, true);
    shown(FrameAt(0, 9, t - 1, 1), true);
    shown(FrameAt(0, 10, t, 1), true);
    const SearchRecord paused = FrameAt(0, 20, t, 1);
    shown(paused, true);
    // Read ahead of the pictures, and held: not shown when the play pauses.
    const SearchRecord readAhead = FrameAt(0, 21, t, 1);
    ASSERT_EQ(answered(readAhead), Judgement::Show);
    drain();
    const SearchRecord held = FrameAt(0, 22, t + 1, 1);
    ASSERT_EQ(answered(held), Judgement::Hold);
    drain();
    planner.Pause();
    drain();

    planner.Play(kForward, true, true);
    EXPECT_EQ(RecordReference(request().record), 20u) << "from the last picture shown";
    EXPECT_EQ(request().record[1], 0xFF) << "a forward play";
    play = drain();
    // A DVR that seeks for every play: the key frame two seconds back, and the
    // frames from it on.
    const auto judged = [&](const SearchRecord& frame) { return planner.PlanAnswer(frame, lastRequest).judgement; };
    for (const SearchRecord& frame : {key, FrameAt(0, 9, t - 1, 1), FrameAt(0, 10, t, 1), paused}) {
        EXPECT_EQ(answered(frame), Judgement::ShowUnpaced) << RecordReference(frame);
        drain();
    }
    EXPECT_EQ(answered(readAhead), Judgement::Show) << "the frame read ahead, not shown before, paced";
    drain();
    EXPECT_EQ(answered(held), Judgement::Hold) << "the frame held before the pause, new";
    drain();
    const SearchPlanner::AnswerPlan plan = planner.PlanAnswer(FrameAt(0, 23, t + 1, 1), lastRequest);
    EXPECT_EQ(plan.heldConfirmed, std::optional<bool>(true));
    EXPECT_EQ(plan.judgement, Judgement::Show);
    EXPECT_EQ(judged(paused), Judgement::Drop) << "the frames up to the paused picture, once the play has passed it";

    // The other way, from the last picture shown (the paused one): the frames
    // the forward play showed are new.
    planner.Pause();
    drain();
    planner.Play(kBackward, true, false);
    EXPECT_EQ(RecordReference(request().record), 20u);
    drain();
    EXPECT_EQ(judged(paused), Judgement::Drop) << "the frame asked from";
    EXPECT_EQ(judged(FrameAt(0, 10, t, 1)), Judgement::Show);
    EXPECT_EQ(judged(FrameAt(0, 9, t - 1, 1)), Judgement::Hold);
}

// In a play's run-up, a channel's key frame behind the frame a request went on
// from is an older frame sent now and then, not the DVR's way back to where
// the channel's pictures are built from: asked past, it takes the play back
// over nothing. Only a DVR that keeps sending it starts the channel's run-up
// there.
TEST_F(Planner, AnOlderKeyFrameStartsARunUpOnlyWhenTheDvrKeepsSendingIt) {
    const uint32_t t = At(1, 10, 0, 5);
    uint64_t play = playForwardFrom(t - 2);
    const SearchRecord key0 = FrameAt(0, 1, t - 2);
    const SearchRecord key1 = FrameAt(1, 1, t - 2);
    const SearchRecord next1 = FrameAt(1, 2, t - 1, 1);
    for (const SearchRecord& frame : {key0, key1, FrameAt(0, 2, t - 1, 1), next1, FrameAt(0, 3, t, 1)}) {
        ASSERT_NE(answered(frame), Judgement::Drop);
        ASSERT_TRUE(planner.PictureShown(frame, play, true));
        drain();
    }
    planner.Pause();
    drain();
    planner.Play(kForward, true, true);
    play = drain();
    // A DVR that seeks for every play: channel 1's run-up from its key frame.
    ASSERT_EQ(answered(key1), Judgement::ShowUnpaced);
    drain();
    ASSERT_EQ(answered(next1), Judgement::ShowUnpaced);
    drain();
    for (unsigned sent = 0; sent < kAgreeingFrames; ++sent) {
        SCOPED_TRACE(sent);
        EXPECT_EQ(answered(key0), Judgement::Drop);
        EXPECT_EQ(RecordReference(request().record), 2u) << "asked again as it was";
        EXPECT_EQ(RecordChannel(request().record), 1u);
        drain();
    }
    EXPECT_EQ(answered(key0), Judgement::ShowUnpaced) << "kept sending: where channel 0's run-up starts";
}

// Paused on a key frame while another channel's frame of that second, first
// in the DVR's order, was still unshown: the play goes on from the frame
// before that one, a frame of the second before, and a DVR that seeks for
// every play answers with that second's key frame. The paused channel's run-up
// starts at its own key frame, the paused picture; the older key frame would
// show a second again.
TEST_F(Planner, APlayAfterAPauseOnAKeyFrameRunsUpFromIt) {
    const uint32_t t = At(1, 10, 0, 5);
    uint64_t play = playForwardFrom(t - 1);
    const SearchRecord olderKey = FrameAt(0, 1, t - 1);
    const SearchRecord pausedKey = FrameAt(0, 3, t);
    // Two frames a second on each channel, each second opening with a key
    // frame; in the second paused in, channel 1's frame comes first.
    const SearchRecord order[] = {
        olderKey,  FrameAt(1, 1, t - 1), FrameAt(1, 2, t - 1, 1), FrameAt(0, 2, t - 1, 1), FrameAt(1, 3, t),
        pausedKey, FrameAt(1, 4, t, 1),  FrameAt(0, 4, t, 1)};
    for (const SearchRecord& frame : order) {
        ASSERT_NE(answered(frame), Judgement::Drop) << RecordReference(frame);
        drain();
    }
    // Shown: channel 0 up to its key frame, channel 1 up to the second before.
    for (const SearchRecord& frame : {order[0], order[1], order[2], order[3], pausedKey}) {
        ASSERT_TRUE(planner.PictureShown(frame, play, true)) << RecordReference(frame);
    }
    planner.Pause();
    drain();
    planner.Play(kForward, true, true);
    EXPECT_EQ(RecordChannel(request().record), 0u) << "from the frame before channel 1's first unshown";
    EXPECT_EQ(RecordReference(request().record), 2u);
    play = drain();
    EXPECT_EQ(answered(olderKey), Judgement::Drop) << "the key frame of the second shown before";
    drain();
    // Channel 1's run-up, from its key frame before its paused picture.
    for (const SearchRecord& frame : {order[1], order[2]}) {
        EXPECT_EQ(answered(frame), Judgement::ShowUnpaced) << RecordReference(frame);
        drain();
    }
    EXPECT_EQ(answered(order[3]), Judgement::Drop) << "channel 0's frame before its paused picture";
    drain();
    EXPECT_NE(answered(order[4]), Judgement::Drop) << "channel 1's frame after its paused picture";
    drain();
    EXPECT_EQ(answered(pausedKey), Judgement::ShowUnpaced) << "the paused picture starts channel 0's run-up";
}

// A DVR that goes on with the play it had under way whatever it is asked:
// its frames between the position and the time a step asked from are new,
// and shown, never stepped past for good.
TEST_F(Planner, ADvrGoingOnWithItsOwnPlayIsNotSteppedPastForGood) {
    const unsigned masks[] = {0x1};
    planner.SetChannels(*SelectChannelGroup(ChannelSelection::FromWords(masks, 1)));
    const uint32_t t = At(1, 10, 0, 5);
    planner.SetTime(t);
    planner.Play(kForward, true, true);
    const SearchRecord shown = FrameAt(0, 1, t);
    drain();
    ASSERT_EQ(answered(shown), Judgement::Show);
    drain();
    for (unsigned sent = 0; sent < kSameAnswersAtMost; ++sent) {
        EXPECT_EQ(answered(shown), Judgement::Drop);
        if (sent + 1 < kSameAnswersAtMost) drain();
    }
    ASSERT_EQ(RecordTime(request().record), t + 1) << "stepped past by time";
    for (uint32_t reference = 2; reference < 6; ++reference) {
        SCOPED_TRACE(reference);
        drain();
        ASSERT_EQ(answered(FrameAt(0, reference, t)), Judgement::Show);
        EXPECT_EQ(RecordReference(request().record), reference) << "the play goes on from it";
    }
}

// A jump during a play: the play goes on from the jump's time, and its
// answers are judged from there (not as far behind the time the play was
// first asked from).
TEST_F(Planner, AJumpDuringAPlayJudgesItsAnswersFromItsTime) {
    playForwardFrom(At(1, 11, 0, 0));
    ASSERT_EQ(answered(FrameAt(0, 1, At(1, 11, 0, 0))), Judgement::Show);
    drain();
    planner.SetTime(At(1, 3, 0, 0));
    planner.KeepPlaying();
    EXPECT_EQ(planner.PlanAnswer(FrameAt(0, 2, At(1, 3, 0, 0)), planner.Pending().front()).judgement, Judgement::Show);
}

// A jump made in steps (new channels, then the time) goes out whole: the
// search thread takes no request of the play between the steps, which would
// go on from the frame shown last and might end the play at the end of the
// recordings before the jump's time is set.
TEST_F(Planner, AJumpMadeInStepsGoesOutWhole) {
    const uint64_t before = playForwardFrom(At(1, 11, 0, 0));
    const SearchCommandData asked = lastRequest;
    ASSERT_EQ(answered(FrameAt(0, 1, At(1, 11, 0, 0))), Judgement::Show);
    drain();
    std::optional<SearchPlanner::Replacing> jump(std::in_place, planner);
    const unsigned masks[] = {0x3};
    planner.SetChannels(*SelectChannelGroup(ChannelSelection::FromWords(masks, 1)));
    // An answer of the play before, read meanwhile: stale, and the play asks
    // on with what it knows of the jump so far.
    EXPECT_TRUE(planner.TakeAnswer(FrameAt(0, 2, At(1, 11, 0, 0)), asked).stale);
    auto next = std::async(std::launch::async, [this] { return planner.Next(); });
    EXPECT_EQ(next.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "a request went out between the steps";
    planner.SetTime(At(1, 3, 0, 0));
    jump.reset();
    const SearchCommandData request = next.get();
    EXPECT_EQ(request.command, SearchCommand::Request);
    EXPECT_NE(request.play, before);
    EXPECT_TRUE(planner.Current(request.play));
    EXPECT_EQ(RecordTime(request.info.record), At(1, 3, 0, 0));
}

TEST_F(Planner, StopWinsOverQueuedCommands) {
    planner.Play(kForward, true, true);
    planner.Stop();
    EXPECT_EQ(planner.Next().command, SearchCommand::Quit);
    planner.Reset();
    EXPECT_TRUE(planner.Pending().empty());
    planner.Push(SearchCommand::Stop);
    EXPECT_EQ(planner.Next().command, SearchCommand::Stop);
}

// ---- the reader ---------------------------------------------------------------------------

class Stream final : public SearchStream {
public:
    void add(const std::vector<uint8_t>& bytes) { m_in.insert(m_in.end(), bytes.begin(), bytes.end()); }
    int Read(void* out, int count) override {
        const size_t n = std::min(static_cast<size_t>(count), m_in.size() - m_at);
        if (n != 0) std::memcpy(out, m_in.data() + m_at, n);
        m_at += n;
        return static_cast<int>(n);
    }
    bool Send(const DvrPacket& packet) override {
        sent.push_back(packet);
        return true;
    }
    size_t left() const { return m_in.size() - m_at; }
    std::vector<DvrPacket> sent;

private:
    std::vector<uint8_t> m_in;
    size_t m_at = 0;
};

struct Frame {
    eDIRACodecID codec;
    unsigned channel;
    _DIRA_SYSTEMTIME time;
    std::vector<uint8_t> data;
};

class FrameSink final : public SearchSink {
public:
    void onRecordedFrame(eDIRACodecID codec, unsigned channel, _DIRA_SYSTEMTIME time, const uint8_t* data,
                         unsigned size) override {
        frames.push_back({codec, channel, time, std::vector<uint8_t>(data, data + size)});
    }
    std::vector<Frame> frames;
};

// Reads one answer; a frame read joins those the sink saw.
SearchAnswer Read(SearchReader& reader, SearchStream& stream, int direction, FrameSink& sink, SearchRecord& header) {
    RecordedFrame frame;
    const SearchAnswer answer = reader.ReadFrame(stream, direction, &sink, header, frame);
    if (answer == SearchAnswer::Frame) {
        sink.onRecordedFrame(frame.codec, frame.channel, frame.time, frame.data, frame.size);
    }
    return answer;
}

std::vector<uint8_t> Answer(uint8_t category, uint8_t parameter, uint32_t length) {
    std::vector<uint8_t> out(8, 0);
    out[0] = 10;
    out[2] = category;
    out[3] = parameter;
    wire::putLE<uint32_t>(out.data() + 4, length);
    return out;
}

// A Cubic frame answer: header, IdxHeader, body.
std::vector<uint8_t> Cubic(unsigned channel, uint32_t reference, uint32_t marker, uint32_t time,
                           const std::vector<uint8_t>& body, SearchRecord* idxOut = nullptr) {
    SearchRecord idx{};
    idx[0] = static_cast<uint8_t>(channel);
    wire::putLE<uint32_t>(idx.data() + 4, reference);
    wire::putLE<uint32_t>(idx.data() + 12, time);
    wire::putLE<uint32_t>(idx.data() + 16, marker);
    idx[24] = 4;  // a rectangle at x 4, 8 by 8
    idx[28] = 8;
    idx[30] = 8;
    if (idxOut != nullptr) *idxOut = idx;
    std::vector<uint8_t> out = Answer(1, 0, static_cast<uint32_t>(32 + body.size()));
    out.insert(out.end(), idx.begin(), idx.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

TEST(SearchReaderTest, AnswerKinds) {
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        SearchAnswer answer;
    };
    std::vector<uint8_t> channel128 = Cubic(128, 1, kKeyMarkerKeyFrame, kMarch1, {1, 2, 3});
    std::vector<uint8_t> wideExtra = Answer(1, 0, 32 + 8 + 4);
    wideExtra.resize(8 + 32 + 8, 0);
    wire::putLE<uint32_t>(wideExtra.data() + 8 + 24, 0x45444F43u);
    wideExtra[8 + 28] = 'M';
    wire::putLE<uint32_t>(wideExtra.data() + 8 + 32 + 4, 5);  // extra length beyond the message
    wideExtra.resize(wideExtra.size() + 4, 0);
    const Case cases[] = {
        {"end", Answer(0, 0, 0), SearchAnswer::End},
        {"end announcing a body", Answer(0, 0, 1000), SearchAnswer::Failed},
        {"move-on 1", Answer(1, 1, 0), SearchAnswer::MoveOn},
        {"move-on 101 with category 0", Answer(0, 101, 0), SearchAnswer::MoveOn},
        {"move-on 102", Answer(1, 102, 0), SearchAnswer::MoveOn},
        {"short length", Answer(1, 0, 31), SearchAnswer::Failed},
        {"longer than the frame buffer", Answer(1, 0, kSearchFrameBufferSize), SearchAnswer::Failed},
        {"channel 128", channel128, SearchAnswer::Failed},
        {"extra beyond the message", wideExtra, SearchAnswer::Failed},
        {"cut short", Answer(1, 0, 40), SearchAnswer::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream stream;
        stream.add(c.bytes);
        FrameSink sink;
        SearchReader reader;
        SearchRecord header{};
        EXPECT_EQ(Read(reader, stream, kForward, sink, header), c.answer);
        EXPECT_TRUE(sink.frames.empty());
    }
}

TEST(SearchReaderTest, UnreadBodiesAreDrained) {
    Stream stream;
    std::vector<uint8_t> moveOn = Answer(1, 101, 5);
    moveOn.insert(moveOn.end(), {9, 9, 9, 9, 9});
    stream.add(moveOn);
    stream.add(Cubic(2, 1, kKeyMarkerKeyFrame, At(1, 10, 0, 0), {4, 5, 6}));
    SearchReader reader;
    FrameSink sink;
    SearchRecord header{};
    EXPECT_EQ(Read(reader, stream, kForward, sink, header), SearchAnswer::MoveOn);
    EXPECT_EQ(Read(reader, stream, kForward, sink, header), SearchAnswer::Frame);
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0].channel, 2u);
    EXPECT_EQ(sink.frames[0].data.size(), 8u + 32 + 3);

    Stream huge;
    huge.add(Answer(0, 0, kSearchFrameBufferSize + 1));
    EXPECT_FALSE(DrainBody(huge, kSearchFrameBufferSize + 1));
}

TEST(SearchReaderTest, FramesCarryTheirLocalTime) {
    Stream stream;
    std::vector<uint8_t> tagged = Answer(1, 0, 32 + 8 + 2 + 3);
    std::vector<uint8_t> idx(32, 0);
    idx[0] = 3;
    wire::putLE<uint32_t>(idx.data() + 12, At(1, 1, 2, 3));
    wire::putLE<uint32_t>(idx.data() + 24, 0x45444F43u);
    idx[28] = 'M';
    tagged.insert(tagged.end(), idx.begin(), idx.end());
    tagged.insert(tagged.end(), {0, 0, 0, 0, 2, 0, 0, 0, 0xEE, 0xEE, 7, 8, 9});
    stream.add(tagged);
    SearchReader reader;
    reader.SetTimeZone(Zone(-540));
    FrameSink sink;
    SearchRecord header{};
    ASSERT_EQ(Read(reader, stream, kForward, sink, header), SearchAnswer::Frame);
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0].codec, DIRA_CODEC_H264);
    EXPECT_EQ(sink.frames[0].data, (std::vector<uint8_t>{7, 8, 9}));
    EXPECT_EQ(sink.frames[0].time.wHour, 10);  // 01:02:03 UTC is 10:02:03 nine hours east
    EXPECT_EQ(sink.frames[0].time.wMinute, 2);
    EXPECT_EQ(sink.frames[0].time.wSecond, 3);
}

TEST(SearchReaderTest, BackwardCubicDeltaIsPrecededByItsKeyFrame) {
    const std::vector<uint8_t> deltaBody = {0xD1, 0xD2, 0xD3};
    const std::vector<uint8_t> keyBody = {0xB1, 0xB2, 0xB3, 0xB4};
    SearchRecord deltaIdx{};
    Stream stream;
    stream.add(Cubic(5, 42, 40, At(1, 10, 0, 0), deltaBody, &deltaIdx));
    std::vector<uint8_t> key = Answer(1, 0, static_cast<uint32_t>(keyBody.size()));
    key.insert(key.end(), keyBody.begin(), keyBody.end());
    stream.add(key);
    // The same delta again needs no fetch.
    stream.add(Cubic(5, 42, 40, At(1, 10, 0, 0), deltaBody));
    SearchReader reader;
    FrameSink sink;
    SearchRecord header{};
    ASSERT_EQ(Read(reader, stream, kBackward, sink, header), SearchAnswer::Frame);
    ASSERT_EQ(stream.sent.size(), 1u);
    EXPECT_EQ(stream.sent[0].header.command, kCmdKeyFrame);
    EXPECT_EQ(stream.sent[0].header.category, 20);
    EXPECT_EQ(stream.sent[0].body, std::vector<uint8_t>(deltaIdx.begin(), deltaIdx.end()));
    ASSERT_EQ(sink.frames.size(), 2u);
    const std::vector<uint8_t>& k = sink.frames[0].data;
    ASSERT_EQ(k.size(), 8u + 32 + keyBody.size());
    EXPECT_EQ(std::vector<uint8_t>(k.begin(), k.begin() + 8), (std::vector<uint8_t>{0, 0, 0xFF, 0xFF, 0, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(k.begin() + 24, k.begin() + 28), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    // The delta's rectangle is not taken for the key picture's size.
    EXPECT_EQ(std::vector<uint8_t>(k.begin() + 32, k.begin() + 40), std::vector<uint8_t>(8, 0));
    EXPECT_EQ(std::vector<uint8_t>(k.begin() + 40, k.end()), keyBody);
    // The delta itself is intact.
    const std::vector<uint8_t>& d = sink.frames[1].data;
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 8, d.begin() + 40),
              std::vector<uint8_t>(deltaIdx.begin(), deltaIdx.end()));
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 40, d.end()), deltaBody);

    ASSERT_EQ(Read(reader, stream, kBackward, sink, header), SearchAnswer::Frame);
    EXPECT_EQ(stream.sent.size(), 1u);
    EXPECT_EQ(sink.frames.size(), 3u);

    // Forward, a delta of the group its decoder holds needs none either; one
    // of a group it lacks (a seek answered with a delta) fetches its key.
    Stream forward;
    forward.add(Cubic(5, 43, 40, At(1, 10, 0, 1), deltaBody));
    forward.add(Cubic(6, 44, 41, At(1, 10, 0, 1), deltaBody));
    forward.add(key);
    ASSERT_EQ(Read(reader, forward, kForward, sink, header), SearchAnswer::Frame);
    EXPECT_TRUE(forward.sent.empty());
    ASSERT_EQ(Read(reader, forward, kForward, sink, header), SearchAnswer::Frame);
    ASSERT_EQ(forward.sent.size(), 1u);
    EXPECT_EQ(forward.sent[0].header.command, kCmdKeyFrame);
    ASSERT_EQ(sink.frames.size(), 6u);
    EXPECT_EQ(std::vector<uint8_t>(sink.frames[4].data.begin() + 40, sink.frames[4].data.end()), keyBody);
}

// A DVR that has no key frame for a delta (one recorded before any) answers
// with nothing, and one may refuse a forward fetch: the delta is dropped, the
// session goes on with the next answer, and the channel's deltas wait for its
// next key frame without asking again.
TEST(SearchReaderTest, AKeyFrameTheDvrDoesNotGiveCostsItsDeltaAlone) {
    const std::vector<uint8_t> body = {0xD1, 0xD2};
    const struct {
        const char* name;
        int direction;
        uint8_t category;
        SearchAnswer answer;
    } cases[] = {
        {"backward, nothing", kBackward, 1, SearchAnswer::Dropped},
        {"forward, nothing", kForward, 1, SearchAnswer::Dropped},
        {"forward, refused", kForward, 2, SearchAnswer::Dropped},
        {"backward, refused", kBackward, 2, SearchAnswer::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stream stream;
        stream.add(Cubic(3, 42, 40, At(1, 10, 0, 0), body));
        std::vector<uint8_t> refusal = Answer(c.category, 0, c.category == 1 ? 0 : 2);
        if (c.category != 1) refusal.insert(refusal.end(), {0xEE, 0xEE});
        stream.add(refusal);
        stream.add(Cubic(3, 41, 40, At(1, 10, 0, 0), body));
        stream.add(Cubic(3, 40, kKeyMarkerKeyFrame, At(1, 10, 0, 0), body));
        SearchReader reader;
        FrameSink sink;
        SearchRecord header{};
        ASSERT_EQ(Read(reader, stream, c.direction, sink, header), c.answer);
        if (c.answer == SearchAnswer::Failed) continue;
        EXPECT_EQ(Read(reader, stream, c.direction, sink, header), SearchAnswer::Dropped);
        EXPECT_EQ(Read(reader, stream, c.direction, sink, header), SearchAnswer::Frame);
        EXPECT_EQ(RecordReference(header), 40u);
        EXPECT_EQ(stream.sent.size(), 1u);
        EXPECT_EQ(sink.frames.size(), 1u);
    }
}

// ---- what is owed ------------------------------------------------------------------------

// A request of the play stamped `play` for the record, as the planner queues it.
SearchCommandData RequestOf(const SearchInfo& info, uint64_t play = 1) {
    SearchCommandData request;
    request.command = SearchCommand::Request;
    request.info = info;
    request.play = play;
    return request;
}

// Answers read for the request owed, as the DVR sent them, and the verdict on
// each: only what an answer certainly is makes it not the one owed (a command
// of another request, a frame of a channel not asked for), taken so before
// the reader reads on or asks for a key frame. Frames stamped out of order
// are taken as they come, and so is the frame the request carries (whether
// it moves the play on is for the play's position to judge).
TEST(SearchOwedTest, VerdictsOnRecordedAnswers) {
    SearchInfo forward;
    forward.direction = kForward;
    forward.record[0] = 2;
    wire::putLE<uint32_t>(forward.record.data() + 4, 42);
    wire::putLE<uint32_t>(forward.record.data() + 12, At(1, 10, 0, 5));
    wire::putLE<uint32_t>(forward.record.data() + 16, kKeyMarkerKeyFrame);
    SetGroupFields(forward.record, 0, 0x4);
    SearchInfo backward = forward;
    backward.direction = kBackward;
    const auto named = [](std::vector<uint8_t> bytes, uint16_t command) {
        wire::putLE<uint16_t>(bytes.data(), command);
        return bytes;
    };
    const uint32_t key = kKeyMarkerKeyFrame;
    std::vector<uint8_t> deltaThenKey = named(Cubic(2, 44, 40, At(1, 10, 0, 4), {0xD1}), kCmdSearchBackward);
    const std::vector<uint8_t> keyAnswer = named(Answer(1, 0, 1), kCmdSearchForward);
    deltaThenKey.insert(deltaThenKey.end(), keyAnswer.begin(), keyAnswer.end());
    deltaThenKey.push_back(0xB1);
    const std::vector<uint8_t> own = Cubic(2, 42, key, At(1, 10, 0, 5), {1});
    // A delta sent twice, its copy crossing the request for its key frame.
    const std::vector<uint8_t> delta = named(Cubic(2, 44, 40, At(1, 10, 0, 4), {0xD1}), kCmdSearchBackward);
    std::vector<uint8_t> deltaTwiceThenKey = delta;
    deltaTwiceThenKey.insert(deltaTwiceThenKey.end(), delta.begin(), delta.end());
    const std::vector<uint8_t> ownKey = named(Answer(1, 0, 1), kCmdKeyFrame);
    deltaTwiceThenKey.insert(deltaTwiceThenKey.end(), ownKey.begin(), ownKey.end());
    deltaTwiceThenKey.push_back(0xB1);
    // A request that goes on from that delta.
    SearchInfo fromDelta = backward;
    std::copy(delta.begin() + 8, delta.begin() + 40, fromDelta.record.begin());
    SetGroupFields(fromDelta.record, 0, 0x4);
    struct Case {
        const char* name;
        const SearchInfo& asked;
        std::vector<std::vector<uint8_t>> answers;  // one after the other, each for the same request
        std::vector<SearchAnswer> read;
        std::vector<Verdict> verdicts;  // on each frame read
        size_t keyRequests;
        size_t keyFrames = 0;  // fetched and handed on
    };
    const Case cases[] = {
        {"backward, a delta sent again, crossing the request for its key frame",
         backward,
         {deltaTwiceThenKey},
         {SearchAnswer::Frame},
         {Verdict::Owed},
         1,
         1},
        {"backward, the delta the request goes on from: its key frame is not asked for",
         fromDelta,
         {delta},
         {SearchAnswer::Frame},
         {Verdict::Owed},
         0},
        {"an answer to a minute-table request",
         forward,
         {named(Answer(1, 0, 0), kCmdRecordMinute)},
         {SearchAnswer::Unplaced},
         {},
         0},
        {"an answer to a backward request",
         forward,
         {named(Cubic(2, 43, key, At(1, 10, 0, 5), {1}), kCmdSearchBackward)},
         {SearchAnswer::Unplaced},
         {},
         0},
        {"an end that names no request", forward, {named(Answer(0, 0, 0), 0)}, {SearchAnswer::End}, {}, 0},
        {"a frame of a channel not asked for",
         forward,
         {Cubic(3, 43, key, At(1, 10, 0, 5), {1})},
         {SearchAnswer::Unplaced},
         {},
         0},
        {"a frame stamped a second before the asked one",
         forward,
         {Cubic(2, 43, key, At(1, 10, 0, 4), {1})},
         {SearchAnswer::Frame},
         {Verdict::Owed},
         0},
        {"backward, a frame stamped a second after the asked one",
         backward,
         {named(Cubic(2, 41, key, At(1, 10, 0, 6), {1}), kCmdSearchBackward)},
         {SearchAnswer::Frame},
         {Verdict::Owed},
         0},
        {"the frame after it",
         forward,
         {Cubic(2, 43, key, At(1, 10, 0, 5), {1})},
         {SearchAnswer::Frame},
         {Verdict::Owed},
         0},
        {"the frame the request carries, twice",
         forward,
         {own, own},
         {SearchAnswer::Frame, SearchAnswer::Frame},
         {Verdict::Owed, Verdict::Owed},
         0},
        {"backward, the frame the request carries, then the one before it",
         backward,
         {named(own, kCmdSearchBackward), named(Cubic(2, 41, key, At(1, 10, 0, 5), {1}), kCmdSearchBackward)},
         {SearchAnswer::Frame, SearchAnswer::Frame},
         {Verdict::Owed, Verdict::Owed},
         0},
        {"backward, a key frame answer that names a search request",
         backward,
         {deltaThenKey},
         {SearchAnswer::Unplaced},
         {},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SearchOwed owed;
        owed.Reset(true);
        Stream stream;
        SearchReader reader;
        FrameSink sink;
        std::vector<SearchAnswer> read;
        std::vector<Verdict> verdicts;
        for (const auto& bytes : c.answers) {
            owed.Sent(RequestOf(c.asked));
            stream.add(bytes);
            SearchRecord header{};
            RecordedFrame frame;
            read.push_back(reader.ReadFrame(stream, c.asked.direction, &sink, header, frame, &owed));
            if (read.back() == SearchAnswer::Frame) verdicts.push_back(owed.OnFrame(header));
        }
        EXPECT_EQ(read, c.read);
        EXPECT_EQ(verdicts, c.verdicts);
        EXPECT_EQ(stream.sent.size(), c.keyRequests);
        EXPECT_EQ(sink.frames.size(), c.keyFrames);
        if (c.read.back() != SearchAnswer::Unplaced) {
            EXPECT_EQ(stream.left(), 0u) << "every answer read whole";
        }
    }

    // A frame whose key frame request got another request's answer is not
    // read through: it is no copy of the frame placed last, to read past.
    {
        SearchOwed owed;
        owed.Reset(true);
        owed.Sent(RequestOf(backward));
        Stream stream;
        stream.add(deltaThenKey);
        SearchReader reader;
        FrameSink sink;
        SearchRecord header{};
        RecordedFrame frame;
        EXPECT_EQ(reader.ReadFrame(stream, kBackward, &sink, header, frame, &owed), SearchAnswer::Unplaced);
        EXPECT_EQ(header, SearchRecord{});
    }

    // A minute table's answer is read for it unless it names another request.
    for (const uint16_t command : {uint16_t{kCmdRecordMinute}, uint16_t{0}, uint16_t{kCmdSearchForward}}) {
        SCOPED_TRACE(command);
        SearchOwed owed;
        SearchCommandData minutes;
        minutes.command = SearchCommand::MinuteRequest;
        owed.Sent(minutes);
        SearchReader reader;
        std::array<uint8_t, kRawMinuteTableSize> raw{};
        Stream stream;
        std::vector<uint8_t> answer = named(Answer(1, 0, 2), command);
        answer.insert(answer.end(), {1, 1});
        stream.add(answer);
        bool unplaced = false;
        EXPECT_EQ(reader.ReadMinuteTable(stream, raw, &owed, &unplaced), command != kCmdSearchForward);
        EXPECT_EQ(unplaced, command == kCmdSearchForward);
    }
}

// Which answer may be held, which requests go on with a play, what answers no
// request, and when the connection may start afresh.
TEST(SearchOwedTest, BoundsAndFreshStarts) {
    SearchInfo info;
    info.direction = kForward;
    SetGroupFields(info.record, 0, 0x1);
    const auto held = [](const AnswerBounds& b) { return b.held.LeftMs() > b.plain.LeftMs() + 5000; };
    SearchOwed owed;
    owed.Reset(true);

    // The first request of a play: the DVR answers it at once.
    owed.Sent(RequestOf(info, 1));
    EXPECT_FALSE(held(owed.Bounds(1000, 60000)));
    // Each request after a frame of the play may be held until its frame is due.
    owed.Placed(true);
    EXPECT_TRUE(owed.GoesOn(RequestOf(info, 1)));
    owed.Sent(RequestOf(info, 1));
    EXPECT_TRUE(owed.MayBeHeld());
    EXPECT_TRUE(held(owed.Bounds(1000, 60000)));
    // After a move-on, or for another play, it may not.
    owed.Placed(false);
    owed.Sent(RequestOf(info, 1));
    EXPECT_FALSE(held(owed.Bounds(1000, 60000)));
    owed.Placed(true);
    EXPECT_FALSE(owed.GoesOn(RequestOf(info, 2)));
    owed.Sent(RequestOf(info, 2));
    EXPECT_FALSE(held(owed.Bounds(1000, 60000)));

    // Only a header without a body answers no request.
    PacketHeader end;
    end.command = kCmdSearchForward;
    end.category = 0;
    EXPECT_TRUE(SearchOwed::AnswersNoRequest(end));
    PacketHeader frame = end;
    frame.category = kAck;
    frame.length = 40;
    EXPECT_FALSE(SearchOwed::AnswersNoRequest(frame));

    // A fresh start needs an answer placed since the last one; the request
    // owed goes out again, answered at once.
    owed.Placed(true);
    owed.Sent(RequestOf(info, 2));
    ASSERT_TRUE(owed.MayBeHeld());
    EXPECT_TRUE(owed.StartAfresh());
    EXPECT_FALSE(owed.MayBeHeld());
    ASSERT_TRUE(owed.Owed().has_value());
    EXPECT_FALSE(owed.StartAfresh());
    owed.Placed(false);
    EXPECT_TRUE(owed.StartAfresh());
}

TEST(SearchReaderTest, RefusedKeyFrameEndsTheRead) {
    Stream stream;
    stream.add(Cubic(5, 42, 40, At(1, 10, 0, 0), {1}));
    std::vector<uint8_t> refused = Answer(0, 0, 2);
    refused.insert(refused.end(), {7, 7});
    stream.add(refused);
    SearchReader reader;
    FrameSink sink;
    SearchRecord header{};
    EXPECT_EQ(Read(reader, stream, kBackward, sink, header), SearchAnswer::Failed);
    EXPECT_EQ(stream.left(), 2u) << "the session ends: the refusal's body is not waited for";
    EXPECT_TRUE(sink.frames.empty());
}

// A tagged frame answer: header, IdxHeader, codec header, extra bytes, payload.
std::vector<uint8_t> Tagged(unsigned channel, uint32_t reference, uint32_t marker, uint32_t payload,
                            uint32_t extra = 0) {
    std::vector<uint8_t> idx(32, 0);
    idx[0] = static_cast<uint8_t>(channel);
    wire::putLE<uint32_t>(idx.data() + 4, reference);
    wire::putLE<uint32_t>(idx.data() + 12, At(1, 10, 0, 0));
    wire::putLE<uint32_t>(idx.data() + 16, marker);
    wire::putLE<uint32_t>(idx.data() + 24, 0x45444F43u);
    idx[28] = 'M';
    std::vector<uint8_t> out = Answer(1, 0, 32 + 8 + extra + payload);
    out.insert(out.end(), idx.begin(), idx.end());
    std::vector<uint8_t> codec(8, 0);
    wire::putLE<uint32_t>(codec.data() + 4, extra);
    out.insert(out.end(), codec.begin(), codec.end());
    out.resize(out.size() + extra + payload, 0x33);
    return out;
}

// A frame the reader's bound has no room for is read through and dropped,
// and so are the frames of its channel up to the channel's next key frame
// (they may build on it); other channels go on. A dropped frame still tells
// its channel and time, so the play moves on past it. Codec-extra bytes are
// never held, and the buffers go on Release.
TEST(SearchReaderTest, FramesAboveTheBoundWaitForTheirChannelsNextKeyFrame) {
    constexpr uint32_t kBoundBytes = 128 * 1024;
    constexpr uint32_t kKey = kKeyMarkerKeyFrame;
    struct Step {
        const char* name;
        std::vector<uint8_t> bytes;
        SearchAnswer answer;
    };
    const Step steps[] = {
        {"a key frame", Tagged(0, 1, kKey, 1000), SearchAnswer::Frame},
        {"a delta above the bound", Tagged(0, 2, 1, 200000), SearchAnswer::Dropped},
        {"the delta after it", Tagged(0, 3, 1, 1000), SearchAnswer::Dropped},
        {"another channel's delta", Tagged(1, 9, 8, 1000), SearchAnswer::Frame},
        {"the next key frame", Tagged(0, 4, kKey, 1000), SearchAnswer::Frame},
        {"its delta", Tagged(0, 5, 4, 1000), SearchAnswer::Frame},
        {"a Cubic key frame above the bound", Cubic(0, 6, kKey, At(1, 10, 0, 1), std::vector<uint8_t>(200000, 1)),
         SearchAnswer::Dropped},
        {"a Cubic delta of it", Cubic(0, 7, 6, At(1, 10, 0, 1), {1, 2}), SearchAnswer::Dropped},
        {"a key frame with extra bytes above the bound", Tagged(0, 8, kKey, 1000, 300000), SearchAnswer::Frame},
    };
    SearchReader reader(kBoundBytes);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        Stream stream;
        stream.add(step.bytes);
        SearchRecord header{};
        RecordedFrame frame;
        EXPECT_EQ(reader.ReadFrame(stream, kForward, nullptr, header, frame), step.answer);
        EXPECT_EQ(stream.left(), 0u);  // the connection stays in step
        EXPECT_EQ(frame.channel, static_cast<unsigned>(step.bytes[8]));
        EXPECT_EQ(frame.data == nullptr, step.answer == SearchAnswer::Dropped);
        EXPECT_LE(reader.heldBytes().held(), kBoundBytes);
    }

    // Backward, a Cubic delta whose key frame is above the bound is dropped
    // with it.
    Stream stream;
    stream.add(Cubic(5, 42, 40, At(1, 10, 0, 0), {0xD1}));
    std::vector<uint8_t> key = Answer(1, 0, 200000);
    key.resize(key.size() + 200000, 0xB1);
    stream.add(key);
    FrameSink sink;
    SearchRecord header{};
    RecordedFrame frame;
    EXPECT_EQ(reader.ReadFrame(stream, kBackward, &sink, header, frame), SearchAnswer::Dropped);
    EXPECT_EQ(stream.sent.size(), 1u);
    EXPECT_EQ(stream.left(), 0u);
    EXPECT_TRUE(sink.frames.empty());

    EXPECT_LE(reader.heldBytes().peak(), kBoundBytes);
    reader.Release();
    EXPECT_EQ(reader.heldBytes().held(), 0u);
}

// The frames read ahead of their pictures are bounded in bytes and, however
// small they are, in frames; the frames a channel holds are settled together,
// each at the stamp the planner gives it.
TEST(RecordedWindowTest, BoundedInBytesAndInFramesAndSettledTogether) {
    std::vector<uint8_t> bytes(100, 0x42);
    const RecordedFrame frame{DIRA_CODEC_H264, 0, {}, bytes.data(), static_cast<unsigned>(bytes.size())};
    const RecordedFrame empty{DIRA_CODEC_NONE, 0, {}, nullptr, 0};
    struct Case {
        const char* name;
        uint64_t boundBytes;
        size_t boundFrames;
        const RecordedFrame& frame;
        size_t fit;
    };
    // Each frame counts the bytes it holds: 16 channels read two seconds
    // ahead are 800 small frames.
    const Case cases[] = {{"bytes", 250, 100, frame, 2},
                          {"bytes, many small frames", 64 * 1024, 1000, frame, 655},
                          {"frames of no bytes", 1000, 3, empty, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedWindow window(c.boundBytes, c.boundFrames);
        for (size_t i = 0; i < c.fit; ++i) {
            EXPECT_TRUE(window.Push(FrameAt(0, static_cast<uint32_t>(i + 1), 100), c.frame, std::nullopt,
                                    RecordedWindow::Kind::Paced, 100));
        }
        EXPECT_FALSE(window.Push(FrameAt(0, 99, 100), c.frame, std::nullopt, RecordedWindow::Kind::Paced, 100));
        EXPECT_EQ(window.Frames(), c.fit);
        window.Pop(0);
        EXPECT_TRUE(window.Push(FrameAt(0, 99, 100), c.frame, std::nullopt, RecordedWindow::Kind::Paced, 100));
    }
    RecordedWindow window;
    for (uint32_t reference = 1; reference <= 3; ++reference) {
        ASSERT_TRUE(window.Push(FrameAt(1, reference, 100 + reference), empty, std::nullopt, RecordedWindow::Kind::Held,
                                100 + reference));
    }
    const std::vector<SearchRecord> settled = window.Settle(1, true, 100, {101, 100, 103});
    ASSERT_EQ(settled.size(), 3u);
    std::vector<uint32_t> at;
    std::vector<bool> moves;
    for (const RecordedWindow::Item& item : window.Items(1)) {
        EXPECT_EQ(item.kind, RecordedWindow::Kind::Paced);
        at.push_back(item.at);
        moves.push_back(item.moves);
    }
    EXPECT_EQ(at, (std::vector<uint32_t>{101, 100, 103}));
    EXPECT_EQ(moves, (std::vector<bool>{true, false, true})) << "shown in its place, a frame moves nothing";
    EXPECT_TRUE(window.Holding().empty());
    // Settled without its channel's next frame (come due, or the others read
    // far past it), a frame is paced at its own stamp and moves nothing: the
    // next play goes on from where the channel's pictures stood.
    ASSERT_TRUE(window.Push(FrameAt(2, 7, 105), empty, std::nullopt, RecordedWindow::Kind::Held, 105));
    ASSERT_EQ(window.Settle(2, true, 0, {}, false).size(), 1u);
    EXPECT_EQ(window.Front(2).at, 105u);
    EXPECT_FALSE(window.Front(2).moves);
    ASSERT_TRUE(window.Push(FrameAt(3, 8, 106), empty, std::nullopt, RecordedWindow::Kind::Unpaced, 106));
    EXPECT_FALSE(window.Front(3).moves) << "the run-up";
}

TEST(SearchReaderTest, MinuteTableAnswers) {
    SearchReader reader;
    std::array<uint8_t, kRawMinuteTableSize> raw{};
    raw.fill(0x55);
    Stream good;
    std::vector<uint8_t> answer = Answer(1, 0, 2);
    answer.insert(answer.end(), {1, 1});
    good.add(answer);
    ASSERT_TRUE(reader.ReadMinuteTable(good, raw));
    EXPECT_EQ(raw[0], 1);
    EXPECT_EQ(raw[2], 0);  // cleared before the read, not left from before

    Stream tooLong;
    tooLong.add(Answer(1, 0, kRawMinuteTableSize + 1));
    EXPECT_FALSE(reader.ReadMinuteTable(tooLong, raw));
    Stream cut;
    cut.add(Answer(1, 0, 144));
    EXPECT_FALSE(reader.ReadMinuteTable(cut, raw));
}

// Frames held that a run confirms move the position, each at its own stamp,
// but for one that a later frame of the run lies behind: shown in its place.
TEST(ChannelPositionTest, AConfirmedRunMovesThePositionOnlyWhereItsFramesAgree) {
    ChannelPosition position;
    position.at = 10;
    position.reached = true;
    position.held = {FrameAt(0, 3, 14, 0), FrameAt(0, 4, 15, 0), FrameAt(0, 5, 14, 0)};
    const std::vector<uint32_t> at = SettleHeld(position, kForward, true, FrameAt(0, 6, 14, 0));
    EXPECT_EQ(at, (std::vector<uint32_t>{14, 14, 14}));
    EXPECT_EQ(position.at, 14u);
    EXPECT_TRUE(position.held.empty());
    position.held = {FrameAt(0, 7, 3614, 0), FrameAt(0, 8, 3614, 0)};
    EXPECT_EQ(SettleHeld(position, kForward, false, FrameAt(0, 9, 14, 0)), (std::vector<uint32_t>{14, 14}));
    EXPECT_EQ(position.at, 14u) << "not confirmed: in their place";
}

// The verdict on each answer by its channel's position in the play, the
// frames one after the other (each taken as judged; the frames held settled
// by the channel's next frame not dropped: confirmed when it is the
// kAgreeingFrames-th in a row at or beyond them, else, behind them, shown in
// their place): shown at the position,
// dropped when shown or further than a second behind it (a new one a second
// behind, unless the DVR keeps sending it), the run-up before it shown at once, a frame
// ahead held.
TEST(ChannelPositionTest, VerdictsByThePosition) {
    struct Answer {
        uint32_t stamp;
        uint32_t reference;
        Judgement judgement;
        bool asked = false;       // the frame the request went on from
        bool key = false;         // a key frame
        unsigned sentBefore = 0;  // the answer dropped last, sent again so often
    };
    struct Case {
        const char* name;
        int direction;
        uint32_t start;
        std::vector<Answer> answers;
        std::vector<uint32_t> shownBefore{};  // references shown at the start in an earlier play
    };
    const Judgement show = Judgement::Show, unpaced = Judgement::ShowUnpaced, inPlace = Judgement::ShowInPlace,
                    hold = Judgement::Hold, drop = Judgement::Drop;
    const Case cases[] = {
        {"honest, several frames a stamp: the next second once its next frame agrees",
         kForward,
         10,
         {{10, 1, show}, {10, 2, show}, {11, 3, hold}, {11, 4, show}, {11, 5, show}}},
        {"the frame asked from, and one shown",
         kForward,
         10,
         {{10, 1, show}, {10, 2, show}, {10, 2, drop, true}, {10, 1, drop}, {10, 3, show}}},
        {"older frames, and one new a second behind, in its place once the DVR keeps sending it",
         kForward,
         10,
         {{10, 1, show},
          {10, 2, show},
          {11, 3, hold},
          {11, 4, show},
          {9, 9, drop},
          {10, 1, drop},
          {10, 7, drop},
          {10, 7, drop, false, false, kAgreeingFrames - 1},
          {10, 7, inPlace, false, false, kAgreeingFrames}}},
        {"a frame stamped a second late: held, shown in place",
         kForward,
         10,
         {{10, 1, show}, {10, 2, show}, {11, 3, hold}, {10, 4, show}, {11, 5, hold}, {11, 6, show}}},
        {"one frame stamped an hour ahead",
         kForward,
         10,
         {{10, 1, show}, {10, 2, show}, {3610, 3, hold}, {10, 4, show}, {11, 5, hold}}},
        {"two and three frames stamped an hour ahead steer nothing",
         kForward,
         10,
         {{10, 1, show},
          {10, 2, show},
          {3610, 3, hold},
          {3610, 4, hold},
          {10, 5, show},
          {3610, 6, hold},
          {3610, 7, hold},
          {3610, 8, hold},
          {10, 9, show},
          {10, 10, show}}},
        {"a hole of three seconds",
         kForward,
         10,
         {{10, 1, show}, {10, 2, show}, {14, 3, hold}, {14, 4, hold}, {14, 5, hold}, {14, 6, show}}},
        {"backward, a hole",
         kBackward,
         20,
         {{20, 9, show}, {20, 8, show}, {16, 7, hold}, {16, 6, hold}, {16, 5, hold}, {16, 4, show}}},
        {"backward, a frame stamped 2 s ahead",
         kBackward,
         20,
         {{20, 9, show}, {20, 8, show}, {18, 7, hold}, {20, 6, show}, {18, 7, drop}}},
        {"one frame a stamp, far apart",
         kForward,
         10,
         {{10, 1, show},
          {22, 2, hold},
          {34, 3, hold},
          {46, 4, hold},
          {58, 5, show},
          {58, 5, drop},
          {112, 6, hold},
          {70, 7, show}}},
        {"backward, one frame a second, three stamped 300 s off",
         kBackward,
         1000,
         {{1000, 1, show},
          {999, 2, hold},
          {998, 3, show},
          {997, 4, show},
          {700, 5, hold},
          {700, 6, hold},
          {700, 7, hold},
          {996, 8, show},
          {995, 9, show}}},
        {"a play's first frames before its asked time",
         kForward,
         16,
         {{10, 1, unpaced, false, true},
          {10, 2, unpaced},
          {12, 3, unpaced},
          {16, 4, show},
          {16, 5, show},
          {17, 6, hold}}},
        {"backward, the first frame before the asked time",
         kBackward,
         16,
         {{20, 1, unpaced, false, true}, {16, 2, show}}},
        {"a run-up further back than a key frame lies", kForward, 3620, {{20, 1, drop, false, true}, {3620, 2, show}}},
        {"a run-up only moves on",
         kForward,
         16,
         {{10, 1, unpaced, false, true}, {12, 2, unpaced}, {11, 3, drop}, {12, 4, unpaced}, {16, 5, show}}},
        {"a run-up starts at a key frame, or a new frame a second early",
         kForward,
         16,
         {{14, 1, drop}, {15, 2, unpaced}, {15, 3, unpaced}, {16, 4, show}}},
        {"a play's first frame ahead of its asked time",
         kForward,
         10,
         {{13, 1, hold}, {13, 2, hold}, {13, 3, hold}, {13, 4, show}, {14, 5, hold}}},
        {"no run-up once past it to a frame held",
         kForward,
         10,
         {{13, 1, hold}, {9, 2, drop, false, true}, {13, 3, hold}, {13, 4, hold}, {13, 5, show}}},
        {"the frames up to the paused picture at once",
         kForward,
         10,
         {{8, 9, unpaced, false, true},
          {10, 1, unpaced},
          {10, 2, unpaced},
          {10, 3, show},
          {10, 2, drop},
          {10, 1, drop}},
         {1, 2}},
        {"a frame stamped a second early once the position moved, in its place once the DVR keeps sending it",
         kForward,
         10,
         {{10, 1, show},
          {10, 8, show},
          {11, 2, hold},
          {11, 3, show},
          {10, 4, drop},
          {10, 4, inPlace, false, false, kAgreeingFrames},
          {9, 5, drop}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChannelPosition position;
        position.at = c.start;
        for (const uint32_t reference : c.shownBefore) position.before.Add(FrameAt(0, reference, c.start, 0));
        std::vector<Judgement> got, expected;
        for (const Answer& a : c.answers) {
            const SearchRecord frame = FrameAt(0, a.reference, a.stamp, a.key ? kKeyMarkerKeyFrame : 0);
            const PlayAsk ask{c.direction, a.asked ? std::optional<SearchRecord>(frame) : std::nullopt,
                              Along(position.at, c.direction), false, a.sentBefore};
            Judgement j = JudgeAnswer(position, ask, frame);
            if (j != Judgement::Drop && !position.held.empty()) {
                const HeldVerdict verdict = JudgeHeld(position, c.direction, frame);
                if (verdict == HeldVerdict::Agrees) {
                    j = Judgement::Hold;
                } else {
                    SettleHeld(position, c.direction, verdict == HeldVerdict::Confirms, frame);
                    j = JudgeAnswer(position, ask, frame);
                }
            }
            got.push_back(j);
            expected.push_back(a.judgement);
            if (j == Judgement::Hold) {
                position.held.push_back(frame);
            } else if (j != Judgement::Drop) {
                TakeFrame(position, c.direction, frame, j == Judgement::Show);
            }
        }
        EXPECT_EQ(got, expected);
    }
}

}  // namespace
