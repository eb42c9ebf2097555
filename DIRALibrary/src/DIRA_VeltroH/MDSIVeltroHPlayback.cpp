// Search and playback of the VeltroH back-end: play, step, pause and stop,
// the pacing and flow control of recorded frames (over VrHPlayback), and the
// recorded-stream answers that carry recorded and live H.264 / MPEG-4 frames.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "DIRALibrary/src/DIRAFramework/MemoryPool.h"
#include "DIRALibrary/src/DIRA_VeltroH/MDSIVeltroH.h"
#include "basekit/Exception.h"
#include "basekit/logging/Log.h"

// ---- search and playback ------------------------------------------------------------

namespace {

int SecondsOfDay(const _DIRA_SYSTEMTIME& t) { return t.wHour * 3600 + t.wMinute * 60 + t.wSecond; }

}  // namespace

void CMDSIVeltroH::ReportPause(int reason) {
    if (m_pPlaybackListener != nullptr) {
        m_pPlaybackListener->pauseReasonReceived(reason);
    }
}

void CMDSIVeltroH::WakePacing() {
    LocalMutex lock(m_pacingMutex);
    m_bPacingWake = true;
    m_pacingCondition.signal();
}

void CMDSIVeltroH::PacingWait(uint64_t us, uint64_t generation) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
    {
        LocalMutex lock(m_pacingMutex);
        m_bPacingWake = false;
        for (;;) {
            if (m_bPacingWake || m_search.Connection().stopRequest.load() || m_bClosing.load() ||
                !m_playback.IsCurrent(generation)) {
                return;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return;
            // Whole milliseconds here, rounded down, so that a tick of a few
            // milliseconds is not stretched; the rest is slept below.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            if (left == 0) break;
            (void)m_pacingCondition.wait(static_cast<int>(std::min<int64_t>(left, 0x7fffffff)));
        }
    }
    std::this_thread::sleep_until(deadline);  // less than a millisecond
}

bool CMDSIVeltroH::CheckFrame_WetherUseOrNot_WithDelay(unsigned long channel) {
    if (channel >= kMaxChannels) return false;
    const unsigned c = static_cast<unsigned>(channel);
    const VrH::CPlaybackControl::Decision d = m_playback.CheckFrame(c);
    if (!d.use) return false;
    // The wait paces the reading of the search connection; it holds no lock.
    if (d.waitUs > 0) {
        PacingWait(d.waitUs, d.generation);
    }
    m_playback.FrameReleased(c);
    return true;
}

bool CMDSIVeltroH::isJumpMinute(_DIRA_SYSTEMTIME time) {
    LocalMutex lock(m_searchTimeMutex);
    return time.wHour == m_stJumpTime.wHour && time.wMinute == m_stJumpTime.wMinute;
}

bool CMDSIVeltroH::isNearJumpTime(_DIRA_SYSTEMTIME time) {
    LocalMutex lock(m_searchTimeMutex);
    return SecondsOfDay(m_stJumpTime) - SecondsOfDay(time) <= 30;
}

void CMDSIVeltroH::BalanceVODLoad() {
    const auto requests = m_playback.Balance([this](unsigned c) { return m_searchFrameBuffering.Count(c); });
    for (const auto& [channel, resume] : requests) {
        VrH::ReqPauseVODChannel request;
        request.byChannel = channel;
        request.bResume = resume;
        (void)m_search.Send(&request);
    }
}

bool CMDSIVeltroH::OpenVODChannel(unsigned char channel, SYSTEMTIME time, unsigned char direction) {
    VrH::ReqOpenVODChannel request;
    request.byStreamKind = VrH::ReqOpenVODChannel::kPlayback;
    request.byChannel = channel;
    request.dwDate = (time.wYear % 10000u) * 10000u + (time.wMonth % 100u) * 100u + (time.wDay % 100u);
    request.dwTime = (time.wHour % 100u) * 10000u + (time.wMinute % 100u) * 100u + (time.wSecond % 100u);
    request.bFlag = false;
    request.byDirection = direction;
    return m_search.Send(&request);
}

void CMDSIVeltroH::StartVODSearch(int mode, int speed) {
    if (m_search.State() != 2) {
        ReportPause(PauseCauseSessionNotReady);
        return;
    }
    uint8_t direction;
    if (mode == 1 || mode == 3) {
        direction = VrH::ReqOpenVODChannel::kForward;
    } else if (mode == 2 || mode == 4) {
        direction = VrH::ReqOpenVODChannel::kBackward;
    } else {
        StopSearchAll();
        return;
    }
    SYSTEMTIME t;
    {
        LocalMutex lock(m_searchTimeMutex);
        std::memcpy(&t, &m_stSearchTime, sizeof(t));
    }
    const uint32_t mask = m_dwSearchChannelMask.load();
    // Every channel's tick starts at 0 with the cleared records.
    m_playback.Start(mode, speed, mask);
    WakePacing();
    m_searchFrameBuffering.Clear(mode == 1);
    for (unsigned n = 0; n < kMaxChannels; ++n) {
        if ((mask & (1u << n)) == 0) continue;
        (void)OpenVODChannel(static_cast<unsigned char>(n), t, direction);
    }
}

