#pragma once

// The back-end of Legacy DVRs (model id 7): every access session is one
// pooled protocol client on its own connection, live on the site's port,
// search on the next one and setup on the one after. The back-end opens each
// session with a client the session takes from its pool: live and search on
// the calling thread, setup on the setup session thread. Each session keeps
// its client in a slot and reports through its Client interface, which the
// back-end turns into listener calls; the back-end runs the operations on the
// session clients. The reports come on the clients' threads (see each
// session) and call the listeners with no lock held.

#include <cstdint>

#include "DIRALibrary/src/DIRAFramework/MDSISuperClass.h"
#include "DIRALibrary/src/DIRA_Legacy/LegacyLiveSession.h"
#include "DIRALibrary/src/DIRA_Legacy/LegacySearchSession.h"
#include "DIRALibrary/src/DIRA_Legacy/LegacySetupSession.h"
#include "DIRALibrary/src/DIRA_Legacy/util/SessionSlot.h"
#include "basekit/BitMask32.h"

class CMDSILegacy : public CMDSISuperClass,
                    private Legacy::LegacyLiveSession::Client,
                    private Legacy::LegacySearchSession::Client,
                    private Legacy::LegacySetupSession::Client {
public:
    CMDSILegacy();
    ~CMDSILegacy() override;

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
    void RequestSectionCount(unsigned channelMask, _DIRA_SYSTEMTIME day) override;
    void StopSearch() override;
    void SetSearchNoDelay(bool on) override;
    void SetupClicked(unsigned x, unsigned y) override;
    void ExitSetupSession() override;

    // The access layer's id of a video codec FourCC, as the live and search
    // reports give it; H.264 for unknown codecs.
    static eDIRACodecID videoCodecId(uint32_t codec);

    // The session's connection (DIRA_SESSION_*) has closed while its connect
    // is being reported: its end follows that report.
    bool EndAwaitsConnectReportForTest(unsigned sessionType);

private:
    // The session openings. Live and search open on the calling thread (the
    // client layer's consumer), blocking until the connection is logged in
    // and has delivered its first table, or has failed; each reports its
    // connect result.
    void openLiveSession();
    void openSearchSession();
    // LegacyLiveSession::Client
    void liveEnded(int reason, bool byRequest) override;
    void liveCameraStatus(unsigned status) override;
    void liveVideo(uint32_t codec, unsigned channel, const uint8_t* data, unsigned size) override;
    void liveAudio(eDIRACodecID codec, const uint8_t* data, unsigned size) override;
    void liveMotion(uint32_t mask) override;
    void liveSensor(uint32_t mask) override;
    void liveRelay(const sRelayInfo& relay) override;
    void liveRelays(const sRelayList& relays) override;
    void liveCovert(uint8_t camera, bool covert) override;
    // LegacySearchSession::Client
    void searchEnded(int reason, bool byRequest) override;
    void searchVideo(uint32_t codec, unsigned channel, _DIRA_SYSTEMTIME time, const uint8_t* data, unsigned size,
                     bool isKey, int width, int height) override;
    void searchAudio(eDIRACodecID codec, unsigned channel, _DIRA_SYSTEMTIME time, const uint8_t* data,
                     unsigned size) override;
    void searchPaused(int reason) override;
    void searchEventList(DIRA_EventListElement* elements, unsigned count, bool flag1, bool flag2) override;
    void searchEventCalendar(const _DIRA_SYSTEMTIME* dates, unsigned count) override;
    // LegacySetupSession::Client
    // The run of the setup session thread, which OpenSession starts: the
    // result is the connection's start; its login result follows.
    void openSetupSession() override;
    void setupEnded(int reason) override;
    void setupOsdImage(const uint8_t* data, int size, int width, int height) override;
    void setupOsdSize(const int (&values)[6]) override;
    void setupLoginResult(bool ok) override;

    int channelCount();
    // The speed a play value asks for: the value read as the protocol's
    // signed int, its size (1 for 0), DiraPlaySpeed::kFastestFactor at most.
    static DiraPlaySpeed searchSpeed(DiraPlaySpeed speed);
    void searchJump(const _DIRA_SYSTEMTIME& time, int section);
    // The Legacy wire's channel masks name channels 0-31 in one word; channels
    // beyond them are not sent.
    static BitMask32 WireMask(const ChannelSelection& channels) { return BitMask32(channels.Word(0)); }

    // Written by Open, before any session is opened; read by the opens (the
    // setup one on the setup thread, which Close joins).
    sDIRAOpenParam m_openParam{};
    Legacy::SessionSlots m_slots;
    Legacy::LegacyLiveSession m_live{*this, m_slots};
    Legacy::LegacySearchSession m_search{*this, m_slots};
    // The live operations' own: the client layer runs them one at a time.
    int8_t m_lastZoomFunction = 0;
    int32_t m_lastPtzAction = 0;
    // The search operations' own, likewise.
    BitMask32 m_searchVideoMask;
    BitMask32 m_searchAudioMask;
    _DIRA_SYSTEMTIME m_searchTime{};
    // Last: its open thread is joined by the destructor before the fields
    // it uses go.
    Legacy::LegacySetupSession m_setup{*this, m_slots};
};
