// Search and playback operations of the VeltroH back-end (carried out by
// its player), and the recorded-stream answers that carry recorded and live
// H.264 / MPEG-4 frames.

#include <cstdio>

#include "DIRALibrary/src/DIRA_VeltroH/MDSIVeltroH.h"
#include "basekit/logging/Log.h"

// A session that is not live carries a search, and its answers are offered to VODAccept first;
// when the player refuses one, nothing of it is read. Both kinds of session share the checks and
// the readers below and part only once a whole frame is there.
void CMDSIVeltroH::onStream(VrH::CVeltroHSession& session, const VrH::AnsSSF& answer) {
    const bool search = !session.IsLive();
    if (search && !m_player.VODAccept()) {
        return;
    }
    const unsigned channel = answer.byChannel;
    // The range is checked before either reader sees the answer, so a channel number at or above
    // kMaxChannels is traced and dropped, whether live or recorded.
    if (channel >= kMaxChannels) {
        char text[64];
        std::snprintf(text, sizeof(text), "Channel is not valid!![CH:%d]", static_cast<int>(channel));
        debugTrace("%s - %s", "OnPacket", text);
        return;
    }
    // Header blocks and data units go to the same m_vodChannelInfo. A header that cannot be read
    // is passed over without ending the stream, as the result is discarded.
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
    // Live frames go straight to the listener and bypass the player with its buffering; without a
    // listener they are dropped here.
    if (!search) {
        if (m_pLiveListener != nullptr) {
            m_pLiveListener->videoFrameReceived(static_cast<unsigned long>(m_nListenerID), frame.codec, channel,
                                                frame.data, static_cast<unsigned>(frame.length));
        }
        return;
    }
    // Recorded frames are left to the player, which decides when they are shown.
    m_player.OnRecordedFrame(frame, channel);
}

eDIRAReturn CMDSIVeltroH::StartSearch(const ChannelSelection& channels, _DIRA_SYSTEMTIME time, int mode) {
    (void)mode;
    return m_player.StartSearch(channels, time);
}

eDIRAReturn CMDSIVeltroH::SetSearchChannel(eDIRAStreamType type, const ChannelSelection& channels) {
    (void)type;
    return m_player.SetSearchChannel(channels);
}

eDIRAReturn CMDSIVeltroH::SetSearchTime(_DIRA_SYSTEMTIME time) { return m_player.SetSearchTime(time); }

void CMDSIVeltroH::SetSearchSpeed(int speed) { (void)speed; }

eDIRAReturn CMDSIVeltroH::RequestRecordDay(unsigned year, unsigned month) {
    return m_player.RequestRecordDay(year, month);
}

eDIRAReturn CMDSIVeltroH::RequestRecordMinute(unsigned year, unsigned month, unsigned day) {
    return m_player.RequestRecordMinute(year, month, day);
}

eDIRAReturn CMDSIVeltroH::RequestEventCalendar() { return DIRA_OK; }

// Both directions share the player's Play: the first argument of PlaySpeed is true for forward and
// false for backward, and Bounded() is applied to the speed before the player gets it.
void CMDSIVeltroH::PlayForward(DiraPlaySpeed speed) { m_player.Play(PlaySpeed(true, speed.Bounded())); }
void CMDSIVeltroH::PlayBackward(DiraPlaySpeed speed) { m_player.Play(PlaySpeed(false, speed.Bounded())); }

void CMDSIVeltroH::SearchPause() { m_player.SearchPause(); }

void CMDSIVeltroH::StepForward() { m_player.StepForward(); }

void CMDSIVeltroH::StepBackward() { m_player.StepBackward(); }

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

void CMDSIVeltroH::StopSearch() { m_player.StopSearch(); }
