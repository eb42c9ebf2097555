#pragma once

// The search connection: its thread connects to the search port, sends the
// session id and then works through the planner's commands (search requests
// and their answers, minute-table requests and theirs) until a stop, a quit
// or a failure; the end of the recordings stops the play only, and the
// connection serves the next one. Only this thread uses the socket; the
// callers' operations only change the planner and the pacer. Each recorded
// frame read waits until the pacer finds it due before it is handed on and
// the next one is asked for; a stop wakes that wait at once. So the DVR is
// held back between requests and the reader holds one frame (with the key
// frame fetched for it) at a time; its buffers go when the session ends. A
// frame the reader dropped is paced and moves the play on like any other.
//
// The DVR's answers name no request, so each is taken as the answer to the
// request owed, judged by what it certainly is (SearchOwed). One the client
// cannot place never shifts the answers after it: an answer without a body
// already received before a request goes out answers none and is dropped.
// Anything else received before a request of a new play or of a minute
// table, an answer that is certainly not the one owed, or one missing past
// its bound means the client and the DVR no longer agree which answer is
// whose, and the connection starts afresh: closed, opened again, and the
// request owed sent again (or the play in force asked for, when the user has
// moved on meanwhile). The user sees a pause, not a fault. Starting afresh
// twice with no answer placed between ends the session: the DVR cannot be
// brought back in step. (Frames received before a request that goes on with
// the same play are a DVR running ahead of the client: they are read in
// order, each judged as the answer to its request.) An answer owed must begin
// within HarbexLimits::searchAnswerMs, and one that goes on with a play the
// DVR answers frame by frame may be held until its frame is due, as long as
// that play is in force and no longer than a minute of recording takes at
// its speed (SearchOwed::Bounds). The wait for the answer to a play's request
// ends at once when the play is replaced (the planner wakes it): the old
// answer may still come, so the play in force goes on over a fresh
// connection, unless it comes within a round trip (limits.replacedAnswerMs):
// an honest DVR's answer already due keeps the connection. Each frame is
// judged by its channel's position in the play, once
// (SearchPlanner::TakeAnswer): one at or behind it is not shown, one ahead of
// it in a channel of several frames a stamp is set aside until the channel's
// next frames tell a hole (a run of them agreeing: waited through on the
// pacer) from a stamp off (one behind it: shown at once, in its place, so it
// holds no channel's pictures). Reading runs kReadAheadSeconds ahead of the
// pictures it waits for; what comes due meanwhile is handed on between
// answers. The thread closes and opens its own socket under the socket
// mutex, which a Stop takes too, so a Stop meanwhile keeps it from opening.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "DIRALibrary/src/DIRAFramework/PlaybackPacer.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexConnection.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexLimits.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexOwed.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexSearch.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/Mutex.h"

namespace Harbex {

// The pacing of a search: the skip count every search request carries and
// the wait that holds the next request back. The DVR is asked for every
// frame, skipping none, and the client paces them: the wait lasts until the
// frame just read is due at the play's speed, on the play's pacer.
class SearchDelayInfo {
public:
    explicit SearchDelayInfo(CPlaybackPacer& pacer) : m_pacer(pacer) {}
    uint8_t SkipCount() const { return 0; }
    // Until the frame (channel, recording time in UTC seconds) is due in the
    // play of that pacer generation; false when a stop, a pause, a jump or a
    // new play came since.
    bool Delay(unsigned channel, uint32_t recordSeconds, uint64_t generation) const;

private:
    CPlaybackPacer& m_pacer;
};

class HarbexSearchSession : public HarbexConnection, private SearchSink, private PlayWatch {
public:
    enum { Closed = 0, Connecting = 1, Open = 2 };

    // The owner's side; called on the search thread with no lock held.
    class Client {
    public:
        virtual void searchConnected(bool ok) = 0;
        // byRequest: the search was stopped, not ended by the DVR or a failure.
        virtual void searchEnded(bool byRequest) = 0;
        virtual void searchFrame(eDIRACodecID codec, unsigned channel, _DIRA_SYSTEMTIME time, const uint8_t* data,
                                 unsigned size) = 0;
        // A frame the channel's decoder needs for the frames after it, which
        // is no picture of its own (the key frame fetched for a backward
        // Cubic delta).
        virtual void searchReference(eDIRACodecID codec, unsigned channel, const uint8_t* data, unsigned size) = 0;
        virtual void searchPaused(int reason) = 0;
        virtual void searchMinutes(MinuteDate date, const uint8_t* table, unsigned channelCount) = 0;

    protected:
        ~Client() = default;
    };

    explicit HarbexSearchSession(Client& client);
    ~HarbexSearchSession() override;

