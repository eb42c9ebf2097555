#pragma once

// Recorded video of a Harbex DVR without sockets: the 32-byte search record
// (laid out as a recorded frame's IdxHeader, so a frame's header goes back as
// the next request), the channel group and start slot, the move-on to the
// neighbouring ten-minute boundary, the minute and day tables, the planner
// that decides what the search thread does next, and the reader of one search
// answer with its key-frame fetch for backward Cubic deltas. The DVR answers
// one request at a time, so the reader holds one frame and the key frame
// fetched for it (and a frame set aside while the next is read), within its
// bound; a frame above it is read through and dropped, and so are the
// channel's frames up to its next key frame.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/ChannelSelection.h"
#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "DIRALibrary/src/DIRAFramework/PlaySpeed.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexHeldBuffer.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexLive.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexPacket.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/Mutex.h"
#include "basekit/util/HeldBytes.h"

namespace Harbex {

class SearchOwed;

enum SearchCommandNumber : uint16_t {
    kCmdSearchForward = 10,
    kCmdSearchBackward = 11,
    kCmdKeyFrame = 12,
    kCmdRecordMinute = 43,
};

constexpr uint32_t kSearchFrameBufferSize = 2097152;
// Bytes the search reader holds at most: a recorded frame and the key frame
// fetched for it, each at most the protocol's search frame buffer.
constexpr uint64_t kSearchBufferBoundBytes = 2ull * kSearchFrameBufferSize;
constexpr unsigned kMinuteSlotsPerDay = 144;
constexpr uint32_t kRawMinuteTableSize = kMaxChannels * kMinuteSlotsPerDay;  // 18,432
constexpr unsigned kMinutesPerDay = 1440;

enum SearchDirection { kDirectionNone = 0, kForward = 1, kBackward = 2 };
// The direction a play asks the DVR for. Its factor goes on no request: the
// client paces what the DVR sends.
SearchDirection SearchDirectionOf(const PlaySpeed& speed);

// Bytes of key frames fetched and left unused that the search reader keeps
// for the next delta of their group: one key picture for each of many channels.
constexpr uint64_t kUnusedKeyBytes = 8ull * 1024 * 1024;

// Pause reasons reported to the playback listener.
constexpr int kPausePaused = 1;
constexpr int kPauseStopped = 3;

using SearchRecord = std::array<uint8_t, kIdxHeaderSize>;
uint32_t RecordTime(const SearchRecord& record);
void SetRecordTime(SearchRecord& record, uint32_t utcSeconds);
// Offset 24 the group, 26 zero, 28 the high and 30 the low half of the word.
void SetGroupFields(SearchRecord& record, unsigned group, uint32_t word);
inline unsigned RecordChannel(const SearchRecord& r) { return r[0]; }
uint32_t RecordReference(const SearchRecord& record);
uint32_t RecordKeyMarker(const SearchRecord& record);
// The fields that name a frame: its channel, reference, time and key marker.
bool SameFrame(const SearchRecord& a, const SearchRecord& b);

struct SearchInfo {
    std::array<uint32_t, 4> masks{};
    SearchRecord record{};
    int direction = kDirectionNone;
};

// The channels of one search: the first group of 32 channels that has one
// chosen, as the request's words.
struct ChannelGroup {
    unsigned group = 0;
    uint32_t word = 0;
    std::array<uint32_t, 4> masks{};  // the words up to the group's, the rest 0
};
// None for no channel.
std::optional<ChannelGroup> SelectChannelGroup(const ChannelSelection& channels);

// The ten-minute slot of a local time (hour x 6 + minute / 10); none for an
// hour above 23 or a minute above 59.
std::optional<unsigned> StartSlot(const _DIRA_SYSTEMTIME& time);

// Seconds from a local time to the next ten-minute boundary (forward) or to
// one second before the current one (backward).
int32_t MoveOnStep(const SYSTEMTIME& local, int direction);

// A local time as UTC seconds under the DVR's time zone; 0 for a date the
// calendar does not hold.
uint32_t LocalToUtcSeconds(const _DIRA_SYSTEMTIME& local, const TIME_ZONE_INFORMATION& tz);
uint32_t LocalDayStartSeconds(unsigned year, unsigned month, unsigned day, const TIME_ZONE_INFORMATION& tz);
SYSTEMTIME UtcSecondsToLocal(uint32_t utcSeconds, const TIME_ZONE_INFORMATION& tz);

// channelCount x 1440 bytes: minute m of channel c is bit 0 of raw byte
// 144 c + m / 10.
std::vector<uint8_t> ExpandMinuteTable(const std::array<uint8_t, kRawMinuteTableSize>& raw, unsigned channelCount);
// True when one of the channels has recordings in the slot.
bool RecordedAt(const std::array<uint8_t, kRawMinuteTableSize>& raw, const ChannelSelection& channels, unsigned slot);
// The first slot from slot on in which one of the channels has recordings;
// none when the rest of the day holds none.
std::optional<unsigned> FirstRecordedSlot(const std::array<uint8_t, kRawMinuteTableSize>& raw,
                                          const ChannelSelection& channels, unsigned slot);
// The last slot up to slot in which one of the channels has recordings;
// none when the day holds none up to it.
std::optional<unsigned> LastRecordedSlot(const std::array<uint8_t, kRawMinuteTableSize>& raw,
                                         const ChannelSelection& channels, unsigned slot);

// The header of an answer to a search request that ends the search: neither
// a move-on nor a frame.
bool EndOfSearchHeader(const PacketHeader& answer);
// An end of the search or a move-on without a body: an answer that tells
// nothing but its kind.
bool HeaderOnlyAnswer(const PacketHeader& answer);

// The command of a search request in the direction.
uint16_t SearchCommandOf(int direction);
DvrPacket SearchRequest(const SearchInfo& info, uint8_t skip);
DvrPacket MinuteTableRequest(uint32_t daySeconds);
DvrPacket RecordDayRequest(uint32_t monthSeconds);
DvrPacket KeyFrameRequest(const SearchRecord& header);

enum class SearchCommand { Nothing = 0, Stop = 1, Request = 2, Read = 3, MinuteRequest = 4, MinuteRead = 5, Quit = 6 };

// A request of a backward play that reads forward through the second a time
// was answered in (SearchPlanner::WalkSecond): On asks for the frame after
// one of it, Last for its last frame again.
enum class SecondWalk : uint8_t { None, On, Last };

struct SearchCommandData {
    SearchCommand command = SearchCommand::Nothing;
    SearchInfo info{};     // the request of Request
    uint32_t seconds = 0;  // the day of MinuteRequest
    uint64_t play = 0;     // Request, Read: the play they belong to (SearchPlanner::Play stamps)
    bool time = false;     // Request: asks for the first frame from a time on, not for the frame after one
    SecondWalk walk = SecondWalk::None;  // Request: sent forward whatever the play's direction
};

// The direction a request goes out in: its play's, forward for a walk.
int SentDirection(const SearchCommandData& request);

struct MinuteDate {
    uint16_t year = 0;
    uint8_t month = 0;
    uint8_t day = 0;
    bool operator==(const MinuteDate&) const = default;
};

// ---- a channel's position in a play ------------------------------------------------------

// A request answered with the frame asked from or an older one is asked again
// while the DVR answers otherwise now and then: at most this often, and until
// it sends the same frame this many times in a row (a DVR that always answers
// so is stepped past by time).
constexpr unsigned kAskedAgainAtMost = 12;
constexpr unsigned kSameAnswersAtMost = 10;
// Frames taken and not yet shown that a new play goes back for (a second of
// many channels' frames read ahead of their pictures).
constexpr size_t kUnshownAtMost = 4096;
// Frames sent again where the DVR's order goes on (after a seek to a key
// frame, say) are asked past one by one, at most this many in a row.
constexpr unsigned kWalkedAtMost = 512;
// How far (seconds) an honest DVR stamps a frame out of order within or
// across channels: a frame that far behind its channel's position and not
// shown before is the next in the DVR's order, stamped early.
constexpr uint32_t kSkewSeconds = 1;
// A frame of a play's run-up (before the time it goes on from) lies at most
// this far (seconds) behind it: no key frame lies further back, and a stamp
// further off would only put the channel's pictures behind the play.
constexpr uint32_t kFarSeconds = 600;
// Frames a channel remembers having shown: the last few seconds at the
// highest frame rates, so that a frame the DVR sends again (the one asked
// from, or an older one) is known.
constexpr size_t kRecentFrames = 128;

// A stamp as a distance along the play: growing in its direction.
int64_t Along(uint32_t stamp, int direction);

// Frames (stamp, reference) shown lately, the oldest forgotten first.
class ShownFrames {
public:
    void Add(const SearchRecord& frame);
    // Adds the other's frames, oldest first.
    void AddAll(const ShownFrames& other);
    bool Has(const SearchRecord& frame) const;
    bool Empty() const { return m_count == 0; }

private:
    std::array<std::pair<uint32_t, uint32_t>, kRecentFrames> m_frames{};
    size_t m_count = 0;
    size_t m_next = 0;
};

// A frame that would move a channel's clock more than two seconds on (a
// hole, a far stamp) moves it only once this many of the channel's frames
// after it in the DVR's order agree with it: two or three frames stamped off
// in a row never steer the play. (A second or two on needs one; the next slot
// is the DVR's move-on's, from where a run of frames stands.)
constexpr unsigned kAgreeingFrames = 3;

// Where one channel of a play stands: the stamp of the last frame that moved
// it on (a new play starts there, a jump at its time), the frames it has
// shown, and the frames ahead of it held until the channel's next frames tell
// whether the recording moved on (a run of them agreeing) or their stamps
// were off (one after them disagreeing). The position only moves on.
struct ChannelPosition {
    uint32_t at = 0;
    // A frame at or beyond the position was shown paced in this play: the
    // run-up from where the DVR's answer began (a key frame before it, the
    // frames up to the paused picture) is over.
    bool reached = false;
    // The run-up has begun, and the stamp of its last frame.
    bool ran = false;
    uint32_t last = 0;
    // Since the last jump: the channel shows several frames a stamp, and
    // how far (seconds) its last frame lay from the one before it (0: not
    // known yet).
    bool dense = false;
    uint32_t step = 0;
    ShownFrames shown;      // in this play
    ShownFrames askedPast;  // dropped in this play, and the play went on after it
    ShownFrames before;     // in the plays before it the same way, since the last jump
    // The stamp of the last key frame shown at or before the position, in
    // this play and those before it the same way: a run-up starts there or
    // after it. An older key frame comes from the DVR's seek from a frame
    // behind the paused picture (another channel's frame first in its order).
    std::optional<uint32_t> key;
    // The frames held, in the DVR's order: the first one ahead of the
    // position and those after it that agree with it (at most
    // kAgreeingFrames).
    std::vector<SearchRecord> held;
};

// What becomes of an answer: shown paced, shown at once (the run-up to where
// the play goes on), shown in its place (paced where its channel stands: a
// frame stamped early), held until the channel's next frame, or dropped.
enum class Judgement { Show, ShowUnpaced, ShowInPlace, Hold, Drop };

// The play an answer is judged in: its direction, the frame the request went
// on from (none for a request of a time), and the time the request carries
// (along the play).
struct PlayAsk {
    int direction = kForward;
    std::optional<SearchRecord> asked;
    int64_t from = 0;
    // A channel of the play shows several frames a stamp: a channel not
    // known yet is taken to show as many.
    bool dense = false;
    // How often in a row the DVR sent the answer before (dropped, and the
    // same request asked again).
    unsigned sentBefore = 0;
    // The request goes on from a frame the play took, not from where the
    // play began: the DVR answers with what follows it, not with a seek.
    bool goesOn = false;
};

// The verdict on a frame of the channel, a pure function of the channel's
// position, the play and the answer. Dropped: the frame asked from, one shown
// in this play, the frame held again, one shown in an earlier play at or
// behind the position once the play has reached it, and one further behind it
// than kSkewSeconds (kFarSeconds in the run-up). Shown at once: the run-up
// (behind the position, or of its stamp and shown in an earlier play), which
// starts at a key frame (or a new frame a second early; behind the frame a
// request went on from, once the DVR has sent it kAgreeingFrames times
// before) and only moves on, and, once the position is reached, a new frame
// stamped a second early that answers a request from the position or beyond
// is shown in its place once the DVR has sent it kAgreeingFrames times
// before, asked again each time (a run of older frames sent now and then is
// shorter). Shown paced: a new frame of the position's stamp, and one ahead
// of it by no more than the channel's frames lie apart. Held: a frame further
// ahead, any frame ahead while how far apart the channel's frames lie is not
// known, and any frame ahead in a channel of several frames a stamp.
Judgement JudgeAnswer(const ChannelPosition& position, const PlayAsk& play, const SearchRecord& answer);
// What the channel's next frame (not dropped) says of the frames it holds.
// Agrees: it lies at or beyond the last of them, no further from it than the
// channel's frames lie apart, and joins them, held. Confirms: it is the
// kAgreeingFrames-th to agree (the first, when the frames held lie a second
// or two on): the recording moved on there, the frames held are paced and
// move the position. Disagrees: it lies behind them or far past them, so
// their stamps were off: they are shown in their place, leaving the position
// as it stands.
enum class HeldVerdict { Agrees, Confirms, Disagrees };
HeldVerdict JudgeHeld(const ChannelPosition& position, int direction, const SearchRecord& next);
// Settles the frames the channel holds before its next frame: confirmed, each
// is paced at its own stamp and moves the position, but for one that a later
// frame of the run (or next) lies behind, which is shown in its place; not
// confirmed, all are shown in their place. Answers the stamp each is shown
// at (its own when it moved the position), in order.
std::vector<uint32_t> SettleHeld(ChannelPosition& position, int direction, bool confirmed, const SearchRecord& next);
// Whether the i-th frame settled, given the stamps SettleHeld answered (none:
// each at its own), was paced at its own stamp and moved its channel's position.
bool SettledAtOwnStamp(bool confirmed, const std::vector<uint32_t>& at, size_t i, const SearchRecord& held);
// Notes a frame shown; moves: the position follows it.
void TakeFrame(ChannelPosition& position, int direction, const SearchRecord& frame, bool moves);

// What the play knows of a frame dropped: shown in this play, held by its
// channel, shown in an earlier play (since the last jump), asked past in this
// one (its order went on after it), or new to it; in that order of how likely
// the DVR's order is to go on there.
enum class Known { Shown, Held, ShownBefore, AskedPast, New };

// One kind of dropped answer sent again: the frame and how often in a row.
struct DroppedRun {
    std::optional<SearchRecord> frame;
    unsigned times = 0;
    // Counts a send of the frame; how often in a row it has come.
    unsigned Sent(const SearchRecord& answer);
    // How often the frame has come in a row (0: not the last of its kind).
    unsigned TimesOf(const SearchRecord& answer) const;
};

// ---- what the search thread does next ------------------------------------------------

// Told of every new play stamp (a caller's change of channels, time or
// play), under the planner's lock: it may only wake a waiter.
class PlayWatch {
public:
    virtual void playReplaced() = 0;

protected:
    ~PlayWatch() = default;
};

// The search info, the play mode and the search thread's queue, under one
// lock. Callers' operations and the search thread both go through it; it
// calls nothing outside itself but its PlayWatch. Every change a caller makes
// (channels, time, play, pause) starts a new play stamp: an answer to a
// request of an earlier one is stale, and neither moves a position nor is
// handed on.
//
// Each channel of the selection has a position (ChannelPosition) that judges
// its answers. A play goes on from the last frame taken, asking the DVR for
// the frame after it. A stamp never steers: the DVR's order is the play's
// sequence, a channel's clock jumps only on a run of agreeing frames
// (JudgeHeld), and a move-on goes from where a run of frames stands, never
// past the slot after the frame asked. An answer dropped is asked past: a
// frame sent again where the DVR's order goes on by asking for the frame
// after it; the frame asked from, an older one, one its channel holds, or
// one the play has shown by asking the same again (a DVR that sends them now
// and then, two or three in a row, answers right when asked again), and when
// the DVR keeps sending the frame asked from, by time, one second on from
// where the play stands; where the DVR answers every channel's time with the
// same channel's frame, the channels not served at that time are asked for
// on their own first, so every channel of the selection moves on.
class SearchPlanner {
public:
    void SetTimeZone(const TIME_ZONE_INFORMATION& tz);
    // Woken at every new play stamp; null: nobody.
    void Watch(PlayWatch* watch);
    // A new session: nothing of the last one is left queued.
    void Reset();

