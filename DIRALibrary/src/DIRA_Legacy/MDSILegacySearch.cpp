/*
 * Turns the access layer's search calls into operations on the search session's client, and that
 * client's reports into listener calls. Operations fetch the client first; when there is none,
 * those with a result return DIRA_OK and nothing is sent. The video and audio masks are shared
 * state: jumps, plays and steps send whatever they hold at that moment, so channels have to be
 * chosen before playing. Record days, record minutes and section counts reach the listener before
 * the request returns, while event lists and the event calendar come back through the search
 * reports.
 */
#include "DIRALibrary/src/DIRA_Legacy/MDSILegacy.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <set>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/ListenerCall.h"
#include "DIRALibrary/src/DIRA_Legacy/LegacyTables.h"
#include "DIRALibrary/src/DIRA_Legacy/util/Guarded.h"
#include "basekit/logging/Log.h"

// The search operations of the Legacy back-end and their reports.

using Legacy::Guarded;
using Legacy::kMinutesPerDay;
using Legacy::TimeTable;

namespace {

constexpr int kDefaultChannelCount = 8;

bool validDate(unsigned year, unsigned month, unsigned day) {
    // Checks each field by itself, not against the calendar: 30 February passes. The year limit
    // keeps the later casts to uint16_t lossless.
    return year <= 65535 && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool validDateTime(const _DIRA_SYSTEMTIME& t) {
    return validDate(t.wYear, t.wMonth, t.wDay) && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60;
}

}  // namespace

// -------------------------------------------------------------------- search

int CMDSILegacy::channelCount() {
    // The count comes from the live session even for search requests, so it can change when live
    // opens or closes. A negative camera count becomes 0.
    if (const auto live = m_live.client()) {
        return std::max(0, std::min(live->getCamerainfo().count, MAX_LIVE_CAMERA_COUNT));
    }
    return kDefaultChannelCount;
}

void CMDSILegacy::searchJump(const _DIRA_SYSTEMTIME& time, int section) {
    const auto playback = m_search.client();
    // Returns silently on a missing client or a bad time, so a caller that must report failure has
    // to check the time itself, as StartSearch does.
    if (!playback || !validDateTime(time)) {
        return;
    }
    const DateTime when(time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond, 0);
    Guarded([&] { playback->jump(m_searchVideoMask, m_searchAudioMask, when, section); });
}

eDIRAReturn CMDSILegacy::StartSearch(const ChannelSelection& channels, _DIRA_SYSTEMTIME time, int mode) {
    // Tested before the time: without a search client even an invalid time gives DIRA_OK.
    if (!m_search.client()) {
        return DIRA_OK;
    }
    // Rejected before any state changes, so a bad time leaves the mask and the stored time as they
    // were.
    if (!validDateTime(time)) {
        return DIRA_FAIL;
    }
    m_searchVideoMask.set(WireMask(channels));
    m_searchTime = time;
    // With no video channel chosen the time is still stored and DIRA_OK returned, but no jump is
    // sent.
    if (!m_searchVideoMask.isEmpty()) {
        searchJump(time, mode);
    }
    return DIRA_OK;
}

eDIRAReturn CMDSILegacy::SetSearchChannel(eDIRAStreamType type, const ChannelSelection& channels) {
    const auto playback = m_search.client();
    if (!playback) {
        return DIRA_OK;
    }
    // Both masks are cleared first, so choosing one type drops the other; a type that is neither
    // video nor audio leaves both empty.
    m_searchVideoMask.resetAll();
    m_searchAudioMask.resetAll();
    if (type == DIRA_STREAM_VIDEO) {
        m_searchVideoMask = WireMask(channels);
    } else if (type == DIRA_STREAM_AUDIO) {
        m_searchAudioMask = WireMask(channels);
    }
    // Only video channels are sent at once. An audio choice waits in its mask for the next play,
    // step or jump. A video selection of channel 40 alone also sends nothing, as the wire mask
    // covers channels 0-31.
    if (!m_searchVideoMask.isEmpty()) {
        Guarded([&] { playback->changeChannels(m_searchVideoMask); });
    }
    return DIRA_OK;
}

eDIRAReturn CMDSILegacy::SetSearchTime(_DIRA_SYSTEMTIME time) {
    // Stores the time unchecked and sends nothing, so the playback position does not move.
    if (m_search.client()) {
        m_searchTime = time;
    }
    return DIRA_OK;
}

// The speed travels with each play call, so a value given here changes nothing.
void CMDSILegacy::SetSearchSpeed(int speed) { (void)speed; }

eDIRAReturn CMDSILegacy::RequestRecordDay(unsigned year, unsigned month) {
    const auto playback = m_search.client();
    if (!playback) {
        return DIRA_OK;
    }
    // Day 1 is a filler that always passes; only the year and month are being tested.
    if (!validDate(year, month, 1)) {
        return DIRA_FAIL;
    }
    std::list<Date> days;
    Guarded([&] {
        playback->recordingDays(Date(static_cast<int>(year), static_cast<int>(month), 1),
                                Date(static_cast<int>(year), static_cast<int>(month), 31), days);
    });
    BitMask32 mask;
    for (const Date& d : days) {
        // Day d becomes bit d - 1: days 1, 3 and 31 set bits 0, 2 and 30. The range test keeps a
        // day of 0 from asking for bit -1. When no days come back, the listener still gets an
        // empty mask.
        if (d.day() >= 1 && d.day() <= 31) {
            mask.set(d.day() - 1);
        }
    }
    if (m_pPlaybackListener != nullptr) {
        CallListener("record days", [&] {
            m_pPlaybackListener->recordDayReceived(m_nListenerID, static_cast<uint16_t>(year),
                                                   static_cast<uint8_t>(month), mask.asUint32());
        });
    }
    return DIRA_OK;
}

eDIRAReturn CMDSILegacy::RequestRecordMinute(unsigned year, unsigned month, unsigned day) {
    const auto playback = m_search.client();
    if (!playback) {
        return DIRA_OK;
    }
    if (!validDate(year, month, day)) {
        return DIRA_FAIL;
    }
    // One count sizes the request mask, the minute buffer and the value given to the listener.
    // Reading it again between these steps could give another number, since it depends on the live
    // session.
    const int count = channelCount();
    BitMask32 mask;
    for (int c = 0; c < count; ++c) {
        mask.set(c);
    }
    const Date date(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day));
    TimeTable table;
    Guarded([&] { playback->requestTimeTable(date, mask, table); });
    // Holds one byte per channel and minute, 8 x 1440 = 11520 for 8 channels. It starts at zero,
    // so minutes the conversion does not mark read as 0.
    std::vector<uint8_t> minutes(static_cast<size_t>(count) * kMinutesPerDay, 0);
    const int sections = Legacy::convertTimeTableToRecordStatus(count, table, date, minutes.data());
    debugTrace("Section count : %d", sections);
    if (m_pPlaybackListener != nullptr) {
        CallListener("record minutes", [&] {
            // The buffer is local and goes when this method returns; a listener that needs the
            // minutes later must copy them during the call.
            m_pPlaybackListener->recordMinuteReceived(m_nListenerID, static_cast<uint16_t>(year),
                                                      static_cast<uint8_t>(month), static_cast<uint8_t>(day),
                                                      static_cast<uint8_t>(count), minutes.data(), sections);
        });
    }
    return DIRA_OK;
}