    // Starts a run; the previous one has been joined.
    bool Start(const std::string& host, uint16_t port, uint16_t sessionId, const TIME_ZONE_INFORMATION& tz,
               unsigned channelCount);
    int State() const { return m_nState.load(); }
    SearchPlanner& Planner() { return m_planner; }
    const SearchPlanner& Planner() const { return m_planner; }
    // Recorded frames are stamped in whole seconds.
    CPlaybackPacer& Pacer() { return m_pacer; }
    // The first slot from slot on in which a channel of the mask words has
    // recordings, in the last minute table read.
    std::optional<unsigned> FirstRecordedSlot(const ChannelSelection& channels, unsigned slot) const;
    // The last slot up to slot in which one of them has recordings, in that table.
    std::optional<unsigned> LastRecordedSlot(const ChannelSelection& channels, unsigned slot) const;
    // True when the last minute table read is the day's.
    bool HoldsMinutes(MinuteDate date) const;
    // Asks for the day's minute table after whatever the search connection
    // has been asked already, and waits until it has been read, the session
    // has ended or the reply time-out has passed. Never on the search thread.
    bool LoadMinutes(MinuteDate date, uint32_t daySeconds);

    void Stop() override;
    // Frames are no longer handed on, the end is reported as asked for, and
    // the thread stops at its next command (Stop ends it at once, blocked on
    // the DVR or not).
    void Finish();
    // What the reader's frame buffers hold: counts any thread may read.
    const HeldBytes& heldBytes() const NO_THREAD_SAFETY_ANALYSIS { return m_reader.heldBytes(); }
    // What the window of frames read ahead holds.
    const HeldBytes& windowBytes() const NO_THREAD_SAFETY_ANALYSIS { return m_window.heldBytes(); }

private:
    // What became of the answer owed.
    // Unasked: the frame placed last, sent again; the answer owed is still to come.
    enum class Answer { Placed, Failed, Missing, Unplaced, Unasked, Replaced };
    // How a wait for the answer owed ended (Due: a frame of the window is due
    // meanwhile).
    enum class Await { Begun, Missing, Replaced, Due };

