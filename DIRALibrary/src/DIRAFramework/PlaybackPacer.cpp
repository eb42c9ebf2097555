#include "DIRALibrary/src/DIRAFramework/PlaybackPacer.h"

#include <algorithm>
#include <cmath>

#include "basekit/thread/Deadline.h"

namespace {

// The pacer counts in unsigned microseconds; a monotonic clock never reads
// below its start.
uint64_t NowOf(const MonotonicClock& clock) {
    const int64_t now = clock.NowUs();
    return now > 0 ? static_cast<uint64_t>(now) : 0;
}

int64_t FloorTo(int64_t value, int64_t step) {
    const int64_t q = value / step;
    return (value % step != 0 && value < 0 ? q - 1 : q) * step;
}

}  // namespace

CPlaybackPacer::CPlaybackPacer(uint64_t stampUs) : CPlaybackPacer(stampUs, Rules()) {}

CPlaybackPacer::CPlaybackPacer(uint64_t stampUs, const Rules& rules)
    : m_stampUs(std::clamp<uint64_t>(stampUs, 1, static_cast<uint64_t>(kJumpUs))), m_rules(rules), m_clock(nullptr) {}

CPlaybackPacer::CPlaybackPacer(uint64_t stampUs, const MonotonicClock& clock)
    : CPlaybackPacer(stampUs, clock, Rules()) {}

CPlaybackPacer::CPlaybackPacer(uint64_t stampUs, const MonotonicClock& clock, const Rules& rules)
    : m_stampUs(std::clamp<uint64_t>(stampUs, 1, static_cast<uint64_t>(kJumpUs))), m_rules(rules), m_clock(&clock) {}

const MonotonicClock& CPlaybackPacer::Clock() const {
    return m_clock != nullptr ? *m_clock : MonotonicClock::Process(MonotonicClock::Reach::Pacing);
}

void CPlaybackPacer::Play(const PlaySpeed& speed) {
    LocalMutex lock(m_mutex);
    if (m_stopped) {
        return;
    }
    m_playing = true;
    m_speed = speed;
    Restart();
}

void CPlaybackPacer::PlayOn(const PlaySpeed& speed) {
    LocalMutex lock(m_mutex);
    if (m_stopped) {
        return;
    }
    const bool sameWay = speed.forward() == m_speed.forward();
    m_playing = true;
    m_speed = speed;
    Restart(sameWay);
}

uint32_t CPlaybackPacer::WallMsOf(uint64_t recordingUs) {
    LocalMutex lock(m_mutex);
    if (!m_playing) {
        return 0;
    }
    const uint64_t divisor = uint64_t{m_speed.factor()} * 1000;
    return static_cast<uint32_t>(std::min<uint64_t>((recordingUs + divisor - 1) / divisor, UINT32_MAX));
}

void CPlaybackPacer::Jump() {
    LocalMutex lock(m_mutex);
    Restart();
}

void CPlaybackPacer::Pause() {
    LocalMutex lock(m_mutex);
    EndPlay();
}

void CPlaybackPacer::Stop() {
    LocalMutex lock(m_mutex);
    m_stopped = true;
    EndPlay();
}

void CPlaybackPacer::Reset() {
    LocalMutex lock(m_mutex);
    m_stopped = false;
    m_spread.clear();
    EndPlay();
}

std::optional<uint64_t> CPlaybackPacer::ScheduleForTest(unsigned channel, int64_t timeUs) {
    LocalMutex lock(m_mutex);
    return ScheduleAt(channel, timeUs, NowOf(Clock()));
}

bool CPlaybackPacer::WaitUntilDue(unsigned channel, int64_t timeUs) {
    LocalMutex lock(m_mutex);
    return WaitUntilDueLocked(channel, timeUs, m_generation);
}

uint64_t CPlaybackPacer::WaitFor(uint64_t dueUs) const {
    const uint64_t wait = dueUs > m_rules.leadUs ? dueUs - m_rules.leadUs : 0;
    return m_rules.longestWaitUs > 0 ? std::min(wait, m_rules.longestWaitUs) : wait;
}

uint64_t CPlaybackPacer::Generation() {
    LocalMutex lock(m_mutex);
    return m_generation;
}

bool CPlaybackPacer::WaitUntilDue(unsigned channel, int64_t timeUs, uint64_t generation) {
    LocalMutex lock(m_mutex);
    return WaitUntilDueLocked(channel, timeUs, generation);
}