    // New channels or a new time (a jump): every channel's position starts
    // afresh at the time.
    void SetChannels(const ChannelGroup& group);
    void SetTime(uint32_t utcSeconds);
    // One request and one read; continuous play asks again after each frame.
    // markForward sets byte 1 of the record (play forward). A play goes on
    // from the last picture shown, each channel from where its pictures stand
    // (frames read ahead of them, or held, are asked for again): what the DVR
    // sends up to there is shown at once, the rest paced.
    void Play(int direction, bool continuous, bool markForward);
    void Pause();
    void RequestMinutes(MinuteDate date, uint32_t daySeconds);
    void Push(SearchCommand command);

    // Waits for the next command; Quit once Stop was called. A request of a
    // play replaced since it was queued is dropped with its read.
    SearchCommandData Next();
    // A change made in steps (a jump: channels, then the time and the
    // pacer's restart) is one change to the search thread: while one lives,
    // Next hands out no command, so no play of a step between goes out,
    // reaches the end and stops the play, or begins before the pacer has
    // restarted for it.
    class Replacing {
    public:
        explicit Replacing(SearchPlanner& planner);
        ~Replacing();
        Replacing(const Replacing&) = delete;
        Replacing& operator=(const Replacing&) = delete;

    private:
        SearchPlanner& m_planner;
    };
    void Stop();

