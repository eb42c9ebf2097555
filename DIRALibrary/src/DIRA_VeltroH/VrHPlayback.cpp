#include "DIRALibrary/src/DIRA_VeltroH/VrHPlayback.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace VrH {

void sSearchMetaInfo::Clear() { std::fill(std::begin(dwIPlayOffset), std::end(dwIPlayOffset), 0u); }

void sSearchDelayMetaInfo::Clear() {
    qwMaxFrameCount = 1;
    std::fill(std::begin(qwDelayTick), std::end(qwDelayTick), 0u);
    std::fill(std::begin(qwFrameCount), std::end(qwFrameCount), 0u);
    std::fill(std::begin(qwLastFrameTime), std::end(qwLastFrameTime), 0u);
    std::fill(std::begin(qwDueTime), std::end(qwDueTime), 0u);
}

void sSearchDelayMetaInfo::updateDelayTick(unsigned long channel, double speed, double ratio) {
    if (channel >= kPlaybackChannels) return;
    double c = speed == 0.0 ? ratio : ratio / speed;
    if (ratio == 0.0) c = 0.0;
    const double tick = c * 400.0;
    qwDelayTick[channel] = tick > 0.0 ? static_cast<uint64_t>(tick) : 0u;
}

bool sSearchDelayMetaInfo::CheckFrame(unsigned long channel, uint64_t nowUs, uint64_t* waitUs) {
    *waitUs = 0;
    if (channel >= kPlaybackChannels) return false;
    const uint64_t k = ++qwFrameCount[channel];
    qwDueTime[channel] = 0;
    if (qwDelayBase > 1) {
        return k % qwDelayBase == 0;
    }
    if (qwMaxFrameCount < k) {
        qwMaxFrameCount = k;
        // On a monotonic clock an elapsed time of 0 is a frame that waited in
        // the socket: it waits the whole tick like any other early frame.
        const uint64_t last = qwLastFrameTime[channel];
        const uint64_t elapsed = nowUs >= last ? nowUs - last : 0;
        const uint64_t tickUs = qwDelayTick[channel] * 1000u;
        if (last != 0 && elapsed < tickUs) {
            *waitUs = tickUs - elapsed;
        }
        if (last != 0 && tickUs != 0) {
            qwDueTime[channel] = last + tickUs;
        }
    }
    return true;
}

void sSearchDelayMetaInfo::FrameReleased(unsigned long channel, uint64_t nowUs) {
    if (channel >= kPlaybackChannels) return;
    // Frames skipped at high speed record no time.
    if (qwDelayBase > 1) return;
    constexpr uint64_t kCatchUpUs = 1'000'000;
    const uint64_t due = qwDueTime[channel];
    qwDueTime[channel] = 0;
    // Never 0, which means no frame yet.
    qwLastFrameTime[channel] = due != 0 && nowUs >= due && nowUs - due <= kCatchUpUs ? due
                                                                                     : std::max<uint64_t>(nowUs, 1);
}

void sSearchFrameMetaInfo::Clear() {
    std::fill(std::begin(dFrameRatio), std::end(dFrameRatio), 0.0);
    std::fill(std::begin(dwSecond), std::end(dwSecond), 0xFFFFFFFFu);
    std::fill(std::begin(dwFrameCount), std::end(dwFrameCount), 0u);
}

void sSearchFrameMetaInfo::updateFrameRatio(unsigned long channel) {
    if (channel >= kPlaybackChannels || dwFrameCount[channel] == 0) return;
    dFrameRatio[channel] = (1.0 / dwFrameCount[channel]) * 2.5;
}

void sSearchFrameLoadBalanceMetaInfo::Clear() {
    std::fill(std::begin(bPaused), std::end(bPaused), false);
    std::fill(std::begin(qwBufferedCount), std::end(qwBufferedCount), 0u);
}

CPlaybackControl::CPlaybackControl(const IPacingClock& clock) : m_clock(clock) {
    m_loadBalanceMetaInfo.Clear();
    ClearStamps();
}

void CPlaybackControl::ClearStamps() { std::fill(std::begin(m_lastStampMs), std::end(m_lastStampMs), -1); }

void CPlaybackControl::Start(int mode, double speed, uint32_t channelMask) {
    LocalMutex lock(m_mutex);
    m_searchFrameMetaInfo.Clear();
    m_searchMetaInfo.Clear();
    m_searchMetaInfo.nMode = mode;
    m_searchMetaInfo.dSpeed = speed;
    m_searchMetaInfo.dwChannelMask = channelMask;
    m_searchDelayMetaInfo.Clear();
    m_searchDelayMetaInfo.qwDelayBase = speed > 16 ? static_cast<uint64_t>(speed / 16) : 0u;
    m_loadBalanceMetaInfo.Clear();
    ClearStamps();
    ++m_nGeneration;
}

void CPlaybackControl::Stop() {
    LocalMutex lock(m_mutex);
    m_searchDelayMetaInfo.Clear();
    m_searchFrameMetaInfo.Clear();
    m_searchMetaInfo.Clear();
    ClearStamps();
    ++m_nGeneration;
}

