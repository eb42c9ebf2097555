#include "DIRALibrary/src/DIRA_Harbex/HarbexSearch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "DIRALibrary/src/DIRAFramework/ResumePoint.h"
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

int SentDirection(const SearchCommandData& request) {
    return request.walk != SecondWalk::None ? kForward : request.info.direction;
}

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
    // The reference names the frame; its stamp may come a second off it when
    // the DVR sends it again.
    const uint32_t stamp = RecordTime(frame);
    const uint32_t reference = RecordReference(frame);
    const auto end = m_frames.begin() + static_cast<std::ptrdiff_t>(m_count);
    return std::any_of(m_frames.begin(), end, [&](const std::pair<uint32_t, uint32_t>& shown) {
        return shown.second == reference &&
               (shown.first == stamp || shown.first + 1 == stamp || stamp + 1 == shown.first);
    });
}

namespace {

// The run-up to where the channel's play goes on: a frame behind its
// position, or of the position's stamp and shown in an earlier play, until
// the play has reached the position.
bool RunUp(const ChannelPosition& position, int direction, const SearchRecord& frame) {
    // Of the position's stamp, only a frame shown before lies at it: it
    // counts as the stamp's first.
    const uint32_t index = position.before.Has(frame) ? 0 : 1;
    return !position.reached && CResumePoint::AtOrBefore(RecordTime(frame), index, CResumePoint::Place{position.at, 1},
                                                         direction != kBackward);
}

bool Holds(const ChannelPosition& position, const SearchRecord& frame) {
    return std::any_of(position.held.begin(), position.held.end(),
                       [&](const SearchRecord& held) { return SameFrame(held, frame); });
}

Known KnownOf(const ChannelPosition& position, const SearchRecord& frame) {
    if (position.shown.Has(frame)) {
        return Known::Shown;
    }
    if (Holds(position, frame)) {
        return Known::Held;
    }
    if (position.before.Has(frame)) {
        return Known::ShownBefore;
    }
    return position.askedPast.Has(frame) ? Known::AskedPast : Known::New;
}

}  // namespace

Judgement JudgeAnswer(const ChannelPosition& position, const PlayAsk& play, const SearchRecord& answer) {
    if ((play.asked && SameFrame(*play.asked, answer)) || position.shown.Has(answer) || Holds(position, answer)) {
        return Judgement::Drop;
    }
    const int64_t stamp = Along(RecordTime(answer), play.direction);
    const int64_t at = Along(position.at, play.direction);
    const bool shownBefore = position.before.Has(answer);
    if (!position.reached) {
        // The run-up: a seek answered with a key frame before the position,
        // and the frames from it on up to the paused picture, which the
        // pictures after it are built on. It starts at a key frame (or a new
        // frame stamped a second early) and only moves on.
        if (stamp < at - static_cast<int64_t>(kFarSeconds)) {
            return Judgement::Drop;
        }
        if (RunUp(position, play.direction, answer)) {
            if (!position.held.empty()) {
                // The channel went past it already, to the frames it holds.
                return Judgement::Drop;
            }
            const bool olderKey = position.key && stamp < Along(*position.key, play.direction);
            const bool starts = (RecordKeyMarker(answer) == kKeyMarkerKeyFrame && !olderKey) ||
                                (stamp >= at - static_cast<int64_t>(kSkewSeconds) && !shownBefore);
            const bool goesOn = position.ran && stamp >= Along(position.last, play.direction);
            // Behind the frame a request went on from, a start is an older
            // frame sent now and then, not the DVR's way back (a seek answers
            // a play's first request or a time), until the DVR keeps sending
            // it: taken, it would take the play back over what followed.
            const bool older = play.goesOn && stamp < play.from && play.sentBefore < kAgreeingFrames;
            return goesOn || (!position.ran && starts && !older) ? Judgement::ShowUnpaced : Judgement::Drop;
        }
    } else if (stamp < at - static_cast<int64_t>(kSkewSeconds) || (stamp <= at && shownBefore)) {
        // Sent again, or an older frame.
        return Judgement::Drop;
    } else if (stamp < at) {
        // New to the channel and a second behind: stamped early, where the
        // DVR's order stands at the position (not on its way back to frames
        // the play passed), once the DVR keeps sending it asked again: two or
        // three older frames in a row never take the play back.
        return play.from >= at && play.sentBefore >= kAgreeingFrames ? Judgement::ShowInPlace : Judgement::Drop;
    }
    if (shownBefore) {
        // Shown in an earlier play in its place (its stamp off): not new.
        return Judgement::Drop;
    }
    if (stamp == at) {
        return Judgement::Show;
    }
    // Ahead: where the channel shows several frames a stamp, the next second
    // or a stamp a second off, and in any channel a stamp further than its
    // frames lie apart (a hole, or a stamp far off), or any while that is not
    // known yet, waits for the channel's next frame to tell which; the next
    // frame of a channel of frames a second or more apart is shown.
    const int64_t plausible = position.step > 0 ? std::max<int64_t>(kSkewSeconds, 2 * int64_t{position.step}) : 0;
    const bool dense = position.dense || (position.step == 0 && play.dense);
    return dense || stamp - at > plausible ? Judgement::Hold : Judgement::Show;
}

HeldVerdict JudgeHeld(const ChannelPosition& position, int direction, const SearchRecord& next) {
    if (position.held.empty()) {
        return HeldVerdict::Disagrees;
    }
    // Agreeing: not behind the last frame held, and no further from it than
    // the channel's frames lie apart (while that is not known, than the first
    // frame held lies from the position).
    const int64_t stamp = Along(RecordTime(next), direction);
    const int64_t last = Along(RecordTime(position.held.back()), direction);
    const int64_t gap = position.step > 0
                            ? int64_t{position.step}
                            : Along(RecordTime(position.held.front()), direction) - Along(position.at, direction);
    if (stamp < last || stamp - last > std::max<int64_t>(kSkewSeconds, 2 * gap)) {
        return HeldVerdict::Disagrees;
    }
    // The next second or two (a stamp a second off either way) need one
    // frame to agree: a clock a second on is where the next slot's frames
    // stand, and the move-on goes from where a run of frames stands. A jump
    // further (a hole, a far stamp) needs a run.
    const int64_t jump = Along(RecordTime(position.held.front()), direction) - Along(position.at, direction);
    const size_t needed = jump <= 2 * int64_t{kSkewSeconds} ? 1 : kAgreeingFrames;
    return position.held.size() >= needed ? HeldVerdict::Confirms : HeldVerdict::Agrees;
}

