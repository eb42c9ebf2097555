#pragma once

// The play request and flow control of the VeltroH back-end, as plain logic:
// no socket, no thread, no sleep. The back-end asks it whether a recorded
// frame is used (above 16X only every n-th one is), and which VOD channels to
// pause or resume. The frames it uses are paced by the shared
// CPlaybackPacer, by their time stamps and the speed: the stamps carry
// milliseconds, so each frame's interval is known as it comes and no frame
// rate is measured (a rate measured over a recorded second lags a second
// behind and paces the play's first second not at all).
//
// Threads: the search command thread (Start, Stop) and the search session
// thread (the rest) use one object; it locks itself and no lock is held once
// a call returns.

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/PlaySpeed.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHSSF.h"
#include "basekit/thread/Deadline.h"
#include "basekit/thread/Mutex.h"
#include "basekit/util/HeldBytes.h"

namespace VrH {

constexpr unsigned kPlaybackChannels = 32;

// The play mode of a play start: 1 play forward, 2 play backward, 3 step
// forward, 4 step backward (a step shows frames at the recording's pace).
int PlayMode(const PlaySpeed& speed, bool step);

// The play request in force.
struct sSearchMetaInfo {
    int32_t nMode = 0;                               // 0 none yet, else PlayMode
    uint32_t dwIPlayOffset[kPlaybackChannels] = {};  // I-frame play asked (0 = not yet)
    PlaySpeed speed;                                 // the recording's pace for steps
    uint32_t dwChannelMask = 0;
    void Clear();
};

// Frame thinning at high speeds.
struct sSearchDelayMetaInfo {
    uint64_t qwDelayBase = 0;  // above 1: use every qwDelayBase-th frame
    uint64_t qwFrameCount[kPlaybackChannels] = {};
    void Clear();
    // Counts the channel's frame and decides whether it is used. The delay
    // is not taken here: a frame used waits until it is due on the player's
    // delivery thread (CPlaybackPacer), so that the reader holds back no
    // other channel's frames behind it on the connection.
    bool CheckFrame_WetherUseOrNot_WithDelay(unsigned long channel);
};

// What the search reader does with a recorded frame while the buffering is
// full. Reader thread only, no lock of its own.
//
// A DVR that ignores the pause requests fills the buffering. The reader then
// stops reading, so that TCP holds the DVR back, but for at most holdMs in one
// spell of fullness: the keep-alive answers and whatever else the DVR sends
// behind its frames must still come in time. Past that it reads on and drops
// whole frames, each channel's up to its next key frame, until the buffering
// is down to its low mark; a frame that could never fit is dropped at once.
class CFrameAdmission {
public:
    enum class eDecision {
        Buffer,  // push it
        Wait,    // wait up to *waitMs for room, then decide again
        Drop,    // drop it; the channel waits for a key frame
    };

    // bytes: the memory the frame would take; held: the buffering's count;
    // the hold is a Deadline of holdMs from the frame that found it full.
    eDecision Decide(unsigned channel, bool keyFrame, uint64_t bytes, const HeldBytes& held, uint32_t holdMs,
                     uint32_t* waitMs);
    // A frame the reader waited for was dropped after all (the session is ending).
    void Dropped(unsigned channel);
    // Whether the channel drops frames until its next key frame.
    bool WaitsForKey(unsigned channel) const { return channel < kPlaybackChannels && m_waitKey[channel]; }
    // Whether the reader drops frames until the buffering is down to its low mark.
    bool Dropping() const { return m_dropping; }
    // A new search session: nothing held back, nothing dropped.
    void Reset();

private:
    bool m_waitKey[kPlaybackChannels] = {};
    bool m_holding = false;  // the buffering has been full since m_hold was set
    Deadline m_hold = Deadline::None();
    bool m_dropping = false;
};

// Per-channel VOD pause state of the flow control.
struct sSearchFrameLoadBalanceMetaInfo {
    bool bPaused[kPlaybackChannels] = {};
    uint64_t qwBufferedCount[kPlaybackChannels] = {};
    void Clear();
};

class CPlaybackControl {
public:
    // A VOD channel is paused when more than kVODPauseAbove of its frames wait
    // in the buffering and resumed when kVODResumeAt or fewer are left.
    static constexpr uint64_t kVODPauseAbove = 8;
    static constexpr uint64_t kVODResumeAt = 4;

    CPlaybackControl();

    // A play or step start (a step at the recording's pace): every record
    // cleared, the request stored, the delay base set from the speed (above
    // 16X: every factor/16-th frame).
    void Start(const PlaySpeed& speed, bool step, uint32_t channelMask);
    // All VOD channels closed: thinning counts and I-frame marks cleared; the
    // mode and the speed stay.
    void Stop();

    // Whether the channel's next recorded frame is used (the search
    // reader asks for each one before it is buffered).
    bool CheckFrame_WetherUseOrNot_WithDelay(unsigned channel);

    // Flow control over the channels' buffered-frame counts: the channels to
    // pause (false) or resume (true), each only on its crossing.
    std::vector<std::pair<uint8_t, bool>> Balance(const std::function<unsigned(unsigned)>& bufferedCount);

    // I-frame play for the channel's data unit: asked once per play start and
    // per recording file; marks the channel with the unit's time stamp.
    eIFramePlayRequest TakeIFramePlay(unsigned channel, uint32_t timeStamp);
    // The next file of the channel asks for I-frame play again.
    void ClearIFramePlay(unsigned channel);

    int Mode() const;
    sSearchMetaInfo SearchMetaInfo() const;
    sSearchDelayMetaInfo DelayMetaInfo() const;
    sSearchFrameLoadBalanceMetaInfo LoadBalanceMetaInfo() const;

private:
    // Held while Balance asks for the buffered counts: taken before the
    // frame buffering's channel locks.
    mutable Mutex m_mutex;
    sSearchMetaInfo m_searchMetaInfo GUARDED_BY(m_mutex);
    sSearchDelayMetaInfo m_searchDelayMetaInfo GUARDED_BY(m_mutex);
    sSearchFrameLoadBalanceMetaInfo m_loadBalanceMetaInfo GUARDED_BY(m_mutex);
};

}  // namespace VrH
