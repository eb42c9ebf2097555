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

struct SearchCommandData {
    SearchCommand command = SearchCommand::Nothing;
    SearchInfo info{};     // the request of Request
    uint32_t seconds = 0;  // the day of MinuteRequest
    uint64_t play = 0;     // Request, Read: the play they belong to (SearchPlanner::Play stamps)
    bool time = false;     // Request: asks for the first frame from a time on, not for the frame after one
};

struct MinuteDate {
    uint16_t year = 0;
    uint8_t month = 0;
    uint8_t day = 0;
    bool operator==(const MinuteDate&) const = default;
};

// ---- a channel's position in a play ------------------------------------------------------

// How far (seconds) an honest DVR stamps a frame out of order within or
// across channels, and how far it may answer a time before it.
constexpr uint32_t kStraySeconds = 3;
// How far (seconds) a frame not shown yet may be stamped behind its
// channel's position and still be the next in the DVR's order: a frame
// stamped a second early.
constexpr uint32_t kSkewSeconds = 1;
// A stamp further ahead of its channel than this lies beyond the ten-minute
// slot a DVR answers a request within: implausible, whatever the channel's
// frame rate, until the channel's next frame confirms it.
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

// Where one channel of a play stands. Its position only moves on: a frame at
// or behind it is not shown again, and never moves it (nor the next request)
// back. A frame ahead of it in a channel of several frames a stamp may be a
// hole in the recording or a frame stamped off; it is held until the
// channel's next frame tells which.
struct ChannelPosition {
    bool started = false;    // a frame of the play was taken
    int64_t at = 0;          // the position's stamp, along the play
    uint32_t atCount = 0;    // frames taken at it
    int64_t last = 0;        // the stamp of the last frame taken (along the play)
    uint32_t lastCount = 0;  // frames taken in a row of that stamp
    bool dense = false;      // the channel has shown several frames a stamp
    ShownFrames shown;       // in this play
    // In the plays before it the same way: a frame among them behind the
    // position is one the DVR sent again, not one stamped out of order.
    ShownFrames shownBefore;
    // The channel's first frame of the play lay before the asked time (and
    // was no frame new to the channel a second before it, the DVR's next
    // stamped early): the DVR goes over frames shown before on its way
    // there (a seek to a key frame), and those ahead of the position are
    // new to the play.
    bool replay = false;
    // A frame ahead of the position, held until the channel's next frame.
    std::optional<SearchRecord> held;
    // The time the play last asked from (along the play) after answers that
    // did not move it on, until the position passes it: frames stamped
    // behind it were stepped past, and one sent later for a frame's request
    // is not shown (the answer to that time may be the key frame before it).
    std::optional<int64_t> floor;
};

// What becomes of an answer: shown paced, shown at once (a picture before
// the play's asked time, which the picture there is built on), held until the
// channel's next frame, or dropped.
enum class Judgement { Show, ShowUnpaced, Hold, Drop };

// The play an answer is judged in: its direction, the time it was asked
// from, and the request the answer is for (a time, or a frame's header).
struct PlayAsk {
    int direction = kForward;
    uint32_t start = 0;
    bool timeAsked = false;
    uint32_t asked = 0;
    bool dense = false;  // a channel of the play shows several frames a stamp
    // The same request answered with the same frame as the last two times,
    // when it was dropped: the DVR holds it to be the next.
    bool again = false;
    // The channel of the frame asked from (a request for a frame): the one
    // whose older frames a DVR sends now and then.
    unsigned askedChannel = 0;
};