std::vector<uint32_t> SettleHeld(ChannelPosition& position, int direction, bool confirmed, const SearchRecord& next) {
    const std::vector<SearchRecord> held = std::move(position.held);
    position.held.clear();
    std::vector<uint32_t> at;
    for (size_t i = 0; i < held.size(); ++i) {
        const int64_t stamp = Along(RecordTime(held[i]), direction);
        bool moves = confirmed && stamp <= Along(RecordTime(next), direction);
        for (size_t later = i + 1; later < held.size() && moves; ++later) {
            moves = stamp <= Along(RecordTime(held[later]), direction);
        }
        at.push_back(moves ? RecordTime(held[i]) : position.at);
        TakeFrame(position, direction, held[i], moves);
    }
    return at;
}

bool SettledAtOwnStamp(bool confirmed, const std::vector<uint32_t>& at, size_t i, const SearchRecord& held) {
    return confirmed && (i >= at.size() || at[i] == RecordTime(held));
}

namespace {

// The channel's last key frame at or before its position; one stamped ahead
// of where the channel stands is no key its pictures are built on yet.
void TakeKey(ChannelPosition& position, int direction, const SearchRecord& frame) {
    if (RecordKeyMarker(frame) != kKeyMarkerKeyFrame) {
        return;
    }
    const int64_t stamp = Along(RecordTime(frame), direction);
    if (stamp <= Along(position.at, direction) && (!position.key || stamp > Along(*position.key, direction))) {
        position.key = RecordTime(frame);
    }
}

}  // namespace