CPlaybackControl::Decision CPlaybackControl::CheckFrame(unsigned channel, std::optional<uint32_t> timeStampMs) {
    Decision d;
    LocalMutex lock(m_mutex);
    const uint64_t now = m_clock.NowUs();
    d.use = m_searchDelayMetaInfo.CheckFrame(channel, now, &d.waitUs);
    d.generation = m_nGeneration;
    sSearchDelayMetaInfo& delay = m_searchDelayMetaInfo;
    if (d.use && timeStampMs && channel < kPlaybackChannels && delay.qwDelayBase <= 1 &&
        delay.qwDelayTick[channel] == 0) {
        // No measured rate yet: the first recorded second of a play would
        // otherwise pass at once. A gap beyond a second is a file's start.
        const int64_t last = m_lastStampMs[channel];
        const uint64_t released = delay.qwLastFrameTime[channel];
        if (last >= 0 && released != 0) {
            const int64_t gapMs = std::abs(static_cast<int64_t>(*timeStampMs) - last);
            const double speed = m_searchMetaInfo.dSpeed > 0 ? m_searchMetaInfo.dSpeed : 1.0;
            const auto tickUs = static_cast<uint64_t>(static_cast<double>(gapMs) * 1000.0 / speed);
            const uint64_t elapsed = now >= released ? now - released : 0;
            if (gapMs <= 1000 && elapsed < tickUs) d.waitUs = tickUs - elapsed;
        }
        m_lastStampMs[channel] = *timeStampMs;
    }
    return d;
}

void CPlaybackControl::FrameReleased(unsigned channel) {
    if (channel >= kPlaybackChannels) return;
    LocalMutex lock(m_mutex);
    m_searchDelayMetaInfo.FrameReleased(channel, m_clock.NowUs());
}

bool CPlaybackControl::IsCurrent(uint64_t generation) const {
    LocalMutex lock(m_mutex);
    return m_nGeneration == generation;
}

void CPlaybackControl::CountFrame(unsigned channel, unsigned short second) {
    if (channel >= kPlaybackChannels) return;
    LocalMutex lock(m_mutex);
    sSearchFrameMetaInfo& m = m_searchFrameMetaInfo;
    if (m.dwSecond[channel] != second && m.dwFrameCount[channel] > 0) {
        m.updateFrameRatio(channel);
        m_searchDelayMetaInfo.updateDelayTick(channel, m_searchMetaInfo.dSpeed, m.dFrameRatio[channel]);
        m.dwSecond[channel] = 0xFFFFFFFFu;
        m.dwFrameCount[channel] = 0;
    }
    if (m.dwSecond[channel] == 0xFFFFFFFFu) {
        m.dwSecond[channel] = second;
    }
    if (m.dwSecond[channel] == second) {
        m.dwFrameCount[channel] += 1;
    }
}

std::vector<std::pair<uint8_t, bool>> CPlaybackControl::Balance(
    const std::function<unsigned(unsigned)>& bufferedCount) {
    std::vector<std::pair<uint8_t, bool>> requests;
    LocalMutex lock(m_mutex);
    sSearchFrameLoadBalanceMetaInfo& b = m_loadBalanceMetaInfo;
    for (unsigned c = 0; c < kPlaybackChannels; ++c) {
        const uint64_t before = b.qwBufferedCount[c];
        const uint64_t now = bufferedCount(c);
        b.qwBufferedCount[c] = now;
        if (before <= kVODPauseAbove && now > kVODPauseAbove && !b.bPaused[c]) {
            b.bPaused[c] = true;
            requests.emplace_back(static_cast<uint8_t>(c), false);
        } else if (before > kVODResumeAt && now <= kVODResumeAt && b.bPaused[c]) {
            b.bPaused[c] = false;
            requests.emplace_back(static_cast<uint8_t>(c), true);
        }
    }
    return requests;
}

eIFramePlayRequest CPlaybackControl::TakeIFramePlay(unsigned channel, uint32_t timeStamp) {
    if (channel >= kPlaybackChannels) return eIFramePlayRequest::None;
    LocalMutex lock(m_mutex);
    if (m_searchMetaInfo.dwIPlayOffset[channel] != 0) return eIFramePlayRequest::None;
    m_searchMetaInfo.dwIPlayOffset[channel] = timeStamp;
    return SSFIFramePlayRequest(m_searchMetaInfo.nMode, m_searchMetaInfo.dSpeed);
}

void CPlaybackControl::ClearIFramePlay(unsigned channel) {
    if (channel >= kPlaybackChannels) return;
    LocalMutex lock(m_mutex);
    m_searchMetaInfo.dwIPlayOffset[channel] = 0;
}

int CPlaybackControl::Mode() const {
    LocalMutex lock(m_mutex);
    return m_searchMetaInfo.nMode;
}

sSearchMetaInfo CPlaybackControl::SearchMetaInfo() const {
    LocalMutex lock(m_mutex);
    return m_searchMetaInfo;
}

sSearchDelayMetaInfo CPlaybackControl::DelayMetaInfo() const {
    LocalMutex lock(m_mutex);
    return m_searchDelayMetaInfo;
}

sSearchFrameLoadBalanceMetaInfo CPlaybackControl::LoadBalanceMetaInfo() const {
    LocalMutex lock(m_mutex);
    return m_loadBalanceMetaInfo;
}

}  // namespace VrH
