#pragma once

// The search session of a Legacy back-end: its pooled playback client on the
// port after the site's, and that client's reports turned into the
// back-end's listener calls (playback dispatcher or media display thread).

#include <cstdint>
#include <list>

#include "DIRALibrary/src/DIRA_Legacy/playback/PlaybackClient.h"
#include "DIRALibrary/src/DIRA_Legacy/LegacySession.h"

class LegacySearchSession : public IPlaybackClientListener, public LegacySession<PlaybackClient, PlaybackClientPool> {
public:
    using LegacySession::LegacySession;

    // Connects a pooled client and reports the result.
    void open();
    // Ends the session; pauseFirst when the back-end closes. False when
    // there was none.
    bool stop(bool pauseFirst);

    void playbackClientDisconnected(PlaybackClient* client, int handle, int reason) override;
    void playbackClientPlaybackStarted(PlaybackClient* client, int value) override;
    void playbackClientVideoFrameReceived(PlaybackClient* client, int channel, const DateTime* time,
                                          const uint8_t* payload, uint32_t length, bool isKey, uint16_t width,
                                          uint16_t height, uint32_t syncKeyID, uint16_t syncIndex, uint64_t timeStamp,
                                          uint32_t timeStampScale, uint32_t codec) override;
    void playbackClientAudioFrameReceived(PlaybackClient* client, MediaFrame* frame) override;
    void playbackClientPaused(int reason) override;
    void playbackClientEventListReceived(PlaybackClient* client, const EventList* list) override;
    void playbackClientEventCalendarReceived(PlaybackClient* client, const std::list<Date>* dates) override;
};
