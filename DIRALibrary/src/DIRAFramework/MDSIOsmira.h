/*
 * Gives model id 8 a concrete object that can be created and driven through the same
 * CMDSISuperClass calls as any other back-end. CMDSIOsmiraApp::Create builds it and returns it as
 * a base pointer, so callers reach these overrides through virtual dispatch. The class adds no
 * data of its own: the listener pointers, the OEM code and the connect failure record are the
 * inherited ones, and the overrides use none of them.
 */
#pragma once

// Placeholder back-end of model id 8: accepts every operation, does nothing and
// never reports to a listener.

#include "DIRALibrary/src/DIRAFramework/MDSISuperClass.h"

class CMDSIOsmira : public CMDSISuperClass {
public:
    CMDSIOsmira() = default;
    ~CMDSIOsmira() override {}

    // This and the overrides down to RequestEventList, RequestEventListContinue, JumpToEvent and
    // StopSearch fill pure virtuals of the base class; without any one of them the class would be
    // abstract and Create could not instantiate it.
    eDIRAReturn Open(const sDIRAOpenParam& param) override;
    void Close() override;
    eDIRAReturn QueryConnectionInfo(sDIRAConnectionInfo* out) override;
    eDIRAReturn OpenSession(unsigned sessionType, unsigned option) override;
    eDIRAReturn CloseSession(unsigned sessionType) override;
    eDIRAReturn StartLive(eDIRAStreamType type, const ChannelSelection& channels, int streamOption) override;
    void StopLive() override;
    eDIRAReturn ControlPTZ(unsigned channel, eMDSIPTZ action, float speed) override;
    eDIRAReturn ControlPreset(unsigned channel, eDIRAPreset action, unsigned preset) override;
    eDIRAReturn ControlRelay(unsigned relay, bool on) override;
    eDIRAReturn ControlZoom(unsigned channel, bool zoomIn, float speed) override;
    eDIRAReturn StartSearch(const ChannelSelection& channels, _DIRA_SYSTEMTIME time, int mode) override;
    eDIRAReturn SetSearchChannel(eDIRAStreamType type, const ChannelSelection& channels) override;
    eDIRAReturn SetSearchTime(_DIRA_SYSTEMTIME time) override;
    void SetSearchSpeed(int speed) override;
    eDIRAReturn RequestRecordDay(unsigned year, unsigned month) override;
    eDIRAReturn RequestRecordMinute(unsigned year, unsigned month, unsigned day) override;
    eDIRAReturn RequestEventCalendar() override;
    void PlayForward(DiraPlaySpeed speed) override;
    void PlayBackward(DiraPlaySpeed speed) override;
    void SearchPause() override;
    void StepForward() override;
    void StepBackward() override;
    void RequestEventList(_DIRA_SYSTEMTIME day, unsigned channelMask, unsigned eventTypes, unsigned maxCount) override;
    void RequestEventListContinue(unsigned value, bool flag) override;
    void JumpToEvent(DIRA_MediaPosition position, unsigned channelMask) override;
    // The base class already has an empty body for this one, as for SetSearchNoDelay, SetupClicked
    // and ExitSetupSession.
    void RequestSectionCount(unsigned channelMask, _DIRA_SYSTEMTIME day) override;
    void StopSearch() override;
    void SetSearchNoDelay(bool on) override;
    void SetupClicked(unsigned x, unsigned y) override;
    void ExitSetupSession() override;
};
