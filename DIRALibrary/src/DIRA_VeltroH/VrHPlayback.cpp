/*
 * Decides what happens to recorded frames between the DVR and the buffering: which are thinned
 * out, which wait or are dropped when memory is full, and which channels to pause or resume.
 * CPlaybackControl keeps three records under one mutex; Start sets them up for a play, and the
 * reader's calls then update them frame by frame. CFrameAdmission is separate and unlocked, and
 * its answers depend on the calls before.
 */
#include "DIRALibrary/src/DIRA_VeltroH/VrHPlayback.h"

#include <algorithm>
#include <iterator>

namespace VrH {

int PlayMode(const PlaySpeed& speed, bool step) {
    if (step) {
        return speed.forward() ? 3 : 4;
    }
    return speed.forward() ? 1 : 2;
}

void sSearchMetaInfo::Clear() { std::fill(std::begin(dwIPlayOffset), std::end(dwIPlayOffset), 0u); }

// The delay base stays, so after a Stop thinning keeps its rate and only the counting starts
// again.
void sSearchDelayMetaInfo::Clear() { std::fill(std::begin(qwFrameCount), std::end(qwFrameCount), 0u); }

bool sSearchDelayMetaInfo::CheckFrame_WetherUseOrNot_WithDelay(unsigned long channel) {
    if (channel >= kPlaybackChannels) return false;
    // Counted before the test, so a base of 4 uses frames 4, 8 and 12, not the first. The test for
    // a base of 0 or 1 comes first and keeps the modulo from dividing by zero.
    const uint64_t k = ++qwFrameCount[channel];
    return qwDelayBase <= 1 || k % qwDelayBase == 0;
}

void sSearchFrameLoadBalanceMetaInfo::Clear() {
    std::fill(std::begin(bPaused), std::end(bPaused), false);
    std::fill(std::begin(qwBufferedCount), std::end(qwBufferedCount), 0u);
}

CFrameAdmission::eDecision CFrameAdmission::Decide(unsigned channel, bool keyFrame, uint64_t bytes,
                                                   const HeldBytes& held, uint32_t holdMs, uint32_t* waitMs) {
    if (channel >= kPlaybackChannels) return eDecision::Drop;
    if (held.downToLowMark()) {
        // Room again: a later fullness is a new spell, with its own hold.
        m_holding = false;
        m_dropping = false;
    }
    // Later frames build on the dropped one, so even with room the channel takes nothing before a
    // key frame.
    if (m_waitKey[channel] && !keyFrame) return eDecision::Drop;
    if (!m_dropping && held.fits(bytes)) {
        m_waitKey[channel] = false;
        return eDecision::Buffer;
    }
    // A frame larger than the whole bound could never fit, so it skips the wait and starts no
    // hold.
    if (!m_dropping && bytes <= held.bound()) {
        // The deadline is set once per spell, not per frame: with a hold of 1000 ms, a frame that
        // finds the buffering full again 700 ms later has only 300 ms left, unless the low mark
        // was reached in between.
        if (!m_holding) {
            m_holding = true;
            m_hold = Deadline(holdMs);
        }
        if (!m_hold.Passed()) {
            if (waitMs != nullptr) *waitMs = static_cast<uint32_t>(m_hold.LeftMs());
            return eDecision::Wait;
        }
        // Holds for every channel until the low mark, even if single frames would fit sooner.
        m_dropping = true;
    }
    m_waitKey[channel] = true;
    return eDecision::Drop;
}

// Decide cleared the key-frame wait when it answered Buffer, so a push that fails afterwards has
// to set it again here.
void CFrameAdmission::Dropped(unsigned channel) {
    if (channel < kPlaybackChannels) m_waitKey[channel] = true;
}

// m_hold needs no reset: it is read only while m_holding is set, and is set afresh before that.
void CFrameAdmission::Reset() {
    std::fill(std::begin(m_waitKey), std::end(m_waitKey), false);
    m_holding = false;
    m_dropping = false;
}

CPlaybackControl::CPlaybackControl() { m_loadBalanceMetaInfo.Clear(); }

void CPlaybackControl::Start(const PlaySpeed& speed, bool step, uint32_t channelMask) {
    LocalMutex lock(m_mutex);
    m_searchMetaInfo.Clear();
    m_searchMetaInfo.nMode = PlayMode(speed, step);
    m_searchMetaInfo.speed = speed;
    m_searchMetaInfo.dwChannelMask = channelMask;
    m_searchDelayMetaInfo.Clear();
    // 64X gives 4 and 32X gives 2; 24X gives 1, which still uses every frame.
    m_searchDelayMetaInfo.qwDelayBase = speed.factor() > 16 ? speed.factor() / 16u : 0u;
    m_loadBalanceMetaInfo.Clear();
}

void CPlaybackControl::Stop() {
    LocalMutex lock(m_mutex);
    m_searchDelayMetaInfo.Clear();
    m_searchMetaInfo.Clear();
}

bool CPlaybackControl::CheckFrame_WetherUseOrNot_WithDelay(unsigned channel) {
    LocalMutex lock(m_mutex);
    return m_searchDelayMetaInfo.CheckFrame_WetherUseOrNot_WithDelay(channel);
}

std::vector<std::pair<uint8_t, bool>> CPlaybackControl::Balance(
    const std::function<unsigned(unsigned)>& bufferedCount) {
    std::vector<std::pair<uint8_t, bool>> requests;
    LocalMutex lock(m_mutex);
    sSearchFrameLoadBalanceMetaInfo& b = m_loadBalanceMetaInfo;
    for (unsigned c = 0; c < kPlaybackChannels; ++c) {
        const uint64_t before = b.qwBufferedCount[c];
        // Called with m_mutex held, so the callback must not wait for a lock whose holder may be
        // calling into this object.
        const uint64_t now = bufferedCount(c);
        b.qwBufferedCount[c] = now;
        // Counts of 3, 9, 6, 4 give a pause at 9, nothing at 6 and a resume at 4; the gap between
        // the limits keeps a channel from flipping with every frame.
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
    // Marked whatever the answer below, so a None also uses up the channel's turn until the mark
    // is cleared.
    m_searchMetaInfo.dwIPlayOffset[channel] = timeStamp;
    return SSFIFramePlayRequest(m_searchMetaInfo.nMode, m_searchMetaInfo.speed);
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

// A copy taken under one lock, so the mode and speed that GoOn compares belong to the same play.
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
