#include "DIRALibrary/src/DIRA_Harbex/HarbexSearchSession.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/ListenerCall.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexLimits.h"
#include "basekit/logging/Log.h"
#include "basekit/thread/Deadline.h"

namespace Harbex {

namespace {

// A delta of these codecs is drawn on the frame before it in time (a Cubic
// delta on its key picture).
bool DrawnOnFrameBefore(eDIRACodecID codec) { return codec == DIRA_CODEC_H264 || codec == DIRA_CODEC_MPEG4; }

// The reader's bytes and requests, through the search socket, each read
// within the socket's own limit: the answer has begun when it is read.
class SocketStream final : public SearchStream {
public:
    explicit SocketStream(CHarbexSock& sock) : m_sock(sock) {}
    int Read(void* bytes, int count) override { return RecvExact(m_sock, bytes, count); }
    bool Send(const DvrPacket& packet) override { return SendPacket(m_sock, packet); }

private:
    CHarbexSock& m_sock;
};

}  // namespace

bool SearchDelayInfo::Delay(unsigned channel, uint32_t recordSeconds, uint64_t generation) const {
    constexpr int64_t kMicroseconds = 1000000;
    return m_pacer.WaitUntilDue(channel, static_cast<int64_t>(recordSeconds) * kMicroseconds, generation);
}

HarbexSearchSession::HarbexSearchSession(Client& client) : HarbexConnection("Harbex search thread"), m_client(client) {
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        debugTrace("[Harbex] no wake descriptor for the search thread [errno %d]", errno);
    }
    m_planner.Watch(this);
}

HarbexSearchSession::~HarbexSearchSession() {
    Stop();
    Join();
    m_planner.Watch(nullptr);
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
    }
}

void HarbexSearchSession::playReplaced() {
    if (m_wakeFd >= 0) {
        const uint64_t one = 1;
        (void)!::write(m_wakeFd, &one, sizeof one);
    }
}

void HarbexSearchSession::TakeWakeUps() {
    uint64_t count = 0;
    if (m_wakeFd >= 0) {
        (void)!::read(m_wakeFd, &count, sizeof count);
    }
}

bool HarbexSearchSession::Start(const std::string& host, uint16_t port, uint16_t sessionId,
                                const TIME_ZONE_INFORMATION& tz, unsigned channelCount) {
    m_sessionId = sessionId;
    m_channelCount = channelCount;
    m_planner.SetTimeZone(tz);
    m_planner.Reset();
    TakeOverIdle();
    m_reader.SetTimeZone(tz);
    m_reader.Reset();
    m_keyScene.reset();
    m_decoderKey.fill(std::nullopt);
    m_unkeyed.fill(false);
    m_start = PlayStart{};
    m_reader.SetBound(HarbexBuffers::Current().searchBytes);
    m_tz = tz;
    m_owed.Reset(true);
    m_window.Clear();
    m_window.SetBound(HarbexBuffers::Current().windowBytes);
    m_pacer.Reset();
    // Until a stop asks for the end, an end is the DVR's or a failure's.
    m_bDelivering = true;
    Rearm();
    return StartThread(host, port, m_nState, Connecting, Closed);
}

std::optional<unsigned> HarbexSearchSession::FirstRecordedSlot(const ChannelSelection& channels, unsigned slot) const {
    LocalMutex lock(m_tableMutex);
    return Harbex::FirstRecordedSlot(m_raw, channels, slot);
}

std::optional<unsigned> HarbexSearchSession::LastRecordedSlot(const ChannelSelection& channels, unsigned slot) const {
    LocalMutex lock(m_tableMutex);
    return Harbex::LastRecordedSlot(m_raw, channels, slot);
}

bool HarbexSearchSession::HoldsMinutes(MinuteDate date) const {
    LocalMutex lock(m_tableMutex);
    return m_rawDate == date;
}

bool HarbexSearchSession::LoadMinutes(MinuteDate date, uint32_t daySeconds) {
    const Deadline deadline(HarbexTiming::Current().replyTimeoutMs);
    uint64_t before = 0;
    {
        LocalMutex lock(m_tableMutex);
        before = m_tablesRead;
    }
    m_planner.RequestMinutes(date, daySeconds);
    LocalMutex lock(m_tableMutex);
    while (!(m_tablesRead > before && m_rawDate == date) && m_nState.load() == Open) {
        if (!deadline.Wait(m_tableMutex, m_tableChanged)) {
            return false;
        }
    }
    return m_nState.load() == Open;
}

void HarbexSearchSession::Stop() {
    m_planner.Stop();
    m_pacer.Stop();
    HarbexConnection::Stop();
}

void HarbexSearchSession::Finish() {
    m_bDelivering = false;
    m_planner.Push(SearchCommand::Stop);
}

