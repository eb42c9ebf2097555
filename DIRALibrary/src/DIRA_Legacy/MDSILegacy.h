#pragma once

// The back-end of Legacy DVRs (model id 7): every access session is one
// pooled protocol client on its own connection, live on the site's port,
// search on the next one and setup on the one after. Each session keeps its
// client in a slot and turns its client's reports into listener calls; the
// back-end runs the operations on the session clients.

#include <cstdint>

#include "DIRALibrary/src/DIRAFramework/MDSISuperClass.h"
#include "DIRALibrary/src/DIRA_Legacy/LegacyLiveSession.h"
#include "DIRALibrary/src/DIRA_Legacy/LegacySearchSession.h"
#include "DIRALibrary/src/DIRA_Legacy/LegacySetupSession.h"
#include "DIRALibrary/src/DIRA_Legacy/playback/TimeTable.h"
#include "DIRALibrary/src/DIRA_Legacy/util/SessionSlot.h"
#include "basekit/BitMask32.h"

class CMDSILegacy : public CMDSISuperClass {
public:
    CMDSILegacy();
    ~CMDSILegacy() override;

    eDIRAReturn Open(const sDIRAOpenParam& param) override;
    void Close() override;
    eDIRAReturn QueryConnectionInfo(sDIRAConnectionInfo* out) override;
    eDIRAReturn OpenSession(unsigned sessionType, unsigned option) override;
    eDIRAReturn CloseSession(unsigned sessionType) override;
    eDIRAReturn StartLive(eDIRAStreamType type, const unsigned* channelMasks, int maskCount, int streamOption) override;
    void StopLive() override;
    eDIRAReturn ControlPTZ(unsigned channel, eMDSIPTZ action, float speed) override;
    eDIRAReturn ControlPreset(unsigned channel, eDIRAPreset action, unsigned preset) override;
    eDIRAReturn ControlRelay(unsigned relay, bool on) override;
    eDIRAReturn ControlZoom(unsigned channel, bool zoomIn, float speed) override;
    eDIRAReturn StartSearch(const unsigned* channelMasks, int maskCount, _DIRA_SYSTEMTIME time, int mode) override;
    eDIRAReturn SetSearchChannel(eDIRAStreamType type, const unsigned* channelMasks, int maskCount) override;
    eDIRAReturn SetSearchTime(_DIRA_SYSTEMTIME time) override;
    void SetSearchSpeed(int speed) override;
    eDIRAReturn RequestRecordDay(unsigned year, unsigned month) override;
    eDIRAReturn RequestRecordMinute(unsigned year, unsigned month, unsigned day) override;
    eDIRAReturn RequestEventCalendar() override;
    void PlayForward(unsigned speed) override;
    void PlayBackward(unsigned speed) override;
    void SearchPause() override;
    void StepForward() override;
    void StepBackward() override;
    void RequestEventList(_DIRA_SYSTEMTIME day, unsigned channelMask, unsigned eventTypes, unsigned maxCount) override;
    void RequestEventListContinue(unsigned value, bool flag) override;
    void JumpToEvent(DIRA_MediaPosition position, unsigned channelMask) override;
    void RequestSectionCount(unsigned channelMask, _DIRA_SYSTEMTIME day) override;
    void StopSearch() override;
    void SetSearchNoDelay(bool on) override;
    void SetupClicked(unsigned x, unsigned y) override;
    void ExitSetupSession() override;

    static int ptzFunctionCode(int action);
    static int presetAction(int action);
    static int searchSpeed(int speed);
    // Fills channelCount x 1440 counters (saturating at 255) with the
    // intervals of the given day; returns the most sections of a channel.
    static int convertTimeTableToRecordStatus(int channelCount, const TimeTable& table, const Date& day,
                                              uint8_t* minutes);
    static _DIRA_SYSTEMTIME toSystemTime(const DateTime& time);

private:
    // The sessions report to the back-end's listeners.
    friend class LegacyLiveSession;
    friend class LegacySearchSession;
    friend class LegacySetupSession;

    int channelCount();
    void searchJump(const _DIRA_SYSTEMTIME& time, int section);

    sDIRAOpenParam m_openParam{};
    SessionSlots m_slots;
    LegacyLiveSession m_live{*this, m_slots};
    LegacySearchSession m_search{*this, m_slots};
    int8_t m_lastZoomFunction = 0;
    int32_t m_lastPtzAction = 0;
    BitMask32 m_searchVideoMask;
    BitMask32 m_searchAudioMask;
    _DIRA_SYSTEMTIME m_searchTime{};
    // Last: its open thread is joined by the destructor before the fields
    // it uses go.
    LegacySetupSession m_setup{*this, m_slots};
};