void CMDSIVeltroH::StopSearchAll() {
    m_bVODAccept = false;
    const unsigned n = m_site.LoginChannelCount();
    for (unsigned c = 0; c < n; ++c) {
        VrH::ReqCloseSite close(static_cast<uint8_t>(c));
        if (!m_search.Send(&close)) {
            ReportPause(PauseCauseSessionNotReady);
            debugTrace("%s - %s", "StopSearchAll", "Packet sending error!!");
            // The session thread then closes down and reports the loss.
            m_search.Connection().Shutdown(false);
            break;
        }
    }
    debugTrace("VELTRO H - STOP SEARCH");
    consolePrint("StopSearchAll - PauseCauseUserRequest\n");
    ReportPause(PauseCauseUserRequest);
    m_playback.Stop();
    WakePacing();
}

bool CMDSIVeltroH::StopSearch(unsigned channel) {
    m_bVODAccept = false;
    VrH::ReqCloseSite close(static_cast<uint8_t>(channel));
    if (!m_search.Send(&close)) {
        debugTrace("%s - %s", "StopSearch", "Packet sending error!!");
        m_search.Connection().Shutdown(false);
    }
    debugTrace("VELTRO H - STOP SEARCH [%d]", static_cast<int>(channel));
    return false;
}

eDIRAReturn CMDSIVeltroH::StartSearch(const unsigned* channelMasks, int maskCount, _DIRA_SYSTEMTIME time, int mode) {
    (void)mode;
    if (m_search.State() != 2) {
        ReportPause(PauseCauseSessionNotReady);
        return DIRA_FAIL;
    }
    debugTrace("VELTRO H - JUMP SEARCH [%d:%d:%d]", time.wHour, time.wMinute, time.wSecond);
    m_dwSearchChannelMask = (channelMasks != nullptr && maskCount > 0) ? channelMasks[0] : 0u;
    {
        LocalMutex lock(m_searchTimeMutex);
        m_stSearchTime = time;
        m_stJumpTime = time;
    }
    ReportPause(PauseCauseUserRequest);
    return DIRA_OK;
}

eDIRAReturn CMDSIVeltroH::SetSearchChannel(eDIRAStreamType type, const unsigned* channelMasks, int maskCount) {
    (void)type;
    if (m_search.State() != 2) {
        ReportPause(PauseCauseSessionNotReady);
        return DIRA_FAIL;
    }
    m_dwSearchChannelMask = (channelMasks != nullptr && maskCount > 0) ? channelMasks[0] : 0u;
    return DIRA_OK;
}

eDIRAReturn CMDSIVeltroH::SetSearchTime(_DIRA_SYSTEMTIME time) {
    if (m_search.State() != 2) {
        ReportPause(PauseCauseSessionNotReady);
        return DIRA_FAIL;
    }
    {
        LocalMutex lock(m_searchTimeMutex);
        m_stSearchTime = time;
    }
    ReportPause(PauseCauseUserRequest);
    return DIRA_OK;
}

void CMDSIVeltroH::SetSearchSpeed(int speed) { (void)speed; }

eDIRAReturn CMDSIVeltroH::RequestEventCalendar() { return DIRA_OK; }

void CMDSIVeltroH::PlayForward(unsigned speed) { StartVODSearch(1, static_cast<int>(std::min<unsigned>(speed, 0x7fffffff))); }

void CMDSIVeltroH::PlayBackward(unsigned speed) { StartVODSearch(2, static_cast<int>(std::min<unsigned>(speed, 0x7fffffff))); }

void CMDSIVeltroH::SearchPause() {
    if (m_playback.Mode() == 0) {
        ReportPause(PauseCauseSessionNotReady);
        return;
    }
    StopSearchAll();
}

void CMDSIVeltroH::StepForward() {
    m_bStepForward = true;
    StartVODSearch(3, 0);
}

void CMDSIVeltroH::StepBackward() { StartVODSearch(4, 0); }

void CMDSIVeltroH::RequestEventList(_DIRA_SYSTEMTIME day, unsigned channelMask, unsigned eventTypes,
                                    unsigned maxCount) {
    (void)day;
    (void)channelMask;
    (void)eventTypes;
    (void)maxCount;
}

void CMDSIVeltroH::RequestEventListContinue(unsigned value, bool flag) {
    (void)value;
    (void)flag;
}

void CMDSIVeltroH::JumpToEvent(DIRA_MediaPosition position, unsigned channelMask) {
    (void)position;
    (void)channelMask;
}

void CMDSIVeltroH::SetSearchNoDelay(bool on) { (void)on; }

