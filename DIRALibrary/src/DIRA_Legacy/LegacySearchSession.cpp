/*
 * Runs the recorded-video session on a pooled playback client and turns that client's reports into
 * calls on the owner. A connection begins with consume(), goes on with the base's connect(), and
 * from then on the slot holds the client. It ends in one of two ways: stop() takes the client out
 * of the slot and winds it down on the calling thread, while disconnect() leaves it in the slot
 * and lets the close report tell the owner. The request flag ties consume(), disconnect() and that
 * report together.
 */
#include "DIRALibrary/src/DIRA_Legacy/LegacySearchSession.h"

#include <vector>

#include "DIRALibrary/src/DIRA_Legacy/LegacyTables.h"
#include "DIRALibrary/src/DIRA_Legacy/util/Guarded.h"
#include "DIRALibrary/src/DIRA_Legacy/util/MediaUtil.h"
#include "basekit/Exception.h"
#include "basekit/logging/Log.h"
#include "mediakit/MediaFrame.h"

namespace Legacy {

PlaybackClient* LegacySearchSession::consume() {
    // A request left over from the previous connection would make a later loss of this one look
    // asked for.
    m_disconnectRequested.store(false);
    PlaybackClient* client = PlaybackClientPool::instance()->consume(this);
    // Before the slot watches the client's close reports: they are the new
    // connection's from then on.
    client->awaitLastClose();
    return client;
}

bool LegacySearchSession::stop(bool pauseFirst) {
    PlaybackClient* playback = m_slot.take();
    // Null from the slot means there is no session to end, so a repeated stop() does nothing and
    // answers false.
    if (playback == nullptr) {
        return false;
    }
    if (pauseFirst) {
        Guarded([&] { playback->pause(); });
    }
    // Joined, not only asked to stop: the display thread calls the back-end,
    // which may be released after Close.
    Guarded([&] { playback->stopMediaDisplayThread(); });
    Guarded([&] { playback->joinMediaDisplayThread(); });
    Guarded([&] { playback->disconnect(); });
    // Comes last: back in the pool the client can be consumed by another session, so its display
    // thread must have ended and its connection been told to close by then.
    m_slot.handBack(playback);
    return true;
}

bool LegacySearchSession::disconnect() {
    const auto playback = client();
    if (!playback) {
        return false;
    }
    // Set before the disconnect, because the close report comes on another thread and may read the
    // flag before disconnect() returns.
    m_disconnectRequested.store(true);
    playback->disconnect();
    return true;
}

// The reason is captured by value, while the request flag is read only when the slot runs the
// callback, which can be after this method has returned.
void LegacySearchSession::playbackClientDisconnected(PlaybackClient* client, int, int reason) {
    // Kept until the connect has been reported when that is still under way.
    m_slot.closed(client, [this, reason] { m_owner.searchEnded(reason, m_disconnectRequested.load()); });
}

// The owner's interface has no call for the start of playback, so the report ends here.
void LegacySearchSession::playbackClientPlaybackStarted(PlaybackClient*, int) {}

void LegacySearchSession::playbackClientVideoFrameReceived(PlaybackClient*, int channel, const DateTime* time,
                                                           const uint8_t* payload, uint32_t length, bool isKey,
                                                           uint16_t width, uint16_t height, uint32_t, uint16_t,
                                                           uint64_t, uint32_t, uint32_t codec) {
    // Empty frames are dropped. A frame without a time is still passed on, with a
    // value-initialised time in its place.
    if (length != 0) {
        const _DIRA_SYSTEMTIME when = time != nullptr ? toSystemTime(*time) : _DIRA_SYSTEMTIME{};
        m_owner.searchVideo(codec, static_cast<unsigned>(channel), when, payload, length, isKey, width, height);
    }
}

void LegacySearchSession::playbackClientAudioFrameReceived(PlaybackClient*, MediaFrame* frame) {
    if (frame == nullptr) {
        return;
    }
    const eDIRACodecID code = LegacyAudioCodecId(*frame, true);
    // Audio in a codec the access layer has no ID for is dropped without a report.
    if (code != DIRA_CODEC_NONE) {
        m_owner.searchAudio(code, static_cast<unsigned>(frame->channel()), toSystemTime(frame->dateTime()),
                            static_cast<const uint8_t*>(frame->data()), frame->mediaDataSize());
    }
}

void LegacySearchSession::playbackClientPaused(int reason) { m_owner.searchPaused(reason); }

// The arrays belong to this call: the listener may use them only during it.
void LegacySearchSession::playbackClientEventListReceived(PlaybackClient*, const EventList* list) {
    if (list == nullptr) {
        return;
    }
    debugTrace("Received Event List ======================== ");
    std::vector<DIRA_EventListElement> elements;
    elements.reserve(list->elements.size());
    for (const EventListElement& e : list->elements) {
        DIRA_EventListElement out{};
        out.byType = e.first;
        out.stTime = toSystemTime(e.dateTime);
        out.dwChannelMask = e.channelMask.asUint32();
        for (int i = 0; i < 3; ++i) {
            out.Position.dwPosition[i] = e.position.words[i];
        }
        out.qwMediaID = e.mediaID;
        out.byFlag = e.second;
        debugTrace("Received media ID : [%d]", static_cast<int>(e.mediaID));
        debugTrace("Received media time [%d:%d]", e.dateTime.hour(), e.dateTime.minute());
        elements.push_back(out);
    }
    // A null list makes no call at all, but an empty one is reported as nullptr with count 0, so
    // the owner learns that the search found nothing. The explicit nullptr is needed because
    // data() of an empty vector need not be null. The list's second flag goes out as flag1, its
    // first as flag2.
    m_owner.searchEventList(elements.empty() ? nullptr : elements.data(), static_cast<unsigned>(elements.size()),
                            list->second, list->first);
}

void LegacySearchSession::playbackClientEventCalendarReceived(PlaybackClient*, const std::list<Date>* dates) {
    if (dates == nullptr) {
        return;
    }
    debugTrace("Received Event Calendar ==================================");
    std::vector<_DIRA_SYSTEMTIME> records;
    int n = 0;
    for (const Date& d : *dates) {
        // Only the date is filled in; the time of day stays at its initial value.
        _DIRA_SYSTEMTIME r{};
        r.wYear = static_cast<uint16_t>(d.year());
        r.wMonth = static_cast<uint16_t>(d.month());
        r.wDay = static_cast<uint16_t>(d.day());
        debugTrace("Date %d =====", n++);
        debugTrace("YEAR : %d", d.year());
        debugTrace("MONTH : %d", d.month());
        debugTrace("DAY : %d", d.day());
        records.push_back(r);
    }
    m_owner.searchEventCalendar(records.empty() ? nullptr : records.data(), static_cast<unsigned>(records.size()));
}

}  // namespace Legacy