eDIRAReturn CMDSILegacy::RequestEventCalendar() {
    if (const auto playback = m_search.client()) {
        Guarded([&] { playback->requestEventCalendar(); });
    }
    return DIRA_OK;
}

DiraPlaySpeed CMDSILegacy::searchSpeed(DiraPlaySpeed speed) {
    // The DIRA function set's word is the protocol's signed int.
    const auto value = static_cast<int32_t>(speed.Value());
    // Negating as unsigned keeps the lowest int defined: 0x80000000 gives 2147483648, which
    // Bounded then cuts down. A word of 0xFFFFFFFC reads as -4 and gives 4. The sign is dropped
    // because the direction is passed to PlaySpeed separately.
    const uint32_t size = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    return DiraPlaySpeed(std::max(size, 1u)).Bounded();
}

// A play forward takes audio channel 0 in for good.
void CMDSILegacy::PlayForward(DiraPlaySpeed speed) {
    if (const auto playback = m_search.client()) {
        // The bit stays until SetSearchChannel clears the masks, so later backward plays, steps
        // and jumps carry audio channel 0 too.
        m_searchAudioMask.set(0);
        Guarded([&] { playback->play(m_searchVideoMask, m_searchAudioMask, PlaySpeed(true, searchSpeed(speed))); });
    }
}

void CMDSILegacy::PlayBackward(DiraPlaySpeed speed) {
    if (const auto playback = m_search.client()) {
        Guarded([&] { playback->play(m_searchVideoMask, m_searchAudioMask, PlaySpeed(false, searchSpeed(speed))); });
    }
}

void CMDSILegacy::SearchPause() {
    if (const auto playback = m_search.client()) {
        Guarded([&] { playback->pause(); });
    }
}

void CMDSILegacy::StepForward() {
    if (const auto playback = m_search.client()) {
        Guarded([&] { playback->step(m_searchVideoMask, m_searchAudioMask, true); });
    }
}

void CMDSILegacy::StepBackward() {
    if (const auto playback = m_search.client()) {
        Guarded([&] { playback->step(m_searchVideoMask, m_searchAudioMask, false); });
    }
}

void CMDSILegacy::RequestEventList(_DIRA_SYSTEMTIME day, unsigned channelMask, unsigned eventTypes, unsigned maxCount) {
    const auto playback = m_search.client();
    // Only the date part is checked and used; the time of day is ignored.
    if (!playback || !validDate(day.wYear, day.wMonth, day.wDay)) {
        return;
    }
    const Date date(day.wYear, day.wMonth, day.wDay);
    Guarded([&] { playback->requestEventList(date, channelMask, eventTypes, maxCount); });
}