bool CPlaybackPacer::WaitUntilDueLocked(unsigned channel, int64_t timeUs, uint64_t generation) {
    if (m_generation != generation) {
        return false;
    }
    const uint64_t now = NowOf(Clock());
    const std::optional<uint64_t> due = ScheduleAt(channel, timeUs, now);
    if (!due) {
        return false;
    }
    return HoldLocked(now + WaitFor(*due), generation);
}

bool CPlaybackPacer::AtOnce(unsigned channel, int64_t timeUs, uint64_t generation) {
    LocalMutex lock(m_mutex);
    if (m_generation != generation || !m_playing) {
        return false;
    }
    (void)Position(channel, timeUs);
    return true;
}

std::optional<uint64_t> CPlaybackPacer::Place(unsigned channel, int64_t timeUs, uint64_t nowUs) {
    LocalMutex lock(m_mutex);
    return PlaceAt(channel, timeUs, nowUs);
}

void CPlaybackPacer::Shown(int64_t timeUs, uint64_t nowUs, uint64_t maxAgeUs) {
    LocalMutex lock(m_mutex);
    ShownAt(timeUs, nowUs, maxAgeUs);
}

bool CPlaybackPacer::Hold(uint64_t waitUs, uint64_t generation) {
    LocalMutex lock(m_mutex);
    const uint64_t now = NowOf(Clock());
    return HoldLocked(waitUs < UINT64_MAX - now ? now + waitUs : UINT64_MAX, generation);
}

uint64_t CPlaybackPacer::NowUs() const { return NowOf(Clock()); }

bool CPlaybackPacer::HandOn(uint64_t generation) {
    LocalMutex lock(m_mutex);
    if (m_generation != generation) {
        return false;
    }
    m_handingThread = std::this_thread::get_id();
    m_handingGeneration = generation;
    return true;
}

void CPlaybackPacer::HandedOn() {
    LocalMutex lock(m_mutex);
    m_handingThread = std::thread::id();
    m_handedOn.broadcast();
}

void CPlaybackPacer::AwaitHandedOn() {
    const Deadline bound(kHandOnWaitMs);
    LocalMutex lock(m_mutex);
    const std::thread::id self = std::this_thread::get_id();
    while (m_handingThread != std::thread::id() && m_handingThread != self && m_handingGeneration != m_generation) {
        if (!bound.Wait(m_mutex, m_handedOn)) {
            return;
        }
    }
}

bool CPlaybackPacer::HoldLocked(uint64_t deadlineUs, uint64_t generation) {
    const MonotonicClock& clock = Clock();
    for (;;) {
        if (m_generation != generation) {
            return false;
        }
        if (NowOf(clock) >= deadlineUs) {
            return true;
        }
        clock.WaitUntil(m_mutex, m_changed, static_cast<int64_t>(std::min<uint64_t>(deadlineUs, INT64_MAX)));
    }
}

std::optional<uint64_t> CPlaybackPacer::ScheduleAt(unsigned channel, int64_t timeUs, uint64_t nowUs) {
    const std::optional<uint64_t> due = PlaceAt(channel, timeUs, nowUs);
    ShownAt(timeUs, nowUs, m_rules.renewUs);
    return due;
}

std::optional<uint64_t> CPlaybackPacer::PlaceAt(unsigned channel, int64_t timeUs, uint64_t nowUs) {
    m_placed.advances = false;
    if (!m_playing) {
        return std::nullopt;
    }
    const int64_t position = Position(channel, timeUs);
    const double factor = static_cast<double>(m_speed.factor());
    // A gap is judged by the wall time it would cost at this speed, a step
    // back by the recording it goes back over.
    const bool gap = m_rules.jumpUs > 0 &&
                     static_cast<double>(position - m_lastPosition) / factor > static_cast<double>(m_rules.jumpUs);
    const bool back = m_rules.backUs > 0 && m_lastPosition - position > m_rules.backUs;
    const int64_t now = static_cast<int64_t>(nowUs);
    if (m_anchored && gap) {
        // A gap is never free: it costs the viewer what it would at this
        // speed, up to kGapWaitUs, from the frame before it, so that sparse
        // frames (a time-lapse, key frames alone) are paced too. The play
        // goes on from there.
        const double wait = std::min(static_cast<double>(position - m_lastPosition) / factor,
                                     static_cast<double>(kGapWaitUs));
        const int64_t due = DueOf(m_lastPosition) + static_cast<int64_t>(std::llround(wait));
        Anchor(static_cast<uint64_t>(std::max(due, now)), position);
        return due > now ? static_cast<uint64_t>(due - now) : 0;
    }
    if (!m_anchored || back) {
        Anchor(nowUs, position);
        return 0;
    }
    const int64_t due = DueOf(position);
    if (position > m_lastPosition) {
        if (now - due > m_rules.lateUs) {
            Anchor(nowUs, position);
            return 0;
        }
        m_placed = Placed{true, timeUs, position, due};
    }
    const uint64_t dueIn = due > now ? static_cast<uint64_t>(due - now) : 0;
    if (m_rules.earlyUs > 0 && dueIn > static_cast<uint64_t>(m_rules.earlyUs)) {
        // Too far ahead for the recording's own pace: this frame is waited
        // for within the longest wait, the next one anchors the play.
        m_anchored = false;
    }
    return dueIn;
}

