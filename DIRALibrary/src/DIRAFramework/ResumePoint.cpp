/*
 * Keeps two places per channel: Shown records the last picture handed on, and Play copies it into
 * the place to catch up to. RunUp compares frames with that place until one lies beyond it, and
 * Due turns its answer into an unpaced or a paced hand-on. GoOnFrom takes effect only after Play,
 * which overwrites the place.
 */
#include "DIRALibrary/src/DIRAFramework/ResumePoint.h"

bool CResumePoint::AtOrBefore(int64_t timeUs, uint32_t index, const Place& place, bool forward) {
    if (timeUs != place.timeUs) {
        return forward ? timeUs < place.timeUs : timeUs > place.timeUs;
    }
    // The index counts from 0 and frames is a count, so frames = 3 covers indexes 0, 1 and 2.
    return place.frames == kWholeStamp || index < place.frames;
}

void CResumePoint::Forget() {
    for (Channel& c : m_channels) {
        c = Channel{};
    }
}

void CResumePoint::Play(bool forward, uint64_t run) {
    m_forward = forward;
    m_run = run;
    for (Channel& c : m_channels) {
        // A channel with nothing shown gets an empty place here, which also ends any earlier
        // catching up.
        c.from = c.shown;
    }
}

void CResumePoint::GoOnFrom(const Place& place) {
    for (Channel& c : m_channels) {
        c.from = place;
    }
}

void CResumePoint::GoOnFrom(unsigned channel, const Place& place) {
    if (channel < kChannels) {
        m_channels[channel].from = place;
    }
}

void CResumePoint::Turn(bool forward) { m_forward = forward; }

void CResumePoint::Shown(unsigned channel, int64_t timeUs, uint32_t index) {
    if (channel < kChannels) {
        // Index 4 is stored as 5 frames; kWholeStamp is kept as it is, since adding one would wrap
        // to 0.
        m_channels[channel].shown = Place{timeUs, index == kWholeStamp ? kWholeStamp : index + 1};
    }
}

bool CResumePoint::RunUp(unsigned channel, uint64_t run, std::optional<int64_t> timeUs, uint32_t index) {
    if (channel >= kChannels || run != m_run || !timeUs) {
        return false;
    }
    std::optional<Place>& from = m_channels[channel].from;
    if (!from) {
        return false;
    }
    if (AtOrBefore(*timeUs, index, *from, m_forward)) {
        return true;
    }
    from.reset();
    return false;
}

bool CResumePoint::CatchingUp(unsigned channel) const {
    return channel < kChannels && m_channels[channel].from.has_value();
}

void CResumePoint::Start(CPlaybackPacer& pacer, const PlaySpeed& speed, bool goesOn) {
    if (goesOn) {
        pacer.PlayOn(speed);
    } else {
        pacer.Play(speed);
    }
}

bool CResumePoint::Due(CPlaybackPacer& pacer, unsigned channel, int64_t timeUs, uint64_t generation, bool runUp) {
    return runUp ? pacer.AtOnce(channel, timeUs, generation) : pacer.WaitUntilDue(channel, timeUs, generation);
}