// The verdict on a frame of the channel, a pure function of the channel's
// position, the play and the answer. Shown only when it lies beyond the
// position in the play's direction: by its stamp, and within the position's
// stamp when it is not one shown. Dropped: a frame shown in this play (or in
// an earlier one, behind the position), the frame held again, one stamped
// behind the position by more than kSkewSeconds, behind the asked time by
// more than that, or behind a time a step asked from (sent again, only
// another channel's than the frame asked from is taken: the older frames a
// DVR sends are of the channel asked). One stamped a second behind the
// position is the next in the DVR's order (a stamp a second early) when it is
// of the stamp of the channel's last frame or the DVR sends it again twice
// for the same request; before that, an older frame. The channel's first
// frame of a play is shown, paced from the asked time on and at once before
// it, unless further before it than kFarSeconds; after a first frame shown in
// its place, none before the asked time is. A frame ahead of the position in
// a channel of several frames a stamp (or a channel's first, in a play of
// such channels) is held, unless it answers a request for a time at most
// kStraySeconds before it; so is one further ahead than kFarSeconds in any
// channel.
Judgement JudgeAnswer(const ChannelPosition& position, const PlayAsk& play, const SearchRecord& answer);
// True when the channel's next frame (not one dropped) lies nearer the held
// frame's stamp than the position's: the recording moved on (a hole), and the
// held frame is paced and moves the position. Otherwise its stamp was off,
// and it is shown in its place, unpaced, leaving the position as it stands.
bool ConfirmsHeld(const ChannelPosition& position, const PlayAsk& play, const SearchRecord& next);
// Notes a frame shown; moves: the position follows it when it lies ahead.
void TakeFrame(ChannelPosition& position, int direction, const SearchRecord& frame, bool moves);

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
// request of an earlier one is stale, and neither moves the position nor is
// handed on.
//
// Each channel of the selection has a position in the play (ChannelPosition),
// which starts afresh at every play at the play's asked time, and which
// judges each answer (PlanAnswer). An answer that does not move its channel on is
// asked past: the same request again once (a DVR that answered with the
// frame asked from, or an older one, now and then answers right when asked
// again), then by time. Where the DVR answers every channel's time with the
// same channel's frame, the channels not served at that time are asked for on
// their own first, so every channel of the selection moves on.
class SearchPlanner {
public:
    void SetTimeZone(const TIME_ZONE_INFORMATION& tz);
    // Woken at every new play stamp; null: nobody.
    void Watch(PlayWatch* watch);
    // A new session: nothing of the last one is left queued.
    void Reset();

    void SetChannels(const ChannelGroup& group);
    void SetTime(uint32_t utcSeconds);
    // One request and one read; continuous play asks again after each frame.
    // markForward sets byte 1 of the record (play forward). Every play starts
    // each channel's position afresh at the time it asks from, and goes on
    // from the last frame shown (a frame held is dropped unshown).
    void Play(int direction, bool continuous, bool markForward);
    void Pause();
    void RequestMinutes(MinuteDate date, uint32_t daySeconds);
    void Push(SearchCommand command);

    // Waits for the next command; Quit once Stop was called. A request of a
    // play replaced since it was queued is dropped with its read.
    SearchCommandData Next();
    void Stop();

    // False when an answer of that play is stale.
    bool Current(uint64_t play) const;
    // The verdict on a frame answering the request (JudgeAnswer); Drop for a
    // stale one.
    Judgement JudgeForTest(const SearchRecord& header, const SearchCommandData& request) const;
    // What becomes of a frame answering the request, and first of the frame
    // held (in any channel), if any: a frame not dropped tells it, confirmed
    // (shown paced, moving its channel's position) when it is the same
    // channel's next frame and ConfirmsHeld says so, else shown in its place;
    // the frame is judged against the position that leaves (JudgeAnswer).
    // Stale: dropped.
    struct AnswerPlan {
        std::optional<bool> heldConfirmed;  // none: the held frame stays held
        Judgement judgement = Judgement::Drop;
    };
    AnswerPlan PlanAnswer(const SearchRecord& header, const SearchCommandData& request) const;
    // A frame of the play is to be delivered: the position follows it, and
    // continuous play queues one request and one read when nothing else
    // waits. A stale frame is not to be delivered (false): it is dropped as
    // KeepPlaying says.
    bool FrameDelivered(SearchRecord header, uint64_t play);
    // A frame of the play held until its channel's next frame: the play goes
    // on from it (the DVR's next frame is the one after it), its channel's
    // position stays. False when stale.
    bool FrameHeld(SearchRecord header, uint64_t play);
    // The held frame of the channel is shown: confirmed, it moves the
    // position; else it is shown in its place and the position stays. Nothing
    // is asked for. False when stale.
    bool HeldShown(const SearchRecord& header, uint64_t play, bool confirmed);
    // A frame was dropped: continuous play asks again from the position as it
    // stands (a jump's time) when nothing else waits.
    void KeepPlaying();
    // The DVR answered a request of the play with a frame at or behind its
    // channel's position: a play or a step asks again when nothing else
    // waits, the same request at first (and while another frame not shown,
    // or an older one, comes a second time, or the frame asked from comes
    // back once between sendings of another); when that is answered so as
    // well, the channels not yet served at the asked time are asked for on
    // their own, and once every channel has been, the next request asks for
    // one second past that time in the play's direction. A stale answer is
    // taken as a dropped frame.
    void AnswerBehind(uint64_t play, const SearchRecord& answer);
    // A move-on answer: ask for the neighbouring ten-minute boundary from the
    // position last requested or delivered, or for the minute table of the day
    // that position lies in when it is not the table's day. A stale one is
    // taken as a dropped frame, and one for channels asked for on their own
    // as an answer that does not move the play on.
    void requestNextSegment(uint64_t play);
    // The end of the recordings answered a request of the play: it stops
    // there, its position at the last frame delivered, and the next play or
    // jump goes on over the same connection (true). A stale end is taken as
    // a dropped frame, and the end of the channels asked for on their own as
    // an answer that does not move the play on (false).
    bool Ended(uint64_t play);
    // A minute table has arrived: continuous play goes on from its position
    // when nothing else waits (a play that crossed into another day goes on
    // in it from where it stands).
    void MinuteTableArrived();

