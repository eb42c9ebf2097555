#pragma once

// Playback pacing and flow control of the VeltroH back-end, as plain logic:
// no socket, no thread, no sleep. The back-end asks it whether a recorded
// frame is used and how long to wait before handing it on, waits itself, and
// asks which VOD channels to pause or resume. Time comes from an injectable
// monotonic clock, so the logic is tested with a fake one.
//
// Threads: the search command thread (Start, Stop) and the search session
// thread (the rest) use one object; it locks itself and no lock is held once
// a call returns.

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/PlaybackPacer.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHSSF.h"
#include "basekit/thread/Mutex.h"

namespace VrH {

constexpr unsigned kPlaybackChannels = 32;

// The clock every back-end paces recorded frames by.
using IPacingClock = ::IPacingClock;
using ::SteadyPacingClock;

// The play request in force.
struct sSearchMetaInfo {
    int32_t nMode = 0;  // 0 none yet, 1 forward, 2 backward, 3 step forward, 4 step backward
    uint32_t dwIPlayOffset[kPlaybackChannels] = {};  // I-frame play asked (0 = not yet)
    double dSpeed = 0.0;
    uint32_t dwChannelMask = 0;
    void Clear();
};

// Pacing of recorded frames. Ticks are milliseconds; frame times are
// microseconds of a monotonic clock (0 = no frame yet), so that waits of a
// few milliseconds do not gather rounding.
struct sSearchDelayMetaInfo {
    uint64_t qwDelayBase = 0;  // above 1: use every qwDelayBase-th frame
    uint64_t qwDelayTick[kPlaybackChannels] = {};
    uint64_t qwMaxFrameCount = 1;
    uint64_t qwFrameCount[kPlaybackChannels] = {};
    uint64_t qwLastFrameTime[kPlaybackChannels] = {};
    // When the channel's waiting frame was due (0: it did not wait its turn).
    uint64_t qwDueTime[kPlaybackChannels] = {};
    void Clear();
    // The tick is 1000 / (f x speed) ms for f recorded frames a second, or
    // 1000 / f at speed 0; ratio is 2.5 / f (0: no tick yet).
    void updateDelayTick(unsigned long channel, double speed, double ratio);
    // Counts the channel's frame and decides whether it is used; *waitUs is
    // how long to wait before handing it on (0: at once). Only the frame that
    // takes a channel's count above every other count waits, for what is left
    // of its tick since the channel's last frame: a frame that waited in the
    // socket and arrives at once waits the whole tick.
    bool CheckFrame(unsigned long channel, uint64_t nowUs, uint64_t* waitUs);
    // The channel's frame was handed on at nowUs. A frame that was due counts
    // from when it was due, so that the time lost to waking up and handing it
    // on is not added to every tick; one handed on more than a second late
    // (the client fell behind) counts from now, with no burst to catch up.
    void FrameReleased(unsigned long channel, uint64_t nowUs);
};

// Frame rate of the recordings, measured per channel.
struct sSearchFrameMetaInfo {
    double dFrameRatio[kPlaybackChannels] = {};
    uint32_t dwSecond[kPlaybackChannels] = {};
    uint32_t dwFrameCount[kPlaybackChannels] = {};
    sSearchFrameMetaInfo() { Clear(); }
    void Clear();
    void updateFrameRatio(unsigned long channel);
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

    explicit CPlaybackControl(const IPacingClock& clock = SteadyPacingClock());

    // A play start: every record cleared, the request stored, the delay base
    // set from the speed (above 16: every speed/16-th frame).
    void Start(int mode, double speed, uint32_t channelMask);
    // All VOD channels closed: pacing, measurement and I-frame marks cleared;
    // the mode and the speed stay.
    void Stop();

    struct Decision {
        bool use = false;
        uint64_t waitUs = 0;      // wait this long before handing the frame on
        uint64_t generation = 0;  // the play the decision belongs to
    };
    // With the frame's time stamp (milliseconds), the frames before the
    // first whole recorded second has set a tick wait their gap from the
    // channel's last frame over the speed, instead of passing at once.
    Decision CheckFrame(unsigned channel, std::optional<uint32_t> timeStampMs = std::nullopt);
    // The frame passed its wait (or needed none): its time is the channel's last.
    void FrameReleased(unsigned channel);
    // False once a later play start or stop has replaced the play.
    bool IsCurrent(uint64_t generation) const;

    // Frame-rate measurement for one delivered frame of the recording second.
    void CountFrame(unsigned channel, unsigned short second);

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
    const IPacingClock& m_clock;
    mutable Mutex m_mutex;
    sSearchMetaInfo m_searchMetaInfo;
    sSearchDelayMetaInfo m_searchDelayMetaInfo;
    sSearchFrameMetaInfo m_searchFrameMetaInfo;
    sSearchFrameLoadBalanceMetaInfo m_loadBalanceMetaInfo;
    uint64_t m_nGeneration = 0;                     // counts play starts and stops
    int64_t m_lastStampMs[kPlaybackChannels] = {};  // -1: no frame of the play yet
    void ClearStamps();
};

}  // namespace VrH