    // False when an answer of that play is stale.
    bool Current(uint64_t play) const;
    // Counts the changes of channels or time (a jump): the listener resets
    // its decoders at each, and a pause or a new play leaves them.
    uint64_t Scene() const;
    // A frame of the play read and taken (TakeAnswer, HeldShown) has
    // reached the viewer: moves, it moved its channel's pictures on. The next
    // play goes on from the frames shown. False, and nothing taken, once a
    // pause, play or jump has replaced that play: the frame is not shown, so
    // the next play never goes on from behind a picture the viewer saw.
    [[nodiscard]] bool PictureShown(SearchRecord header, uint64_t play, bool moves);
    // What becomes of a frame answering the request: first the frame its
    // channel holds, if any, which a frame of the channel not dropped settles
    // (confirmed: shown paced, moving the position; else shown in its place),
    // then the frame, judged against the position that leaves (JudgeAnswer).
    // A stale answer is dropped.
    struct AnswerPlan {
        // The answer is of a play since replaced: dropped, and the play in
        // force asks again from where it stands.
        bool stale = false;
        std::optional<bool> heldConfirmed;  // none: the channel's held frame, if any, stays held
        std::vector<uint32_t> heldAt;       // settled: the stamp each frame held is shown at (SettleHeld)
        Judgement judgement = Judgement::Drop;
        // Where the channel stands, once the frame held is settled: the stamp
        // a frame shown in its place (and the held one, not confirmed) is
        // paced and shown at.
        uint32_t place = 0;
        // The other channels whose frames held the play has now read
        // kHeldSeconds past without a frame of theirs: those were their
        // recordings' next (a channel whose recording pauses or ends), settled
        // paced at their own stamps, moving their positions.
        std::vector<unsigned> behind;
    };
    // The plan for an answer, nothing taken.
    AnswerPlan PlanAnswer(const SearchRecord& header, const SearchCommandData& request) const;
    // The answer goes into the play once and comes out as one decision the
    // search thread carries out with the frames it has read: its channel's
    // held frames settled as planned, then the frame held, shown (paced, it
    // moves the position; else in its place) or dropped and asked past, and
    // the frames held by channels it leaves behind settled. The play goes on
    // from it: continuous play asks for what follows when nothing else waits.
    AnswerPlan TakeAnswer(const SearchRecord& header, const SearchCommandData& request);
    // A held frame came due on the pacer's clock without its channel's next
    // frame (a DVR that holds its answers until due): shown paced at its own
    // stamp, its channel's position staying, so the channel's next frames
    // are still placed as they come. Nothing is asked for. False when stale.
    bool HeldShown(const SearchRecord& header, uint64_t play);
    // How far reading went along the play: the furthest place a frame taken
    // to be paced was put at (none yet, or not the play in force). The
    // seconds before it have been read whole.
    std::optional<int64_t> ReadAlong(uint64_t play) const;
    // A frame was not shown for want of time (a wait cut short) or was stale:
    // continuous play asks again from where it stands when nothing else waits.
    void KeepPlaying();
    // A move-on answer: ask for the neighbouring ten-minute boundary from the
    // position last requested or taken, or for the minute table of the day
    // that position lies in when it is not the table's day. A stale one is
    // taken as KeepPlaying, and one for channels asked for on their own as an
    // answer that does not move the play on.
    void requestNextSegment(uint64_t play);
    // A backward play asked by time may be answered with any frame of that
    // second, and the rest of the second lies after it in the DVR's order:
    // the play goes back from the second's last frame. So the second is read
    // on forward, headers only, to its last frame, which is asked for again
    // and taken as the time's answer (a DVR that answered with the last
    // costs one request). The search thread keeps the answer first given,
    // taken in its place when the walk cannot go on (a DVR that answers
    // otherwise, or the bound of frames walked).
    struct WalkStep {
        enum class Kind {
            Take,        // not the walk's: taken as it comes
            Keep,        // the time's answer: kept, and the walk begins
            Pass,        // a frame of the walk: read through, the walk goes on
            TakeKept,    // the walk is over: the kept answer is taken for `asked`
            TakeAsAsked  // the second's last frame: taken for `asked`
        };
        Kind kind = Kind::Take;
        SearchCommandData asked;  // the time request the frame taken answers
    };
    WalkStep WalkSecond(const SearchRecord& header, const SearchCommandData& request);
    // A move-on or the end answered a request of the walk: a frame of the
    // second to take for the time (TakeKept), or the second's last frame
    // asked for (Pass). None: not the walk's.
    std::optional<WalkStep> WalkCut(const SearchCommandData& request);
    // The time's answer could not be kept: the walk ends unbegun.
    void DropWalk();
    // The end of the recordings answered a request of the play: the frames
    // held were the last of their channels, and are settled paced at their
    // own stamps; it stops there (true) once the frames read before it are
    // shown (Stopped), and the next play or jump goes on over the same
    // connection. A stale end is taken as KeepPlaying, and the end of the
    // channels asked for on their own as an answer that does not move the
    // play on (false).
    bool Ended(uint64_t play);
    // The play whose end came has shown its last frames: it stops (true),
    // unless a jump or a new play replaced it meanwhile, which goes on.
    bool Stopped(uint64_t play);
    // A minute table has arrived: continuous play goes on from where it
    // stands when nothing else waits.
    void MinuteTableArrived();