    MinuteDate Minutes() const;
    SearchInfo Info() const;
    bool Continuous() const;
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
    // Every channel starts afresh: nothing served, nothing shown (keep: what
    // was shown in this direction stays known as shown before).
    void ForgetProgress(bool keepShown = false) REQUIRES(m_mutex);
    // Marks the channels of word served through time.
    void Served(uint32_t word, uint32_t time) REQUIRES(m_mutex);
    // The next request after answers of the channel that did not move the
    // play on.
    void StepOn(unsigned channel) REQUIRES(m_mutex);
    // Every channel's frames stamped behind the time asked are passed, and
    // so are those stamped at it of the channels not asked.
    void StepPast(uint32_t time, uint32_t asked) REQUIRES(m_mutex);
    // A request for the time alone (it names no frame), for the channels of word.
    SearchInfo TimeRequest(uint32_t time, uint32_t word) const REQUIRES(m_mutex);
    // True when a is further than b in the play's direction.
    bool Beyond(uint32_t a, uint32_t b) const REQUIRES(m_mutex);
    // The play an answer to the request is judged in.
    PlayAsk Ask(const SearchCommandData& request) const REQUIRES(m_mutex);
    // PlayAsk::again for the frame answering the request.
    bool Again(const SearchRecord& header, const SearchCommandData& request) const REQUIRES(m_mutex);
    // The play goes on from the frame: it becomes the record (its group
    // fields written in).
    SearchRecord GoOnFrom(SearchRecord header) REQUIRES(m_mutex);
    // Continuous play after a frame delivered: one request and one read for
    // the frame after it (its header, the group fields written in, as the
    // record) when nothing else waits.
    void requestNextFrame(const SearchRecord& header) REQUIRES(m_mutex);
    void KeepPlayingLocked() REQUIRES(m_mutex);