void CPlaybackPacer::ShownAt(int64_t timeUs, uint64_t nowUs, uint64_t maxAgeUs) {
    if (!m_placed.advances || m_placed.timeUs != timeUs) {
        return;
    }
    m_placed.advances = false;
    m_lastPosition = m_placed.position;
    const auto at = static_cast<uint64_t>(std::max(m_placed.due, static_cast<int64_t>(nowUs)));
    if (m_anchored && maxAgeUs > 0 && at - m_anchorWallUs > maxAgeUs) {
        // At its due time, not at its early hand-on: a renewal moves nothing
        // of a play that keeps its pace.
        Anchor(at, m_placed.position);
    }
}

std::optional<CPlaybackPacer::Peeked> CPlaybackPacer::Peek(unsigned channel, int64_t timeUs) {
    LocalMutex lock(m_mutex);
    if (!m_playing) {
        return std::nullopt;
    }
    // On a copy of the channel's spread: nothing of the play moves.
    Spread spread = m_spread[channel];
    const int64_t position = SpreadPosition(spread, timeUs);
    const int64_t now = static_cast<int64_t>(NowOf(Clock()));
    const int64_t due = m_anchored ? DueOf(position) : now;
    return Peeked{position, due > now ? static_cast<uint64_t>(due - now) : 0};
}

int64_t CPlaybackPacer::Position(unsigned channel, int64_t timeUs) { return SpreadPosition(m_spread[channel], timeUs); }

int64_t CPlaybackPacer::SpreadPosition(Spread& s, int64_t timeUs) const {
    if (m_stampUs <= 1) {
        return m_speed.forward() ? timeUs : -timeUs;
    }
    const int64_t step = static_cast<int64_t>(m_stampUs);
    const int64_t stamp = FloorTo(timeUs, step);
    if (!s.anchored || s.stamp != stamp) {
        // A stamp entered from an earlier one and left now was seen whole:
        // its count is the channel's frame rate from here on. Until one is,
        // the first stamp of the play stands in for it (the play may have
        // begun within it).
        if (s.anchored && (s.whole || s.lastCount == 0)) {
            s.lastCount = s.index;
        }
        s.whole = s.anchored;
        s.anchored = true;
        s.stamp = stamp;
        s.index = 0;
        s.offset = 0;
    }
    const uint32_t k = s.index;
    if (s.index < UINT32_MAX) {
        ++s.index;
    }
    if (k > 0) {
        // Evenly by the count known; a frame beyond it, or of a stamp whose
        // count is not known yet, goes a share of the way left to the next
        // stamp, so the stamp is spread from its first frame on whatever
        // its count.
        const auto known = static_cast<int64_t>(s.lastCount);
        s.offset = k < s.lastCount ? static_cast<int64_t>(k) * step / known
                                   : s.offset + (step - s.offset) / kSpreadShare;
    }
    const int64_t offset = s.offset;
    return (m_speed.forward() ? stamp : -stamp) + offset;
}

int64_t CPlaybackPacer::DueOf(int64_t position) const {
    const double ahead = static_cast<double>(position - m_anchorPosition) / static_cast<double>(m_speed.factor());
    return static_cast<int64_t>(m_anchorWallUs) + static_cast<int64_t>(std::llround(ahead));
}

void CPlaybackPacer::Anchor(uint64_t nowUs, int64_t position) {
    m_anchored = true;
    m_anchorWallUs = nowUs;
    m_anchorPosition = position;
    m_lastPosition = position;
}

void CPlaybackPacer::EndPlay() {
    m_playing = false;
    // A pause keeps the spread for a play that goes on (PlayOn); anything
    // else that follows restarts it.
    Restart(true);
}

void CPlaybackPacer::Restart(bool keepSpread) {
    m_anchored = false;
    m_placed.advances = false;
    for (auto& entry : m_spread) {
        entry.second.anchored = entry.second.anchored && keepSpread;
    }
    ++m_generation;
    m_changed.broadcast();
}