    MinuteDate Minutes() const;
    SearchInfo Info() const;
    bool Continuous() const;
    // The DVR keeps answering with the frame asked from: the play asks by
    // time, a second at a time, so a frame's predecessors are never read.
    bool KeepsAsked() const;
    // The play is in force and goes the other way from the one before it.
    bool Turned(uint64_t play) const;
    std::deque<SearchCommandData> Pending() const;

private:
    // A request for some channels of the selection alone, at a time the
    // others have been served at.
    struct CatchUp {
        uint32_t time = 0;
        uint32_t word = 0;
    };

    void NewPlay() REQUIRES(m_mutex);
    void PushPair(const SearchInfo& info, bool time = false) REQUIRES(m_mutex);
    // Every channel starts afresh at the time, knowing nothing shown.
    void StartAt(uint32_t utcSeconds) REQUIRES(m_mutex);
    // Marks the channels of word served through time.
    void Served(uint32_t word, uint32_t time) REQUIRES(m_mutex);
    // The next request after answers of the channel that did not move the
    // play on: a time, for the channels not served there, else one second on.
    void StepOn(unsigned channel) REQUIRES(m_mutex);
    // A request for the time alone (it names no frame), for the channels of word.
    SearchInfo TimeRequest(uint32_t time, uint32_t word) const REQUIRES(m_mutex);
    // True when a is further than b in the play's direction.
    bool Beyond(uint32_t a, uint32_t b) const REQUIRES(m_mutex);
    // A frame of the stamp moved its channel on.
    void Moved(uint32_t stamp) REQUIRES(m_mutex);
    // The play goes on from the frame: it becomes the record (its group
    // fields written in).
    SearchRecord GoOnFrom(SearchRecord header) REQUIRES(m_mutex);
    // What a step (one frame asked for) does with a frame it would hold: shows it.
    AnswerPlan Stepped(AnswerPlan plan) const REQUIRES(m_mutex);
    // Continuous play after a frame taken: one request and one read for the
    // frame after it when nothing else waits.
    void requestNextFrame(const SearchRecord& header) REQUIRES(m_mutex);
    void KeepPlayingLocked() REQUIRES(m_mutex);
    AnswerPlan PlanLocked(const SearchRecord& header, const SearchCommandData& request) const REQUIRES(m_mutex);
    // The frame is shown (paced: it moves its channel's position), and the
    // play goes on from it.
    void Delivered(const SearchRecord& header, bool paced) REQUIRES(m_mutex);
    // The frame is held until its channel's next frame: the play goes on
    // from it (the DVR's next frame is the one after it).
    void Held(const SearchRecord& header) REQUIRES(m_mutex);
    // The held frame is settled (confirmed: it moves its channel's position).
    void Settled(const SearchRecord& header, bool confirmed) REQUIRES(m_mutex);
    // The channel's frames held were its recording's next: each settled
    // paced at its own stamp, moving the position.
    void SettleAsNext(unsigned channel) REQUIRES(m_mutex);
    // The channels whose frames held lie kHeldSeconds behind how far reading
    // went: settled as their recordings' next.
    std::vector<unsigned> SettleBehind() REQUIRES(m_mutex);
    // A frame taken to be paced was put at the stamp.
    void ReadTo(uint32_t at) REQUIRES(m_mutex);
    // The DVR answered a request of the play with a frame that was dropped:
    // the play asks past it (see the class comment).
    void AnswerBehind(const SearchRecord& answer) REQUIRES(m_mutex);