void CMDSILegacy::RequestEventListContinue(unsigned value, bool flag) {
    if (const auto playback = m_search.client()) {
        Guarded([&] { playback->requestEventListContinue(value, flag); });
    }
}

void CMDSILegacy::JumpToEvent(DIRA_MediaPosition position, unsigned channelMask) {
    if (const auto playback = m_search.client()) {
        // The three position words are copied without being interpreted, so no date check applies.
        // The channels come from the argument, and the search masks are neither used nor changed.
        MediaPosition where;
        for (int i = 0; i < 3; ++i) {
            where.words[i] = position.dwPosition[i];
        }
        Guarded([&] { playback->jumpToEvent(where, channelMask); });
    }
}

void CMDSILegacy::RequestSectionCount(unsigned channelMask, _DIRA_SYSTEMTIME time) {
    const auto playback = m_search.client();
    if (!playback || !validDateTime(time)) {
        return;
    }
    const int count = channelCount();
    BitMask32 mask;
    for (int c = 0; c < count; ++c) {
        mask.set(c);
    }
    const DateTime t(time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond, 0);
    TimeTable table;
    // The table is requested for the whole channel count; the caller's channelMask narrows only
    // the counting below.
    Guarded([&] { playback->requestTimeTable(t.date(), mask, table); });
    std::set<uint32_t> sections;
    // The set keeps each section number once: if channels 1 and 2 both have section 0, the count
    // is 1, not 2.
    table.sectionsInInterval(BitMask32(channelMask), Interval(t), sections);
    if (m_pPlaybackListener != nullptr) {
        CallListener("sectionCountReceived", [&] {
            m_pPlaybackListener->sectionCountReceived(m_nListenerID, static_cast<unsigned>(sections.size()));
        });
    }
}

void CMDSILegacy::StopSearch() {
    // The listener hears of the end from here only when stop returns true. Unlike searchEnded,
    // this path makes no searchSessionClosed call.
    if (!m_search.stop(false)) {
        return;
    }
    if (m_pListener != nullptr) {
        CallListener("searchSessionDisconnected", [&] { m_pListener->searchSessionDisconnected(m_nListenerID, true); });
    }
}

void CMDSILegacy::SetSearchNoDelay(bool on) {
    if (const auto playback = m_search.client()) {
        Guarded([&] { playback->setNoDelay(on); });
    }
}

void CMDSILegacy::searchEnded(int reason, bool byRequest) {
    // The general listener comes first and learns whether the end was requested; the playback
    // listener then gets the reason. Without a general listener neither is called.
    if (m_pListener != nullptr) {
        CallListener("searchSessionDisconnected",
                     [&] { m_pListener->searchSessionDisconnected(m_nListenerID, byRequest); });
        if (m_pPlaybackListener != nullptr) {
            CallListener("searchSessionClosed", [&] { m_pPlaybackListener->searchSessionClosed(reason); });
        }
    }
}

void CMDSILegacy::searchVideo(uint32_t codec, unsigned channel, _DIRA_SYSTEMTIME time, const uint8_t* data,
                              unsigned size, bool isKey, int width, int height) {
    if (m_pPlaybackListener != nullptr) {
        // Frames go straight to the listener rather than through CallListener. The data pointer is
        // passed on without a copy, and the FourCC is mapped to the access layer's codec id on the
        // way.
        m_pPlaybackListener->videoFrameReceived(m_nListenerID, videoCodecId(codec), channel, time, data, size, isKey,
                                                width, height);
    }
}

void CMDSILegacy::searchAudio(eDIRACodecID codec, unsigned channel, _DIRA_SYSTEMTIME time, const uint8_t* data,
                              unsigned size) {
    if (m_pPlaybackListener != nullptr) {
        CallListener("audioFrameReceived",
                     [&] { m_pPlaybackListener->audioFrameReceived(m_nListenerID, codec, channel, time, data, size); });
    }
}

void CMDSILegacy::searchPaused(int reason) {
    if (m_pPlaybackListener != nullptr) {
        CallListener("pauseReasonReceived", [&] { m_pPlaybackListener->pauseReasonReceived(reason); });
    }
}

void CMDSILegacy::searchEventList(DIRA_EventListElement* elements, unsigned count, bool flag1, bool flag2) {
    if (m_pPlaybackListener != nullptr) {
        // The element array is handed over by pointer, not copied.
        CallListener("eventListReceived",
                     [&] { m_pPlaybackListener->eventListReceived(m_nListenerID, elements, count, flag1, flag2); });
    }
}

void CMDSILegacy::searchEventCalendar(const _DIRA_SYSTEMTIME* dates, unsigned count) {
    if (m_pPlaybackListener != nullptr) {
        CallListener("eventCalendarReceived",
                     [&] { m_pPlaybackListener->eventCalendarReceived(m_nListenerID, dates, count); });
    }
}
