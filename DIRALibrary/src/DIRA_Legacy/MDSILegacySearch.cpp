#include "DIRALibrary/src/DIRA_Legacy/MDSILegacy.h"

#include <cstdlib>
#include <list>
#include <set>
#include <vector>

#include "DIRALibrary/src/DIRA_Legacy/util/Guarded.h"
#include "basekit/logging/Log.h"

// The search operations of the Legacy back-end and their conversions.

namespace {

constexpr int kMinutesPerDay = 1440;
constexpr int kDefaultChannelCount = 8;

bool validDate(unsigned year, unsigned month, unsigned day) {
    return year <= 65535 && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool validDateTime(const _DIRA_SYSTEMTIME& t) {
    return validDate(t.wYear, t.wMonth, t.wDay) && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60;
}

// The minute of the given day at which a time falls: -1 before the day,
// kMinutesPerDay after it; rounded up when the minute has begun.
int minuteOfDay(const DateTime& t, const Date& day, bool roundUp) {
    if (t.date() < day) {
        return -1;
    }
    if (day < t.date()) {
        return kMinutesPerDay;
    }
    return t.hour() * 60 + t.minute() + (roundUp && t.second() > 0 ? 1 : 0);
}

bool validTime(const DateTime& t) {
    return !(t.date() == Date::InvalidDate) && t.hour() < 24 && t.minute() < 60 && t.second() < 62;
}

}  // namespace

// -------------------------------------------------------------------- search

int CMDSILegacy::searchSpeed(int speed) { return speed == 0 ? 1 : std::abs(speed); }

_DIRA_SYSTEMTIME CMDSILegacy::toSystemTime(const DateTime& time) {
    _DIRA_SYSTEMTIME out{};
    out.wYear = static_cast<uint16_t>(time.year());
    out.wMonth = static_cast<uint16_t>(time.month());
    out.wDay = static_cast<uint16_t>(time.day());
    out.wHour = static_cast<uint16_t>(time.hour());
    out.wMinute = static_cast<uint16_t>(time.minute());
    out.wSecond = static_cast<uint16_t>(time.second());
    return out;
}

int CMDSILegacy::channelCount() {
    if (const auto live = m_live.client()) {
        return std::max(0, std::min(live->getCamerainfo().count, MAX_LIVE_CAMERA_COUNT));
    }
    return kDefaultChannelCount;
}

void CMDSILegacy::searchJump(const _DIRA_SYSTEMTIME& time, int section) {
    const auto playback = m_search.client();
    if (!playback || !validDateTime(time)) {
        return;
    }
    const DateTime when(time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond, 0);
    Guarded([&] { playback->jump(m_searchVideoMask, m_searchAudioMask, when, section); });
}

eDIRAReturn CMDSILegacy::StartSearch(const unsigned* channelMasks, int maskCount, _DIRA_SYSTEMTIME time, int mode) {
    (void)maskCount;
    if (!m_search.client()) {
        return DIRA_OK;
    }
    if (!validDateTime(time)) {
        return DIRA_FAIL;
    }
    m_searchVideoMask.set(BitMask32(channelMasks != nullptr ? channelMasks[0] : 0u));
    m_searchTime = time;
    if (!m_searchVideoMask.isEmpty()) {
        searchJump(time, mode);
    }
    return DIRA_OK;
}

eDIRAReturn CMDSILegacy::SetSearchChannel(eDIRAStreamType type, const unsigned* channelMasks, int maskCount) {
    (void)maskCount;
    const auto playback = m_search.client();
    if (!playback) {
        return DIRA_OK;
    }
    const unsigned first = channelMasks != nullptr ? channelMasks[0] : 0u;
    m_searchVideoMask.resetAll();
    m_searchAudioMask.resetAll();
    if (type == DIRA_STREAM_VIDEO) {
        m_searchVideoMask = BitMask32(first);
    } else if (type == DIRA_STREAM_AUDIO) {
        m_searchAudioMask = BitMask32(first);
    }
    if (!m_searchVideoMask.isEmpty()) {
        Guarded([&] { playback->changeChannels(m_searchVideoMask); });
    }
    return DIRA_OK;
}

eDIRAReturn CMDSILegacy::SetSearchTime(_DIRA_SYSTEMTIME time) {
    if (m_search.client()) {
        m_searchTime = time;
    }
    return DIRA_OK;
}

void CMDSILegacy::SetSearchSpeed(int speed) { (void)speed; }

eDIRAReturn CMDSILegacy::RequestRecordDay(unsigned year, unsigned month) {
    const auto playback = m_search.client();
    if (!playback) {
        return DIRA_OK;
    }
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
        if (d.day() >= 1 && d.day() <= 31) {
            mask.set(d.day() - 1);
        }
    }
    if (m_pPlaybackListener != nullptr) {
        m_pPlaybackListener->recordDayReceived(m_nListenerID, static_cast<uint16_t>(year), static_cast<uint8_t>(month),
                                               mask.asUint32());
    }
    return DIRA_OK;
}

