#pragma once

// The search session of a Legacy back-end: its pooled playback client on the
// port after the site's, and that client's reports passed on to the owner in
// the access layer's terms (playback dispatcher or media display thread).

#include <atomic>
#include <cstdint>
#include <list>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "DIRALibrary/src/DIRA_Legacy/LegacySession.h"
#include "DIRALibrary/src/DIRA_Legacy/playback/PlaybackClient.h"

namespace Legacy {

class LegacySearchSession : public IPlaybackClientListener, public LegacySession<PlaybackClient, PlaybackClientPool> {
public:
    // The owner's side: recorded video and pauses come on the media display
    // thread, everything else on the playback dispatcher thread. Arrays
    // belong to the call.
    class Client {
    public:
        // reason: the Legacy close reason; byRequest: the owner asked for
        // the end (close), else the connection was lost.
        virtual void searchEnded(int reason, bool byRequest) = 0;
        // codec: the frame's video codec FourCC.
        virtual void searchVideo(uint32_t codec, unsigned channel, _DIRA_SYSTEMTIME time, const uint8_t* data,
                                 unsigned size, bool isKey, int width, int height) = 0;
        virtual void searchAudio(eDIRACodecID codec, unsigned channel, _DIRA_SYSTEMTIME time, const uint8_t* data,
                                 unsigned size) = 0;
        virtual void searchPaused(int reason) = 0;
        virtual void searchEventList(DIRA_EventListElement* elements, unsigned count, bool flag1, bool flag2) = 0;
        virtual void searchEventCalendar(const _DIRA_SYSTEMTIME* dates, unsigned count) = 0;

    protected:
        ~Client() = default;
    };

    LegacySearchSession(Client& owner, SessionSlots& slots) : LegacySession(slots), m_owner(owner) {}

    // A pooled client for the session's next connection, its reports coming
    // here, once the report of its last connection's close has run; the
    // owner connects it (connect) on the thread that opens the session.
    PlaybackClient* consume();
    // Ends the session; pauseFirst when the back-end closes. False when
    // there was none.
    bool stop(bool pauseFirst);
    // Disconnects the session on the owner's request, its end reported by
    // the client's close; false when there was none.
    bool disconnect();

private:
    // IPlaybackClientListener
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

    Client& m_owner;
    // The session's end was asked for: set by disconnect(), cleared by
    // consume(), read by the close report of the same connection.
    std::atomic<bool> m_disconnectRequested{false};
};

}  // namespace Legacy
