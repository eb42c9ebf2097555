#include "DIRALibrary/src/DIRA_Harbex/HarbexSearchSession.h"

#include <algorithm>
#include <vector>

#include "DIRALibrary/src/DIRA_Harbex/HarbexLimits.h"
#include "basekit/logging/Log.h"
#include "basekit/thread/Deadline.h"

namespace Harbex {

namespace {

// The reader's bytes and requests, through the search socket.
class SocketStream final : public SearchStream {
public:
    explicit SocketStream(CHarbexSock& sock) : m_sock(sock) {}
    int Read(void* bytes, int count) override { return RecvExact(m_sock, bytes, count); }
    bool Send(const DvrPacket& packet) override { return SendPacket(m_sock, packet); }

private:
    CHarbexSock& m_sock;
};

}  // namespace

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
    Stop();
}

void HarbexSearchSession::Run() {
    // Every read follows a request, so a DVR that stays silent fails it.
    const bool ok = ConnectWithSessionId(m_sessionId, true, "connectToSearch", "Search socket SID sending failure!!");
    m_bDelivering = ok;
    m_nState = ok ? Open : Closed;
    m_client.searchConnected(ok);
    if (!ok) {
        return;
    }
    try {
        while (m_sock.Usable() && Process(m_planner.Next())) {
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

bool HarbexSearchSession::Process(const SearchCommandData& command) {
    SocketStream stream(m_sock);
    switch (command.command) {
        case SearchCommand::Nothing:
            return true;
        case SearchCommand::Request:
            DropUnaskedEnds();
            if (!SendPacket(m_sock, SearchRequest(command.info, 0))) {
                debugTrace("[Harbex::RequestSearch] Err - Send packet failure!");
                return false;
            }
            return true;
        case SearchCommand::Read: {
            SearchRecord header{};
            RecordedFrame frame;
            const int direction = m_planner.Info().direction;
            m_keyFrame.reset();
            switch (m_reader.ReadFrame(stream, direction, this, header, frame)) {
                case SearchAnswer::Frame:
                case SearchAnswer::Dropped:
                    Play(header, frame, command.play);
                    return true;
                case SearchAnswer::MoveOn:
                    m_planner.MoveOn(command.play);
                    return true;
                case SearchAnswer::End:
                    // The end (or start) of the recordings stops the play and
                    // no more: the connection stays for the next jump and play.
                    if (m_planner.Ended(command.play)) {
                        m_client.searchPaused(kPauseStopped);
                    }
                    return true;
                case SearchAnswer::Failed:
                    return false;
            }
            return false;
        }
        case SearchCommand::MinuteRequest:
            DropUnaskedEnds();
            if (!SendPacket(m_sock, MinuteTableRequest(command.seconds))) {
                debugTrace("[Harbex::_RequestRecordMinute] Err - Request record minute has failed!");
                return false;
            }
            return true;
        case SearchCommand::MinuteRead: {
            if (!m_reader.ReadMinuteTable(stream, m_read)) {
                return false;
            }
            const std::vector<uint8_t> table = ExpandMinuteTable(m_read, m_channelCount);
            // The play goes on (or not) as it stood when the table came, not
            // as a caller sets it on the report.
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
            return true;
        }
        case SearchCommand::Stop:
        case SearchCommand::Quit:
            return false;
    }
    return false;
}

void HarbexSearchSession::Play(const SearchRecord& header, const RecordedFrame& frame, uint64_t play) {
    // A frame asked for before a pause, a new play or a jump is stale: it is
    // neither paced nor shown.
    constexpr int64_t kMicroseconds = 1000000;
    if (!m_planner.Current(play) ||
        !m_pacer.WaitUntilDue(frame.channel, static_cast<int64_t>(RecordTime(header)) * kMicroseconds)) {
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
    if (m_keyFrame) {
        Deliver(*m_keyFrame);
    }
    Deliver(frame);
}

void HarbexSearchSession::DropUnaskedEnds() {
    uint8_t raw[kHeaderSize];
    // An end with a body, or any other answer, is left for the read that
    // follows, which ends the session on what it cannot take.
    while (m_sock.PeekReceived(raw, kHeaderSize) == kHeaderSize) {
        const PacketHeader answer = PacketHeader::Decode(raw);
        if (!EndOfSearchHeader(answer) || answer.length != 0 || RecvExact(m_sock, raw, kHeaderSize) != kHeaderSize) {
            return;
        }
        debugTrace("[Harbex::RequestSearch] an end of search that answers no request dropped");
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