int CMDSILegacy::convertTimeTableToRecordStatus(int channelCount, const TimeTable& table, const Date& day,
                                                uint8_t* minutes) {
    const BitMask32 present = table.channels();
    int most = 0;
    for (int c = 0; c < channelCount && c < 32; ++c) {
        if (!present.isSet(c)) {
            continue;
        }
        const Timeline::Sections* sections = table.timeline(c);
        if (table.mergedTimeline(c) == nullptr || sections == nullptr) {
            continue;
        }
        int n = 0;
        for (const auto& section : *sections) {
            ++n;
            for (const Interval& interval : section.second) {
                if (!validTime(interval.from()) || !validTime(interval.to())) {
                    continue;
                }
                // Clipped to the asked day: a slice may cross midnight.
                const int start = std::max(0, minuteOfDay(interval.from(), day, true));
                const int end = std::min(kMinutesPerDay, minuteOfDay(interval.to(), day, false));
                for (int m = start; m < end; ++m) {
                    uint8_t& count = minutes[c * kMinutesPerDay + m];
                    if (count < 255) {
                        ++count;
                    }
                }
            }
        }
        most = std::max(most, n);
    }
    return most;
}

eDIRAReturn CMDSILegacy::RequestRecordMinute(unsigned year, unsigned month, unsigned day) {
    const auto playback = m_search.client();
    if (!playback) {
        return DIRA_OK;
    }
    if (!validDate(year, month, day)) {
        return DIRA_FAIL;
    }
    const int count = channelCount();
    BitMask32 mask;
    for (int c = 0; c < count; ++c) {
        mask.set(c);
    }
    const Date date(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day));
    TimeTable table;
    Guarded([&] { playback->requestTimeTable(date, mask, table); });
    std::vector<uint8_t> minutes(static_cast<size_t>(count) * kMinutesPerDay, 0);
    const int sections = convertTimeTableToRecordStatus(count, table, date, minutes.data());
    debugTrace("Section count : %d", sections);
    if (m_pPlaybackListener != nullptr) {
        m_pPlaybackListener->recordMinuteReceived(m_nListenerID, static_cast<uint16_t>(year),
                                                  static_cast<uint8_t>(month), static_cast<uint8_t>(day),
                                                  static_cast<uint8_t>(count), minutes.data(), sections);
    }
    return DIRA_OK;
}

eDIRAReturn CMDSILegacy::RequestEventCalendar() {
    if (const auto playback = m_search.client()) {
        Guarded([&] { playback->requestEventCalendar(); });
    }
    return DIRA_OK;
}

void CMDSILegacy::PlayForward(unsigned speed) {
    if (const auto playback = m_search.client()) {
        m_searchAudioMask.set(0);
        const int pace = searchSpeed(static_cast<int>(speed));
        Guarded([&] { playback->play(m_searchVideoMask, m_searchAudioMask, true, pace); });
    }
}

void CMDSILegacy::PlayBackward(unsigned speed) {
    if (const auto playback = m_search.client()) {
        const int pace = searchSpeed(static_cast<int>(speed));
        Guarded([&] { playback->play(m_searchVideoMask, m_searchAudioMask, false, pace); });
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
    Guarded([&] { playback->requestTimeTable(t.date(), mask, table); });
    std::set<uint32_t> sections;
    table.sectionsInInterval(BitMask32(channelMask), Interval(t), sections);
    if (m_pPlaybackListener != nullptr) {
        m_pPlaybackListener->sectionCountReceived(m_nListenerID, static_cast<unsigned>(sections.size()));
    }
}

void CMDSILegacy::StopSearch() {
    if (!m_search.stop(false)) {
        return;
    }
    if (m_pListener != nullptr) {
        m_pListener->searchSessionDisconnected(m_nListenerID, true);
    }
}

void CMDSILegacy::SetSearchNoDelay(bool on) {
    if (const auto playback = m_search.client()) {
        Guarded([&] { playback->setNoDelay(on); });
    }
}