void TakeFrame(ChannelPosition& position, int direction, const SearchRecord& frame, bool moves) {
    position.shown.Add(frame);
    if (!position.reached && !moves) {
        position.ran = true;
        position.last = RecordTime(frame);
    }
    if (moves) {
        const int64_t ahead = Along(RecordTime(frame), direction) - Along(position.at, direction);
        if (ahead > 0 && position.reached) {
            position.step = static_cast<uint32_t>(std::min<int64_t>(ahead, kFarSeconds));
        }
        // Several frames of one stamp: the channel shows several frames a second.
        position.dense = position.dense || (ahead == 0 && position.reached);
        if (ahead >= 0) {
            position.at = RecordTime(frame);
        }
        position.reached = true;
    }
    TakeKey(position, direction, frame);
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

unsigned DroppedRun::Sent(const SearchRecord& answer) {
    times = TimesOf(answer) + 1;
    frame = answer;
    return times;
}

unsigned DroppedRun::TimesOf(const SearchRecord& answer) const {
    return frame && SameFrame(*frame, answer) ? times : 0;
}

void SearchPlanner::NewPlay() {
    ++m_play;
    m_turned = false;
    m_walk.reset();
    m_askedAgain = 0;
    m_walked = 0;
    m_dropped = {};
    m_walkable.reset();
    m_catchUp.reset();
    m_movedOnTo.reset();
    m_backOverEdge = false;
    m_wentOn = false;
    m_readAlong.reset();
    m_servedTo.fill(std::nullopt);
    if (m_watch != nullptr) {
        m_watch->playReplaced();
    }
}

void SearchPlanner::StartAt(uint32_t utcSeconds) {
    for (ChannelPosition& position : m_positions) {
        position = ChannelPosition{};
        position.at = utcSeconds;
    }
    m_shownPositions = m_positions;
    m_afresh = true;
    m_taken.reset();
    m_unshown.clear();
    m_stepFrom = utcSeconds;
    m_slotFrom = utcSeconds;
    m_lastMoveOn.reset();
    m_moved.clear();
}

uint64_t SearchPlanner::Scene() const {
    LocalMutex lock(m_mutex);
    return m_scene;
}

void SearchPlanner::Reset() {
    LocalMutex lock(m_mutex);
    m_queue.clear();
    m_stop = false;
    m_continuous = false;
    m_keepsAsked = false;
}

void SearchPlanner::SetChannels(const ChannelGroup& group) {
    LocalMutex lock(m_mutex);
    NewPlay();
    ++m_scene;
    StartAt(RecordTime(m_info.record));
    m_info.masks = group.masks;
    m_group = group.group;
    SetGroupFields(m_info.record, group.group, group.word);
}

void SearchPlanner::SetTime(uint32_t utcSeconds) {
    LocalMutex lock(m_mutex);
    NewPlay();
    ++m_scene;
    StartAt(utcSeconds);
    // A time, not the header of the frame the play last went on from: a DVR
    // reads a header as "the frame after this one", which a jump to that
    // frame's own second would skip.
    m_info.record[0] = 0;
    std::fill_n(m_info.record.begin() + 4, 4, 0);
    std::fill_n(m_info.record.begin() + 16, 4, 0);
    SetRecordTime(m_info.record, utcSeconds);
}

void SearchPlanner::Play(int direction, bool continuous, bool markForward) {
    LocalMutex lock(m_mutex);
    NewPlay();
    // The play goes on from the last picture shown, each channel from where
    // its pictures stand: frames read ahead of them or held are asked for
    // again. What a channel showed this way is known as shown before, so the
    // DVR's way back there (a seek to a key frame) is shown again at once.
    // The other way, the frames shown are new.
    // A play after a jump or new channels starts afresh: no picture of the
    // play before it is gone on from, so it turns nothing.
    const bool turned = !m_afresh && m_info.direction != kDirectionNone && direction != m_info.direction;
    m_afresh = false;
    m_turned = turned;
    for (size_t channel = 0; channel < m_positions.size(); ++channel) {
        ChannelPosition position = m_shownPositions[channel];
        if (turned) {
            position.before = ShownFrames{};
            position.key.reset();
        } else {
            position.before.AddAll(position.shown);
        }
        position.shown = ShownFrames{};
        position.askedPast = ShownFrames{};
        position.held.clear();
        position.reached = false;
        position.ran = false;
        m_positions[channel] = position;
        m_shownPositions[channel] = position;
    }
    // From the frame before the first one taken and not shown (held, or read
    // ahead of the pictures), which the DVR answers with what follows it.
    m_info.direction = direction;
    const std::optional<SearchRecord> from = !m_unshown.empty() ? std::optional(m_unshown.front().before) : m_taken;
    m_unshown.clear();
    if (from) {
        const uint8_t mark = m_info.record[1];
        m_info.record = *from;
        m_info.record[1] = mark;
        m_taken = from;
    }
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

SearchPlanner::Replacing::Replacing(SearchPlanner& planner) : m_planner(planner) {
    LocalMutex lock(m_planner.m_mutex);
    ++m_planner.m_replacing;
}

SearchPlanner::Replacing::~Replacing() {
    LocalMutex lock(m_planner.m_mutex);
    --m_planner.m_replacing;
    m_planner.m_changed.broadcast();
}

SearchCommandData SearchPlanner::Next() {
    LocalMutex lock(m_mutex);
    for (;;) {
        while (!m_stop && (m_queue.empty() || m_replacing > 0)) {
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
    m_asked = {SearchCommand::Request, info, 0, m_play, time};
    m_queue.push_back(m_asked);
    m_queue.push_back({SearchCommand::Read, {}, 0, m_play});
    m_changed.signal();
}

SearchPlanner::WalkStep SearchPlanner::WalkSecond(const SearchRecord& header, const SearchCommandData& request) {
    LocalMutex lock(m_mutex);
    if (request.play != m_play) {
        return {};
    }
    if (request.walk == SecondWalk::None) {
        // A time: asked by the planner, or a play's first request after a
        // jump, whose record names no frame.
        const bool byTime = request.time ||
                            (RecordReference(request.info.record) == 0 && RecordKeyMarker(request.info.record) == 0);
        if (!byTime || m_info.direction != kBackward || !m_continuous || m_walk || m_keepsAsked) {
            return {};
        }
        m_walk = Walk{};
        m_walk->asked = request;
        // The time asked bounds the second: an answer stamped off it (a
        // second early, say) does not move where the walk ends.
        m_walk->second = RecordTime(request.info.record);
        m_walk->from = std::min(RecordTime(header), m_walk->second);
        m_walk->first = m_walk->last = m_walk->cursor = header;
        PushWalk(header, SecondWalk::On);
        return {WalkStep::Kind::Keep, {}};
    }
    if (!m_walk) {
        KeepPlayingLocked();
        return {WalkStep::Kind::Pass, {}};
    }
    if (request.walk == SecondWalk::Last) {
        // Another frame in its place (the one asked from, an older one) is
        // a quirky answer: the last frame is asked for again, a few times.
        if (!SameFrame(header, m_walk->last) && m_walk->lastAsked++ < kAgreeingFrames && m_walk->beforeLast) {
            PushWalk(*m_walk->beforeLast, SecondWalk::Last);
            return {WalkStep::Kind::Pass, {}};
        }
        const SearchCommandData asked = m_walk->asked;
        m_walk.reset();
        return {WalkStep::Kind::TakeAsAsked, asked};
    }
    // The second ends where a run of frames stamped past it begins: a frame
    // or two stamped a second off never end it, nor does one stamped early.
    Walk& walk = *m_walk;
    const bool known = SameFrame(header, walk.first) ||
                       std::any_of(walk.walked.begin(), walk.walked.end(),
                                   [&](const SearchRecord& walked) { return SameFrame(walked, header); });
    // Stamped before the second, or back in it after frames stamped past
    // it: an older frame sent now and then, or one stamped off where the
    // DVR's order stands, which it sends again however often asked. It is
    // taken once the DVR has sent it once more than the frames past the
    // second before it (three times at most; stamped before the second, or
    // once shown older by the frame after it: four), quirky answers among
    // its sends or not.
    const bool before = RecordTime(header) < walk.from;
    if (walk.beforeEarly && (before || known) && !SameFrame(header, walk.cursor)) {
        // The frame taken last, stamped back in the second, is followed by
        // one stamped before it or one read already: it was an older frame
        // the DVR sent twice, not its order. The walk goes back to where it
        // stood and asks past the frame before it again.
        const SearchRecord older = walk.cursor;
        Walk back = *walk.beforeEarly;
        if (back.doubted.size() == kRecentFrames) {
            back.doubted.pop_front();
        }
        back.doubted.push_back(older);
        walk = std::move(back);
        if (++walk.earlyAgain > 2 * kAgreeingFrames || walk.steps >= kWalkedAtMost) {
            return EndWalk();
        }
        PushWalk(walk.cursor, SecondWalk::On);
        return {WalkStep::Kind::Pass, {}};
    }
    const bool doubted = std::any_of(walk.doubted.begin(), walk.doubted.end(),
                                     [&](const SearchRecord& d) { return SameFrame(d, header); });
    const bool early = !known && (before || (walk.beyond > 0 && RecordTime(header) <= walk.second &&
                                             RecordTime(header) < RecordTime(walk.cursor)));
    unsigned sent = 0;
    if (early) {
        auto it = std::find_if(walk.early.begin(), walk.early.end(),
                               [&](const auto& e) { return SameFrame(e.first, header); });
        if (it == walk.early.end()) {
            if (walk.early.size() == kRecentFrames) {
                walk.early.pop_front();
            }
            it = walk.early.insert(walk.early.end(), {header, 0u});
        }
        sent = ++it->second;
    }
    const bool insists = early &&
                         sent > (before || doubted ? kAgreeingFrames : std::min(walk.beyond, kAgreeingFrames - 1));
    if (known || (early && !insists)) {
        // Asked again a few times, as the play asks again past such answers;
        // a frame stamped off, until the DVR has insisted on it, with room
        // for a quirky answer among its sends.
        const bool over = early ? ++walk.earlyAgain > 2 * kAgreeingFrames : ++walk.again > kAgreeingFrames;
        if (over || walk.steps >= kWalkedAtMost) {
            return EndWalk();
        }
        PushWalk(walk.cursor, SecondWalk::On);
        return {WalkStep::Kind::Pass, {}};
    }
    if (early && !before && !doubted) {
        auto stood = std::make_shared<Walk>(walk);
        stood->beforeEarly.reset();
        walk.beforeEarly = std::move(stood);
    } else {
        walk.beforeEarly.reset();
    }
    walk.again = 0;
    walk.earlyAgain = 0;
    if (walk.walked.size() == kRecentFrames) {
        walk.walked.pop_front();
    }
    walk.walked.push_back(header);
    ++walk.steps;
    if (RecordTime(header) > walk.second) {
        // A run of frames past the second agrees: one stamped before the
        // frame ahead of it shows that frame was stamped off.
        const bool agrees = walk.beyond > 0 && RecordTime(header) >= RecordTime(walk.cursor);
        walk.beyond = agrees ? walk.beyond + 1 : 1;
    } else {
        walk.beyond = 0;
        walk.beforeLast = walk.cursor;
        walk.last = header;
    }
    walk.cursor = header;
    // The first frame past it and as many after it agreeing as move a
    // channel's clock: a run of three stamped far off is not the next second.
    if (walk.beyond > kAgreeingFrames || walk.steps >= kWalkedAtMost) {
        return EndWalk();
    }
    PushWalk(header, SecondWalk::On);
    return {WalkStep::Kind::Pass, {}};
}

std::optional<SearchPlanner::WalkStep> SearchPlanner::WalkCut(const SearchCommandData& request) {
    LocalMutex lock(m_mutex);
    if (request.play != m_play || request.walk == SecondWalk::None || !m_walk) {
        return std::nullopt;
    }
    if (request.walk == SecondWalk::Last) {
        // The DVR no longer gives the frame it gave: the answer kept stands.
        m_walk->beforeLast.reset();
    }
    return EndWalk();
}

void SearchPlanner::DropWalk() {
    LocalMutex lock(m_mutex);
    if (!m_walk) {
        return;
    }
    m_walk.reset();
    for (auto it = m_queue.begin(); it != m_queue.end();) {
        if (it->command == SearchCommand::Request && it->walk != SecondWalk::None) {
            it = m_queue.erase(it);
            if (it != m_queue.end() && it->command == SearchCommand::Read) {
                it = m_queue.erase(it);
            }
        } else {
            ++it;
        }
    }
}

void SearchPlanner::PushWalk(const SearchRecord& from, SecondWalk step) {
    SearchInfo info = m_walk->asked.info;
    info.record = from;
    // The channels the time asked for.
    std::copy(m_walk->asked.info.record.begin() + 24, m_walk->asked.info.record.end(), info.record.begin() + 24);
    m_catchUp.reset();
    m_asked = {SearchCommand::Request, info, 0, m_play, false, step};
    m_queue.push_back(m_asked);
    m_queue.push_back({SearchCommand::Read, {}, 0, m_play});
    m_changed.signal();
}

SearchPlanner::WalkStep SearchPlanner::EndWalk() {
    if (!m_walk->beforeLast) {
        const SearchCommandData asked = m_walk->asked;
        m_walk.reset();
        return {WalkStep::Kind::TakeKept, asked};
    }
    PushWalk(*m_walk->beforeLast, SecondWalk::Last);
    return {WalkStep::Kind::Pass, {}};
}

bool SearchPlanner::Current(uint64_t play) const {
    LocalMutex lock(m_mutex);
    return play == m_play;
}

bool SearchPlanner::PictureShown(SearchRecord header, uint64_t play, bool moves) {
    LocalMutex lock(m_mutex);
    if (play != m_play) {
        return false;
    }
    TakeFrame(m_shownPositions[RecordChannel(header) % m_shownPositions.size()], m_info.direction, header, moves);
    const auto shown = std::find_if(m_unshown.begin(), m_unshown.end(),
                                    [&](const Unshown& taken) { return SameFrame(taken.frame, header); });
    if (shown != m_unshown.end()) {
        m_unshown.erase(shown);
    }
    return true;
}

SearchPlanner::AnswerPlan SearchPlanner::PlanAnswer(const SearchRecord& header,
                                                    const SearchCommandData& request) const {
    LocalMutex lock(m_mutex);
    return PlanLocked(header, request);
}

SearchPlanner::AnswerPlan SearchPlanner::TakeAnswer(const SearchRecord& header, const SearchCommandData& request) {
    LocalMutex lock(m_mutex);
    AnswerPlan plan = PlanLocked(header, request);
    if (plan.stale) {
        KeepPlayingLocked();
        return plan;
    }
    if (plan.heldConfirmed) {
        // The frames held are settled together, the first of them first, each
        // at the stamp the plan shows it at.
        ChannelPosition& position = m_positions[RecordChannel(header) % m_positions.size()];
        const std::vector<SearchRecord> held = position.held;
        for (size_t i = 0; i < held.size(); ++i) {
            const bool own = SettledAtOwnStamp(*plan.heldConfirmed, plan.heldAt, i, held[i]);
            Settled(held[i], own);
            if (own) {
                ReadTo(RecordTime(held[i]));
            }
        }
    }
    switch (plan.judgement) {
        case Judgement::Drop:
            AnswerBehind(header);
            break;
        case Judgement::Hold:
            Held(header);
            break;
        case Judgement::Show:
        case Judgement::ShowUnpaced:
        case Judgement::ShowInPlace:
            Delivered(header, plan.judgement == Judgement::Show);
            if (plan.judgement != Judgement::ShowUnpaced) {
                ReadTo(plan.judgement == Judgement::Show ? RecordTime(header) : plan.place);
                plan.behind = SettleBehind();
            }
            break;
    }
    return plan;
}

void SearchPlanner::ReadTo(uint32_t at) {
    const int64_t along = Along(at, m_info.direction);
    m_readAlong = std::max(m_readAlong.value_or(along), along);
}

std::optional<int64_t> SearchPlanner::ReadAlong(uint64_t play) const {
    LocalMutex lock(m_mutex);
    return play == m_play ? m_readAlong : std::nullopt;
}

std::vector<unsigned> SearchPlanner::SettleBehind() {
    std::vector<unsigned> behind;
    const int direction = m_info.direction;
    const int64_t readAlong = *m_readAlong;
    for (unsigned channel = 0; channel < m_positions.size(); ++channel) {
        const std::vector<SearchRecord>& held = m_positions[channel].held;
        if (std::any_of(held.begin(), held.end(), [&](const SearchRecord& frame) {
                return Along(RecordTime(frame), direction) + int64_t{kHeldSeconds} < readAlong;
            })) {
            SettleAsNext(channel);
            behind.push_back(channel);
        }
    }
    return behind;
}

void SearchPlanner::SettleAsNext(unsigned channel) {
    const std::vector<SearchRecord> held = m_positions[channel % m_positions.size()].held;
    for (const SearchRecord& frame : held) {
        Settled(frame, true);
        ReadTo(RecordTime(frame));
    }
}

SearchPlanner::AnswerPlan SearchPlanner::PlanLocked(const SearchRecord& header,
                                                    const SearchCommandData& request) const {
    AnswerPlan plan;
    if (request.play != m_play) {
        plan.stale = true;
        return plan;
    }
    PlayAsk ask{m_info.direction, std::nullopt, Along(RecordTime(request.info.record), m_info.direction),
                std::any_of(m_positions.begin(), m_positions.end(), [](const ChannelPosition& p) { return p.dense; })};
    if (!request.time) {
        ask.asked = request.info.record;
        ask.goesOn = m_wentOn;
    }
    ask.sentBefore = 0;
    for (const DroppedRun& run : m_dropped) ask.sentBefore = std::max(ask.sentBefore, run.TimesOf(header));
    const ChannelPosition& position = m_positions[RecordChannel(header) % m_positions.size()];
    plan.judgement = JudgeAnswer(position, ask, header);
    // The run-up to where the play goes on is no frame after the one held.
    const int64_t stamp = Along(RecordTime(header), m_info.direction);
    const bool runUp = RunUp(position, m_info.direction, header);
    plan.place = position.at;
    if (plan.judgement == Judgement::Drop || position.held.empty() || runUp) {
        return Stepped(plan);
    }
    // The channel's next frame joins the frames it holds, or settles them and
    // is judged against the position that leaves; one dropped there settles
    // nothing.
    HeldVerdict verdict = JudgeHeld(position, m_info.direction, header);
    if (verdict == HeldVerdict::Disagrees && request.time &&
        stamp >= Along(RecordTime(position.held.back()), m_info.direction)) {
        // A time asked (a move-on, a step by time) answered past the frames
        // held: the DVR's order went on beyond them, so they were the last of
        // their channel before it, however far off its answer lies.
        verdict = HeldVerdict::Confirms;
    }
    if (verdict == HeldVerdict::Agrees) {
        plan.judgement = Judgement::Hold;
        return Stepped(plan);
    }
    const bool confirmed = verdict == HeldVerdict::Confirms;
    ChannelPosition after = position;
    const std::vector<uint32_t> heldAt = SettleHeld(after, m_info.direction, confirmed, header);
    plan.judgement = JudgeAnswer(after, ask, header);
    if (plan.judgement != Judgement::Drop) {
        plan.heldConfirmed = confirmed;
        plan.heldAt = heldAt;
        plan.place = after.at;
    }
    return Stepped(plan);
}

SearchPlanner::AnswerPlan SearchPlanner::Stepped(AnswerPlan plan) const {
    // A step shows the frame it asks for: nothing follows to settle a hold.
    if (!m_continuous && plan.judgement == Judgement::Hold) {
        plan.judgement = Judgement::Show;
    }
    return plan;
}

SearchRecord SearchPlanner::GoOnFrom(SearchRecord header) {
    // Taken back over the edge the play's move-on asked for (an older frame
    // shown in a run-up, a frame stamped across the edge): the DVR closes
    // the slot before that edge again, and the next move-on asks for it.
    if (m_movedOnTo && Beyond(*m_movedOnTo, RecordTime(header))) {
        m_backOverEdge = true;
    }
    // The play's channel group goes with the frame's header wherever it is sent.
    SetGroupFields(header, m_group, m_info.masks[m_group & 3u]);
    // The next step or play goes on from this frame, not from where the play began.
    const uint8_t forwardMark = m_info.record[1];
    // Not shown yet: a new play before it is goes on from the frame before it.
    if (m_unshown.size() == kUnshownAtMost) {
        m_unshown.pop_front();
    }
    m_unshown.push_back({header, m_taken ? *m_taken : m_info.record});
    m_info.record = header;
    m_info.record[1] = forwardMark;
    m_taken = header;
    m_wentOn = true;
    m_askedAgain = 0;
    m_walked = 0;
    m_dropped = {};
    m_walkable.reset();
    return header;
}

void SearchPlanner::Delivered(const SearchRecord& header, bool paced) {
    const unsigned channel = RecordChannel(header) % m_positions.size();
    TakeFrame(m_positions[channel], m_info.direction, header, paced);
    const uint32_t stamp = RecordTime(header);
    if (!m_servedTo[channel] || Beyond(stamp, *m_servedTo[channel])) {
        m_servedTo[channel] = stamp;
    }
    if (paced) {
        Moved(stamp);
    }
    if (paced && Beyond(stamp, m_stepFrom)) {
        m_stepFrom = stamp;
    }
    requestNextFrame(GoOnFrom(header));
}

void SearchPlanner::Held(const SearchRecord& header) {
    std::vector<SearchRecord>& held = m_positions[RecordChannel(header) % m_positions.size()].held;
    if (held.size() > kAgreeingFrames) {
        held.erase(held.begin());
    }
    held.push_back(header);
    requestNextFrame(GoOnFrom(header));
}

bool SearchPlanner::HeldShown(const SearchRecord& header, uint64_t play) {
    LocalMutex lock(m_mutex);
    if (play != m_play) {
        return false;
    }
    Settled(header, false);
    ReadTo(RecordTime(header));
    return true;
}

void SearchPlanner::Settled(const SearchRecord& header, bool confirmed) {
    const unsigned channel = RecordChannel(header) % m_positions.size();
    ChannelPosition& position = m_positions[channel];
    // The frames held are settled together, the first of them first.
    position.held.clear();
    TakeFrame(position, m_info.direction, header, confirmed);
    const uint32_t stamp = RecordTime(header);
    if (confirmed && (!m_servedTo[channel] || Beyond(stamp, *m_servedTo[channel]))) {
        m_servedTo[channel] = stamp;
    }
    if (confirmed) {
        Moved(stamp);
    }
    if (confirmed && Beyond(stamp, m_stepFrom)) {
        m_stepFrom = stamp;
    }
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

void SearchPlanner::AnswerBehind(const SearchRecord& answer) {
    if (!m_queue.empty()) {
        return;
    }
    const SearchRecord& asked = m_asked.info.record;
    const bool askedFrame = !m_asked.time && SameFrame(answer, asked);
    const bool older = askedFrame || (!m_asked.time && Along(RecordTime(answer), m_info.direction) <
                                                           Along(RecordTime(asked), m_info.direction));
    // A frame the play has shown: the DVR's order went past it, whatever its
    // stamp says; one an earlier play showed it may not have.
    const ChannelPosition& position = m_positions[RecordChannel(answer) % m_positions.size()];
    const Known known = KnownOf(position, answer);
    const bool shown = known == Known::Shown;
    // The frame asked from or an older one is asked past by asking the same
    // again (the frame it goes on from as the DVR sent it, not marked as a
    // play's first request, which a DVR may answer with a seek): a DVR that
    // sends them now and then answers right when asked again. Each kind is
    // counted apart, so a quirky answer of one never breaks the run of another.
    const unsigned sent = m_dropped[askedFrame ? 0 : 1 + static_cast<size_t>(known)].Sent(answer);
    // What the play knows of the frame it would walk on from, and how often
    // the DVR sent it if it is new to the play.
    std::optional<Known> walkableKnown;
    if (m_walkable) {
        walkableKnown = KnownOf(m_positions[RecordChannel(*m_walkable) % m_positions.size()], *m_walkable);
    }
    const unsigned walkableSent = walkableKnown == Known::New
                                      ? m_dropped[1 + static_cast<size_t>(Known::New)].TimesOf(*m_walkable)
                                      : 0;
    // Where the DVR's order goes on, should asking again run out first: a
    // frame new to the play (its next, dropped for its stamp) rather than one
    // an earlier play showed, and either rather than one this play showed.
    if (!askedFrame && (!walkableKnown || known >= *walkableKnown)) {
        m_walkable = answer;
    }
    // A frame the play has shown answering a frame's request is asked
    // again until the DVR has sent it a run of times, and more often than a
    // frame new to the play that the play would walk on from: one quirky
    // answer, or two or three in a row (an older frame stamped at the asked
    // second), is not where the DVR's order goes on; nor is one an earlier
    // play showed once its channel went past its run-up, or whose stamp lies
    // further beyond every channel's place than reading runs ahead and holds
    // (the earlier play showed it before it stopped there: the stamp is off),
    // nor one its channel holds (the play went on from it already, whatever
    // the stamp of the frame asked from says: one stamped far off), nor one
    // this play went on after, stamped a little behind where its channel
    // stands (asked from a frame stamped far off, it does not look older; one
    // stamped far behind tells nothing and may be where the order goes on).
    // Any other (one shown in an earlier play during the run-up, a new frame)
    // is: the play goes on after it.
    // How far reading runs ahead and holds frames: what a play can have
    // seen beyond a channel's place.
    constexpr auto kReach = static_cast<int64_t>(kReadAheadSeconds + kHeldSeconds);
    const int64_t at = Along(position.at, m_info.direction);
    const int64_t stamp = Along(RecordTime(answer), m_info.direction);
    bool beyondEveryChannel = false;
    if (known == Known::ShownBefore && !position.reached) {
        int64_t furthest = at;
        for (const ChannelPosition& other : m_positions) {
            furthest = std::max(furthest, Along(other.at, m_info.direction));
        }
        beyondEveryChannel = stamp > furthest + kReach;
    }
    const bool wentOnAfter = known == Known::AskedPast && stamp < at && at - stamp <= kReach;
    const bool passed = !m_asked.time &&
                        ((known == Known::ShownBefore && (position.reached || beyondEveryChannel)) || wentOnAfter);
    const bool heldAgain = !askedFrame && known == Known::Held;
    const bool again = ((older || passed || heldAgain) && sent < kSameAnswersAtMost) ||
                       (!m_asked.time && shown && sent <= std::max(kAgreeingFrames, walkableSent));
    if (again && m_askedAgain < kAskedAgainAtMost) {
        ++m_askedAgain;
        SearchCommandData asked = m_asked;
        if (m_taken && SameFrame(asked.info.record, *m_taken)) {
            asked.info.record = *m_taken;
        }
        const std::optional<CatchUp> catchUp = m_catchUp;
        PushPair(asked.info, asked.time);
        m_catchUp = catchUp;
        return;
    }
    // A frame sent again where the DVR's order goes on (its answer to a
    // time, a frame not behind the one asked from, or one it keeps sending):
    // the frame after it is asked for, so a seek to a key frame, a frame shown
    // while the frames before it were held, or a stamp far off costs requests
    // and no recording. The frame the DVR kept sending is where its order
    // goes on, not one that came now and then in between (an older frame,
    // which would take the play back over the frames after it).
    const bool keeps = askedFrame && sent >= kSameAnswersAtMost;
    if (!again && !askedFrame) {
        m_walkable = answer;
    }
    if (m_walkable && !keeps && m_walked < kWalkedAtMost) {
        ++m_walked;
        if (m_movedOnTo && Beyond(*m_movedOnTo, RecordTime(*m_walkable))) {
            m_backOverEdge = true;
        }
        // Sent again later, among the sends of a frame dropped after it, it
        // is an older frame, not one new to the play: it breaks no run.
        m_positions[RecordChannel(*m_walkable) % m_positions.size()].askedPast.Add(*m_walkable);
        SearchInfo next = m_info;
        next.record = *m_walkable;
        SetGroupFields(next.record, m_group, m_info.masks[m_group & 3u]);
        const std::optional<CatchUp> catchUp = m_catchUp;
        PushPair(next);
        m_catchUp = catchUp;
        m_askedAgain = 0;
        m_dropped = {};
        m_walkable.reset();
        return;
    }
    // A DVR that keeps answering with the frame asked from: on by time.
    StepOn(RecordChannel(answer));
}

void SearchPlanner::Moved(uint32_t stamp) {
    if (m_moved.size() == kAgreeingFrames + 1) {
        m_moved.pop_front();
    }
    m_moved.push_back(stamp);
    if (m_moved.size() <= kAgreeingFrames) {
        return;
    }
    // The play stands where the last frames that moved it agree: the nearest of them.
    uint32_t nearest = m_moved.front();
    for (const uint32_t moved : m_moved) {
        if (Beyond(nearest, moved)) {
            nearest = moved;
        }
    }
    if (Beyond(nearest, m_slotFrom)) {
        m_slotFrom = nearest;
    }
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

void SearchPlanner::StepOn(unsigned channel) {
    m_keepsAsked = true;
    const uint32_t word = m_info.masks[m_group & 3u];
    m_askedAgain = 0;
    m_dropped = {};
    m_walkable.reset();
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
    if (Beyond(m_stepFrom, m_slotFrom)) {
        m_slotFrom = m_stepFrom;
    }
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
    // From the slot the play stands in (where a run of frames moved it, or
    // the last time asked), never from a frame held nor from the last one or
    // two frames taken, whose stamps may lie across the slot's edge; and
    // never past the slot after the one of the frame asked, which the DVR
    // says it has answered whole (an older frame shown in its place took its
    // order back there).
    // A frame asked from further behind than a slot (stamped far off,
    // walked past once the DVR kept sending it) tells nothing of the slot.
    const uint32_t askedStamp = RecordTime(m_asked.info.record);
    if (!m_asked.time && Beyond(m_slotFrom, askedStamp) &&
        Along(m_slotFrom, m_info.direction) - Along(askedStamp, m_info.direction) <= int64_t{kFarSeconds}) {
        m_slotFrom = askedStamp;
    }
    const SYSTEMTIME local = UtcSecondsToLocal(m_slotFrom, m_tz);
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
    // A time, never the last frame's header: a DVR reads a header as "the
    // frame after this one", which lies in the slot just left.
    // The frame asked from lies in the first second of its slot by its
    // stamp, which may be a second off across the slot's edge: the DVR's
    // move-on may close the slot before it. That edge is asked for first,
    // unless the play's last move-on asked for it: a slot is never skipped
    // for one frame's stamp.
    const int32_t step = MoveOnStep(local, m_info.direction);
    // A move-on of an earlier play asked for the edge the play stands at, and
    // this play went back to the picture shown, asking from a frame stamped
    // off where the play stands (a frame held, which nothing confirmed): the
    // DVR closes the slot before that edge, which is asked for again.
    const bool edgeOfEarlierPlay = !m_asked.time && m_lastMoveOn && m_lastMoveOn->first == m_slotFrom &&
                                   m_lastMoveOn->second != m_play &&
                                   std::abs(Along(askedStamp, m_info.direction) - Along(m_slotFrom, m_info.direction)) >
                                       int64_t{2 * kSkewSeconds};
    const bool atEdge = edgeOfEarlierPlay || (!m_asked.time && m_slotFrom == askedStamp &&
                                              step == (m_info.direction == kBackward ? -600 : 600) &&
                                              (m_movedOnTo != m_slotFrom || m_backOverEdge));
    const int64_t time = static_cast<int64_t>(m_slotFrom) + (atEdge ? 0 : step);
    const SearchInfo next = TimeRequest(static_cast<uint32_t>(std::clamp<int64_t>(time, 0, UINT32_MAX)),
                                        m_info.masks[m_group & 3u]);
    // The next move-on goes on from here, so two in a row never ask the same.
    m_info.record = next.record;
    m_stepFrom = RecordTime(next.record);
    m_slotFrom = m_stepFrom;
    m_movedOnTo = m_stepFrom;
    m_backOverEdge = false;
    m_lastMoveOn = {m_stepFrom, m_play};
    m_moved.clear();
    m_askedAgain = 0;
    m_dropped = {};
    m_walkable.reset();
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
    // The first of them first, along the play.
    std::vector<std::pair<int64_t, unsigned>> holding;
    for (unsigned channel = 0; channel < m_positions.size(); ++channel) {
        if (!m_positions[channel].held.empty()) {
            holding.emplace_back(Along(RecordTime(m_positions[channel].held.front()), m_info.direction), channel);
        }
    }
    std::sort(holding.begin(), holding.end());
    for (const auto& [along, channel] : holding) {
        SettleAsNext(channel);
    }
    return true;
}

bool SearchPlanner::Stopped(uint64_t play) {
    LocalMutex lock(m_mutex);
    if (play != m_play) {
        KeepPlayingLocked();
        return false;
    }
    m_continuous = false;
    return true;
}

void SearchPlanner::MinuteTableArrived() {
    LocalMutex lock(m_mutex);
    // The play goes on from where it stands, never from the day's start.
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

bool SearchPlanner::KeepsAsked() const {
    LocalMutex lock(m_mutex);
    return m_keepsAsked;
}

bool SearchPlanner::Turned(uint64_t play) const {
    LocalMutex lock(m_mutex);
    return play == m_play && m_turned;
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
    // Another session's key frames: their references may name other frames here.
    for (UnusedKey& unused : m_unused) unused = UnusedKey();
}

void SearchReader::ForgetKeyFrames() { m_keyGiven.fill(std::nullopt); }

void SearchReader::KeyFrameHeld(unsigned channel, std::optional<uint32_t> reference) {
    if (channel < kMaxChannels) {
        m_keyGiven[channel] = reference;
    }
}

void SearchReader::Release() {
    m_frame.Release();
    m_key.Release();
    m_keptBytes.Release();
    m_keptKeyBytes.Release();
    m_keptKey.reset();
    m_kept = {};
    for (UnusedKey& unused : m_unused) unused = UnusedKey();
}

void SearchReader::KeepUnusedKey(const SearchRecord& delta, const RecordedFrame& key) {
    const unsigned channel = RecordChannel(delta);
    if (channel >= kMaxChannels || key.data == nullptr || key.size == 0) {
        return;
    }
    UnusedKey& unused = m_unused[channel];
    if (unused.bytes && key.data == unused.bytes->data()) {
        return;  // the one kept, given again
    }
    if (!unused.bytes) {
        unused.bytes = std::make_unique<HeldBuffer>(m_unusedHeld);
    }
    if (!unused.bytes->Fit(key.size)) {
        unused = UnusedKey();
        return;
    }
    std::memcpy(unused.bytes->data(), key.data, key.size);
    unused.size = key.size;
    unused.marker = RecordKeyMarker(delta);
}

bool SearchReader::GiveUnusedKey(const SearchRecord& header, SearchSink* sink) {
    const unsigned channel = RecordChannel(header);
    const UnusedKey& unused = m_unused[channel];
    if (sink == nullptr || !unused.bytes || unused.marker != RecordKeyMarker(header)) {
        return false;
    }
    m_keyGiven[channel] = RecordKeyMarker(header);
    sink->onRecordedFrame(DIRA_CODEC_CUBIC, channel, FrameTime(header), unused.bytes->data(), unused.size);
    return true;
}

bool SearchReader::KeepFrame(const RecordedFrame& frame, const std::optional<RecordedFrame>& key) {
    const auto copy = [](HeldBuffer& into, const RecordedFrame& from, RecordedFrame& kept) {
        kept = from;
        if (from.size == 0 || from.data == nullptr) {
            kept.data = nullptr;
            kept.size = 0;
            return true;
        }
        if (!into.Fit(from.size)) {
            return false;
        }
        std::memcpy(into.data(), from.data, from.size);
        kept.data = into.data();
        return true;
    };
    m_keptKey.reset();
    if (!copy(m_keptBytes, frame, m_kept)) {
        return false;
    }
    if (key) {
        RecordedFrame keyKept;
        if (!copy(m_keptKeyBytes, *key, keyKept)) {
            return false;
        }
        m_keptKey = keyKept;
    }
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
    // A key frame not kept never reaches the decoder.
    if (RecordKeyMarker(header) == kKeyMarkerKeyFrame) {
        m_keyGiven[channel].reset();
    }
    if (!SkipBytes(stream, count)) {
        debugTrace("[Harbex::ReceiveFrameData] Err - Recv search frame data is failed!");
        return SearchAnswer::Failed;
    }
    frame = {DIRA_CODEC_NONE, channel, FrameTime(header), nullptr, 0};
    return SearchAnswer::Dropped;
}

SearchAnswer SearchReader::ReadFrame(SearchStream& stream, int direction, SearchSink* sink, SearchRecord& header,
                                     RecordedFrame& frame, const SearchOwed* owed, bool headerOnly) {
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
    return ReadRecordedFrame(stream, answer.length, direction, sink, header, frame, owed, headerOnly);
}

SearchAnswer SearchReader::ReadRecordedFrame(SearchStream& stream, uint32_t length, int direction, SearchSink* sink,
                                             SearchRecord& header, RecordedFrame& frame, const SearchOwed* owed,
                                             bool headerOnly) {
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
        // Read through, so that the answer after it can still be read.
        return DrainBody(stream, length - kIdxHeaderSize) ? SearchAnswer::Unplaced : SearchAnswer::Failed;
    }
    const uint32_t rest = length - kIdxHeaderSize;
    if (headerOnly) {
        // Never shown: what the decoders hold is not touched.
        frame = {DIRA_CODEC_NONE, channel, FrameTime(header), nullptr, 0};
        return DrainBody(stream, rest) ? SearchAnswer::Dropped : SearchAnswer::Failed;
    }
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
    if (read == SearchAnswer::Unplaced) {
        // Another answer came for the frame's key frame, unread past its
        // start: this frame, whatever it was, is not read through.
        header = SearchRecord{};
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
    // The frame the request goes on from, sent again (the DVR's answer, or a
    // copy crossing the request): never shown, so its key frame is not asked.
    const bool askedFrom = owed != nullptr && owed->Owed() && owed->Owed()->command == SearchCommand::Request &&
                           SameFrame(owed->Owed()->info.record, header);
    if (!askedFrom && NeedsKeyFrame(header) && !GiveUnusedKey(header, sink)) {
        switch (FetchKeyFrame(stream, header, sink, owed, direction)) {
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
    if (RecordKeyMarker(header) == kKeyMarkerKeyFrame) {
        // The deltas after it in the recording are drawn on this one.
        m_keyGiven[RecordChannel(header)] = RecordReference(header);
    }
    frame = {DIRA_CODEC_CUBIC, RecordChannel(header), FrameTime(header), m_frame.data(), whole};
    return SearchAnswer::Frame;
}

bool SearchReader::NeedsKeyFrame(const SearchRecord& header) const {
    // A Cubic delta is drawn on its group's key picture, not on the delta
    // before it: the key frame the decoder was given last serves the group.
    // Forward, the key frame comes before its deltas, unless the DVR answered
    // a seek with a delta: its group's key frame is fetched then.
    const unsigned channel = RecordChannel(header);
    const uint32_t marker = RecordKeyMarker(header);
    return marker != kKeyMarkerKeyFrame && m_keyGiven[channel] != marker;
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
                                                   const SearchOwed* owed, int direction) {
    if (!stream.Send(KeyFrameRequest(header))) {
        debugTrace("fail to call key frame data\n");
        return KeyFetch::Failed;
    }
    uint8_t raw[kHeaderSize];
    PacketHeader answer;
    for (unsigned copies = 0;; ++copies) {
        const int got = stream.Read(raw, kHeaderSize);
        if (got != kHeaderSize) {
            debugTrace("Receiving header has failed.[%d < sizeof(CommandHeader)]", got);
            return KeyFetch::Failed;
        }
        answer = PacketHeader::Decode(raw);
        // The delta itself sent again, crossing the request for its key: read
        // through, and the key frame's answer read after it.
        const bool frameAnswer = owed != nullptr &&
                                 (answer.command == kCmdSearchForward || answer.command == kCmdSearchBackward) &&
                                 answer.category == kAck && !MoveOnParameter(answer.parameter) &&
                                 answer.length >= static_cast<uint32_t>(kIdxHeaderSize);
        if (!frameAnswer || copies == kAgreeingFrames) {
            break;
        }
        SearchRecord again{};
        if (stream.Read(again.data(), kIdxHeaderSize) != kIdxHeaderSize) {
            return KeyFetch::Failed;
        }
        if (again != header) {
            debugTrace("an answer to command %u read for a key frame request", answer.command);
            return KeyFetch::Unplaced;
        }
        if (!DrainBody(stream, answer.length - kIdxHeaderSize)) {
            return KeyFetch::Failed;
        }
        debugTrace("a frame sent again unasked dropped before its key frame");
    }
    if (owed != nullptr && owed->OnHeader(answer, true) == Verdict::Unplaced) {
        debugTrace("an answer to command %u read for a key frame request", answer.command);
        return KeyFetch::Unplaced;
    }
    // A DVR with no key frame for the delta (one recorded before any) says so
    // with nothing; a forward fetch is the client's own, and a DVR may refuse
    // it. Either costs the delta alone: its channel waits for a key frame.
    if (answer.category == kAck ? answer.length == 0 : direction != kBackward) {
        debugTrace("no key frame for a delta (category %d, %u bytes)", answer.category, answer.length);
        return DrainBody(stream, answer.length) ? KeyFetch::Dropped : KeyFetch::Failed;
    }
    if (answer.category != kAck) {
        // The session ends with it: a body it may announce is not waited for.
        debugTrace("Category Fail!![%d]", answer.category);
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
    m_keyGiven[channel] = RecordKeyMarker(header);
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

// ---- the window --------------------------------------------------------------------------

bool RecordedWindow::Push(const SearchRecord& header, const RecordedFrame& frame,
                          const std::optional<RecordedFrame>& key, Kind kind, uint32_t at) {
    if (m_frames >= m_boundFrames) {
        return false;
    }
    Entry entry{{header, frame, key, kind, at, kind == Kind::Paced && at == RecordTime(header)},
                std::make_unique<HeldBuffer>(m_held),
                nullptr};
    if (frame.data != nullptr && frame.size != 0) {
        if (!entry.frameBytes->FitExactly(frame.size)) {
            return false;
        }
        std::memcpy(entry.frameBytes->data(), frame.data, frame.size);
        entry.item.frame.data = entry.frameBytes->data();
    }
    if (key && key->data != nullptr && key->size != 0) {
        entry.keyBytes = std::make_unique<HeldBuffer>(m_held);
        if (!entry.keyBytes->FitExactly(key->size)) {
            return false;
        }
        std::memcpy(entry.keyBytes->data(), key->data, key->size);
        entry.item.key->data = entry.keyBytes->data();
    }
    std::deque<Entry>& entries = m_channels[RecordChannel(header)];
    // A frame shown at once (the run-up to where the play goes on) goes before
    // the frames read to be paced from there.
    const auto before = kind != Kind::Unpaced ? entries.end()
                                              : std::find_if(entries.begin(), entries.end(), [](const Entry& e) {
                                                    return e.item.kind != Kind::Unpaced;
                                                });
    entries.insert(before, std::move(entry));
    ++m_frames;
    return true;
}

std::vector<SearchRecord> RecordedWindow::Settle(unsigned channel, bool confirmed, uint32_t place,
                                                 const std::vector<uint32_t>& at, bool told) {
    std::vector<SearchRecord> settled;
    const auto found = m_channels.find(channel);
    if (found == m_channels.end()) {
        return settled;
    }
    for (Entry& entry : found->second) {
        if (entry.item.kind == Kind::Held) {
            entry.item.kind = Kind::Paced;
            if (settled.size() < at.size()) {
                entry.item.at = at[settled.size()];
            } else if (!confirmed) {
                entry.item.at = place;
            }
            entry.item.moves = told && entry.item.at == RecordTime(entry.item.header);
            settled.push_back(entry.item.header);
        }
    }
    return settled;
}

std::optional<unsigned> RecordedWindow::Next(
    const std::function<std::optional<int64_t>(unsigned, const Item&)>& order) const {
    std::optional<unsigned> next;
    int64_t first = 0;
    for (const auto& [channel, entries] : m_channels) {
        const std::optional<int64_t> place = order(channel, entries.front().item);
        if (place && (!next || *place < first)) {
            next = channel;
            first = *place;
        }
    }
    return next;
}

const RecordedWindow::Item& RecordedWindow::Front(unsigned channel) const {
    return m_channels.at(channel).front().item;
}

std::vector<RecordedWindow::Item> RecordedWindow::Items(unsigned channel) const {
    std::vector<Item> out;
    const auto found = m_channels.find(channel);
    if (found != m_channels.end()) {
        for (const Entry& entry : found->second) out.push_back(entry.item);
    }
    return out;
}

void RecordedWindow::Pop(unsigned channel) {
    const auto found = m_channels.find(channel);
    if (found == m_channels.end()) {
        return;
    }
    found->second.pop_front();
    --m_frames;
    if (found->second.empty()) {
        m_channels.erase(found);
    }
}

std::vector<unsigned> RecordedWindow::Holding() const {
    std::vector<unsigned> out;
    for (const auto& [channel, entries] : m_channels) {
        if (std::any_of(entries.begin(), entries.end(),
                        [](const Entry& entry) { return entry.item.kind == Kind::Held; })) {
            out.push_back(channel);
        }
    }
    return out;
}

void RecordedWindow::Clear() {
    m_channels.clear();
    m_frames = 0;
}

}  // namespace Harbex
