#include "DIRALibrary/src/DIRA_Harbex/HarbexSearch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "DIRALibrary/src/DIRAFramework/TimeUtil.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexOwed.h"
#include "basekit/ByteOrder.h"
#include "basekit/logging/Log.h"

namespace Harbex {

namespace {

bool MoveOnParameter(uint8_t parameter) { return parameter == 1 || parameter == 101 || parameter == 102; }

// The end of the search: nothing follows it, so one announcing a body would
// leave the connection out of step and ends the session instead.
SearchAnswer EndOfSearch(uint32_t length) {
    if (length != 0) {
        debugTrace("[Harbex::ReceiveFrameData] Err - end of search with a body of %u bytes", length);
        return SearchAnswer::Failed;
    }
    debugTrace("[Harbex::ReceiveFrameData] - End of search.");
    return SearchAnswer::End;
}

}  // namespace

bool EndOfSearchHeader(const PacketHeader& answer) {
    return !MoveOnParameter(answer.parameter) && answer.category != kAck;
}

bool HeaderOnlyAnswer(const PacketHeader& answer) {
    return answer.length == 0 && (MoveOnParameter(answer.parameter) || EndOfSearchHeader(answer));
}

SearchDirection SearchDirectionOf(const PlaySpeed& speed) { return speed.forward() ? kForward : kBackward; }

uint32_t RecordTime(const SearchRecord& record) { return ByteOrder::readLE<uint32_t>(record.data() + 12); }
void SetRecordTime(SearchRecord& record, uint32_t utcSeconds) {
    ByteOrder::writeLE<uint32_t>(record.data() + 12, utcSeconds);
}
uint32_t RecordReference(const SearchRecord& record) { return ByteOrder::readLE<uint32_t>(record.data() + 4); }
uint32_t RecordKeyMarker(const SearchRecord& record) { return ByteOrder::readLE<uint32_t>(record.data() + 16); }

bool SameFrame(const SearchRecord& a, const SearchRecord& b) {
    return RecordChannel(a) == RecordChannel(b) && RecordReference(a) == RecordReference(b) &&
           RecordTime(a) == RecordTime(b) && RecordKeyMarker(a) == RecordKeyMarker(b);
}

void SetGroupFields(SearchRecord& record, unsigned group, uint32_t word) {
    ByteOrder::writeLE<uint16_t>(record.data() + 24, static_cast<uint16_t>(group));
    ByteOrder::writeLE<uint16_t>(record.data() + 26, 0);
    ByteOrder::writeLE<uint16_t>(record.data() + 28, static_cast<uint16_t>(word >> 16));
    ByteOrder::writeLE<uint16_t>(record.data() + 30, static_cast<uint16_t>(word));
}

std::optional<ChannelGroup> SelectChannelGroup(const ChannelSelection& channels) {
    static_assert(ChannelSelection::kWords <= std::tuple_size_v<decltype(ChannelGroup::masks)>);
    ChannelGroup out;
    for (size_t i = 0; i < ChannelSelection::kWords; ++i) {
        out.masks[i] = channels.Word(i);
        if (out.masks[i] != 0) {
            out.group = static_cast<unsigned>(i);
            out.word = out.masks[i];
            return out;
        }
    }
    return std::nullopt;
}

std::optional<unsigned> StartSlot(const _DIRA_SYSTEMTIME& time) {
    if (time.wHour >= 24 || time.wMinute >= 60) {
        return std::nullopt;
    }
    return time.wHour * 6u + time.wMinute / 10u;
}

int32_t MoveOnStep(const SYSTEMTIME& local, int direction) {
    const int32_t intoSlot = (local.wMinute % 10) * 60 + local.wSecond;
    return direction == kBackward ? -(intoSlot + 1) : 600 - intoSlot;
}

uint32_t LocalToUtcSeconds(const _DIRA_SYSTEMTIME& local, const TIME_ZONE_INFORMATION& tz) {
    return static_cast<uint32_t>(SystemTimeToSeconds(LocalToUtcSystemTime(local, tz)));
}

uint32_t LocalDayStartSeconds(unsigned year, unsigned month, unsigned day, const TIME_ZONE_INFORMATION& tz) {
    _DIRA_SYSTEMTIME local{};
    local.wYear = static_cast<uint16_t>(year);
    local.wMonth = static_cast<uint16_t>(month);
    local.wDay = static_cast<uint16_t>(day);
    return LocalToUtcSeconds(local, tz);
}

SYSTEMTIME UtcSecondsToLocal(uint32_t utcSeconds, const TIME_ZONE_INFORMATION& tz) {
    return SecondsToSystemTime(UtcToLocalSeconds(utcSeconds, tz));
}

std::vector<uint8_t> ExpandMinuteTable(const std::array<uint8_t, kRawMinuteTableSize>& raw, unsigned channelCount) {
    const unsigned n = std::min(channelCount, kMaxChannels);
    std::vector<uint8_t> table(static_cast<size_t>(n) * kMinutesPerDay, 0);
    for (unsigned c = 0; c < n; ++c) {
        for (unsigned j = 0; j < kMinuteSlotsPerDay; ++j) {
            const uint8_t bit = raw[c * kMinuteSlotsPerDay + j] & 1u;
            std::fill_n(table.begin() + c * kMinutesPerDay + 10 * j, 10, bit);
        }
    }
    return table;
}

bool RecordedAt(const std::array<uint8_t, kRawMinuteTableSize>& raw, const ChannelSelection& channels, unsigned slot) {
    if (slot >= kMinuteSlotsPerDay) {
        return false;
    }
    // The table holds kMaxChannels channels; channels beyond them are not looked at.
    bool recorded = false;
    channels.ForEach([&](unsigned channel) {
        if (channel < kMaxChannels && (raw[size_t{channel} * kMinuteSlotsPerDay + slot] & 1u) != 0) {
            recorded = true;
        }
    });
    return recorded;
}

uint16_t SearchCommandOf(int direction) { return direction == kBackward ? kCmdSearchBackward : kCmdSearchForward; }

DvrPacket SearchRequest(const SearchInfo& info, uint8_t skip) {
    return DvrPacket(SearchCommandOf(info.direction), kCategoryStream, skip,
                     std::vector<uint8_t>(info.record.begin(), info.record.end()));
}

std::optional<unsigned> FirstRecordedSlot(const std::array<uint8_t, kRawMinuteTableSize>& raw,
                                          const ChannelSelection& channels, unsigned slot) {
    for (unsigned s = slot; s < kMinuteSlotsPerDay; ++s) {
        if (RecordedAt(raw, channels, s)) {
            return s;
        }
    }
    return std::nullopt;
}

std::optional<unsigned> LastRecordedSlot(const std::array<uint8_t, kRawMinuteTableSize>& raw,
                                         const ChannelSelection& channels, unsigned slot) {
    for (unsigned s = std::min(slot + 1, kMinuteSlotsPerDay); s-- > 0;) {
        if (RecordedAt(raw, channels, s)) {
            return s;
        }
    }
    return std::nullopt;
}

DvrPacket MinuteTableRequest(uint32_t daySeconds) {
    return DvrPacket(kCmdRecordMinute, kCategoryStream, 0, Word32Body(daySeconds));
}

DvrPacket RecordDayRequest(uint32_t monthSeconds) {
    return DvrPacket(kCmdRecordDay, kCategoryStream, 0, Word32Body(monthSeconds));
}

DvrPacket KeyFrameRequest(const SearchRecord& header) {
    return DvrPacket(kCmdKeyFrame, kCategoryStream, 0, std::vector<uint8_t>(header.begin(), header.end()));
}

// ---- planner ---------------------------------------------------------------------------------

// ---- a channel's position in a play ------------------------------------------------------

int64_t Along(uint32_t stamp, int direction) {
    return direction == kBackward ? -static_cast<int64_t>(stamp) : static_cast<int64_t>(stamp);
}

void ShownFrames::Add(const SearchRecord& frame) {
    m_frames[m_next] = {RecordTime(frame), RecordReference(frame)};
    m_next = (m_next + 1) % m_frames.size();
    m_count = std::min(m_count + 1, m_frames.size());
}

void ShownFrames::AddAll(const ShownFrames& other) {
    const size_t oldest = other.m_count < other.m_frames.size() ? 0 : other.m_next;
    for (size_t i = 0; i < other.m_count; ++i) {
        m_frames[m_next] = other.m_frames[(oldest + i) % other.m_frames.size()];
        m_next = (m_next + 1) % m_frames.size();
        m_count = std::min(m_count + 1, m_frames.size());
    }
}

bool ShownFrames::Has(const SearchRecord& frame) const {
    const std::pair<uint32_t, uint32_t> key{RecordTime(frame), RecordReference(frame)};
    const auto end = m_frames.begin() + static_cast<std::ptrdiff_t>(m_count);
    return std::find(m_frames.begin(), end, key) != end;
}

namespace {

// The answer to a request for a time, at most kStraySeconds after it: the
// DVR's first frame from that time on.
bool AsTimeAsked(const PlayAsk& play, int64_t stamp) {
    return play.timeAsked && stamp <= Along(play.asked, play.direction) + static_cast<int64_t>(kStraySeconds);
}

}  // namespace

Judgement JudgeAnswer(const ChannelPosition& position, const PlayAsk& play, const SearchRecord& answer) {
    if (position.held && SameFrame(*position.held, answer)) {
        return Judgement::Drop;
    }
    const int64_t stamp = Along(RecordTime(answer), play.direction);
    const int64_t start = Along(play.start, play.direction);
    if (!position.started) {
        // A play asked from a time: the DVR may answer with the key frame at
        // or before it, which the pictures up to it are built on. A first
        // frame ahead of it, where the play's channels show several frames
        // a stamp, waits for the channel's next frame as any other; the
        // frame that tells it was stamped off (it is shown in its place)
        // starts the channel.
        if (position.shown.Has(answer) || (position.held && position.shownBefore.Has(answer))) {
            return Judgement::Drop;  // sent again while the channel's first frame waits
        }
        if (stamp < start - static_cast<int64_t>(kFarSeconds)) {
            // No key frame lies that far behind the asked time: a stamp far
            // off, which would put the channel's position behind the play.
            return Judgement::Drop;
        }
        if (stamp < start) {
            // Only the channel's first frame may be a seek back: after a
            // frame shown in its place (held, stamped ahead), the DVR goes
            // on in its order, and a frame before the asked time is older.
            return position.shown.Empty() ? Judgement::ShowUnpaced : Judgement::Drop;
        }
        const bool far = stamp > start + static_cast<int64_t>(kFarSeconds);
        const bool first = position.shown.Empty() && !AsTimeAsked(play, stamp);
        return (stamp > start && play.dense && first) || far ? Judgement::Hold : Judgement::Show;
    }
    // Shown in this play; or shown in an earlier play and behind the
    // position, or at it while a frame ahead waits (on the way to the asked
    // time the DVR sends those again in its order, and ahead of the
    // position they are shown again): not new.
    // So is one up to the asked time when the play's first frame lay before
    // it without being a seek back (the DVR's next frame stamped early).
    const bool sentAgain = position.shownBefore.Has(answer) &&
                           (stamp < position.at || (stamp == position.at && (position.held || !position.replay)) ||
                            (!position.replay && stamp <= start));
    // Behind the time a step asked from (not its own answer): stepped past,
    // unless the DVR sends it again for the same request (a stamp off). Not
    // so for a frame of the channel asked from: the frames stepped past were
    // not shown, so an older frame of it, sent now and then, could not be
    // told from one stamped a second off, and would turn the play around.
    const bool ownChannel = RecordChannel(answer) == play.askedChannel;
    const bool stepped = !play.timeAsked && (!play.again || ownChannel) && position.floor && stamp < *position.floor;
    if (position.shown.Has(answer) || sentAgain || stepped) {
        return Judgement::Drop;
    }
    if (stamp < position.at) {
        // Behind the position: a frame stamped a second early is the next
        // in the DVR's order only when sent again for the same request (an
        // older frame sent now and then is not), never one behind the asked
        // time by more than that, nor behind a time a step asked from.
        const bool passed = stamp < position.at - static_cast<int64_t>(kSkewSeconds) ||
                            stamp < start - static_cast<int64_t>(kSkewSeconds);
        // One of the stamp of the channel's last frame (the one before it
        // in the DVR's order was stamped ahead) goes on in the DVR's order.
        const bool next = play.again || (position.started && stamp == position.last);
        return next && !passed ? (stamp < start ? Judgement::ShowUnpaced : Judgement::Show) : Judgement::Drop;
    }
    if (stamp < start) {
        // On the way from the key frame to the asked time.
        return Judgement::ShowUnpaced;
    }
    if (stamp == position.at) {
        // A frame of the position's stamp not shown yet: the next in the
        // DVR's order.
        return Judgement::Show;
    }
    const bool far = stamp > position.at + static_cast<int64_t>(kFarSeconds);
    return (position.dense && !AsTimeAsked(play, stamp)) || far ? Judgement::Hold : Judgement::Show;
}

bool ConfirmsHeld(const ChannelPosition& position, const PlayAsk& play, const SearchRecord& next) {
    if (!position.held) {
        return false;
    }
    const int64_t at = position.started ? position.at : Along(play.start, play.direction);
    const int64_t held = Along(RecordTime(*position.held), play.direction) - at;
    const int64_t ahead = Along(RecordTime(next), play.direction) - at;
    return 2 * ahead > held;
}

void TakeFrame(ChannelPosition& position, int direction, const SearchRecord& frame, bool moves) {
    const int64_t stamp = Along(RecordTime(frame), direction);
    const bool sameAsLast = !position.shown.Empty() && stamp == position.last;
    position.lastCount = sameAsLast ? std::min(position.lastCount, UINT32_MAX - 1) + 1 : 1;
    position.shown.Add(frame);
    position.last = stamp;
    if (!position.started) {
        // A frame shown in its place does not start the channel's position.
        if (moves) {
            position.started = true;
            position.at = stamp;
            position.atCount = 1;
        }
    } else if (moves && stamp > position.at) {
        position.at = stamp;
        position.atCount = 1;
        // Past the time a step asked from: what it stepped past lies further
        // behind than a stamp strays.
        if (position.floor && stamp > *position.floor) {
            position.floor.reset();
        }
    } else if (stamp == position.at && position.atCount < UINT32_MAX) {
        ++position.atCount;
    }
    // Several frames a stamp in a row, at the position or behind it (after a
    // frame stamped ahead moved it).
    position.dense = position.dense || position.atCount >= 2 || position.lastCount >= 2;
}

// ---- the planner --------------------------------------------------------------------------

void SearchPlanner::SetTimeZone(const TIME_ZONE_INFORMATION& tz) {
    LocalMutex lock(m_mutex);
    m_tz = tz;
}

void SearchPlanner::Watch(PlayWatch* watch) {
    LocalMutex lock(m_mutex);
    m_watch = watch;
}

void SearchPlanner::NewPlay() {
    ++m_play;
    if (m_watch != nullptr) {
        m_watch->playReplaced();
    }
}

void SearchPlanner::ForgetProgress(bool keepShown) {
    if (!keepShown) {
        m_beforeHeld.reset();
    }
    for (ChannelPosition& position : m_positions) {
        ChannelPosition fresh;
        if (keepShown) {
            fresh.shownBefore = position.shownBefore;
            fresh.shownBefore.AddAll(position.shown);
        }
        position = fresh;
    }
    m_servedTo.fill(std::nullopt);
    m_behind = 0;
    m_askedBack = false;
    m_lastBehind.reset();
    m_catchUp.reset();
}

void SearchPlanner::Reset() {
    LocalMutex lock(m_mutex);
    m_queue.clear();
    m_stop = false;
    m_continuous = false;
}

void SearchPlanner::SetChannels(const ChannelGroup& group) {
    LocalMutex lock(m_mutex);
    NewPlay();
    ForgetProgress();
    m_info.masks = group.masks;
    m_group = group.group;
    SetGroupFields(m_info.record, group.group, group.word);
}

void SearchPlanner::SetTime(uint32_t utcSeconds) {
    LocalMutex lock(m_mutex);
    NewPlay();
    ForgetProgress();
    SetRecordTime(m_info.record, utcSeconds);
    m_stepFrom = utcSeconds;
    // A play going on goes on from the jump's time: its answers are judged
    // from there, not from where the play was first asked from.
    m_start = utcSeconds;
}

void SearchPlanner::Play(int direction, bool continuous, bool markForward) {
    LocalMutex lock(m_mutex);
    NewPlay();
    // A play goes on from where the last one stood (a pause's last picture,
    // a jump's time): the DVR may answer it with the key frame at or before
    // that, which is shown again with the frames up to it.
    if (m_beforeHeld) {
        m_info.record = *m_beforeHeld;
    }
    ForgetProgress(direction == m_info.direction);
    m_beforeHeld.reset();
    // From the last frame that moved its channel on (or the time set), never
    // from a frame held.
    m_start = m_stepFrom;
    m_info.direction = direction;
    if (markForward) {
        m_info.record[1] = 0xFF;
    }
    PushPair(m_info);
    m_continuous = continuous;
}

void SearchPlanner::Pause() {
    LocalMutex lock(m_mutex);
    NewPlay();
    m_queue.push_back({SearchCommand::Nothing, {}, 0});
    m_continuous = false;
    m_changed.signal();
}

void SearchPlanner::RequestMinutes(MinuteDate date, uint32_t daySeconds) {
    LocalMutex lock(m_mutex);
    m_minutes = date;
    m_queue.push_back({SearchCommand::MinuteRequest, {}, daySeconds});
    m_queue.push_back({SearchCommand::MinuteRead, {}, 0});
    m_changed.signal();
}

void SearchPlanner::Push(SearchCommand command) {
    LocalMutex lock(m_mutex);
    m_queue.push_back({command, {}, 0});
    m_changed.signal();
}

void SearchPlanner::Stop() {
    LocalMutex lock(m_mutex);
    m_stop = true;
    m_changed.signal();
}

SearchCommandData SearchPlanner::Next() {
    LocalMutex lock(m_mutex);
    for (;;) {
        while (!m_stop && m_queue.empty()) {
            m_changed.wait();
        }
        if (m_stop) {
            return {SearchCommand::Quit, {}, 0};
        }
        SearchCommandData next = m_queue.front();
        m_queue.pop_front();
        if (next.command != SearchCommand::Request || next.play == m_play) {
            return next;
        }
        // A request of a play replaced while it waited (a pause, a jump, a
        // new play or channel selection) never goes out, nor does its read:
        // it would ask the DVR for what the user no longer shows. The play
        // in force asks for its own.
        if (!m_queue.empty() && m_queue.front().command == SearchCommand::Read) {
            m_queue.pop_front();
        }
        KeepPlayingLocked();
    }
}

void SearchPlanner::PushPair(const SearchInfo& info, bool time) {
    m_catchUp.reset();
    m_queue.push_back({SearchCommand::Request, info, 0, m_play, time});
    m_queue.push_back({SearchCommand::Read, {}, 0, m_play});
    m_changed.signal();
}

bool SearchPlanner::Current(uint64_t play) const {
    LocalMutex lock(m_mutex);
    return play == m_play;
}

Judgement SearchPlanner::JudgeForTest(const SearchRecord& header, const SearchCommandData& request) const {
    LocalMutex lock(m_mutex);
    if (request.play != m_play) {
        return Judgement::Drop;
    }
    PlayAsk ask = Ask(request);
    ask.again = Again(header, request);
    return JudgeAnswer(m_positions[RecordChannel(header) % m_positions.size()], ask, header);
}

bool SearchPlanner::Again(const SearchRecord& header, const SearchCommandData& request) const {
    return m_lastBehind && m_lastBehind->times >= 2 && m_lastBehind->asked == request.info.record &&
           SameFrame(m_lastBehind->answer, header);
}

PlayAsk SearchPlanner::Ask(const SearchCommandData& request) const {
    const bool dense = std::any_of(m_positions.begin(), m_positions.end(),
                                   [](const ChannelPosition& position) { return position.dense; });
    return {m_info.direction,
            m_start,
            request.time,
            RecordTime(request.info.record),
            dense,
            false,
            RecordChannel(request.info.record)};
}

SearchPlanner::AnswerPlan SearchPlanner::PlanAnswer(const SearchRecord& header,
                                                    const SearchCommandData& request) const {
    LocalMutex lock(m_mutex);
    AnswerPlan plan;
    if (request.play != m_play) {
        return plan;
    }
    PlayAsk ask = Ask(request);
    ask.again = Again(header, request);
    const unsigned channel = RecordChannel(header) % m_positions.size();
    plan.judgement = JudgeAnswer(m_positions[channel], ask, header);
    const auto held = std::find_if(m_positions.begin(), m_positions.end(),
                                   [](const ChannelPosition& position) { return position.held.has_value(); });
    if (plan.judgement == Judgement::Drop || held == m_positions.end()) {
        return plan;
    }
    const bool same = held == m_positions.begin() + channel;
    // A channel's first frame, held for the play's other channels' density
    // alone, goes on as the channel's start when another channel's frame
    // comes (unless far off).
    const bool first = !held->started && !same &&
                       Along(RecordTime(*held->held), m_info.direction) <=
                           Along(m_start, m_info.direction) + static_cast<int64_t>(kFarSeconds);
    plan.heldConfirmed = (same && ConfirmsHeld(*held, ask, header)) || first;
    ChannelPosition after = *held;
    after.held.reset();
    TakeFrame(after, m_info.direction, *held->held, *plan.heldConfirmed);
    if (same) {
        ask.dense = ask.dense || after.dense;
        plan.judgement = JudgeAnswer(after, ask, header);
    }
    return plan;
}

SearchRecord SearchPlanner::GoOnFrom(SearchRecord header) {
    // The play's channel group goes with the frame's header wherever it is sent.
    SetGroupFields(header, m_group, m_info.masks[m_group & 3u]);
    // The next step or play goes on from this frame, not from where the play began.
    const uint8_t forwardMark = m_info.record[1];
    m_info.record = header;
    m_info.record[1] = forwardMark;
    m_behind = 0;
    m_askedBack = false;
    m_lastBehind.reset();
    return header;
}

bool SearchPlanner::FrameDelivered(SearchRecord header, uint64_t play) {
    LocalMutex lock(m_mutex);
    if (play != m_play) {
        KeepPlayingLocked();
        return false;
    }
    const unsigned channel = RecordChannel(header) % m_positions.size();
    ChannelPosition& position = m_positions[channel];
    // A seek back to a key frame before the asked time. Not so a frame a
    // second before it that is new to a channel which showed the frames up to
    // that time: the DVR's next frame, stamped early, after which the play
    // goes on from where it stood. (A key frame further back may be
    // forgotten among the frames shown.)
    const int64_t along = Along(RecordTime(header), m_info.direction);
    const int64_t start = Along(m_start, m_info.direction);
    const bool early = along >= start - static_cast<int64_t>(kSkewSeconds) && !position.shownBefore.Empty() &&
                       !position.shownBefore.Has(header);
    if (!position.started && along < start && !early) {
        position.replay = true;
    }
    TakeFrame(position, m_info.direction, header, true);
    m_beforeHeld.reset();
    const uint32_t stamp = RecordTime(header);
    if (!m_servedTo[channel] || Beyond(stamp, *m_servedTo[channel])) {
        m_servedTo[channel] = stamp;
    }
    if (Beyond(stamp, m_stepFrom)) {
        m_stepFrom = stamp;
    }
    requestNextFrame(GoOnFrom(header));
    return true;
}

bool SearchPlanner::FrameHeld(SearchRecord header, uint64_t play) {
    LocalMutex lock(m_mutex);
    if (play != m_play) {
        KeepPlayingLocked();
        return false;
    }
    m_positions[RecordChannel(header) % m_positions.size()].held = header;
    if (!m_beforeHeld) {
        m_beforeHeld = m_info.record;
    }
    requestNextFrame(GoOnFrom(header));
    return true;
}

bool SearchPlanner::HeldShown(const SearchRecord& header, uint64_t play, bool confirmed) {
    LocalMutex lock(m_mutex);
    if (play != m_play) {
        return false;
    }
    const unsigned channel = RecordChannel(header) % m_positions.size();
    ChannelPosition& position = m_positions[channel];
    position.held.reset();
    m_beforeHeld.reset();
    TakeFrame(position, m_info.direction, header, confirmed);
    const uint32_t stamp = RecordTime(header);
    if (confirmed && (!m_servedTo[channel] || Beyond(stamp, *m_servedTo[channel]))) {
        m_servedTo[channel] = stamp;
        m_stepFrom = stamp;
    }
    return true;
}

void SearchPlanner::requestNextFrame(const SearchRecord& header) {
    if (m_continuous && m_queue.empty()) {
        SearchInfo next = m_info;
        next.record = header;
        PushPair(next);
    }
}

void SearchPlanner::KeepPlaying() {
    LocalMutex lock(m_mutex);
    KeepPlayingLocked();
}

void SearchPlanner::AnswerBehind(uint64_t play, const SearchRecord& answer) {
    LocalMutex lock(m_mutex);
    if (play != m_play) {
        KeepPlayingLocked();
        return;
    }
    if (!m_queue.empty()) {
        return;
    }
    ++m_behind;
    const bool same = m_lastBehind && m_lastBehind->asked == m_info.record && SameFrame(m_lastBehind->answer, answer);
    // The frame asked from, sent back now and then by some DVRs, between
    // sendings of another frame does not end their run (once in a run), nor
    // does it cost another frame the request again that the first answer of
    // a run gets.
    const bool askedBack = SameFrame(answer, m_info.record);
    if (askedBack && !same && !m_askedBack && m_lastBehind && m_lastBehind->asked == m_info.record &&
        m_lastBehind->times == 2 && !m_catchUp) {
        m_askedBack = true;
        PushPair(m_info);
        return;
    }
    const bool afterAskedBack = !askedBack && m_behind == 2 && m_lastBehind && m_lastBehind->asked == m_info.record &&
                                SameFrame(m_lastBehind->answer, m_info.record);
    m_lastBehind = Behind{m_info.record, answer, same ? m_lastBehind->times + 1 : 1};
    // Asked again as it was; once more when the DVR sent the same frame, not
    // one shown, again (a frame stamped a second off is shown when sent a
    // third time).
    const ChannelPosition& position = m_positions[RecordChannel(answer) % m_positions.size()];
    const bool unshown = !position.shown.Has(answer) && !(position.held && SameFrame(*position.held, answer));
    // An older frame (not the one asked from) sent twice is asked past once
    // more too: the DVR sends the next one as often as not.
    if ((m_behind == 1 || afterAskedBack || (same && (unshown || !askedBack) && m_lastBehind->times == 2)) &&
        !m_catchUp) {
        // Asked again as it was: a DVR that read the record as "from this
        // frame on", or sent an older frame now and then, goes on.
        PushPair(m_info);
        return;
    }
    // A frame not shown in this play, at or past its channel's position but
    // behind the time the play stepped to: the DVR is still sending what it
    // had under way (one that goes on with its own play whatever it is
    // asked). Stepping on would run ahead of it for good; the same request
    // goes out again until its frames reach that time.
    const int64_t stamp = Along(RecordTime(answer), m_info.direction);
    if (!same && unshown && !m_catchUp && position.started && position.floor && stamp >= position.at &&
        stamp < *position.floor) {
        const bool timeAsked = RecordReference(m_info.record) == 0 && RecordKeyMarker(m_info.record) == 0 &&
                               RecordTime(m_info.record) == m_stepFrom;
        PushPair(m_info, timeAsked);
        return;
    }
    StepOn(RecordChannel(answer));
}

bool SearchPlanner::Beyond(uint32_t a, uint32_t b) const { return m_info.direction == kBackward ? a < b : a > b; }

void SearchPlanner::Served(uint32_t word, uint32_t time) {
    for (unsigned bit = 0; bit < m_servedTo.size(); ++bit) {
        std::optional<uint32_t>& servedTo = m_servedTo[bit];
        if ((word >> bit & 1u) != 0 && (!servedTo || Beyond(time, *servedTo))) {
            servedTo = time;
        }
    }
}

SearchInfo SearchPlanner::TimeRequest(uint32_t time, uint32_t word) const {
    SearchInfo next = m_info;
    next.record[0] = 0;
    if (next.direction != kBackward) {
        next.record[1] = 0xFF;
    }
    // No frame's reference or key marker: the DVR reads a time, not a frame.
    std::fill_n(next.record.begin() + 4, 4, 0);
    std::fill_n(next.record.begin() + 16, 4, 0);
    SetRecordTime(next.record, time);
    SetGroupFields(next.record, m_group, word);
    return next;
}

void SearchPlanner::StepPast(uint32_t time, uint32_t asked) {
    for (unsigned bit = 0; bit < m_positions.size(); ++bit) {
        // A channel not asked at the time has been served through it.
        const int64_t floor = Along(time, m_info.direction) + ((asked >> bit & 1u) != 0 ? 0 : 1);
        std::optional<int64_t>& current = m_positions[bit].floor;
        if (!current || floor > *current) {
            current = floor;
        }
    }
}

void SearchPlanner::StepOn(unsigned channel) {
    const uint32_t word = m_info.masks[m_group & 3u];

    // The time asked last: the channels asked for at it have nothing new there.
    const uint32_t at = m_catchUp ? m_catchUp->time : m_stepFrom;
    if (m_catchUp) {
        Served(m_catchUp->word, at);
    }
    Served(1u << (channel % m_servedTo.size()), at);
    uint32_t unserved = 0;
    for (unsigned bit = 0; bit < m_servedTo.size(); ++bit) {
        const std::optional<uint32_t>& servedTo = m_servedTo[bit];
        if ((word >> bit & 1u) != 0 && (!servedTo || Beyond(at, *servedTo))) {
            unserved |= 1u << bit;
        }
    }
    if (unserved != 0) {
        // A DVR that answers a time with one channel's frame: the others are
        // asked for at that time on their own.
        StepPast(at, unserved);
        PushPair(TimeRequest(at, unserved), true);
        m_catchUp = CatchUp{at, unserved};
        return;
    }
    // A record one second away names no frame the DVR sent: it answers with
    // the first frame from that time on in the play's direction.
    const int64_t next = static_cast<int64_t>(at) + (m_info.direction == kBackward ? -1 : 1);
    const SearchInfo step = TimeRequest(static_cast<uint32_t>(std::clamp<int64_t>(next, 0, UINT32_MAX)), word);
    m_info.record = step.record;
    m_stepFrom = RecordTime(step.record);
    StepPast(m_stepFrom, word);
    PushPair(step, true);
}

void SearchPlanner::KeepPlayingLocked() {
    if (m_continuous && m_queue.empty()) {
        PushPair(m_info);
    }
}

void SearchPlanner::requestNextSegment(uint64_t play) {
    LocalMutex lock(m_mutex);
    if (play != m_play) {
        KeepPlayingLocked();
        return;
    }
    if (m_catchUp) {
        // The channels asked for on their own have nothing more in this slot.
        if (m_queue.empty()) {
            StepOn(RecordChannel(m_info.record));
        }
        return;
    }
    const SYSTEMTIME local = UtcSecondsToLocal(RecordTime(m_info.record), m_tz);
    if (local.wDay != m_minutes.day || local.wMonth != m_minutes.month || local.wYear != m_minutes.year) {
        m_minutes = {local.wYear, static_cast<uint8_t>(local.wMonth), static_cast<uint8_t>(local.wDay)};
        const uint32_t day = LocalDayStartSeconds(local.wYear, local.wMonth, local.wDay, m_tz);
        m_queue.push_back({SearchCommand::MinuteRequest, {}, day});
        m_queue.push_back({SearchCommand::MinuteRead, {}, 0});
        m_changed.signal();
        return;
    }
    if (!m_queue.empty()) {
        return;
    }
    SearchInfo next = m_info;
    next.record[0] = 0;
    if (next.direction != kBackward) {
        next.record[1] = 0xFF;
    }
    const int64_t time = static_cast<int64_t>(RecordTime(m_info.record)) + MoveOnStep(local, next.direction);
    SetRecordTime(next.record, static_cast<uint32_t>(std::max<int64_t>(time, 0)));
    SetGroupFields(next.record, m_group, m_info.masks[m_group & 3u]);
    // The next move-on goes on from here, so two in a row never ask the same.
    m_info.record = next.record;
    m_stepFrom = RecordTime(next.record);
    PushPair(next, true);
}

bool SearchPlanner::Ended(uint64_t play) {
    LocalMutex lock(m_mutex);
    if (play != m_play) {
        KeepPlayingLocked();
        return false;
    }
    if (m_catchUp) {
        // The end of the channels asked for on their own, not of the play.
        if (m_queue.empty()) {
            StepOn(RecordChannel(m_info.record));
        }
        return false;
    }
    m_continuous = false;
    return true;
}

void SearchPlanner::MinuteTableArrived() {
    LocalMutex lock(m_mutex);
    // The play goes on from its position as it stands, never from the day's
    // start: a frame delivered in the new day asks for the one after it, a
    // move-on's position for the first frame from there.
    KeepPlayingLocked();
}

MinuteDate SearchPlanner::Minutes() const {
    LocalMutex lock(m_mutex);
    return m_minutes;
}

SearchInfo SearchPlanner::Info() const {
    LocalMutex lock(m_mutex);
    return m_info;
}

bool SearchPlanner::Continuous() const {
    LocalMutex lock(m_mutex);
    return m_continuous;
}

std::deque<SearchCommandData> SearchPlanner::Pending() const {
    LocalMutex lock(m_mutex);
    return m_queue;
}

// ---- reader ------------------------------------------------------------------------------

bool DrainBody(SearchStream& stream, uint32_t count) {
    if (count > kSearchFrameBufferSize) {
        debugTrace("[Harbex::ReceiveFrameData] Err - unread body of %u bytes", count);
        return false;
    }
    return SkipBytes(stream, count);
}

SearchReader::SearchReader(uint64_t bound) : m_held(bound) {}

void SearchReader::Reset() {
    ForgetKeyFrames();
    m_awaitingKey.fill(false);
}

void SearchReader::ForgetKeyFrames() {
    for (auto& entry : m_keyRefs) entry = {0, 0};
}

void SearchReader::Release() {
    m_frame.Release();
    m_key.Release();
    m_aside.Release();
}

bool SearchReader::SetAside(RecordedFrame& frame) {
    if (frame.data == nullptr || frame.size == 0) {
        return true;
    }
    if (!m_aside.Fit(frame.size)) {
        return false;
    }
    std::memcpy(m_aside.data(), frame.data, frame.size);
    frame.data = m_aside.data();
    return true;
}

_DIRA_SYSTEMTIME SearchReader::FrameTime(const SearchRecord& header) const {
    return UtcSecondsToLocal(RecordTime(header), m_tz);
}

SearchAnswer SearchReader::Drop(SearchStream& stream, uint32_t count, const SearchRecord& header,
                                RecordedFrame& frame) {
    const unsigned channel = RecordChannel(header);
    if (!m_awaitingKey[channel] && m_held.startDropping()) {
        debugTrace("[Harbex::ReceiveFrameData] recorded frames above the %llu-byte bound dropped (channel %u)",
                   static_cast<unsigned long long>(m_held.bound()), channel);
    }
    m_awaitingKey[channel] = true;
    if (!SkipBytes(stream, count)) {
        debugTrace("[Harbex::ReceiveFrameData] Err - Recv search frame data is failed!");
        return SearchAnswer::Failed;
    }
    frame = {DIRA_CODEC_NONE, channel, FrameTime(header), nullptr, 0};
    return SearchAnswer::Dropped;
}

SearchAnswer SearchReader::ReadFrame(SearchStream& stream, int direction, SearchSink* sink, SearchRecord& header,
                                     RecordedFrame& frame, const SearchOwed* owed) {
    uint8_t raw[kHeaderSize];
    if (stream.Read(raw, kHeaderSize) != kHeaderSize) {
        debugTrace("[Harbex::ReceiveFrameData] Err - Receiving header has failed.");
        return SearchAnswer::Failed;
    }
    const PacketHeader answer = PacketHeader::Decode(raw);
    if (owed != nullptr && owed->OnHeader(answer) == Verdict::Unplaced) {
        debugTrace("[Harbex::ReceiveFrameData] an answer to command %u read for a search request", answer.command);
        return SearchAnswer::Unplaced;
    }
    if (MoveOnParameter(answer.parameter)) {
        return DrainBody(stream, answer.length) ? SearchAnswer::MoveOn : SearchAnswer::Failed;
    }
    if (EndOfSearchHeader(answer)) {
        return EndOfSearch(answer.length);
    }
    return ReadRecordedFrame(stream, answer.length, direction, sink, header, frame, owed);
}

SearchAnswer SearchReader::ReadRecordedFrame(SearchStream& stream, uint32_t length, int direction, SearchSink* sink,
                                             SearchRecord& header, RecordedFrame& frame, const SearchOwed* owed) {
    if (length < static_cast<uint32_t>(kIdxHeaderSize) ||
        static_cast<uint64_t>(length) + kImageInfoSize > kSearchFrameBufferSize) {
        debugTrace("[Harbex::ReceiveFrameData] Err - Receiving header data length failed.");
        return SearchAnswer::Failed;
    }
    if (stream.Read(header.data(), kIdxHeaderSize) != kIdxHeaderSize) {
        debugTrace("[Harbex::ReceiveFrameData] Err - INDEX_HEADER receiving failure!");
        return SearchAnswer::Failed;
    }
    const unsigned channel = RecordChannel(header);
    if (channel >= kMaxChannels) {
        debugTrace("[Harbex::ReceiveFrameData] Err - channel %u out of range", channel);
        return SearchAnswer::Failed;
    }
    if (owed != nullptr && owed->OnChannel(header) == Verdict::Unplaced) {
        debugTrace("[Harbex::ReceiveFrameData] a frame of channel %u, which the search request did not ask for",
                   channel);
        return SearchAnswer::Unplaced;
    }
    const uint32_t rest = length - kIdxHeaderSize;
    if (RecordKeyMarker(header) != kKeyMarkerKeyFrame && m_awaitingKey[channel]) {
        return Drop(stream, rest, header, frame);
    }
    const SearchAnswer read = harbexCodecLetter(header.data()) == kCubicLetter
                                  ? ReadCubicFrame(stream, rest, direction, sink, header, frame, owed)
                                  : ReadCodecFrame(stream, rest, header, frame);
    if (read == SearchAnswer::Frame) {
        m_awaitingKey[channel] = false;
        m_held.stopDropping();
    }
    return read;
}

SearchAnswer SearchReader::ReadCubicFrame(SearchStream& stream, uint32_t rest, int direction, SearchSink* sink,
                                          const SearchRecord& header, RecordedFrame& frame, const SearchOwed* owed) {
    const uint32_t whole = kImageInfoSize + kIdxHeaderSize + rest;
    if (!m_frame.Fit(whole)) {
        return Drop(stream, rest, header, frame);
    }
    std::memset(m_frame.data(), 0, kImageInfoSize);
    std::memcpy(m_frame.data() + kImageInfoSize, header.data(), kIdxHeaderSize);
    const int got = stream.Read(m_frame.data() + kImageInfoSize + kIdxHeaderSize, static_cast<int>(rest));
    if (got != static_cast<int>(rest)) {
        debugTrace(got < 0 ? "[Harbex::ReceiveFrameData] Err - Recv search frame data is failed!"
                           : "[Harbex::ReceiveFrameData] Err - SearchMemToken recv data is truncated!");
        return SearchAnswer::Failed;
    }
    if (NeedsKeyFrame(header, direction)) {
        switch (FetchKeyFrame(stream, header, sink, owed)) {
            case KeyFetch::Fetched:
                break;
            case KeyFetch::Dropped:
                // The delta cannot be shown without it.
                return Drop(stream, 0, header, frame);
            case KeyFetch::Failed:
                debugTrace("[Harbex::ReceiveFrameData] Err - SendDummyKeyFrameCallBack is truncated!");
                return SearchAnswer::Failed;
            case KeyFetch::Unplaced:
                return SearchAnswer::Unplaced;
        }
    }
    frame = {DIRA_CODEC_CUBIC, RecordChannel(header), FrameTime(header), m_frame.data(), whole};
    return SearchAnswer::Frame;
}

bool SearchReader::NeedsKeyFrame(const SearchRecord& header, int direction) const {
    const uint32_t marker = RecordKeyMarker(header);
    const auto& known = m_keyRefs[RecordChannel(header)];
    return marker != kKeyMarkerKeyFrame && direction == kBackward &&
           (known[0] != RecordReference(header) || known[1] != marker);
}

SearchAnswer SearchReader::ReadCodecFrame(SearchStream& stream, uint32_t rest, const SearchRecord& header,
                                          RecordedFrame& frame) {
    uint8_t codecHeader[kCodecHeaderSize];
    if (rest < static_cast<uint32_t>(kCodecHeaderSize) ||
        stream.Read(codecHeader, kCodecHeaderSize) != kCodecHeaderSize) {
        debugTrace("[Harbex::ReceiveFrameData] Err - Recv search frame data is failed!");
        return SearchAnswer::Failed;
    }
    const uint32_t extra = ByteOrder::readLE<uint32_t>(codecHeader + 4);
    if (static_cast<uint64_t>(kCodecHeaderSize) + extra > rest) {
        debugTrace("[Harbex::ReceiveFrameData] Err - SearchMemToken recv data is truncated!");
        return SearchAnswer::Failed;
    }
    // The codec-extra bytes are not handed on, so they are not kept either.
    if (!SkipBytes(stream, extra)) {
        debugTrace("[Harbex::ReceiveFrameData] Err - Recv search frame data is failed!");
        return SearchAnswer::Failed;
    }
    const uint32_t payload = rest - kCodecHeaderSize - extra;
    const uint8_t letter = harbexCodecLetter(header.data());
    const eDIRACodecID codec = harbexCodecClass(letter);
    if (codec == DIRA_CODEC_NONE) {
        debugTrace("[Harbex::ReceiveFrameData] Err - Unknown codec id(%d) !!!(2)", letter);
        return SearchAnswer::Failed;
    }
    if (!m_frame.Fit(payload)) {
        return Drop(stream, payload, header, frame);
    }
    const int got = payload == 0 ? 0 : stream.Read(m_frame.data(), static_cast<int>(payload));
    if (got != static_cast<int>(payload)) {
        debugTrace(got < 0 ? "[Harbex::ReceiveFrameData] Err - Recv search frame data is failed!"
                           : "[Harbex::ReceiveFrameData] Err - SearchMemToken recv data is truncated!");
        return SearchAnswer::Failed;
    }
    frame = {codec, RecordChannel(header), FrameTime(header), m_frame.data(), payload};
    return SearchAnswer::Frame;
}

SearchReader::KeyFetch SearchReader::FetchKeyFrame(SearchStream& stream, const SearchRecord& header, SearchSink* sink,
                                                   const SearchOwed* owed) {
    if (!stream.Send(KeyFrameRequest(header))) {
        debugTrace("fail to call key frame data\n");
        return KeyFetch::Failed;
    }
    uint8_t raw[kHeaderSize];
    const int got = stream.Read(raw, kHeaderSize);
    if (got != kHeaderSize) {
        debugTrace("Receiving header has failed.[%d < sizeof(CommandHeader)]", got);
        return KeyFetch::Failed;
    }
    const PacketHeader answer = PacketHeader::Decode(raw);
    if (owed != nullptr && owed->OnHeader(answer, true) == Verdict::Unplaced) {
        debugTrace("an answer to command %u read for a key frame request", answer.command);
        return KeyFetch::Unplaced;
    }
    if (answer.category != kAck) {
        // The session ends with it: a body it may announce is not waited for.
        debugTrace("Category Fail!![%d]", answer.category);
        return KeyFetch::Failed;
    }
    if (answer.length == 0) {
        return KeyFetch::Failed;
    }
    if (static_cast<uint64_t>(answer.length) + kImageInfoSize + kIdxHeaderSize > kSearchFrameBufferSize) {
        debugTrace("SearchMemToken recv data is truncated! %d of %u", 0, answer.length);
        return KeyFetch::Failed;
    }
    const uint32_t whole = kImageInfoSize + kIdxHeaderSize + answer.length;
    if (!m_key.Fit(whole)) {
        return SkipBytes(stream, answer.length) ? KeyFetch::Dropped : KeyFetch::Failed;
    }
    const uint8_t lead[kImageInfoSize] = {0, 0, 0xFF, 0xFF, 0, 0, 0, 0};
    std::memcpy(m_key.data(), lead, kImageInfoSize);
    SearchRecord key = header;
    for (int i = 16; i < 20; ++i) key[static_cast<size_t>(i)] = 0xFF;
    // Bytes 24-31 of the delta's header place its rectangle; in a key frame
    // they would be read as the picture's size. Zero lets the decoder take
    // the size from the key frame's own picture.
    std::fill(key.begin() + 24, key.end(), 0);
    std::memcpy(m_key.data() + kImageInfoSize, key.data(), kIdxHeaderSize);
    const int body = stream.Read(m_key.data() + kImageInfoSize + kIdxHeaderSize, static_cast<int>(answer.length));
    if (body != static_cast<int>(answer.length)) {
        debugTrace(body < 0 ? "Recv search frame data is failed!!" : "SearchMemToken recv data is truncated! %d of %u",
                   body, answer.length);
        return KeyFetch::Failed;
    }
    const unsigned channel = RecordChannel(header);
    m_keyRefs[channel] = {RecordReference(header), RecordKeyMarker(header)};
    if (sink == nullptr) {
        return KeyFetch::Failed;
    }
    sink->onRecordedFrame(DIRA_CODEC_CUBIC, channel, FrameTime(header), m_key.data(), whole);
    return KeyFetch::Fetched;
}

bool SearchReader::ReadMinuteTable(SearchStream& stream, std::array<uint8_t, kRawMinuteTableSize>& raw,
                                   const SearchOwed* owed, bool* unplaced) {
    raw.fill(0);
    uint8_t bytes[kHeaderSize];
    if (stream.Read(bytes, kHeaderSize) != kHeaderSize) {
        debugTrace("[Harbex::ReceiveRecordMinute] Err - Receiving header has failed.");
        return false;
    }
    const PacketHeader answer = PacketHeader::Decode(bytes);
    if (owed != nullptr && owed->OnHeader(answer) == Verdict::Unplaced) {
        debugTrace("[Harbex::ReceiveRecordMinute] an answer to command %u read for a minute table", answer.command);
        if (unplaced != nullptr) {
            *unplaced = true;
        }
        return false;
    }
    if (answer.length > kRawMinuteTableSize) {
        debugTrace("[Harbex::ReceiveRecordMinute] Err - data is invalid.");
        return false;
    }
    if (answer.length != 0 &&
        stream.Read(raw.data(), static_cast<int>(answer.length)) != static_cast<int>(answer.length)) {
        debugTrace("[Harbex::ReceiveRecordMinute] Err - Receiving body has failed.");
        return false;
    }
    return true;
}

}  // namespace Harbex