void HarbexSearchSession::Run() {
    // Each read and write ends by the reply time-out, and the answer owed
    // must begin within its own bounds (AwaitAnswer).
    const bool ok = ConnectWithSessionId(m_sessionId, true, "connectToSearch", "Search socket SID sending failure!!");
    m_nState = ok ? Open : Closed;
    CallListener("connect", [&] { m_client.searchConnected(ok); });
    if (!ok) {
        return;
    }
    try {
        while (processSearchCommand()) {
        }
    } catch (std::exception& e) {
        debugTrace("%s - %s", "searchSessionThread", e.what());
    } catch (...) {
        debugTrace("%s - %s", "searchSessionThread", "an exception of no known kind");
    }
    m_sock.Break();
    m_planner.Reset();
    m_window.Clear();
    m_reader.Release();
    {
        // Under the lock, so that a wait for a table cannot miss the end.
        LocalMutex lock(m_tableMutex);
        m_nState = Closed;
    }
    m_tableChanged.broadcast();
    CallListener("disconnection", [&] { m_client.searchEnded(!m_bDelivering.load()); });
}

bool HarbexSearchSession::processSearchCommand() {
    if (!m_sock.Usable()) {
        return false;
    }
    const SearchCommandData command = m_planner.Next();
    switch (command.command) {
        case SearchCommand::Nothing:
            return true;
        case SearchCommand::Request:
        case SearchCommand::MinuteRequest:
            return SendRequest(command);
        case SearchCommand::Read:
        case SearchCommand::MinuteRead:
            return ReadOwed(command);
        case SearchCommand::Stop:
        case SearchCommand::Quit:
            return false;
    }
    return false;
}

bool HarbexSearchSession::SendRequest(const SearchCommandData& request) {
    // A request that goes on with the play last asked may find the DVR
    // running ahead of it (one that sends the play without waiting to be
    // asked): what it sent is read in order, each answer checked. Anything
    // else must have its own answer.
    if (!DropUnaskedAnswers() && !m_owed.GoesOn(request) && !StartAfresh("an answer to no request received")) {
        return false;
    }
    m_owed.Sent(request);
    return WriteRequest();
}

bool HarbexSearchSession::WriteRequest() {
    const SearchCommandData& owed = *m_owed.Owed();
    if (owed.command == SearchCommand::Request) {
        SearchInfo info = owed.info;
        info.direction = SentDirection(owed);
        if (!SendPacket(m_sock, SearchRequest(info, m_delay.SkipCount()))) {
            debugTrace("[Harbex::RequestSearch] Err - Send packet failure!");
            return false;
        }
    } else if (!SendPacket(m_sock, MinuteTableRequest(owed.seconds))) {
        debugTrace("[Harbex::_RequestRecordMinute] Err - Request record minute has failed!");
        return false;
    }
    return true;
}

bool HarbexSearchSession::ReadOwed(const SearchCommandData& read) {
    // Requests and their reads are queued in pairs: this read's request was
    // the last one sent.
    if (!m_owed.Owed()) {
        return false;
    }
    for (;;) {
        const Answer answer = read.command == SearchCommand::Read ? ReadSearchAnswer(read.play) : ReadMinuteAnswer();
        if (answer == Answer::Placed || answer == Answer::Failed) {
            return answer == Answer::Placed;
        }
        if (answer == Answer::Unasked) {
            debugTrace("[Harbex::ReceiveFrameData] a frame sent again unasked dropped");
            continue;
        }
        if (answer == Answer::Replaced) {
            // The play in force asks for its own, or goes on from its position.
            if (!LeaveAnswer()) {
                return false;
            }
            m_planner.KeepPlaying();
            return true;
        }
        if (!StartAfresh(answer == Answer::Missing ? "an answer missing past its bound"
                                                   : "an answer the request cannot have")) {
            return false;
        }
        // A play the user has replaced needs no answer: the play in force
        // asks for its own, or goes on from its position.
        const SearchCommandData& owed = *m_owed.Owed();
        if (owed.command == SearchCommand::Request && !m_planner.Current(owed.play)) {
            m_planner.KeepPlaying();
            return true;
        }
        if (!WriteRequest()) {
            return false;
        }
    }
}