    mutable Mutex m_mutex;
    Condition m_changed{&m_mutex};
    TIME_ZONE_INFORMATION m_tz GUARDED_BY(m_mutex){};
    SearchInfo m_info GUARDED_BY(m_mutex);
    unsigned m_group GUARDED_BY(m_mutex) = 0;
    bool m_continuous GUARDED_BY(m_mutex) = false;
    bool m_turned GUARDED_BY(m_mutex) = false;
    // Every channel started afresh (a jump, new channels) since the last play.
    bool m_afresh GUARDED_BY(m_mutex) = false;
    bool m_stop GUARDED_BY(m_mutex) = false;
    unsigned m_replacing GUARDED_BY(m_mutex) = 0;  // Replacing objects alive
    uint64_t m_play GUARDED_BY(m_mutex) = 0;
    uint64_t m_scene GUARDED_BY(m_mutex) = 0;
    // Where a step by time goes on from: the furthest a frame moved its
    // channel on, or the last time asked (never a frame held).
    uint32_t m_stepFrom GUARDED_BY(m_mutex) = 0;
    // Where a move-on goes on from: the last time asked, or where the last
    // kAgreeingFrames + 1 frames that moved a channel on agree (the nearest
    // of them), so that frames stamped across a slot's edge never move the
    // next request a slot on.
    uint32_t m_slotFrom GUARDED_BY(m_mutex) = 0;
    std::deque<uint32_t> m_moved GUARDED_BY(m_mutex);
    // The time the play's last move-on asked for.
    std::optional<uint32_t> m_movedOnTo GUARDED_BY(m_mutex);
    // Since it, the play went on from a frame before that time (walked on
    // from, or taken): the DVR's order went back over the edge, which the
    // next move-on asks for again.
    bool m_backOverEdge GUARDED_BY(m_mutex) = false;
    // A frame of the play was taken: its requests go on from frames.
    bool m_wentOn GUARDED_BY(m_mutex) = false;
    // The time the last move-on of any play since the last jump asked for,
    // and the play that asked.
    std::optional<std::pair<uint32_t, uint64_t>> m_lastMoveOn GUARDED_BY(m_mutex);
    MinuteDate m_minutes GUARDED_BY(m_mutex);
    std::deque<SearchCommandData> m_queue GUARDED_BY(m_mutex);
    PlayWatch* m_watch GUARDED_BY(m_mutex) = nullptr;
    // Where each channel stands in the frames read (its answers are judged
    // by it), and in the pictures shown (a new play goes on from there).
    std::array<ChannelPosition, 32> m_positions GUARDED_BY(m_mutex){};
    std::array<ChannelPosition, 32> m_shownPositions GUARDED_BY(m_mutex){};
    // The frames taken and not shown yet, in the order taken, each with the
    // frame taken before it: a new play goes on from before the first.
    struct Unshown {
        SearchRecord frame{};
        SearchRecord before{};
    };
    std::deque<Unshown> m_unshown GUARDED_BY(m_mutex);
    // Stamp each channel was served through in the play's direction: a frame
    // of it shown, or a time asked with nothing new for it there.
    std::array<std::optional<uint32_t>, 32> m_servedTo GUARDED_BY(m_mutex){};
    // The last frame taken (its header as the DVR sent it, the group fields
    // written in): a request asked again goes on from it as it came.
    std::optional<SearchRecord> m_taken GUARDED_BY(m_mutex);
    // The request sent last; since the last frame taken, the requests asked
    // again, the frames sent again asked past, and the answer dropped last
    // with how often in a row.
    SearchCommandData m_asked GUARDED_BY(m_mutex);
    unsigned m_askedAgain GUARDED_BY(m_mutex) = 0;
    unsigned m_walked GUARDED_BY(m_mutex) = 0;
    // How often in a row the DVR sent the last dropped answer of each kind:
    // the frame asked from, then by what the play knows of it (Known).
    // An answer of another kind between two sends does not end the run: a
    // quirky answer costs its own request, not the count of the one before.
    std::array<DroppedRun, 2 + static_cast<size_t>(Known::New)> m_dropped GUARDED_BY(m_mutex);
    // The last answer dropped for the request that was not its own frame:
    // where the DVR's order goes on.
    std::optional<SearchRecord> m_walkable GUARDED_BY(m_mutex);
    std::optional<CatchUp> m_catchUp GUARDED_BY(m_mutex);
    std::optional<int64_t> m_readAlong GUARDED_BY(m_mutex);
    // The second a backward time was answered in, read on forward.
    struct Walk {
        SearchCommandData asked;                 // the time request
        uint32_t second = 0;                     // the time asked: frames stamped past it are past the second
        uint32_t from = 0;                       // its answer's stamp, or the time where that is later
        SearchRecord first{};                    // the answer
        SearchRecord last{};                     // the furthest frame of the second read
        std::optional<SearchRecord> beforeLast;  // the one read before it (none: the answer was the last)
        SearchRecord cursor{};                   // the frame read last, which the walk goes on from
        std::deque<SearchRecord> walked;         // the latest kRecentFrames, of every channel
        unsigned steps = 0;
        unsigned again = 0;       // answers in a row that did not go on: frames read before
        unsigned earlyAgain = 0;  // and frames stamped before the second
        unsigned beyond = 0;      // frames in a row stamped past the second
        // The latest frames stamped before the second (or back in it), each
        // with how often the DVR sent it.
        std::deque<std::pair<SearchRecord, unsigned>> early;
        unsigned lastAsked = 0;  // the last frame asked for again, answered with another
        // The walk as it stood before it took a frame stamped back in the
        // second on the DVR's sending it again: the frame after that one
        // tells whether it was the DVR's order or an older frame sent twice.
        std::shared_ptr<const Walk> beforeEarly;
        // Frames taken so and shown older by the frame after them: believed
        // as a frame stamped before the second is.
        std::deque<SearchRecord> doubted;
    };
    std::optional<Walk> m_walk GUARDED_BY(m_mutex);
    // The DVR kept answering with the frame asked from (StepOn): it would
    // not go on through a second either, and the frame a time finds (its
    // key frame, say) is the one to take. Until the next session.
    bool m_keepsAsked GUARDED_BY(m_mutex) = false;
    // The walk's next request: on from the frame, or (last) its last frame again.
    void PushWalk(const SearchRecord& from, SecondWalk step) REQUIRES(m_mutex);
    // The walk is over: the second's last frame is asked for again, or the
    // kept answer taken when it was the last.
    WalkStep EndWalk() REQUIRES(m_mutex);
};

// ---- one search answer -------------------------------------------------------------------

class SearchStream {
public:
    // Exactly count bytes; anything else fails.
    virtual int Read(void* bytes, int count) = 0;
    virtual bool Send(const DvrPacket& packet) = 0;

protected:
    ~SearchStream() = default;
};

class SearchSink {
public:
    // data valid only during the call.
    virtual void onRecordedFrame(eDIRACodecID codec, unsigned channel, _DIRA_SYSTEMTIME time, const uint8_t* data,
                                 unsigned size) = 0;

protected:
    ~SearchSink() = default;
};

// Dropped: a frame read through and not kept (above the bound, or a frame
// that needs one dropped before it); its header and its frame's channel and
// time are filled in, its data is null. Unplaced: an answer that is certainly
// not the one owed (SearchOwed); nothing after its header (or a frame's
// IdxHeader) is read, and nothing more is asked.
enum class SearchAnswer { Frame, Dropped, MoveOn, End, Failed, Unplaced };

// A frame read; data points into the reader's buffer until its next read.
struct RecordedFrame {
    eDIRACodecID codec = DIRA_CODEC_NONE;
    unsigned channel = 0;
    _DIRA_SYSTEMTIME time{};
    const uint8_t* data = nullptr;
    unsigned size = 0;
};

class SearchReader {
public:
    explicit SearchReader(uint64_t bound = kSearchBufferBoundBytes);
    void SetTimeZone(const TIME_ZONE_INFORMATION& tz) { m_tz = tz; }
    // A new session knows no key frame and waits for none.
    void Reset();
    // Key frames fetched or read so far are fetched again when next needed:
    // the decoders were reset (a jump, new channels).
    void ForgetKeyFrames();
    // The channel's decoder holds that key frame (none: not known), whatever
    // was fetched or read for frames since left unshown.
    void KeyFrameHeld(unsigned channel, std::optional<uint32_t> reference);
    // The bound of the frame buffers from the next frame on.
    void SetBound(uint64_t bound) { m_held.setBound(bound); }
    // Frees the frame buffers; the next frames grow them again.
    void Release();
    const HeldBytes& heldBytes() const { return m_held; }
    // A key frame fetched for a delta that was not handed on (a pause or a
    // new play left it unshown, or the delta was dropped): kept, one a
    // channel, so that the next delta of its group hands it to the decoder
    // without asking the DVR for it again. Within a bound of its own; one
    // that does not fit is asked for again.
    void KeepUnusedKey(const SearchRecord& delta, const RecordedFrame& key);

