#pragma once

// The abstract DVR back-end: one object per connected site, created by a family
// factory and reached only through the DIRA function set.

#include <cstdint>
#include <cstring>

#include "DIRALibrary/src/DIRAFramework/ChannelSelection.h"
#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "DIRALibrary/src/DIRAFramework/MDSIListener.h"
#include "DIRALibrary/src/DIRAFramework/PlaySpeed.h"
#include "basekit/thread/Mutex.h"

class CMDSISuperClass {
public:
    CMDSISuperClass() = default;
    virtual ~CMDSISuperClass() {}

    CMDSISuperClass(const CMDSISuperClass&) = delete;
    CMDSISuperClass& operator=(const CMDSISuperClass&) = delete;

    // Stores the listener id and the four listeners; later calls replace them.
    void RegisterListener(int listenerId, IMDSIListener* listener, ILiveListener* liveListener,
                          IPlaybackListener* playbackListener, ISetupListener* setupListener) {
        m_nListenerID = listenerId;
        m_pListener = listener;
        m_pLiveListener = liveListener;
        m_pPlaybackListener = playbackListener;
        m_pSetupListener = setupListener;
    }

    void SetOEMCode(int code) { m_nOEMCode = code; }
    int OEMCode() const { return m_nOEMCode; }

    // Called by the factory container just before the back-end is deleted.
    void PrepareRelease() {}

    virtual eDIRAReturn Open(const sDIRAOpenParam& param) = 0;
    virtual void Close() = 0;
    virtual eDIRAReturn QueryConnectionInfo(sDIRAConnectionInfo* out) = 0;
    virtual eDIRAReturn OpenSession(unsigned sessionType, unsigned option) = 0;
    virtual eDIRAReturn CloseSession(unsigned sessionType) = 0;
    // The channel selections come whole, as the channels themselves; each
    // back-end turns them into its wire's words only where it sends them.
    virtual eDIRAReturn StartLive(eDIRAStreamType type, const ChannelSelection& channels, int streamOption) = 0;
    virtual void StopLive() = 0;
    virtual eDIRAReturn ControlPTZ(unsigned channel, eMDSIPTZ action, float speed) = 0;
    virtual eDIRAReturn ControlPreset(unsigned channel, eDIRAPreset action, unsigned preset) = 0;
    virtual eDIRAReturn ControlRelay(unsigned relay, bool on) = 0;
    virtual eDIRAReturn ControlZoom(unsigned channel, bool zoomIn, float speed) = 0;
    virtual eDIRAReturn StartSearch(const ChannelSelection& channels, _DIRA_SYSTEMTIME time, int mode) = 0;
    virtual eDIRAReturn SetSearchChannel(eDIRAStreamType type, const ChannelSelection& channels) = 0;
    virtual eDIRAReturn SetSearchTime(_DIRA_SYSTEMTIME time) = 0;
    virtual void SetSearchSpeed(int speed) = 0;
    virtual eDIRAReturn RequestRecordDay(unsigned year, unsigned month) = 0;
    virtual eDIRAReturn RequestRecordMinute(unsigned year, unsigned month, unsigned day) = 0;
    virtual eDIRAReturn RequestEventCalendar() = 0;
    // A continuous play that way at the play value; each back-end turns the
    // speed into its wire's fields only where it sends them.
    virtual void PlayForward(DiraPlaySpeed speed) = 0;
    virtual void PlayBackward(DiraPlaySpeed speed) = 0;
    virtual void SearchPause() = 0;
    virtual void StepForward() = 0;
    virtual void StepBackward() = 0;
    virtual void RequestEventList(_DIRA_SYSTEMTIME day, unsigned channelMask, unsigned eventTypes,
                                  unsigned maxCount) = 0;
    virtual void RequestEventListContinue(unsigned value, bool flag) = 0;
    virtual void JumpToEvent(DIRA_MediaPosition position, unsigned channelMask) = 0;
    virtual void RequestSectionCount(unsigned channelMask, _DIRA_SYSTEMTIME day) {
        (void)channelMask;
        (void)day;
    }
    virtual void StopSearch() = 0;
    virtual void SetSearchNoDelay(bool on) { (void)on; }
    virtual void SetupClicked(unsigned x, unsigned y) {
        (void)x;
        (void)y;
    }
    virtual void ExitSetupSession() {}

    // Why the last connect or session open failed. A back-end records it
    // before it reports the failure; any thread may read it.
    sDIRAConnectFailure ConnectFailure() {
        LocalMutex lock(m_failureMutex);
        return m_failure;
    }
    // A connect or an open starts with no reason recorded.
    void ClearConnectFailure() { SetConnectFailure(DIRA_FAILURE_UNKNOWN); }

protected:
    // Records the reason of a failure about to be reported; detail (may be
    // null) is the back-end's own words, cut to the record's size.
    void SetConnectFailure(eDIRAConnectFailure reason, const char* detail = nullptr) {
        LocalMutex lock(m_failureMutex);
        m_failure = sDIRAConnectFailure();
        m_failure.reason = reason;
        if (detail != nullptr) {
            std::strncpy(m_failure.szDetail, detail, sizeof(m_failure.szDetail) - 1);
        }
    }

    int32_t m_nOEMCode = 0;
    int32_t m_nListenerID = 0;
    IMDSIListener* m_pListener = nullptr;
    ILiveListener* m_pLiveListener = nullptr;
    IPlaybackListener* m_pPlaybackListener = nullptr;
    ISetupListener* m_pSetupListener = nullptr;

private:
    Mutex m_failureMutex;
    sDIRAConnectFailure m_failure GUARDED_BY(m_failureMutex);
};