    mutable Mutex m_mutex;
    Condition m_changed{&m_mutex};
    TIME_ZONE_INFORMATION m_tz GUARDED_BY(m_mutex){};
    SearchInfo m_info GUARDED_BY(m_mutex);
    unsigned m_group GUARDED_BY(m_mutex) = 0;
    bool m_continuous GUARDED_BY(m_mutex) = false;
    bool m_stop GUARDED_BY(m_mutex) = false;
    uint64_t m_play GUARDED_BY(m_mutex) = 0;
    uint32_t m_start GUARDED_BY(m_mutex) = 0;  // the time the play in force was asked from
    // Where a step by time goes on from: the last frame that moved its
    // channel on, or the last time asked (never a frame held).
    uint32_t m_stepFrom GUARDED_BY(m_mutex) = 0;
    MinuteDate m_minutes GUARDED_BY(m_mutex);
    std::deque<SearchCommandData> m_queue GUARDED_BY(m_mutex);
    PlayWatch* m_watch GUARDED_BY(m_mutex) = nullptr;
    std::array<ChannelPosition, 32> m_positions GUARDED_BY(m_mutex){};
    // Stamp each channel was served through in the play's direction: a frame
    // of it shown, or a time asked with nothing new for it there.
    std::array<std::optional<uint32_t>, 32> m_servedTo GUARDED_BY(m_mutex){};
    // The record before a frame held became it: a new play, which drops the
    // held frame unshown, goes on from there.
    std::optional<SearchRecord> m_beforeHeld GUARDED_BY(m_mutex);
    // The last answer that did not move the play on, and the record of the
    // request it answered.
    struct Behind {
        SearchRecord asked{};
        SearchRecord answer{};
        unsigned times = 0;  // in a row
    };
    std::optional<Behind> m_lastBehind GUARDED_BY(m_mutex);
    // Answers in a row that did not move the play on.
    unsigned m_behind GUARDED_BY(m_mutex) = 0;
    // The frame asked from was sent back in this run of answers, between
    // sendings of another frame, and asked past without counting.
    bool m_askedBack GUARDED_BY(m_mutex) = false;
    std::optional<CatchUp> m_catchUp GUARDED_BY(m_mutex);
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
    // Key frames fetched so far are fetched again when next needed.
    void ForgetKeyFrames();
    // The bound of the frame buffers from the next frame on.
    void SetBound(uint64_t bound) { m_held.setBound(bound); }
    // Frees the frame buffers; the next frames grow them again.
    void Release();
    // Moves the frame read (not a fetched key frame) into a buffer of its
    // own, where it stays until the next SetAside or Release while later
    // answers are read; false, with the frame as it was, when it does not fit
    // the bound.
    bool SetAside(RecordedFrame& frame);
    const HeldBytes& heldBytes() const { return m_held; }

    // Reads one answer to a search request. A frame is left in frame, its
    // header in header; a key frame fetched for it goes to sink (when not
    // null) at once, so that it comes before the frame. Given what is owed,
    // an answer that is certainly not the one owed is Unplaced, and so is a
    // key frame answer that names another request.
    SearchAnswer ReadFrame(SearchStream& stream, int direction, SearchSink* sink, SearchRecord& header,
                           RecordedFrame& frame, const SearchOwed* owed = nullptr);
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
                                   SearchRecord& header, RecordedFrame& frame, const SearchOwed* owed);
    SearchAnswer ReadCubicFrame(SearchStream& stream, uint32_t rest, int direction, SearchSink* sink,
                                const SearchRecord& header, RecordedFrame& frame, const SearchOwed* owed);
    SearchAnswer ReadCodecFrame(SearchStream& stream, uint32_t rest, const SearchRecord& header, RecordedFrame& frame);
    // A backward Cubic delta whose key frame is not the one fetched last for its channel.
    bool NeedsKeyFrame(const SearchRecord& header, int direction) const;
    enum class KeyFetch { Fetched, Dropped, Failed, Unplaced };
    // Given what is owed, an answer that names another request is Unplaced.
    KeyFetch FetchKeyFrame(SearchStream& stream, const SearchRecord& header, SearchSink* sink, const SearchOwed* owed);
    _DIRA_SYSTEMTIME FrameTime(const SearchRecord& header) const;
    // The frame of header, count bytes of it still unread, is not kept: it is
    // read through, and the channel waits for its next key frame.
    SearchAnswer Drop(SearchStream& stream, uint32_t count, const SearchRecord& header, RecordedFrame& frame);

    TIME_ZONE_INFORMATION m_tz{};
    HeldBytes m_held;
    HeldBuffer m_frame{m_held};  // the frame read
    HeldBuffer m_key{m_held};    // a fetched key frame, apart from the delta it serves
    HeldBuffer m_aside{m_held};  // a frame held while the answers after it are read
    std::array<std::array<uint32_t, 2>, kMaxChannels> m_keyRefs{};
    // A frame of the channel was dropped: its frames are dropped up to its
    // next key frame, since they may build on the one missing.
    std::array<bool, kMaxChannels> m_awaitingKey{};
};

// Reads and drops count bytes in bounded pieces; false when they did not come.
bool DrainBody(SearchStream& stream, uint32_t count);

}  // namespace Harbex