    // Reads one answer to a search request. A frame is left in frame, its
    // header in header; a key frame fetched for it goes to sink (when not
    // null) at once, so that it comes before the frame. Given what is owed,
    // an answer that is certainly not the one owed is Unplaced, and so is a
    // key frame answer that names another request.
    // headerOnly: the frame is read through (Dropped, its header filled in),
    // neither kept nor given a key frame.
    SearchAnswer ReadFrame(SearchStream& stream, int direction, SearchSink* sink, SearchRecord& header,
                           RecordedFrame& frame, const SearchOwed* owed = nullptr, bool headerOnly = false);
    // A copy of the frame read last and of the key frame fetched for it, kept
    // apart from the frames read after it until the next KeepFrame; false
    // when the bound refuses its bytes.
    bool KeepFrame(const RecordedFrame& frame, const std::optional<RecordedFrame>& key);
    const RecordedFrame& Kept() const { return m_kept; }
    const std::optional<RecordedFrame>& KeptKey() const { return m_keptKey; }
    // Reads a minute-table answer into raw, cleared first. Given what is owed
    // and unplaced, an answer that names another request of the connection is
    // not read on: false, with unplaced set.
    bool ReadMinuteTable(SearchStream& stream, std::array<uint8_t, kRawMinuteTableSize>& raw,
                         const SearchOwed* owed = nullptr, bool* unplaced = nullptr);

private:
    // One reader a kind of answer, once its packet header is in. The
    // recorded-frame reader checks the announced length and the header's
    // channel before the Cubic or codec-frame reader reads the rest bytes
    // that follow the header.
    SearchAnswer ReadRecordedFrame(SearchStream& stream, uint32_t length, int direction, SearchSink* sink,
                                   SearchRecord& header, RecordedFrame& frame, const SearchOwed* owed, bool headerOnly);
    SearchAnswer ReadCubicFrame(SearchStream& stream, uint32_t rest, int direction, SearchSink* sink,
                                const SearchRecord& header, RecordedFrame& frame, const SearchOwed* owed);
    SearchAnswer ReadCodecFrame(SearchStream& stream, uint32_t rest, const SearchRecord& header, RecordedFrame& frame);
    // A Cubic delta whose key frame is not the one its channel's decoder was
    // given last.
    bool NeedsKeyFrame(const SearchRecord& header) const;
    enum class KeyFetch { Fetched, Dropped, Failed, Unplaced };
    // Given what is owed, an answer that names another request is Unplaced.
    KeyFetch FetchKeyFrame(SearchStream& stream, const SearchRecord& header, SearchSink* sink, const SearchOwed* owed,
                           int direction);
    // The channel's unused key frame to sink, when it is the delta's: true.
    bool GiveUnusedKey(const SearchRecord& header, SearchSink* sink);
    _DIRA_SYSTEMTIME FrameTime(const SearchRecord& header) const;
    // The frame of header, count bytes of it still unread, is not kept: it is
    // read through, and the channel waits for its next key frame.
    SearchAnswer Drop(SearchStream& stream, uint32_t count, const SearchRecord& header, RecordedFrame& frame);

