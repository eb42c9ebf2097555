#include "DIRALibrary/src/DIRA_Harbex/HarbexSearchSession.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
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
    m_reader.SetBound(HarbexBuffers::Current().searchBytes);
    m_tz = tz;
    m_owed.Reset(true);
    m_held.reset();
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
    m_held.reset();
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
    switch (AwaitAnswer(play)) {
        case Await::Begun:
            break;
        case Await::Missing:
            return FailedRead();
        case Await::Replaced:
            return Answer::Replaced;
    }
    SocketStream stream(m_sock);
    SearchRecord header{};
    RecordedFrame frame;
    m_keyFrame.reset();
    switch (m_reader.ReadFrame(stream, m_owed.Owed()->info.direction, this, header, frame, &m_owed)) {
        case SearchAnswer::Frame:
        case SearchAnswer::Dropped: {
            if (m_owed.OnFrame(header) == Verdict::Unplaced) {
                return Answer::Unplaced;
            }
            m_owed.Placed(true);
            Play(header, frame, *m_owed.Owed());
            return Answer::Placed;
        }
        case SearchAnswer::MoveOn:
            m_owed.Placed(false);
            ShowHeld(false);
            m_planner.requestNextSegment(play);
            return Answer::Placed;
        case SearchAnswer::End:
            m_owed.Placed(false);
            ShowHeld(false);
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
    if (AwaitAnswer(0) != Await::Begun) {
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

HarbexSearchSession::Await HarbexSearchSession::AwaitAnswer(uint64_t play) {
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
                replaced.emplace(std::min(limits.replacedAnswerMs, plainMs));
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
        pollfd entries[2] = {{m_sock.sockfd(), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const nfds_t count = ofPlay && !behindNew && m_wakeFd >= 0 ? 2 : 1;
        const int n = ::poll(entries, count, left == INT_MAX ? -1 : left);
        // An error or a hang-up is for the read to report.
        if ((n > 0 && entries[0].revents != 0) || (n < 0 && errno != EINTR)) {
            return Await::Begun;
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
    const uint64_t play = request.play;
    if (m_held && !m_planner.Current(m_held->play)) {
        m_held.reset();
    }
    // A frame asked for before a pause, a new play or a jump is stale: it is
    // neither paced nor shown.
    if (!m_planner.Current(play)) {
        Drop();
        m_planner.KeepPlaying();
        return;
    }
    // The channel's next frame tells whether the held one began a hole
    // (paced, it moves the position) or was stamped off (shown in its place
    // at once); another channel's frame leaves it in its place.
    const SearchPlanner::AnswerPlan plan = m_planner.PlanAnswer(header, request);
    if (plan.heldConfirmed && !ShowHeld(*plan.heldConfirmed)) {
        Drop();
        m_planner.KeepPlaying();
        return;
    }
    switch (plan.judgement) {
        case Judgement::Drop:
            // At or behind its channel's position: not shown, and the play
            // goes on past it, never back.
            Drop();
            m_planner.AnswerBehind(play, header);
            return;
        case Judgement::Hold: {
            // A key frame fetched for it would not outlast the next read.
            RecordedFrame aside = frame;
            if (!m_keyFrame && m_reader.SetAside(aside)) {
                m_held = HeldFrame{header, aside, play};
                m_planner.FrameHeld(header, play);
                return;
            }
            Show(header, frame, play, true);
            return;
        }
        case Judgement::Show:
        case Judgement::ShowUnpaced:
            Show(header, frame, play, plan.judgement == Judgement::Show);
            return;
    }
}

void HarbexSearchSession::Show(const SearchRecord& header, const RecordedFrame& frame, uint64_t play, bool paced) {
    // Read before the frame waits: a jump after this either finds the frame
    // stale or waits until it has been shown.
    const uint64_t generation = m_pacer.Generation();
    if (paced && !m_delay.Delay(frame.channel, RecordTime(header))) {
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
    const CPlaybackPacer::HandingOn handing(m_pacer, generation);
    if (!handing) {
        Drop();
        m_planner.KeepPlaying();
        return;
    }
    if (m_keyFrame) {
        Deliver(*m_keyFrame);
    }
    Deliver(frame);
}

bool HarbexSearchSession::ShowHeld(bool confirmed) {
    if (!m_held) {
        return true;
    }
    const HeldFrame held = *m_held;
    m_held.reset();
    const uint64_t generation = m_pacer.Generation();
    if (!m_planner.Current(held.play) || (confirmed && !m_delay.Delay(held.frame.channel, RecordTime(held.header))) ||
        !m_planner.HeldShown(held.header, held.play, confirmed)) {
        return false;
    }
    const CPlaybackPacer::HandingOn handing(m_pacer, generation);
    if (!handing) {
        return false;
    }
    Deliver(held.frame);
    return true;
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