HarbexSearchSession::Answer HarbexSearchSession::ReadSearchAnswer(uint64_t play) {
    for (bool begun = false; !begun;) {
        // A DVR that holds its answers until their frames are due: the
        // frames read before them go as they come due meanwhile.
        switch (AwaitAnswer(play, m_planner.Current(play) ? NextDueMs() : std::nullopt)) {
            case Await::Begun:
                m_owed.Began();
                begun = true;
                break;
            case Await::Due:
                SettleOverdue();
                HandOnReady(true, true);
                break;
            case Await::Missing:
                return FailedRead();
            case Await::Replaced:
                return Answer::Replaced;
        }
    }
    SocketStream stream(m_sock);
    SearchRecord header{};
    RecordedFrame frame;
    m_keyFrame.reset();
    const uint64_t scene = m_planner.Scene();
    if (scene != m_keyScene) {
        // The decoders are reset at a jump or a change of channels: the
        // first delta after it fetches its key frame again.
        m_reader.ForgetKeyFrames();
        m_decoderKey.fill(std::nullopt);
        for (std::vector<uint8_t>& key : m_stepKey) key = {};
        m_stepKeyBytes = 0;
        m_keyScene = scene;
    }
    if (m_planner.Current(play)) {
        // Before the frame is read: its key frame is fetched against what the
        // decoder holds, not against frames of a play since replaced.
        KeepWindow(play);
    }
    const SearchCommandData owed = *m_owed.Owed();
    switch (
        m_reader.ReadFrame(stream, owed.info.direction, this, header, frame, &m_owed, owed.walk == SecondWalk::On)) {
        case SearchAnswer::Frame:
        case SearchAnswer::Dropped: {
            // The frame placed last, with another answer behind it: the
            // request has one answer, so this one was sent again unasked.
            if (m_lastFrame && header == *m_lastFrame && AnotherAnswerComes(true)) {
                return Answer::Unasked;
            }
            if (m_owed.OnFrame(header) == Verdict::Unplaced) {
                return Answer::Unplaced;
            }
            m_owed.Placed(true);
            m_lastFrame = header;
            m_lastMoveOn = false;
            Walk(header, frame, m_planner.WalkSecond(header, owed));
            return Answer::Placed;
        }
        case SearchAnswer::MoveOn:
            // A move-on after the one placed last, with another answer behind
            // it: sent twice, the copy crossing the request the first one
            // asked, which would move the play on a slot too far.
            if (m_lastMoveOn && AnotherAnswerComes(false)) {
                return Answer::Unasked;
            }
            m_lastMoveOn = true;
            // The slot has been read whole: its frames go as they come due,
            // while the next slot is read. Frames held stay held: their
            // channel's next frames, in the slot the play moves on to, settle
            // them.
            m_owed.Placed(false);
            if (const auto step = m_planner.WalkCut(owed)) {
                // The second walked was the slot's last.
                Walk(header, frame, *step);
                return Answer::Placed;
            }
            if (m_planner.Current(play)) {
                KeepWindow(play);
                HandOnReady(true, true);
            }
            m_planner.requestNextSegment(play);
            return Answer::Placed;
        case SearchAnswer::End:
            m_lastMoveOn = false;
            m_owed.Placed(false);
            if (const auto step = m_planner.WalkCut(owed)) {
                Walk(header, frame, *step);
                return Answer::Placed;
            }
            // The end (or start) of the recordings stops the play and no
            // more: the connection stays for the next jump and play. The
            // frames held were the last of their channels, and are shown.
            if (m_planner.Ended(play)) {
                KeepWindow(play);
                // The frames held were the last of their channels: the
                // planner has settled them.
                for (const unsigned channel : m_window.Holding()) {
                    m_window.Settle(channel, true, 0, {});
                }
                HandOnReady(true);
                // A jump while the last frames waited for their time goes on
                // from its own time.
                if (m_planner.Stopped(play)) {
                    CallListener("pause", [&] { m_client.searchPaused(kPauseStopped); });
                }
            }
            return Answer::Placed;
        case SearchAnswer::Unplaced:
            // The frame placed last, sent again after the request went out:
            // the request's own answer is still to come.
            return m_lastFrame && header == *m_lastFrame ? Answer::Unasked : Answer::Unplaced;
        case SearchAnswer::Failed:
            return FailedRead();
    }
    return Answer::Failed;
}

HarbexSearchSession::Answer HarbexSearchSession::ReadMinuteAnswer() {
    if (AwaitAnswer(0) != Await::Begun) {
        return FailedRead();
    }
    m_owed.Began();
    SocketStream stream(m_sock);
    bool unplaced = false;
    if (!m_reader.ReadMinuteTable(stream, m_read, &m_owed, &unplaced)) {
        return unplaced ? Answer::Unplaced : FailedRead();
    }
    m_owed.Placed(false);
    const std::vector<uint8_t> table = ExpandMinuteTable(m_read, m_channelCount);
    // The play goes on (or not) as it stood when the table came, not as a
    // caller sets it on the report.
    const MinuteDate date = m_planner.Minutes();
    {
        LocalMutex lock(m_tableMutex);
        m_raw = m_read;
        m_rawDate = date;
    }
    m_planner.MinuteTableArrived();
    CallListener("minute-table", [&] { m_client.searchMinutes(date, table.data(), m_channelCount); });
    {
        // A start waiting for the table goes on once it has been reported.
        LocalMutex lock(m_tableMutex);
        ++m_tablesRead;
    }
    m_tableChanged.broadcast();
    return Answer::Placed;
}

