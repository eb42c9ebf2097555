#include "DIRALibrary/src/DIRA_Legacy/MDSILegacy.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "DIRALibrary/src/DIRA_Legacy/util/Guarded.h"
#include "basekit/Exception.h"
#include "basekit/logging/Log.h"

namespace {

constexpr int kMinutesPerDay = 1440;
constexpr int kDefaultChannelCount = 8;

bool validDate(unsigned year, unsigned month, unsigned day)
{
    return year <= 65535 && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool validDateTime(const _DIRA_SYSTEMTIME& t)
{
    return validDate(t.wYear, t.wMonth, t.wDay) && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60;
}

// The minute of the given day at which a time falls: -1 before the day,
// kMinutesPerDay after it; rounded up when the minute has begun.
int minuteOfDay(const DateTime& t, const Date& day, bool roundUp)
{
    if (t.date() < day) {
        return -1;
    }
    if (day < t.date()) {
        return kMinutesPerDay;
    }
    return t.hour() * 60 + t.minute() + (roundUp && t.second() > 0 ? 1 : 0);
}

bool validTime(const DateTime& t)
{
    return !(t.date() == Date::InvalidDate) && t.hour() < 24 && t.minute() < 60 && t.second() < 62;
}

// Runs one send on the live connection: a connection already gone answers
// 300 (its disconnected report ends the session), a refused send (full
// queue, unwritable message) 200; no exception leaves an operation.
template <typename Send>
eDIRAReturn SendOnLive(Send&& send)
{
    try {
        send();
    } catch (const InvalidSessionHandleException&) {
        return DIRA_INVALID_HANDLE;
    } catch (const Exception& e) {
        debugTraceException(&e);
        return DIRA_FAIL;
    }
    return DIRA_OK;
}

}  // namespace

CMDSILegacy::CMDSILegacy()
{
    // A write on a dropped connection must fail, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
}

CMDSILegacy::~CMDSILegacy()
{
    // A setup open still under way uses this back-end.
    m_setup.stopOpen();
    // A pool thread may still be reporting the close of a connection that
    // was this back-end's.
    m_slots.waitForCloseReports();
}

// ------------------------------------------------------------------ sessions

eDIRAReturn CMDSILegacy::Open(const sDIRAOpenParam& param)
{
    m_openParam = param;
    // The main session has no connection of its own: it is up at once.
    if (m_pListener != nullptr) {
        m_pListener->mainSessionConnectResult(m_nListenerID, true);
    }
    return DIRA_OK;
}

void CMDSILegacy::Close()
{
    m_live.close();
    // Paused, and its display thread joined, not only asked to stop: that
    // thread calls this back-end, which may be released after Close.
    m_search.stop(true);
    m_setup.close();
    if (m_pListener != nullptr) {
        m_pListener->liveSessionDisconnected(m_nListenerID, true);
        m_pListener->searchSessionDisconnected(m_nListenerID, true);
        m_pListener->setupSessionDisconnected(m_nListenerID, true);
        m_pListener->mainSessionDisconnected(m_nListenerID, true);
    }
}

eDIRAReturn CMDSILegacy::QueryConnectionInfo(sDIRAConnectionInfo* out)
{
    const auto live = m_live.client();
    if (!live || out == nullptr) {
        return DIRA_NOT_CONNECTED;
    }
    std::memset(static_cast<void*>(out), 0, sizeof(*out));
    uint8_t system[5] = {};
    live->remoteSystemValues(system);
    out->dwRelayCount = system[4];
    const CameraInfo cameras = live->getCamerainfo();
    const int count = std::max(0, std::min(cameras.count, MAX_LIVE_CAMERA_COUNT));
    out->dwChannelCount = static_cast<uint32_t>(count);
    out->bPTZAuth = true;
    for (int i = 0; i < count; ++i) {
        sChannelInfo& channel = out->Channels[i];
        channel.bExist = 1;
        channel.bPTZ = cameras.ptzAvailable[i] ? 1 : 0;
        std::memcpy(channel.szName, cameras.titles[i], strnlen(cameras.titles[i], 32));
    }
    if (m_pLiveListener != nullptr) {
        for (int i = 0; i < count; ++i) {
            m_pLiveListener->cameraCovertReceived(m_nListenerID, static_cast<uint8_t>(i),
                                                  static_cast<uint8_t>(cameras.covert[i]) != 0);
        }
    }
    return DIRA_OK;
}

eDIRAReturn CMDSILegacy::OpenSession(unsigned sessionType, unsigned option)
{
    (void)option;
    switch (sessionType) {
        case DIRA_SESSION_LIVE:
            if (m_live.client()) {
                debugTrace("[Legacy::OpenSession] Err - Live session");
                return DIRA_FAIL;
            }
            m_live.open();
            return DIRA_OK;
        case DIRA_SESSION_SEARCH:
            if (m_search.client()) {
                debugTrace("[Legacy::OpenSession] Err - Search session");
                return DIRA_FAIL;
            }
            m_search.open();
            return DIRA_OK;
        case DIRA_SESSION_SETUP:
            if (!m_setup.startOpen()) {
                debugTrace("[Legacy::OpenSession] Err - Setup session");
                return DIRA_FAIL;
            }
            return DIRA_OK;
        default:
            debugTrace("[Legacy::OpenSession] Err - Unknown session");
            return DIRA_FAIL;
    }
}

eDIRAReturn CMDSILegacy::CloseSession(unsigned sessionType)
{
    switch (sessionType) {
        case DIRA_SESSION_LIVE:
            if (const auto live = m_live.client()) {
                live->disconnect();
                return DIRA_OK;
            }
            debugTrace("[Legacy::CloseSession] Err - Live session");
            return DIRA_FAIL;
        case DIRA_SESSION_SEARCH:
            if (const auto playback = m_search.client()) {
                playback->disconnect();
                return DIRA_OK;
            }
            debugTrace("[Legacy::CloseSession] Err - Search session");
            return DIRA_FAIL;
        case DIRA_SESSION_SETUP:
            return DIRA_OK;
        default:
            debugTrace("[Legacy::CloseSession] Err - Unknown session");
            return DIRA_FAIL;
    }
}

// ---------------------------------------------------------------------- live

int CMDSILegacy::ptzFunctionCode(int action)
{
    switch (action) {
        case 1: return 1;
        case 2: return 6;
        case 3: return 3;
        case 4: return 4;
        case 5: return 2;
        case 6: return 0;
        case 7: return 7;
        case 8: return 5;
        case 9: return 8;
        case 10: return 9;
        case 11: return 10;
        case 12: return 11;
        case 14: return 13;
        case 15: return 12;
        default: return -1;
    }
}

int CMDSILegacy::presetAction(int action)
{
    switch (action) {
        case 0: return 1;
        case 1: return 2;
        default: return 255;
    }
}

eDIRAReturn CMDSILegacy::StartLive(eDIRAStreamType type, const unsigned* channelMasks, int maskCount,
                                   int streamOption)
{
    (void)maskCount;
    (void)streamOption;
    const auto live = m_live.client();
    if (!live) {
        return DIRA_FAIL;
    }
    return SendOnLive([&] {
        if (type == DIRA_STREAM_VIDEO) {
            live->sendVideoChannelMask(BitMask32(channelMasks != nullptr ? channelMasks[0] : 0u));
        } else if (type == DIRA_STREAM_AUDIO) {
            live->sendAudioChannelMask(BitMask32(0xFFFFFFFFu));
        }
    });
}

void CMDSILegacy::StopLive()
{
    if (const auto live = m_live.client()) {
        live->disconnect();
    }
}

eDIRAReturn CMDSILegacy::ControlPTZ(unsigned channel, eMDSIPTZ action, float speed)
{
    (void)speed;
    const auto live = m_live.client();
    if (!live) {
        return DIRA_NOT_CONNECTED;
    }
    int startStop = CameraPtzCommand::STOP;
    if (action != MDSI_PTZ_STOP) {
        m_lastPtzAction = action;
        startStop = CameraPtzCommand::START;
    }
    // A stop carries the function of the movement it ends.
    CameraPtzCommand command(static_cast<int>(channel & 0xFF), ptzFunctionCode(m_lastPtzAction) & 0xFF, startStop,
                             0);
    return SendOnLive([&] { live->sendPtzCommand(&command); });
}

eDIRAReturn CMDSILegacy::ControlPreset(unsigned channel, eDIRAPreset action, unsigned preset)
{
    const auto live = m_live.client();
    if (!live) {
        return DIRA_NOT_CONNECTED;
    }
    CameraPtzPresetCommand command(static_cast<int>(channel & 0xFF), presetAction(action),
                                   static_cast<int>(preset & 0xFF));
    command.name[0] = '\0';
    return SendOnLive([&] { live->sendPtzCommand(&command); });
}

eDIRAReturn CMDSILegacy::ControlRelay(unsigned relay, bool on)
{
    const auto live = m_live.client();
    if (!live) {
        return DIRA_NOT_CONNECTED;
    }
    AlarmCommand command(static_cast<int>(relay & 0xFF), on);
    command.flag1 = false;
    command.flag3 = false;
    command.name[0] = '\0';
    return SendOnLive([&] { live->sendAlarmCommand(&command); });
}

eDIRAReturn CMDSILegacy::ControlZoom(unsigned channel, bool zoomIn, float speed)
{
    const int function = zoomIn ? 8 : 9;
    const int step = static_cast<int>(6 * speed) + 1;
    const auto live = m_live.client();
    if (!live) {
        return DIRA_NOT_CONNECTED;
    }
    if (function == m_lastZoomFunction) {
        return DIRA_OK;
    }
    CameraPtzCommand command(static_cast<int>(channel & 0xFF), function, CameraPtzCommand::START, step);
    const eDIRAReturn sent = SendOnLive([&] { live->sendPtzCommand(&command); });
    if (sent != DIRA_OK) {
        return sent;
    }
    m_lastZoomFunction = static_cast<int8_t>(function);
    return DIRA_OK;
}

// -------------------------------------------------------------------- search

int CMDSILegacy::searchSpeed(int speed) { return speed == 0 ? 1 : std::abs(speed); }

_DIRA_SYSTEMTIME CMDSILegacy::toSystemTime(const DateTime& time)
{
    _DIRA_SYSTEMTIME out{};
    out.wYear = static_cast<uint16_t>(time.year());
    out.wMonth = static_cast<uint16_t>(time.month());
    out.wDay = static_cast<uint16_t>(time.day());
    out.wHour = static_cast<uint16_t>(time.hour());
    out.wMinute = static_cast<uint16_t>(time.minute());
    out.wSecond = static_cast<uint16_t>(time.second());
    return out;
}

int CMDSILegacy::channelCount()
{
    if (const auto live = m_live.client()) {
        return std::max(0, std::min(live->getCamerainfo().count, MAX_LIVE_CAMERA_COUNT));
    }
    return kDefaultChannelCount;
}

void CMDSILegacy::searchJump(const _DIRA_SYSTEMTIME& time, int section)
{
    const auto playback = m_search.client();
    if (!playback || !validDateTime(time)) {
        return;
    }
    const DateTime when(time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond, 0);
    Guarded([&] { playback->jump(m_searchVideoMask, m_searchAudioMask, when, section); });
}

eDIRAReturn CMDSILegacy::StartSearch(const unsigned* channelMasks, int maskCount, _DIRA_SYSTEMTIME time, int mode)
{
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

eDIRAReturn CMDSILegacy::SetSearchChannel(eDIRAStreamType type, const unsigned* channelMasks, int maskCount)
{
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

eDIRAReturn CMDSILegacy::SetSearchTime(_DIRA_SYSTEMTIME time)
{
    if (m_search.client()) {
        m_searchTime = time;
    }
    return DIRA_OK;
}

void CMDSILegacy::SetSearchSpeed(int speed) { (void)speed; }

eDIRAReturn CMDSILegacy::RequestRecordDay(unsigned year, unsigned month)
{
    const auto playback = m_search.client();
    if (!playback) {
        return DIRA_OK;
    }
    if (!validDate(year, month, 1)) {
        return DIRA_FAIL;
    }
    std::list<Date> days;
    Guarded([&] { playback->recordingDays(Date(static_cast<int>(year), static_cast<int>(month), 1),
                            Date(static_cast<int>(year), static_cast<int>(month), 31), days); });
    BitMask32 mask;
    for (const Date& d : days) {
        if (d.day() >= 1 && d.day() <= 31) {
            mask.set(d.day() - 1);
        }
    }
    if (m_pPlaybackListener != nullptr) {
        m_pPlaybackListener->recordDayReceived(m_nListenerID, static_cast<uint16_t>(year),
                                               static_cast<uint8_t>(month), mask.asUint32());
    }
    return DIRA_OK;
}

int CMDSILegacy::convertTimeTableToRecordStatus(int channelCount, const TimeTable& table, const Date& day,
                                                uint8_t* minutes)
{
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

eDIRAReturn CMDSILegacy::RequestRecordMinute(unsigned year, unsigned month, unsigned day)
{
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

eDIRAReturn CMDSILegacy::RequestEventCalendar()
{
    if (const auto playback = m_search.client()) {
        Guarded([&] { playback->requestEventCalendar(); });
    }
    return DIRA_OK;
}

void CMDSILegacy::PlayForward(unsigned speed)
{
    if (const auto playback = m_search.client()) {
        m_searchAudioMask.set(0);
        const int pace = searchSpeed(static_cast<int>(speed));
        Guarded([&] { playback->play(m_searchVideoMask, m_searchAudioMask, true, pace); });
    }
}

void CMDSILegacy::PlayBackward(unsigned speed)
{
    if (const auto playback = m_search.client()) {
        const int pace = searchSpeed(static_cast<int>(speed));
        Guarded([&] { playback->play(m_searchVideoMask, m_searchAudioMask, false, pace); });
    }
}

void CMDSILegacy::SearchPause()
{
    if (const auto playback = m_search.client()) {
        Guarded([&] { playback->pause(); });
    }
}

void CMDSILegacy::StepForward()
{
    if (const auto playback = m_search.client()) {
        Guarded([&] { playback->step(m_searchVideoMask, m_searchAudioMask, true); });
    }
}

void CMDSILegacy::StepBackward()
{
    if (const auto playback = m_search.client()) {
        Guarded([&] { playback->step(m_searchVideoMask, m_searchAudioMask, false); });
    }
}

void CMDSILegacy::RequestEventList(_DIRA_SYSTEMTIME day, unsigned channelMask, unsigned eventTypes, unsigned maxCount)
{
    const auto playback = m_search.client();
    if (!playback || !validDate(day.wYear, day.wMonth, day.wDay)) {
        return;
    }
    const Date date(day.wYear, day.wMonth, day.wDay);
    Guarded([&] { playback->requestEventList(date, channelMask, eventTypes, maxCount); });
}

void CMDSILegacy::RequestEventListContinue(unsigned value, bool flag)
{
    if (const auto playback = m_search.client()) {
        Guarded([&] { playback->requestEventListContinue(value, flag); });
    }
}

void CMDSILegacy::JumpToEvent(DIRA_MediaPosition position, unsigned channelMask)
{
    if (const auto playback = m_search.client()) {
        MediaPosition where;
        for (int i = 0; i < 3; ++i) {
            where.words[i] = position.dwPosition[i];
        }
        Guarded([&] { playback->jumpToEvent(where, channelMask); });
    }
}

void CMDSILegacy::RequestSectionCount(unsigned channelMask, _DIRA_SYSTEMTIME time)
{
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

void CMDSILegacy::StopSearch()
{
    if (!m_search.stop(false)) {
        return;
    }
    if (m_pListener != nullptr) {
        m_pListener->searchSessionDisconnected(m_nListenerID, true);
    }
}

void CMDSILegacy::SetSearchNoDelay(bool on)
{
    if (const auto playback = m_search.client()) {
        Guarded([&] { playback->setNoDelay(on); });
    }
}

// --------------------------------------------------------------------- setup

void CMDSILegacy::SetupClicked(unsigned x, unsigned y)
{
    const auto setup = m_setup.client();
    if (!setup) {
        return;
    }
    // One click is two records: the second byte 2, then 3.
    NetworkInput input;
    input.kind = 2;
    input.second = 2;
    input.third = 1;
    input.fourth = 0;
    input.x = static_cast<int16_t>(x & 0xFFFF);
    input.y = static_cast<int16_t>(y & 0xFFFF);
    Guarded([&] { setup->sendInput(input); });
    input.second = 3;
    Guarded([&] { setup->sendInput(input); });
}

void CMDSILegacy::ExitSetupSession() { m_setup.exit(); }