    TIME_ZONE_INFORMATION m_tz{};
    HeldBytes m_held;
    HeldBuffer m_frame{m_held};  // the frame read
    HeldBuffer m_key{m_held};    // a fetched key frame, apart from the delta it serves
    HeldBuffer m_keptBytes{m_held};
    HeldBuffer m_keptKeyBytes{m_held};
    RecordedFrame m_kept;
    std::optional<RecordedFrame> m_keptKey;
    // The reference of the Cubic key frame each channel's decoder was given
    // last (fetched for a delta, or read), as the deltas' key markers name it.
    std::array<std::optional<uint32_t>, kMaxChannels> m_keyGiven{};
    // A frame of the channel was dropped: its frames are dropped up to its
    // next key frame, since they may build on the one missing.
    std::array<bool, kMaxChannels> m_awaitingKey{};
    struct UnusedKey {
        std::optional<uint32_t> marker;  // as the deltas of its group name it
        unsigned size = 0;
        std::unique_ptr<HeldBuffer> bytes;
    };
    HeldBytes m_unusedHeld{kUnusedKeyBytes};
    std::array<UnusedKey, kMaxChannels> m_unused;
};

// Reads and drops count bytes in bounded pieces; false when they did not come.
bool DrainBody(SearchStream& stream, uint32_t count);

// ---- the frames read ahead of their pictures -------------------------------------------

// Bytes the window holds at most: a few seconds of frames of many channels.
constexpr uint64_t kWindowBoundBytes = 16ull * 1024 * 1024;
// Frames the window holds at most, whatever their bytes: a few seconds of 32
// channels at 30 frames a second, and no more than a new play goes back for.
constexpr size_t kWindowBoundFrames = 4096;
static_assert(kWindowBoundFrames <= kUnshownAtMost);
// How far (seconds of recording) reading runs ahead of the pictures it waits
// for: a second is handed on, each picture once due, only once reading has
// gone this far past it, so that the next second has been read whole by then
// and neither the DVR's order of a second's frames nor its answer time shows
// as a wait (while reading, what comes due meanwhile is handed on).
constexpr uint32_t kReadAheadSeconds = 2;
// A frame held that comes due without its channel's next frame is taken as
// the recording's next once due this long: a DVR that holds its answers
// until their frames are due sends the next one no sooner.
constexpr uint32_t kHeldPatienceMs = 200;
// A frame held while the play has read this far (seconds) past it without
// its channel's next frame was the recording's next: the channel's recording
// pauses or ends there.
constexpr uint32_t kHeldSeconds = 2;

// The frames read from the DVR and not yet handed on. The order of a second's
// frames across channels is the DVR's to choose, so a play reads a second
// whole before it hands its frames on, in the order of their places in the
// play: each channel's frames in the order read, the channels' by where each
// one's next frame is placed. A frame held (its stamp a suspicion) waits for
// its channel's next frame to settle it, and its channel's frames after it
// wait with it; a frame shown at once (the run-up to where a play goes on)
// goes before the channel's frames read to be paced from there. The frames'
// bytes (and those of a key frame fetched for one) are copied into buffers
// of their own, within the window's bound. Used by the search thread alone;
// the count of bytes held may be read by any.
class RecordedWindow {
public:
    enum class Kind { Paced, Unpaced, Held };
    struct Item {
        SearchRecord header{};
        RecordedFrame frame;
        std::optional<RecordedFrame> key;
        Kind kind = Kind::Paced;
        // The stamp it is paced and shown at: its own, or where its channel
        // stood for a frame shown in its place.
        uint32_t at = 0;
        // Shown, it moves its channel's pictures on: paced at its own stamp,
        // and not a frame held taken as due without its channel's word.
        bool moves = false;
    };

