/*
 * Every operation here ignores its arguments and finishes at once: those with a result return
 * DIRA_OK, the others have empty bodies. None reads or writes the object's state, so no call
 * depends on an earlier one and any order gives the same outcome. DIRA_OK therefore says only that
 * the call was taken; no connection, session or stream stands behind it, and no callback follows.
 */
#include "DIRALibrary/src/DIRAFramework/MDSIOsmira.h"

// Records no connect failure, so ConnectFailure keeps returning whatever the base class already
// holds.
eDIRAReturn CMDSIOsmira::Open(const sDIRAOpenParam&) { return DIRA_OK; }
void CMDSIOsmira::Close() {}
// Leaves the caller's structure untouched, so after DIRA_OK it still holds what the caller put
// there.
eDIRAReturn CMDSIOsmira::QueryConnectionInfo(sDIRAConnectionInfo*) { return DIRA_OK; }
eDIRAReturn CMDSIOsmira::OpenSession(unsigned, unsigned) { return DIRA_OK; }
eDIRAReturn CMDSIOsmira::CloseSession(unsigned) { return DIRA_OK; }
eDIRAReturn CMDSIOsmira::StartLive(eDIRAStreamType, const ChannelSelection&, int) { return DIRA_OK; }
void CMDSIOsmira::StopLive() {}
eDIRAReturn CMDSIOsmira::ControlPTZ(unsigned, eMDSIPTZ, float) { return DIRA_OK; }
eDIRAReturn CMDSIOsmira::ControlPreset(unsigned, eDIRAPreset, unsigned) { return DIRA_OK; }
eDIRAReturn CMDSIOsmira::ControlRelay(unsigned, bool) { return DIRA_OK; }
eDIRAReturn CMDSIOsmira::ControlZoom(unsigned, bool, float) { return DIRA_OK; }
eDIRAReturn CMDSIOsmira::StartSearch(const ChannelSelection&, _DIRA_SYSTEMTIME, int) { return DIRA_OK; }
eDIRAReturn CMDSIOsmira::SetSearchChannel(eDIRAStreamType, const ChannelSelection&) { return DIRA_OK; }
eDIRAReturn CMDSIOsmira::SetSearchTime(_DIRA_SYSTEMTIME) { return DIRA_OK; }
void CMDSIOsmira::SetSearchSpeed(int) {}
eDIRAReturn CMDSIOsmira::RequestRecordDay(unsigned, unsigned) { return DIRA_OK; }
eDIRAReturn CMDSIOsmira::RequestRecordMinute(unsigned, unsigned, unsigned) { return DIRA_OK; }
eDIRAReturn CMDSIOsmira::RequestEventCalendar() { return DIRA_OK; }
void CMDSIOsmira::PlayForward(DiraPlaySpeed) {}
void CMDSIOsmira::PlayBackward(DiraPlaySpeed) {}
void CMDSIOsmira::SearchPause() {}
void CMDSIOsmira::StepForward() {}
void CMDSIOsmira::StepBackward() {}
void CMDSIOsmira::RequestEventList(_DIRA_SYSTEMTIME, unsigned, unsigned, unsigned) {}
void CMDSIOsmira::RequestEventListContinue(unsigned, bool) {}
void CMDSIOsmira::JumpToEvent(DIRA_MediaPosition, unsigned) {}
void CMDSIOsmira::RequestSectionCount(unsigned, _DIRA_SYSTEMTIME) {}
void CMDSIOsmira::StopSearch() {}
void CMDSIOsmira::SetSearchNoDelay(bool) {}
void CMDSIOsmira::SetupClicked(unsigned, unsigned) {}
void CMDSIOsmira::ExitSetupSession() {}