    void Run() override REQUIRES(m_ownThread);
    // One turn of the search thread: the planner's next command, done; false
    // when the session ends (the connection gone, a stop, a quit, a failure).
    bool processSearchCommand() REQUIRES(m_ownThread);
    // Sends a search or minute-table request once no answer is owed; its
    // answer is read next.
    bool SendRequest(const SearchCommandData& request) REQUIRES(m_ownThread);
    // Writes the request sent last: at first, or again on a fresh connection.
    bool WriteRequest() REQUIRES(m_ownThread);
    // Reads the answer owed for the read of a search or minute-table request,
    // starting afresh as often as answers are placed between; false when the
    // session ends.
    bool ReadOwed(const SearchCommandData& read) REQUIRES(m_ownThread);
    Answer ReadSearchAnswer(uint64_t play) REQUIRES(m_ownThread);
    Answer ReadMinuteAnswer() REQUIRES(m_ownThread);
    // Waits for the answer owed to begin, within its bounds: Missing when it
    // has not (the socket is then marked timed out), Replaced as soon as the
    // play the request serves is not the one in force and another request
    // waits (after a pause the answer is still waited for, and dropped).
    Await AwaitAnswer(uint64_t play, std::optional<int> dueMs = std::nullopt) REQUIRES(m_ownThread);
    // A request of the planner waits to go out (a pause asks for none).
    bool RequestWaits() const;
    // How long a DVR that paces its own frames may hold the answer owed: the
    // wall time of HarbexLimits::heldAnswerRecordingMs at the play's speed.
    uint32_t HoldMs(const HarbexLimits& limits);
    // The answer owed serves a play no longer in force and may still come:
    // the connection is made afresh, nothing owed on it; false when it cannot.
    bool LeaveAnswer() REQUIRES(m_ownThread);
    // PlayWatch: wakes a wait for an answer.
    void playReplaced() override;
    // Takes the wake-ups already given.
    void TakeWakeUps();
    // A failed read: missing when it ran out of time on a connection still
    // up, else the connection's end.
    Answer FailedRead() const REQUIRES(m_ownThread);
    // Closes the connection and opens it again; false when it cannot, or when
    // no answer was placed since the last fresh start.
    bool StartAfresh(const char* why) REQUIRES(m_ownThread);
    // A frame read for the request of a play: judged by its channel's
    // position, then dropped, set aside, or handed on (once due when paced)
    // with the key frame fetched for it.
    void Play(const SearchRecord& header, const RecordedFrame& frame, const SearchCommandData& request)
        REQUIRES(m_ownThread);
    // Carries out a step of the walk through the second a backward time was
    // answered in (SearchPlanner::WalkSecond): the frame read is taken,
    // kept, read past, or the kept answer taken.
    void Walk(const SearchRecord& header, const RecordedFrame& frame, const SearchPlanner::WalkStep& step)
        REQUIRES(m_ownThread);
    // A frame judged to be shown or held goes into the window, once what
    // waits there has been handed on when it is full; one too large for it
    // even then is dropped.
    // at: the stamp it is paced and shown at.
    void Take(const SearchRecord& header, const RecordedFrame& frame, RecordedWindow::Kind kind, uint32_t at)
        REQUIRES(m_ownThread);
    // The frames of the window whose second has been read whole (all of them
    // with flush, the frames held excepted) are handed on in the order of
    // their places in the play, each once due when paced; dueOnly: only those
    // due now; ahead: only those at least that many seconds behind the
    // furthest read (one: their second has been read whole). Stops at a pause, a jump or a new play, leaving the
    // frame waiting in the window.
    void HandOnReady(bool flush, bool dueOnly = false, uint32_t ahead = 0) REQUIRES(m_ownThread);
    // Notes the stamps of a play's first frames read to be paced (PlayStart).
    void NoteStart(uint64_t play, unsigned channel, uint32_t at, int direction) REQUIRES(m_ownThread);
    // A play found to have begun at the end of its first second anchors
    // afresh on its first frame past that second, before it is paced.
    void AnchorPastFirstSecond(const RecordedWindow::Item& item) REQUIRES(m_ownThread);
    // Hands on the channel's first frame of the window, once due when paced;
    // false (the frame stays) when the play changed meanwhile.
    bool HandOn(unsigned channel) REQUIRES(m_ownThread);
    // How long until the window's next frame is due, when one may go (a frame
    // held, kHeldPatienceMs after).
    std::optional<int> NextDueMs() REQUIRES(m_ownThread);
    // The frames held that came due without their channel's next frame (a
    // DVR that holds its answers until due) are taken as paced.
    void SettleOverdue() REQUIRES(m_ownThread);
    // The window holds the frames of the play in force: those of an earlier
    // one are dropped.
    void KeepWindow(uint64_t play) REQUIRES(m_ownThread);
    // A frame that is not handed on.
    void Drop(const SearchRecord& header) REQUIRES(m_ownThread);
    // A frame of the play in force judged not to be shown: the key frame
    // fetched for it goes to the decoder alone where nothing of its channel
    // waits to be handed on before it, so the next deltas of its group do not
    // fetch it again; else it is dropped with the frame.
    void DropJudged(const SearchRecord& header, uint64_t play) REQUIRES(m_ownThread);
    // The Cubic key frame a frame of the window leaves in its channel's
    // decoder once handed on: the one fetched for it, or itself; none for
    // any other frame.
    static std::optional<uint32_t> KeyLeft(const RecordedWindow::Item& item);
    // The Cubic key frame the channel's decoder holds once the window's
    // frames of the channel are handed on.
    std::optional<uint32_t> KeyAfterWindow(unsigned channel) const REQUIRES(m_ownThread);
    // Before a request goes out no answer is owed: an answer that answers no
    // request (SearchOwed::AnswersNoRequest) is dropped, as a stale frame is,
    // so that the request's own answer is the one read for it. False when
    // anything else has been received.
    bool DropUnaskedAnswers() REQUIRES(m_ownThread);
    // True when another answer follows the one just read, which repeats the
    // answer placed last (frame: the frame placed last; else a move-on):
    // already received, or coming within SearchOwed::CopyBound.
    bool AnotherAnswerComes(bool frame) REQUIRES(m_ownThread);
    // A continuous backward play shows the key frames alone of a channel
    // whose deltas are drawn on the frame before them (H.264, MPEG-4); any
    // play passes such a delta whose decoder missed one before it.
    bool DrawnOnTheWrongPicture(const RecordedWindow::Item& item) const REQUIRES(m_ownThread);
    // Whether an H.264 or MPEG-4 channel's decoder now holds the picture its
    // next delta is drawn on (m_unkeyed).
    void NoteDecoded(const RecordedWindow::Item& item, bool decoded) REQUIRES(m_ownThread);
    void Deliver(const RecordedFrame& frame) REQUIRES(m_ownThread);
    // A frame for the decoder only: the key frame fetched for a delta, the
    // run-up of a turn.
    void DeliverReference(const RecordedFrame& frame) REQUIRES(m_ownThread);
    // The key frame a delta read a second at a time is drawn on (none: it
    // follows what the decoder holds, or is not such a delta).
    std::optional<RecordedFrame> StepKey(const SearchRecord& header, const RecordedFrame& frame) REQUIRES(m_ownThread);
    // SearchSink: a key frame fetched for the frame being read waits with it.
    void onRecordedFrame(eDIRACodecID codec, unsigned channel, _DIRA_SYSTEMTIME time, const uint8_t* data,
                         unsigned size) override;