    explicit RecordedWindow(uint64_t bound = kWindowBoundBytes, size_t boundFrames = kWindowBoundFrames)
        : m_held(bound), m_boundFrames(boundFrames) {}
    // The bound from the next frame on.
    void SetBound(uint64_t bound) { m_held.setBound(bound); }
    const HeldBytes& heldBytes() const { return m_held; }

    // Takes a frame read (its bytes and its key frame's copied); false, with
    // nothing taken, when they do not fit the bound in bytes or in frames.
    bool Push(const SearchRecord& header, const RecordedFrame& frame, const std::optional<RecordedFrame>& key,
              Kind kind, uint32_t at);
    // The channel's frames held are settled: paced at the stamps at gives
    // them in turn, past those at their own stamps when confirmed, else at the
    // stamp place (in their place); their headers in the order read, none when
    // the channel holds none.
    // Not told: settled without the channel's next frame, they move nothing.
    std::vector<SearchRecord> Settle(unsigned channel, bool confirmed, uint32_t place,
                                     const std::vector<uint32_t>& at = {}, bool told = true);
    // The channel whose first frame goes next: of the channels whose first
    // frame order() places (none: it may not go yet), the one placed first.
    std::optional<unsigned> Next(const std::function<std::optional<int64_t>(unsigned, const Item&)>& order) const;
    const Item& Front(unsigned channel) const;
    // The channel's frames, in the order read.
    std::vector<Item> Items(unsigned channel) const;
    void Pop(unsigned channel);
    // The frames held (not settled) of every channel, in no order.
    std::vector<unsigned> Holding() const;
    void Clear();
    bool Empty() const { return m_channels.empty(); }
    bool Holds(unsigned channel) const { return m_channels.count(channel) != 0; }
    size_t Frames() const { return m_frames; }

private:
    struct Entry {
        Item item;
        std::unique_ptr<HeldBuffer> frameBytes;
        std::unique_ptr<HeldBuffer> keyBytes;
    };
    HeldBytes m_held;
    size_t m_boundFrames;
    size_t m_frames = 0;
    std::map<unsigned, std::deque<Entry>> m_channels;
};

}  // namespace Harbex