HarbexSearchSession::Await HarbexSearchSession::AwaitAnswer(uint64_t play, std::optional<int> dueMs) {
    const HarbexLimits limits = HarbexTiming::Current();
    const uint32_t plainMs = std::min(limits.searchAnswerMs, limits.replyTimeoutMs);
    const AnswerBounds bounds = m_owed.Bounds(plainMs, m_owed.MayBeHeld() ? HoldMs(limits) : 0);
    // Only a play's request serves something the user can replace.
    const bool ofPlay = m_owed.Owed()->command == SearchCommand::Request;
    std::optional<Deadline> replaced;
    for (;;) {
        // Taken before the play is looked at, so a replacement after it wakes the poll.
        TakeWakeUps();
        if (!m_sock.isOpen()) {
            return Await::Begun;  // the read reports the end
        }
        int left = bounds.held.LeftMs();
        // A pause leaves nothing to send: the answer is still waited for
        // (and dropped as stale), so the connection stays as it is until a
        // new request waits behind it. Then an honest answer is due within a
        // round trip: it is read (and dropped as stale), so the connection
        // stays in step; one held longer is left with the connection.
        const bool behindNew = ofPlay && !m_planner.Current(play) && RequestWaits();
        if (behindNew) {
            if (!replaced) {
                replaced.emplace(m_owed.ReplacedBound(limits.replacedAnswerMs, plainMs));
            }
            if (replaced->Passed()) {
                pollfd entry{m_sock.sockfd(), POLLIN, 0};
                return ::poll(&entry, 1, 0) > 0 ? Await::Begun : Await::Replaced;
            }
            left = std::min(left, replaced->LeftMs());
        } else if (left == 0) {
            m_sock.MarkTimedOut();
            return Await::Missing;
        }
        const bool dueFirst = dueMs && !behindNew && *dueMs < left;
        if (dueFirst) {
            left = *dueMs;
        }
        pollfd entries[2] = {{m_sock.sockfd(), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const nfds_t count = ofPlay && !behindNew && m_wakeFd >= 0 ? 2 : 1;
        const int n = ::poll(entries, count, left == INT_MAX ? -1 : left);
        // An error or a hang-up is for the read to report.
        if ((n > 0 && entries[0].revents != 0) || (n < 0 && errno != EINTR)) {
            return Await::Begun;
        }
        if (n == 0 && dueFirst) {
            return Await::Due;
        }
    }
}

bool HarbexSearchSession::RequestWaits() const {
    const std::deque<SearchCommandData> pending = m_planner.Pending();
    return std::any_of(pending.begin(), pending.end(),
                       [](const SearchCommandData& c) { return c.command != SearchCommand::Nothing; });
}

uint32_t HarbexSearchSession::HoldMs(const HarbexLimits& limits) {
    constexpr uint64_t kMicrosecondsPerMs = 1000;
    return m_pacer.WallMsOf(uint64_t{limits.heldAnswerRecordingMs} * kMicrosecondsPerMs);
}

bool HarbexSearchSession::LeaveAnswer() {
    debugTrace(
        "[Harbex::searchSessionThread] a play replaced while its answer was owed: the search connection "
        "starts afresh");
    CloseSocket();
    // Nothing is owed on the new connection; what was learnt of the DVR stays.
    m_owed.Reset(false);
    return ConnectWithSessionId(m_sessionId, true, "connectToSearch", "Search socket SID sending failure!!");
}

HarbexSearchSession::Answer HarbexSearchSession::FailedRead() const {
    return m_sock.TimedOut() && m_sock.Usable() ? Answer::Missing : Answer::Failed;
}

bool HarbexSearchSession::StartAfresh(const char* why) {
    if (!m_owed.StartAfresh()) {
        debugTrace("[Harbex::searchSessionThread] Err - %s again before any answer was placed", why);
        return false;
    }
    debugTrace("[Harbex::searchSessionThread] %s: the search connection starts afresh", why);
    CloseSocket();
    return ConnectWithSessionId(m_sessionId, true, "connectToSearch", "Search socket SID sending failure!!");
}

void HarbexSearchSession::Play(const SearchRecord& header, const RecordedFrame& frame,
                               const SearchCommandData& request) {
    // The answer goes into the play once; what comes out is carried out here
    // with the frames read. A frame asked for before a pause, a new play or
    // a jump is stale: it is neither paced nor shown.
    const SearchPlanner::AnswerPlan plan = m_planner.TakeAnswer(header, request);
    if (plan.stale) {
        Drop(header);
        return;
    }
    const uint64_t play = request.play;
    KeepWindow(play);
    // The channel's next frame tells whether the frames it holds began a hole
    // or the next second (paced, they move the position) or were stamped off
    // (shown in their place at once); the other channels' frames go on.
    if (plan.heldConfirmed) {
        m_window.Settle(RecordChannel(header), *plan.heldConfirmed, plan.place, plan.heldAt);
    }
    switch (plan.judgement) {
        case Judgement::Drop:
            // At or behind its channel's position: not shown, and the play
            // goes on past it, never back.
            DropJudged(header, play);
            break;
        case Judgement::Hold:
            Take(header, frame, RecordedWindow::Kind::Held, RecordTime(header));
            break;
        case Judgement::Show:
        case Judgement::ShowUnpaced:
        case Judgement::ShowInPlace:
            Take(header, frame,
                 plan.judgement == Judgement::ShowUnpaced ? RecordedWindow::Kind::Unpaced : RecordedWindow::Kind::Paced,
                 plan.judgement == Judgement::ShowInPlace ? plan.place : RecordTime(header));
            break;
    }
    // The channels it left behind were at their recordings' next.
    for (const unsigned channel : plan.behind) {
        m_window.Settle(channel, true, 0, {});
    }
    // A step shows its frame at once. A play hands on what is due of the
    // seconds read whole and reads on, waiting for the pictures only once
    // it has read kReadAheadSeconds ahead of them: a second's frames sent
    // channel by channel, or an answer slow to come, never hold a channel's
    // pictures back.
    if (!m_planner.Continuous()) {
        HandOnReady(true);
        return;
    }
    HandOnReady(false, true);
    HandOnReady(false, false, kReadAheadSeconds);
}

void HarbexSearchSession::Walk(const SearchRecord& header, const RecordedFrame& frame,
                               const SearchPlanner::WalkStep& step) {
    using Kind = SearchPlanner::WalkStep::Kind;
    switch (step.kind) {
        case Kind::Take:
            Play(header, frame, *m_owed.Owed());
            break;
        case Kind::Keep:
            if (m_reader.KeepFrame(frame, m_keyFrame)) {
                // Not handed on yet: a key frame fetched for it waits unused,
                // for whichever frame of its group comes first.
                m_keptHeader = header;
                Drop(header);
            } else {
                m_planner.DropWalk();
                Play(header, frame, *m_owed.Owed());
            }
            break;
        case Kind::Pass:
            break;
        case Kind::TakeKept: {
            m_keyFrame = m_reader.KeptKey();
            const RecordedFrame kept = m_reader.Kept();
            if (kept.codec == DIRA_CODEC_CUBIC) {
                const bool key = RecordKeyMarker(m_keptHeader) == kKeyMarkerKeyFrame;
                if (key || m_keyFrame) {
                    m_reader.KeyFrameHeld(RecordChannel(m_keptHeader),
                                          key ? RecordReference(m_keptHeader) : RecordKeyMarker(m_keptHeader));
                }
            }
            Play(m_keptHeader, kept, step.asked);
            break;
        }
        case Kind::TakeAsAsked:
            Play(header, frame, step.asked);
            break;
    }
}

void HarbexSearchSession::KeepWindow(uint64_t play) {
    if (play != m_windowPlay) {
        // Read for a play since replaced: the play in force asks for them
        // again from its last picture.
        // A key frame fetched or read for a frame left unshown never reached
        // the decoder, which holds the one handed on last; the reader keeps
        // a fetched one for the channel's next delta of its group.
        for (unsigned channel = 0; channel < kMaxChannels; ++channel) {
            const std::vector<RecordedWindow::Item> left = m_window.Items(channel);
            const auto keyed = std::find_if(left.rbegin(), left.rend(),
                                            [](const RecordedWindow::Item& item) { return item.key.has_value(); });
            if (keyed != left.rend()) {
                m_reader.KeepUnusedKey(keyed->header, *keyed->key);
            }
            if (!left.empty()) {
                m_reader.KeyFrameHeld(channel, m_decoderKey[channel]);
            }
        }
        m_window.Clear();
        m_windowPlay = play;
    }
}

void HarbexSearchSession::Take(const SearchRecord& header, const RecordedFrame& frame, RecordedWindow::Kind kind,
                               uint32_t at) {
    if (kind == RecordedWindow::Kind::Paced) {
        NoteStart(m_owed.Owed()->play, RecordChannel(header), at, m_owed.Owed()->info.direction);
    }
    const std::optional<RecordedFrame> key = m_keyFrame ? m_keyFrame : StepKey(header, frame);
    if (m_window.Push(header, frame, key, kind, at)) {
        return;
    }
    // No room: what waits goes first, then this frame, if it fits alone. A
    // frame held stays held: paced at its stamp, one stamped far off would
    // hold its channel's pictures back.
    HandOnReady(true);
    if (!m_window.Push(header, frame, key, kind, at)) {
        Drop(header);
        debugTrace("[Harbex::searchSessionThread] a recorded frame above the window's bound dropped");
    }
}

void HarbexSearchSession::HandOnReady(bool flush, bool dueOnly, uint32_t ahead) {
    if (!m_planner.Current(m_windowPlay)) {
        return;
    }
    const int direction = m_owed.Owed() ? m_owed.Owed()->info.direction : kForward;
    // Only this thread moves it on.
    const std::optional<int64_t> readAlong = m_planner.ReadAlong(m_windowPlay);
    for (;;) {
        // A frame held goes before the frames placed after it, once settled.
        std::optional<int64_t> held;
        for (const unsigned channel : m_window.Holding()) {
            for (const RecordedWindow::Item& item : m_window.Items(channel)) {
                if (item.kind == RecordedWindow::Kind::Held) {
                    const int64_t along = Along(RecordTime(item.header), direction);
                    held = std::min(held.value_or(along), along);
                }
            }
        }
        const std::optional<unsigned> next = m_window.Next(
            [&](unsigned channel, const RecordedWindow::Item& item) -> std::optional<int64_t> {
                if (item.kind == RecordedWindow::Kind::Held) {
                    return std::nullopt;
                }
                if (item.kind == RecordedWindow::Kind::Unpaced) {
                    return INT64_MIN;
                }
                // Until a frame of a later second has been read, another
                // channel's frame of this second may still come first.
                const int64_t along = Along(item.at, direction);
                const int64_t behind = std::max<int64_t>(ahead, 1);
                if ((!flush && (!readAlong || along + behind > *readAlong)) || (held && along > *held)) {
                    return std::nullopt;
                }
                const auto peeked = m_pacer.Peek(channel, int64_t{item.at} * 1000000);
                if (!peeked || (dueOnly && peeked->dueInUs > 0)) {
                    return std::nullopt;
                }
                return peeked->position;
            });
        if (!next || !HandOn(*next)) {
            return;
        }
    }
}

std::optional<int> HarbexSearchSession::NextDueMs() {
    if (!m_planner.Current(m_windowPlay)) {
        return std::nullopt;
    }
    std::optional<uint64_t> first;
    (void)m_window.Next([&](unsigned channel, const RecordedWindow::Item& item) -> std::optional<int64_t> {
        if (item.kind == RecordedWindow::Kind::Unpaced) {
            return std::nullopt;
        }
        if (const auto peeked = m_pacer.Peek(channel, int64_t{item.at} * 1000000)) {
            const uint64_t due = peeked->dueInUs +
                                 (item.kind == RecordedWindow::Kind::Held ? uint64_t{kHeldPatienceMs} * 1000 : 0);
            first = std::min(first.value_or(due), due);
        }
        return std::nullopt;
    });
    if (!first) {
        return std::nullopt;
    }
    return static_cast<int>(std::min<uint64_t>((*first + 999) / 1000, INT_MAX));
}

void HarbexSearchSession::SettleOverdue() {
    const uint64_t play = m_owed.Owed() ? m_owed.Owed()->play : 0;
    for (const unsigned channel : m_window.Holding()) {
        const RecordedWindow::Item& head = m_window.Front(channel);
        if (head.kind != RecordedWindow::Kind::Held) {
            continue;
        }
        const auto peeked = m_pacer.Peek(channel, int64_t{RecordTime(head.header)} * 1000000);
        if (peeked && peeked->dueInUs == 0) {
            // Taken as paced without the channel's word: its position stays.
            for (const SearchRecord& held : m_window.Settle(channel, true, 0, {}, false)) {
                m_planner.HeldShown(held, play);
            }
        }
    }
}

void HarbexSearchSession::NoteStart(uint64_t play, unsigned channel, uint32_t at, int direction) {
    if (m_start.play != play) {
        m_start = PlayStart{};
        m_start.play = play;
    }
    if (m_start.judged) {
        return;
    }
    if (!m_start.first || *m_start.first == at) {
        m_start.first = at;
        ++m_start.firstCounts[channel];
        return;
    }
    if (!m_start.second && Along(at, direction) > Along(*m_start.first, direction)) {
        m_start.second = at;
    }
    if (m_start.second && *m_start.second == at) {
        ++m_start.secondCounts[channel];
        return;
    }
    // A third stamp: the first two have been read whole. Fewer than half
    // as many frames in the first second as in the next, over the
    // channels: the play began with the frames that end their second in the
    // play's direction (a DVR that answers a backward seek with the key
    // frame opening the second, some channels left with none of it), not
    // with a sparse recording.
    m_start.judged = true;
    const auto total = [](const std::map<unsigned, uint32_t>& counts) {
        uint64_t sum = 0;
        for (const auto& [c, n] : counts) sum += n;
        return sum;
    };
    m_start.atEnd = m_start.second && 2 * total(m_start.firstCounts) < total(m_start.secondCounts);
}

void HarbexSearchSession::AnchorPastFirstSecond(const RecordedWindow::Item& item) {
    if (item.kind != RecordedWindow::Kind::Paced || m_start.play != m_windowPlay || !m_start.atEnd ||
        m_start.anchored || item.at == m_start.first) {
        return;
    }
    m_start.anchored = true;
    // Paced from the start of its second, the next would wait a whole second
    // behind the first picture, and every other channel (whose frames of
    // that second the DVR's order skipped) would show nothing meanwhile: the
    // play anchors afresh on the first frame after it.
    m_pacer.Jump();
}

bool HarbexSearchSession::HandOn(unsigned channel) {
    RecordedWindow::Item item = m_window.Front(channel);
    AnchorPastFirstSecond(item);
    // Read before the frame waits: a jump after this either finds the frame
    // stale or waits until it has been shown. A jump before it has changed
    // the play's lineage already, and the window's frames are not its.
    const uint64_t generation = m_pacer.Generation();
    if (!m_planner.Current(m_windowPlay)) {
        return false;
    }
    if (item.kind == RecordedWindow::Kind::Paced && !m_delay.Delay(channel, item.at, generation)) {
        return false;
    }
    if (item.at != RecordTime(item.header)) {
        // Shown in its place: at the time it stands at in the recording.
        item.frame.time = UtcSecondsToLocal(item.at, m_tz);
    }
    const CPlaybackPacer::HandingOn handing(m_pacer, generation);
    if (!handing) {
        return false;
    }
    // The picture is shown before anyone hears of it, so a play asked for on
    // its report goes on from it. A pause that came in between (the pacer
    // still let it through) has taken the play's pictures as they stood: the
    // frame stays unshown, or the next play would go on from behind it.
    if (!m_planner.PictureShown(item.header, m_windowPlay, item.moves)) {
        return false;
    }
    if (item.key) {
        DeliverReference(*item.key);
        if (item.key->data != nullptr) {
            m_unkeyed[channel % kMaxChannels] = false;
        }
    }
    if (const std::optional<uint32_t> key = KeyLeft(item)) {
        m_decoderKey[channel % kMaxChannels] = key;
    }
    bool decoded = item.frame.data != nullptr;
    if (item.kind == RecordedWindow::Kind::Unpaced && m_planner.Turned(m_windowPlay)) {
        // A turn goes on from the picture shown: the way there from the key
        // frame the DVR began at lies behind it, for the decoder alone.
        if (DrawnOnTheWrongPicture(item)) {
            decoded = false;
        } else {
            DeliverReference(item.frame);
        }
    } else if (DrawnOnTheWrongPicture(item)) {
        // Its channel goes on showing the last key picture: the play passes
        // the frame as shown, so a pause or a turn goes on from it.
        decoded = false;
    } else {
        Deliver(item.frame);
    }
    NoteDecoded(item, decoded);
    m_window.Pop(channel);
    return true;
}

void HarbexSearchSession::NoteDecoded(const RecordedWindow::Item& item, bool decoded) {
    if (!DrawnOnFrameBefore(item.frame.codec)) {
        return;
    }
    bool& unkeyed = m_unkeyed[RecordChannel(item.header) % kMaxChannels];
    if (RecordKeyMarker(item.header) == kKeyMarkerKeyFrame) {
        unkeyed = unkeyed && !decoded;
    } else if (!decoded) {
        unkeyed = true;
    }
}

bool HarbexSearchSession::DrawnOnTheWrongPicture(const RecordedWindow::Item& item) const {
    // An H.264 or MPEG-4 delta is drawn on the frame before it in time. A
    // play backward reaches it after the frames later than it: decoded, it
    // would smear their picture with its changes. (A Cubic delta is drawn on
    // its key picture, which it fetched.) A step shows it all the same: one
    // frame back is close to the picture it is drawn on. Nor does a play
    // show one whose channel's decoder missed a delta since its last key
    // frame (one passed so, in a play backward before a turn): it would be
    // drawn on a picture seconds away, until the next key frame.
    // Asked of every frame handed on: the planner's lock is taken last.
    if (!DrawnOnFrameBefore(item.frame.codec) || RecordKeyMarker(item.header) == kKeyMarkerKeyFrame) {
        return false;
    }
    if (!m_planner.Continuous()) {
        return false;
    }
    const int direction = m_owed.Owed() ? m_owed.Owed()->info.direction : kForward;
    return direction == kBackward || m_unkeyed[RecordChannel(item.header) % kMaxChannels];
}

bool HarbexSearchSession::AnotherAnswerComes(bool frame) {
    // Judged by what is repeated and the direction the request went out in:
    // a DVR may answer a backward request with the frame it carries first,
    // and go on when asked again.
    unsigned& missed = m_copyMissed[(frame ? 0 : 2) + (SentDirection(*m_owed.Owed()) == kBackward ? 1 : 0)];
    uint8_t behind = 0;
    if (m_sock.PeekReceived(&behind, 1) > 0) {
        missed = 0;
        return true;
    }
    // Sent again just after the request went out, the copy comes before the
    // request's own answer, which is due within the DVR's answer time. A DVR
    // that answers with the frame asked from sends nothing more: waited for
    // once a frame, and no longer once it has answered so a few times in a
    // row, as the play asks again past such answers.
    if ((frame && m_copyWaited == m_lastFrame) || missed >= kAgreeingFrames) {
        return false;
    }
    if (frame) {
        m_copyWaited = m_lastFrame;
    }
    const Deadline bound = m_owed.CopyBound();
    for (;;) {
        const int left = bound.LeftMs();
        if (left == 0) {
            ++missed;
            return false;
        }
        // A new play or a pause ends the wait: the answer is judged at once.
        pollfd entries[2] = {{m_sock.sockfd(), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int n = ::poll(entries, m_wakeFd >= 0 ? 2 : 1, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0) {
            ++missed;
            return false;
        }
        if (n < 0 || entries[0].revents == 0) {
            return false;
        }
        missed = 0;
        return m_sock.PeekReceived(&behind, 1) > 0;
    }
}

bool HarbexSearchSession::DropUnaskedAnswers() {
    uint8_t raw[kHeaderSize + kIdxHeaderSize];
    for (;;) {
        const int received = m_sock.PeekReceived(raw, sizeof raw);
        if (received == 0) {
            return true;
        }
        if (received >= kHeaderSize && SearchOwed::AnswersNoRequest(PacketHeader::Decode(raw))) {
            if (RecvExact(m_sock, raw, kHeaderSize) != kHeaderSize) {
                return false;
            }
            debugTrace("[Harbex::RequestSearch] an answer to no request dropped");
            continue;
        }
        // The frame just read, sent again unasked: a DVR running ahead sends
        // the frames after it, never the same one, so it answers no request.
        if (received != static_cast<int>(sizeof raw) || !m_lastFrame ||
            std::memcmp(raw + kHeaderSize, m_lastFrame->data(), kIdxHeaderSize) != 0) {
            return false;
        }
        // Judged before anything is read: a body too long to read through
        // leaves the answer to be read in order.
        const PacketHeader again = PacketHeader::Decode(raw);
        if (again.length > kSearchFrameBufferSize) {
            return false;
        }
        SocketStream stream(m_sock);
        if (RecvExact(m_sock, raw, kHeaderSize) != kHeaderSize || !DrainBody(stream, again.length)) {
            return false;
        }
        debugTrace("[Harbex::RequestSearch] a frame sent again unasked dropped");
    }
}

void HarbexSearchSession::Drop(const SearchRecord& header) {
    // The position stays at the last frame handed on. A key frame dropped, or
    // fetched for the frame dropped, never reached the decoder: a fetched one
    // is kept for the next delta of its group, a dropped one asked for again.
    if (m_keyFrame) {
        m_reader.KeepUnusedKey(header, *m_keyFrame);
    }
    if (m_keyFrame || RecordKeyMarker(header) == kKeyMarkerKeyFrame) {
        m_reader.KeyFrameHeld(RecordChannel(header), KeyAfterWindow(RecordChannel(header)));
    }
}

std::optional<uint32_t> HarbexSearchSession::KeyLeft(const RecordedWindow::Item& item) {
    if (item.key) {
        return RecordKeyMarker(item.header);
    }
    if (item.frame.codec == DIRA_CODEC_CUBIC && RecordKeyMarker(item.header) == kKeyMarkerKeyFrame) {
        return RecordReference(item.header);
    }
    return std::nullopt;
}

std::optional<uint32_t> HarbexSearchSession::KeyAfterWindow(unsigned channel) const {
    const std::vector<RecordedWindow::Item> items = m_window.Items(channel);
    for (auto item = items.rbegin(); item != items.rend(); ++item) {
        if (const std::optional<uint32_t> key = KeyLeft(*item)) {
            return key;
        }
    }
    return m_decoderKey[channel % kMaxChannels];
}

void HarbexSearchSession::DropJudged(const SearchRecord& header, uint64_t play) {
    // Read before the play is checked, as a frame handed on reads it: a
    // pause or jump after this finds the key frame handed on or stale.
    const uint64_t generation = m_pacer.Generation();
    if (m_keyFrame && !m_window.Holds(RecordChannel(header)) && m_planner.Current(play)) {
        const CPlaybackPacer::HandingOn handing(m_pacer, generation);
        if (handing) {
            DeliverReference(*m_keyFrame);
            m_decoderKey[RecordChannel(header) % kMaxChannels] = RecordKeyMarker(header);
            return;
        }
    }
    Drop(header);
}

void HarbexSearchSession::Deliver(const RecordedFrame& frame) {
    // A frame the reader did not keep moves the play on but shows nothing.
    if (frame.data == nullptr || !m_bDelivering.load()) {
        return;
    }
    // A listener that throws loses this picture, never the play.
    CallListener("recorded frame",
                 [&] { m_client.searchFrame(frame.codec, frame.channel, frame.time, frame.data, frame.size); });
}

std::optional<RecordedFrame> HarbexSearchSession::StepKey(const SearchRecord& header, const RecordedFrame& frame) {
    const unsigned channel = RecordChannel(header) % kMaxChannels;
    std::vector<uint8_t>& kept = m_stepKey[channel];
    const bool predicted = DrawnOnFrameBefore(frame.codec);
    const int direction = m_owed.Owed() ? m_owed.Owed()->info.direction : kForward;
    const bool key = RecordKeyMarker(header) == kKeyMarkerKeyFrame;
    if (!predicted || direction != kForward || key) {
        m_stepKeyBytes -= kept.size();
        kept = {};
    }
    if (!predicted || direction != kForward) {
        return std::nullopt;
    }
    if (key) {
        // Kept before the DVR shows it keeps answering with the frame asked
        // from: the play's first key frame comes before that. Within a bound
        // for all channels: a key frame beyond it leaves its deltas as they are.
        if (m_stepKeyBytes + frame.size <= kStepKeyBytes) {
            kept.assign(frame.data, frame.data + frame.size);
            m_stepKeyBytes += kept.size();
        }
        return std::nullopt;
    }
    // Drawn on the frame before it, which was never read: on its key picture
    // it comes out close to what was recorded; on the picture a second back,
    // the decoder may not give one at all.
    if (kept.empty() || !m_planner.KeepsAsked()) {
        return std::nullopt;
    }
    return RecordedFrame{frame.codec, frame.channel, frame.time, kept.data(), static_cast<unsigned>(kept.size())};
}

void HarbexSearchSession::DeliverReference(const RecordedFrame& frame) {
    if (frame.data == nullptr || !m_bDelivering.load()) {
        return;
    }
    // For the decoder alone: a picture behind the one shown (the key picture
    // a delta is drawn on, shown under the delta's time) would be an older
    // picture among the others.
    CallListener("reference frame",
                 [&] { m_client.searchReference(frame.codec, frame.channel, frame.data, frame.size); });
}

void HarbexSearchSession::onRecordedFrame(eDIRACodecID codec, unsigned channel, _DIRA_SYSTEMTIME time,
                                          const uint8_t* data, unsigned size) {
    m_ownThread.assertOnThread("Harbex search session");
    m_keyFrame = RecordedFrame{codec, channel, time, data, size};
}

}  // namespace Harbex