    Client& m_client;
    uint16_t m_sessionId = 0;
    unsigned m_channelCount = 0;
    std::atomic<int> m_nState{Closed};
    std::atomic<bool> m_bDelivering{false};
    // Written by the planner at every new play; read by the wait for an answer.
    int m_wakeFd = -1;
    SearchPlanner m_planner;
    CPlaybackPacer m_pacer{CPlaybackPacer::kWholeSecondStamps};
    const SearchDelayInfo m_delay{m_pacer};
    SearchReader m_reader GUARDED_BY(m_ownThread);
    // The frames read and not yet handed on, of the play m_windowPlay (how
    // far reading went along it is the planner's, SearchPlanner::ReadAlong).
    RecordedWindow m_window GUARDED_BY(m_ownThread);
    uint64_t m_windowPlay GUARDED_BY(m_ownThread) = 0;
    std::optional<RecordedFrame> m_keyFrame GUARDED_BY(m_ownThread);
    // The header of the answer the reader keeps while its second is walked.
    SearchRecord m_keptHeader GUARDED_BY(m_ownThread){};
    // The channels and time (Scene) of the frames the reader read last: a
    // jump or new channels forget the key frames the decoders were given.
    std::optional<uint64_t> m_keyScene GUARDED_BY(m_ownThread);
    // The Cubic key frame each channel's decoder was handed last.
    std::array<std::optional<uint32_t>, kMaxChannels> m_decoderKey GUARDED_BY(m_ownThread){};
    // An H.264 or MPEG-4 channel's decoder missed a delta since the last key
    // frame it was handed: the deltas after it are not drawn on their
    // predecessor.
    std::array<bool, kMaxChannels> m_unkeyed GUARDED_BY(m_ownThread){};
    // Played a second at a time (SearchPlanner::KeepsAsked): each channel's
    // last H.264 or MPEG-4 key frame, which the decoder is given again before
    // a delta, whose predecessors it never had.
    std::array<std::vector<uint8_t>, kMaxChannels> m_stepKey GUARDED_BY(m_ownThread){};
    // Their bytes, within kStepKeyBytes.
    size_t m_stepKeyBytes GUARDED_BY(m_ownThread) = 0;
    static constexpr size_t kStepKeyBytes = 16u << 20;
    // The header of the last frame answer placed (DropUnaskedAnswers).
    std::optional<SearchRecord> m_lastFrame GUARDED_BY(m_ownThread);
    // The answer placed last was a move-on.
    bool m_lastMoveOn GUARDED_BY(m_ownThread) = false;
    // The frame placed last whose copy AnotherAnswerComes waited behind.
    std::optional<SearchRecord> m_copyWaited GUARDED_BY(m_ownThread);
    // Waits of AnotherAnswerComes in a row that ended with nothing: behind a
    // frame forward and backward, then behind a move-on.
    std::array<unsigned, 4> m_copyMissed GUARDED_BY(m_ownThread){};
    // How the play m_start.play began: the stamps of its first frames read to
    // be paced and their counts, until a third stamp judges it. Fewer than
    // half as many frames of the first second as of the next: it began at
    // the end of that second.
    struct PlayStart {
        uint64_t play = 0;
        std::optional<uint32_t> first;
        std::map<unsigned, uint32_t> firstCounts;
        std::optional<uint32_t> second;
        std::map<unsigned, uint32_t> secondCounts;
        bool judged = false;
        bool atEnd = false;
        bool anchored = false;
    };
    PlayStart m_start GUARDED_BY(m_ownThread);
    TIME_ZONE_INFORMATION m_tz GUARDED_BY(m_ownThread){};
    // The request sent last, whose answer is read next, and the verdicts.
    SearchOwed m_owed GUARDED_BY(m_ownThread);
    mutable Mutex m_tableMutex;
    Condition m_tableChanged{&m_tableMutex};  // a table read, or the run's end
    std::array<uint8_t, kRawMinuteTableSize> m_raw GUARDED_BY(m_tableMutex){};
    std::optional<MinuteDate> m_rawDate GUARDED_BY(m_tableMutex);
    uint64_t m_tablesRead GUARDED_BY(m_tableMutex) = 0;
    std::array<uint8_t, kRawMinuteTableSize> m_read GUARDED_BY(m_ownThread){};
};

}  // namespace Harbex