void CMDSIVeltroH::StopSearch() {
    if (m_search.State() != 2) {
        return;
    }
    m_search.Connection().stopRequest = true;
    VrH::ReqPauseVODChannel pause;
    pause.byChannel = VrH::ReqPauseVODChannel::kEveryChannel;
    pause.bResume = false;
    (void)m_search.Send(&pause);
    WakePacing();
    // The session ends without waiting for the DVR to send anything more:
    // its reader is woken at once.
    m_search.Connection().WakeReader();
}

// ---- recorded streams and live H.264 / MPEG-4 frames ---------------------------------

void CMDSIVeltroH::onStream(CVeltroHSession& session, const VrH::AnsSSF& answer) {
    const bool search = !session.IsLive();
    if (search && !m_bVODAccept.load()) {
        return;
    }
    const unsigned channel = answer.byChannel;
    if (channel >= kMaxChannels) {
        char text[64];
        std::snprintf(text, sizeof(text), "Channel is not valid!![CH:%d]", static_cast<int>(channel));
        debugTrace("%s - %s", "OnPacket", text);
        return;
    }
    if (answer.byKind == VrH::AnsSSF::kHeaderBlocks) {
        (void)m_vodChannelInfo.ReadHeaderPacket(answer);
        return;
    }
    if (answer.byKind != VrH::AnsSSF::kDataUnits) {
        return;
    }
    // A unit that cannot be read whole is dropped (traced by the reader).
    VrH::sSSFFrame frame;
    if (!m_vodChannelInfo.ReadDataPacket(answer, frame)) {
        return;
    }
    if (!search) {
        if (m_pLiveListener != nullptr) {
            m_pLiveListener->videoFrameReceived(static_cast<unsigned long>(m_nListenerID), frame.codec, channel,
                                                frame.data, static_cast<unsigned>(frame.length));
        }
        return;
    }
    if (CheckFrame_WetherUseOrNot_WithDelay(channel) && !DeliverRecordedFrame(frame, channel)) {
        return;
    }
    // I-frame play is asked once per channel after each play start and each
    // new recording file, with the first data unit's time stamp.
    const VrH::eIFramePlayRequest iplay = m_playback.TakeIFramePlay(channel, frame.dwTimeStamp);
    if (iplay != VrH::eIFramePlayRequest::None) {
        VrH::ReqOpenVODIPlayChannel request;
        request.byChannel = static_cast<uint8_t>(channel);
        request.dwTimeStamp = frame.dwTimeStamp;
        request.bForward = iplay == VrH::eIFramePlayRequest::Forward;
        (void)m_search.Send(&request);
    }
    BalanceVODLoad();
}

bool CMDSIVeltroH::DeliverRecordedFrame(const VrH::sSSFFrame& frame, unsigned channel) {
    try {
        (void)m_searchFrameBuffering.Push(frame.codec, channel, frame.time, frame.data,
                                          static_cast<int>(std::min<size_t>(frame.length, 0x7fffffff)));
    } catch (Exception& e) {
        debugTrace("%s - %s", "OnPacket", e.message());
    }
    const auto id = static_cast<unsigned long>(m_nListenerID);
    CSearchFrameBuffering::sSequentialSearchFrame f;
    while (m_searchFrameBuffering.Pop(f)) {
        bool endDelivery = false;
        if (m_bVODAccept.load() && m_pPlaybackListener != nullptr) {
            m_pPlaybackListener->videoFrameReceived(id, static_cast<eDIRACodecID>(f.type), f.channel, f.time, f.data,
                                                    static_cast<unsigned>(f.length), false, 0, 0);
            {
                LocalMutex lock(m_searchTimeMutex);
                m_stSearchTime = f.time;
            }
            if (m_bStepForward.load() && isJumpMinute(f.time)) {
                m_bStepForward = false;
                StopSearchAll();
                endDelivery = true;
            } else if (m_bStepForward.load() && !isNearJumpTime(f.time)) {
                (void)StopSearch(f.channel);
                m_bVODAccept = true;
                endDelivery = true;
            } else if (f.channel < kMaxChannels) {
                m_playback.CountFrame(f.channel, f.time.wSecond);
            }
        }
        if (f.data != nullptr) {
            MemoryPool::instance()->release(f.data);
        }
        if (endDelivery) {
            return false;
        }
    }
    return true;
}

void CMDSIVeltroH::onVODChannelClosed(const VrH::AnsCloseVODChannel& answer) {
    if (!VrH::IsLastVODChannelClose(answer.byChannel, m_site.DVRChannelCount())) {
        return;
    }
    debugTrace("Answer Close VOD Channel [%d]", static_cast<int>(answer.byChannel));
    m_bVODAccept = true;
    m_searchFrameBuffering.Clear(true);
}

void CMDSIVeltroH::onVODFileEnded(uint8_t channel) {
    VrH::ReqNextVODFile next;
    next.byChannel = channel;
    if (!m_search.Send(&next)) {
        debugTrace("%s - %s", "OnFailed", "Sending NextVodFile packet failure!!");
        return;
    }
    // The first data unit of the next file asks for I-frame play again.
    m_playback.ClearIFramePlay(channel);
}
