#include "DIRALibrary/src/DIRA_Pravik/PravikPlayWatch.h"

namespace Pravik {

namespace {
// The run-up rule takes times in microseconds; the DVR stamps whole seconds.
constexpr int64_t kUsPerSecond = 1000000;
}  // namespace

void PravikPlayWatch::Reset() {
    LocalMutex lock(m_mutex);
    ++m_epoch;
    m_forward = true;
    m_jumpedTo.reset();
    m_awaiting = false;
    m_target = 0;
    m_targetForward = true;
    m_streamForward = true;
    m_last = -1;
    m_sinceUs = 0;
    m_playAsked = true;
    m_movedOn = false;
    m_starts.Forget();
    m_shown.fill(Position{});
    m_counted.fill(Position{});
    m_lastShown.reset();
    m_resuming = false;
    m_quietAsked = false;
    m_handling = false;
    m_handledUs = -1;
    m_keys = false;
    m_deltas = false;
}

void PravikPlayWatch::Jump(int64_t seconds, std::optional<bool> forward, int64_t nowUs, int64_t streamUs) {
    LocalMutex lock(m_mutex);
    ++m_epoch;
    m_jumpedTo = seconds;
    m_lastShown.reset();
    m_shown.fill(Position{});
    m_starts.Play(m_forward, m_epoch);
    for (unsigned c = 0; c < kChannels; ++c) {
        GoOnFrom(c, Position{seconds, 0});
    }
    m_resuming = false;
    Await(seconds, forward.value_or(m_forward), nowUs, streamUs);
}

std::optional<int64_t> PravikPlayWatch::Resume(bool forward, int64_t nowUs, int64_t streamUs) {
    LocalMutex lock(m_mutex);
    const std::optional<int64_t> target = m_lastShown ? m_lastShown : m_jumpedTo;
    if (!target) {
        return std::nullopt;
    }
    ++m_epoch;
    // A play that turns meets the frames of the paced picture's second in
    // their order, the other way: that second was shown.
    const bool turns = forward != m_forward;
    m_starts.Play(m_forward, m_epoch);
    for (unsigned c = 0; c < kChannels; ++c) {
        Position start = m_shown[c].second >= 0 ? m_shown[c] : Position{*target, 0};
        if (turns && m_shown[c].second >= 0) {
            start.count = kWholeSecond;
        }
        GoOnFrom(c, start);
    }
    m_resuming = true;
    Await(*target, forward, nowUs, streamUs);
    return target;
}

bool PravikPlayWatch::QuietLocked(int64_t streamUs) const {
    return !m_handling && (m_handledUs < 0 || streamUs - m_handledUs >= kQuietUs);
}

void PravikPlayWatch::Await(int64_t target, bool forward, int64_t nowUs, int64_t streamUs) {
    if (!m_awaiting) {
        m_streamForward = m_forward;
    }
    m_awaiting = true;
    m_target = target;
    m_targetForward = forward;
    m_sinceUs = nowUs;
    m_playAsked = false;
    m_movedOn = false;
    m_quietAsked = QuietLocked(streamUs);
}

void PravikPlayWatch::Play(bool forward, int64_t nowUs, int64_t streamUs) {
    LocalMutex lock(m_mutex);
    // A jump the DVR took on to a recording after its time (its seek goes
    // forward to the nearest one) while the play before went on there: the
    // first play after it the other way starts at the jump's time, so the
    // frames from over there, on their way or sent from there, are not its
    // own.
    if (!m_playAsked && m_movedOn && m_targetForward != forward) {
        m_awaiting = true;
        m_streamForward = m_targetForward;
    }
    m_playAsked = true;
    m_forward = forward;
    m_starts.Turn(forward);
    m_targetForward = forward;
    m_sinceUs = nowUs;
    // Frames that came since the jump or the resume may still be the play
    // before's.
    m_quietAsked = m_quietAsked && QuietLocked(streamUs);
}

bool PravikPlayWatch::OfThePlay(int64_t seconds, bool key, bool restart, int64_t nowUs) {
    const int64_t last = m_last;
    m_last = seconds;
    if (!m_awaiting) {
        return true;
    }
    const int64_t fromJump = m_targetForward ? seconds - m_target : m_target - seconds;
    // A frame that goes on from the last one received, in the direction of
    // the play before, is of that play unless it lies at the jump.
    const int64_t step = m_streamForward ? seconds - last : last - seconds;
    const bool continues = last >= 0 && step >= 0 && step < kJumpFollowSeconds;
    // The new play sends nothing further behind the jump's time, but for the
    // key frame its seek lands on, which the play before does not lead to.
    if (fromJump < -kJumpLeadSeconds && !(key && fromJump >= -kKeyLeadSeconds && !continues)) {
        return false;
    }
    // When the new play turns back, a frame at or past the jump's time the
    // way the play before went is that play's too (a play turned where the
    // picture stood: the new play's frames of that second go with them).
    const bool turnedPast = continues && fromJump <= 0 && m_targetForward != m_streamForward;
    // Going back to the picture shown, the frames of the play before still
    // on their way go on right after it, at the jump: with groups of
    // pictures, only a key frame that starts a second afresh is the new
    // play's.
    // A frame that goes on from the play before past the jump's time, the way
    // the new play goes too, is that play's: the new one starts at or behind
    // the time (a jump back to where a play began meets its frames there).
    const bool pastJump = continues && fromJump > 0 && m_targetForward == m_streamForward;
    const bool atJump = fromJump <= kJumpLeadSeconds && !turnedPast && !pastJump && !(m_resuming && GroupedLocked());
    const bool taken = m_quietAsked || !continues || restart || atJump || nowUs - m_sinceUs >= kJumpWaitUs;
    if (taken) {
        m_awaiting = false;
        m_movedOn = fromJump > kJumpLeadSeconds;
        // The new play's stream begins: its frames are counted afresh.
        m_counted.fill(Position{});
    }
    return taken;
}

PravikPlayWatch::Counted PravikPlayWatch::Count(uint8_t channel, int64_t seconds, bool forward) {
    Position& counted = m_counted[channel];
    Counted out;
    if (counted.second < 0 || (forward ? seconds > counted.second : seconds < counted.second)) {
        counted = Position{seconds, 1};
    } else if (seconds == counted.second) {
        out.index = counted.count;
        if (counted.count < kWholeSecond - 1) {
            ++counted.count;
        }
    } else {
        out.late = true;
    }
    return out;
}

bool PravikPlayWatch::Beyond(const Position& position, int64_t second, uint32_t index) const {
    if (position.second < 0) {
        return true;
    }
    if (second != position.second) {
        return m_forward ? second > position.second : second < position.second;
    }
    return position.count != kWholeSecond && index >= position.count;
}

void PravikPlayWatch::GoOnFrom(unsigned channel, const Position& position) {
    static_assert(kWholeSecond == CResumePoint::kWholeStamp);
    m_starts.GoOnFrom(channel, CResumePoint::Place{position.second * kUsPerSecond, position.count});
}

PravikPlayWatch::Judged PravikPlayWatch::Judge(uint8_t channel, int64_t seconds, bool key, int64_t nowUs) {
    LocalMutex lock(m_mutex);
    m_handling = true;
    Judged judged;
    judged.epoch = m_epoch;
    if (channel >= kChannels) {
        return judged;
    }
    (key ? m_keys : m_deltas) = true;
    // With groups of pictures, a key frame in the middle of a second its
    // channel has had frames of (counted on the stream so far) starts a
    // stream afresh.
    const Position& before = m_counted[channel];
    const bool restart = key && GroupedLocked() && before.second == seconds && before.count > 0;
    if (!OfThePlay(seconds, key, restart, nowUs)) {
        // The play before's frames are counted too: the new play's first
        // frame is told from their next one by its count.
        (void)Count(channel, seconds, m_streamForward);
        return judged;
    }
    // The frame's place in its second: the channel's frames of a second come
    // in their order. One of a second behind the furthest counted (a DVR
    // stamping a frame out of order) has none: it lies behind.
    const Counted counted = Count(channel, seconds, m_forward);
    judged.index = counted.index;
    if (m_starts.CatchingUp(channel)) {
        if (counted.late || m_starts.RunUp(channel, m_epoch, seconds * kUsPerSecond, judged.index)) {
            judged.verdict = Verdict::AtOnce;
            return judged;
        }
    } else if (counted.late || !Beyond(m_shown[channel], seconds, judged.index)) {
        return judged;
    }
    judged.verdict = Verdict::Paced;
    return judged;
}

void PravikPlayWatch::Shown(uint8_t channel, int64_t seconds, const Judged& judged) {
    LocalMutex lock(m_mutex);
    if (judged.epoch != m_epoch || channel >= kChannels) {
        return;
    }
    m_shown[channel] = Position{seconds, judged.index + 1};
    m_lastShown = seconds;
}

void PravikPlayWatch::Handled(int64_t streamUs) {
    LocalMutex lock(m_mutex);
    m_handling = false;
    m_handledUs = streamUs;
}

std::optional<int64_t> PravikPlayWatch::LastShown() {
    LocalMutex lock(m_mutex);
    return m_lastShown;
}

bool PravikPlayWatch::Grouped() {
    LocalMutex lock(m_mutex);
    return GroupedLocked();
}

bool PravikPlayWatch::Forward() {
    LocalMutex lock(m_mutex);
    return m_forward;
}

}  // namespace Pravik
