#include "DIRALibrary/src/DIRA_Harbex/HarbexSearchSession.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "DIRALibrary/src/DIRA_Harbex/HarbexLimits.h"
#include "basekit/logging/Log.h"
#include "basekit/thread/Deadline.h"

namespace Harbex {

namespace {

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

bool SearchDelayInfo::Delay(unsigned channel, uint32_t recordSeconds) const {
    constexpr int64_t kMicroseconds = 1000000;
    return m_pacer.WaitUntilDue(channel, static_cast<int64_t>(recordSeconds) * kMicroseconds);
}

HarbexSearchSession::HarbexSearchSession(Client& client) : HarbexConnection("Harbex search thread"), m_client(client) {}

HarbexSearchSession::~HarbexSearchSession() {
    Stop();
    Join();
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
    m_reader.SetBound(HarbexBuffers::Current().searchBytes);
    m_tz = tz;
    m_owed.Reset(true);
    m_pacer.Reset();
    Rearm();
    return StartThread(host, port, m_nState, Connecting, Closed);
}

std::optional<unsigned> HarbexSearchSession::FirstRecordedSlot(const ChannelSelection& channels, unsigned slot) const {
    LocalMutex lock(m_tableMutex);
    return Harbex::FirstRecordedSlot(m_raw, channels, slot);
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
    m_bDelivering = ok;
    m_nState = ok ? Open : Closed;
    m_client.searchConnected(ok);
    if (!ok) {
        return;
    }
    try {
        while (processSearchCommand()) {
        }
    } catch (std::exception& e) {
        debugTrace("%s - %s", "searchSessionThread", e.what());
    }
    m_sock.Break();
    m_planner.Reset();
    m_reader.Release();
    {
        // Under the lock, so that a wait for a table cannot miss the end.
        LocalMutex lock(m_tableMutex);
        m_nState = Closed;
    }
    m_tableChanged.broadcast();
    m_client.searchEnded(!m_bDelivering.load());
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
        if (!SendPacket(m_sock, SearchRequest(owed.info, m_delay.SkipCount()))) {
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
    if (!AwaitAnswer(play)) {
        return FailedRead();
    }
    SocketStream stream(m_sock);
    SearchRecord header{};
    RecordedFrame frame;
    m_keyFrame.reset();
    switch (m_reader.ReadFrame(stream, m_owed.Owed()->info.direction, this, header, frame, &m_owed)) {
        case SearchAnswer::Frame:
        case SearchAnswer::Dropped: {
            const Verdict verdict = m_owed.OnFrame(header);
            if (verdict == Verdict::Unplaced) {
                return Answer::Unplaced;
            }
            m_owed.Placed(true);
            if (verdict == Verdict::Owed) {
                Play(header, frame, play);
            } else {
                // The frame the play stands at: not shown again, and the
                // play goes on past it.
                Drop();
                m_planner.FrameRepeated(play, verdict == Verdict::RepeatAgain);
            }
            return Answer::Placed;
        }
        case SearchAnswer::MoveOn:
            m_owed.Placed(false);
            m_planner.requestNextSegment(play);
            return Answer::Placed;
        case SearchAnswer::End:
            m_owed.Placed(false);
            // The end (or start) of the recordings stops the play and no
            // more: the connection stays for the next jump and play.
            if (m_planner.Ended(play)) {
                m_client.searchPaused(kPauseStopped);
            }
            return Answer::Placed;
        case SearchAnswer::Unplaced:
            return Answer::Unplaced;
        case SearchAnswer::Failed:
            return FailedRead();
    }
    return Answer::Failed;
}

HarbexSearchSession::Answer HarbexSearchSession::ReadMinuteAnswer() {
    if (!AwaitAnswer(0)) {
        return FailedRead();
    }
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
    m_client.searchMinutes(date, table.data(), m_channelCount);
    {
        // A start waiting for the table goes on once it has been reported.
        LocalMutex lock(m_tableMutex);
        ++m_tablesRead;
    }
    m_tableChanged.broadcast();
    return Answer::Placed;
}

bool HarbexSearchSession::AwaitAnswer(uint64_t play) {
    const HarbexLimits limits = HarbexTiming::Current();
    const uint32_t plainMs = std::min(limits.searchAnswerMs, limits.replyTimeoutMs);
    const AnswerBounds bounds = m_owed.Bounds(plainMs, m_owed.MayBeHeld() ? HoldMs() : 0);
    if (AwaitReceived(m_sock, bounds.plain)) {
        return true;
    }
    // Held by a DVR that paces its own frames: waited for while its play is
    // in force, looked at again every plain bound.
    while (!bounds.held.Passed() && m_planner.Current(play)) {
        if (AwaitReceived(m_sock, bounds.held.Within(plainMs))) {
            return true;
        }
    }
    m_sock.MarkTimedOut();
    return false;
}

uint32_t HarbexSearchSession::HoldMs() {
    const SearchInfo& asked = m_owed.Owed()->info;
    const SYSTEMTIME local = UtcSecondsToLocal(RecordTime(asked.record), m_tz);
    const int64_t toEdge = std::abs(static_cast<int64_t>(MoveOnStep(local, asked.direction)));
    constexpr int64_t kMicroseconds = 1000000;
    return m_pacer.WallMsOf(static_cast<uint64_t>(toEdge * kMicroseconds));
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

void HarbexSearchSession::Play(const SearchRecord& header, const RecordedFrame& frame, uint64_t play) {
    // Read before the frame is judged: a jump after this either finds the
    // frame stale or waits until it has been shown.
    const uint64_t paced = m_pacer.Generation();
    // A frame asked for before a pause, a new play or a jump is stale: it is
    // neither paced nor shown.
    if (!m_planner.Current(play) || !m_delay.Delay(frame.channel, RecordTime(header))) {
        Drop();
        m_planner.KeepPlaying();
        return;
    }
    // The position follows the frame before anyone hears of it, so a step
    // asked for on its report goes on from it.
    if (!m_planner.FrameDelivered(header, play)) {
        Drop();
        return;
    }
    if (!m_pacer.HandOn(paced)) {
        Drop();
        m_planner.KeepPlaying();
        return;
    }
    if (m_keyFrame) {
        Deliver(*m_keyFrame);
    }
    Deliver(frame);
    m_pacer.HandedOn();
}

bool HarbexSearchSession::DropUnaskedAnswers() {
    uint8_t raw[kHeaderSize];
    for (;;) {
        const int received = m_sock.PeekReceived(raw, kHeaderSize);
        if (received == 0) {
            return true;
        }
        if (received != kHeaderSize || !SearchOwed::AnswersNoRequest(PacketHeader::Decode(raw)) ||
            RecvExact(m_sock, raw, kHeaderSize) != kHeaderSize) {
            return false;
        }
        debugTrace("[Harbex::RequestSearch] an answer to no request dropped");
    }
}

void HarbexSearchSession::Drop() {
    // The position stays at the last frame handed on. A key frame fetched for
    // the dropped one is fetched again when next needed.
    if (m_keyFrame) {
        m_reader.ForgetKeyFrames();
    }
}

void HarbexSearchSession::Deliver(const RecordedFrame& frame) {
    // A frame the reader did not keep moves the play on but shows nothing.
    if (frame.data != nullptr && m_bDelivering.load()) {
        m_client.searchFrame(frame.codec, frame.channel, frame.time, frame.data, frame.size);
    }
}

void HarbexSearchSession::onRecordedFrame(eDIRACodecID codec, unsigned channel, _DIRA_SYSTEMTIME time,
                                          const uint8_t* data, unsigned size) {
    m_ownThread.assertOnThread("Harbex search session");
    m_keyFrame = RecordedFrame{codec, channel, time, data, size};
}

}  // namespace Harbex
