#pragma once

// The VeltroH back-end: one object per site, two TCP connections to the DVR
// (live and search), each run by its own session thread that connects, logs
// in, starts a keep-alive thread and then reads and dispatches answers until
// the connection ends.
//
// The object wires its parts: one CVeltroHConnection per connection (socket,
// receive buffer, session and keep-alive threads, state, send and receive),
// the playback pacing and flow control (VrHPlayback) and the recorded-stream
// records (VrHSSF). Answer handlers are given the connection that read their
// answer.
//
// Locks: m_controlMutex serialises starting and joining the session threads
// (OpenSession, Close); each connection locks its own socket and send buffer;
// m_infoMutex guards the site description, the DVR information and the time
// zone; the playback control locks itself and holds no lock once a call
// returns. No lock is held while a listener is called.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "DIRALibrary/src/DIRAFramework/MDSISuperClass.h"
#include "DIRALibrary/src/DIRA_VeltroH/SearchFrameBuffering.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHConnection.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHLoginText.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHAnswer.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHPlayback.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHSSF.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHProcessor.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHRequest.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/Mutex.h"
#include "basekit/thread/Thread.h"
#include "networkkit/socket/SocketChannel.h"

class CMDSIVeltroH : public CMDSISuperClass, private IVeltroHConnectionOwner {
public:
    enum eSSFStatus { SSF_NONE = 0, SSF_LIVE = 1, SSF_SEARCH = 2 };

    // Size of each connection's receive buffer at construction.
    static constexpr size_t kRecvBufferSize = CVeltroHConnection::kRecvBufferSize;
    // The largest answer body accepted: a longer one ends the session. The
    // receive buffer grows up to it.
    static constexpr uint32_t kMaxAnswerBody = CVeltroHConnection::kMaxBody;
    // Memory of the recorded-frame buffering.
    static constexpr uint32_t kSearchBufferingBytes = 104857600;
    // Channel loops and arrays cover at most this many channels.
    static constexpr unsigned kMaxChannels = 32;

    using sVODChannelInfo = VrH::sVODChannelInfo;

    using sSearchMetaInfo = VrH::sSearchMetaInfo;
    using sSearchDelayMetaInfo = VrH::sSearchDelayMetaInfo;
    using sSearchFrameMetaInfo = VrH::sSearchFrameMetaInfo;
    using sSearchFrameLoadBalanceMetaInfo = VrH::sSearchFrameLoadBalanceMetaInfo;

    // The time of a connection's last keep-alive answer.
    using sKeepAliveInfo = CKeepAliveStamp;

    CMDSIVeltroH();
    ~CMDSIVeltroH() override;

    eDIRAReturn Open(const sDIRAOpenParam& param) override;
    void Close() override;
    eDIRAReturn QueryConnectionInfo(sDIRAConnectionInfo* out) override;
    eDIRAReturn OpenSession(unsigned sessionType, unsigned param) override;
    eDIRAReturn CloseSession(unsigned sessionType) override;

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
    void RequestEventList(_DIRA_SYSTEMTIME day, unsigned channelMask, unsigned eventTypes,
                          unsigned maxCount) override;
    void RequestEventListContinue(unsigned value, bool flag) override;
    void JumpToEvent(DIRA_MediaPosition position, unsigned channelMask) override;
    void StopSearch() override;
    void SetSearchNoDelay(bool on) override;

    virtual bool loginToServer(eSSFStatus connectMode);
    virtual bool sendKeepAlive(eSSFStatus connectMode);

    // Writes one request on the live or the search connection; true when the
    // whole packet was handed to the socket.
    bool Send(eSSFStatus connectMode, VrH::VrhPacket* packet);
    // Asks the DVR to close channels 0 .. count-1 on the connection; a failed
    // send is not retried (the connection is closing or gone).
    void CloseSites(eSSFStatus connectMode, unsigned count);
    // Reads and dispatches one answer; expectedId 0 accepts any answer.
    bool recvServerPacket(eSSFStatus connectMode, unsigned int expectedId);
    bool recvServerPacket(CVeltroHConnection& connection, unsigned int expectedId);
    bool connectToServer(eSSFStatus connectMode);
    // One step of a keep-alive thread; false ends the thread.
    bool checkKeepAlive(eSSFStatus connectMode);


    // Answer handlers, called through the processor map on the session thread.
    bool OnPacket(CVeltroHConnection& connection, VrH::PckHeader& header, VrH::AnsBypass& answer);
    bool OnPacket(CVeltroHConnection& connection, VrH::PckHeader& header, VrH::AnsLogin& answer);
    bool OnPacket(CVeltroHConnection& connection, VrH::PckHeader& header, VrH::AnsJpegLogin& answer);
    bool OnPacket(CVeltroHConnection& connection, VrH::PckHeader& header, VrH::AnsDVRInfo& answer);
    bool OnPacket(CVeltroHConnection& connection, VrH::PckHeader& header, VrH::AnsOSInfo& answer);
    bool OnPacket(CVeltroHConnection& connection, VrH::PckHeader& header, VrH::AnsKeepAlive& answer);
    bool OnPacket(CVeltroHConnection& connection, VrH::PckHeader& header, VrH::AnsHwInfo& answer);
    bool OnPacket(CVeltroHConnection& connection, VrH::PckHeader& header, VrH::AnsProtoVersion& answer);
    bool OnPacket(CVeltroHConnection& connection, VrH::PckHeader& header, VrH::AnsSystemStatus& answer);
    bool OnPacket(CVeltroHConnection& connection, VrH::PckHeader& header, VrH::AnsTransportedVideo& answer);
    bool OnPacket(CVeltroHConnection& connection, VrH::PckHeader& header, VrH::AnsMonthlyRecord& answer);
    bool OnPacket(CVeltroHConnection& connection, VrH::PckHeader& header, VrH::AnsDailyRecord& answer);
    // Recorded streams on the search connection; live H.264 and MPEG-4
    // frames on the live connection.
    bool OnPacket(CVeltroHConnection& connection, VrH::PckHeader& header, VrH::AnsSSF& answer);
    bool OnPacket(CVeltroHConnection& connection, VrH::PckHeader& header, VrH::AnsCloseVODChannel& answer);
    // Answers that change nothing.
    template <typename T>
    bool OnPacket(CVeltroHConnection& connection, VrH::PckHeader& header, T& answer) {
        (void)connection;
        (void)header;
        (void)answer;
        return true;
    }
    bool OnFailed(VrH::PckHeader& header);
    bool OnFailed(VrH::PckHeader& header, VrH::IFormatter* reader);

    // Read by tests and by the variants.
    uint32_t SensorState() const { return m_dwSensorState.load(); }
    uint32_t RelayState() const { return m_dwRelayState.load(); }
    TIME_ZONE_INFORMATION TimeZone() const;
    int LiveState() const { return m_live.state.load(); }
    int SearchState() const { return m_search.state.load(); }
    // The process-wide DVR model name of the last model answer.
    static std::string ModelName();
    _DIRA_SYSTEMTIME SearchTime();
    // The VeltroH code of a PTZ command; 0 for a command the DVR does not take.
    static uint8_t VeltroHPTZCode(unsigned command);
    uint32_t SearchChannelMask() const { return m_dwSearchChannelMask.load(); }
    bool VODAccept() const { return m_bVODAccept.load(); }
    sSearchMetaInfo SearchMetaInfo() const;
    sSearchDelayMetaInfo SearchDelayMetaInfo() const;
    sSearchFrameLoadBalanceMetaInfo LoadBalanceMetaInfo() const;
    unsigned BufferedFrames(unsigned channel) const { return m_searchFrameBuffering.Count(channel); }

    // Playback control, used by the operations above and the frame handling.
    void StartVODSearch(int mode, int speed);
    bool OpenVODChannel(unsigned char channel, SYSTEMTIME time, unsigned char direction);
    void StopSearchAll();
    bool StopSearch(unsigned channel);
    void BalanceVODLoad();
    void countSearchFrame(unsigned long channel, unsigned short second);
    bool isJumpMinute(_DIRA_SYSTEMTIME time);
    bool isNearJumpTime(_DIRA_SYSTEMTIME time);
    bool CheckFrame_WetherUseOrNot_WithDelay(unsigned long channel);

protected:
    // Hands an answer to the back-end's handler with the connection that read it.
    struct sAnswerContext {
        CMDSIVeltroH* backEnd;
        CVeltroHConnection* connection;
        template <typename T>
        bool OnPacket(VrH::PckHeader& header, T& answer) {
            return backEnd->OnPacket(*connection, header, answer);
        }
    };

    // Which connection the calling thread reads, SSF_NONE on any other thread.
    eSSFStatus ReadingConnection() const;
    CVeltroHConnection& Conn(eSSFStatus mode) { return mode == SSF_LIVE ? m_live : m_search; }

    // Channel count of the stored DVR information, at most 32.
    unsigned ChannelCount() const;

    // Sends one packet, then awaits the answer id; traces the step's texts.
    bool SendAndAwait(eSSFStatus mode, VrH::VrhPacket* packet, uint32_t expectedId, const char* sendFailure,
                      const char* answerFailure, bool printOnly = false);
    // The login steps after the login answer; VeltroT builds on them.
    bool LoginAccepted(eSSFStatus mode) const;

    // PTZ_CNTL_START, the PTZ code, PTZ_CNTL_END on the live connection.
    eDIRAReturn SendPTZSequence(unsigned channel, uint8_t code, const char* operation);
    // A next-file request for the channel was sent after an end of file.
    virtual void OnNextVODFileRequested(uint8_t channel);

    // The connections' session and keep-alive threads' bodies.
    void RunSession(CVeltroHConnection& connection) override;
    bool KeepAliveStep(CVeltroHConnection& connection) override;
    // One keep-alive step; with wait, a step that finds nothing due sleeps
    // until the next send or time-out (or a stop request).
    bool CheckKeepAliveOf(CVeltroHConnection& connection, bool wait);
    // Tells the playback listener why playback paused.
    void ReportPause(int reason);
    // Wakes a pacing wait of the search session thread.
    void WakePacing();
    // Waits up to ms, ending early on a stop request, a new play or Close.
    void PacingWait(uint64_t us, uint64_t generation);
    // Ends both sessions and joins their threads; no report. The most
    // derived destructor calls it first: the threads make virtual calls.
    void StopSessions();

    void ApplyFirmwareVersion(CVeltroHConnection& connection, const std::string& text);
    // Warns (log handler, level WARN) when the enciphered DVR information
    // request cannot be built for want of a credential key.
    static void WarnIfNoCredentialKey(const VrH::sFirmwareVersion& version);
    void ApplyModel(const std::string& text);
    void ApplyTimeZone(const std::string& text);
    void FillFromLogin(uint32_t cameraMask, uint32_t ptzMask, bool channelCountFromInfo);
    bool IsAdmin() const { return m_stOpenParam.strUser == "admin"; }

    sDIRAOpenParam m_stOpenParam;
    std::atomic<bool> m_bLogin{false};
    std::atomic<bool> m_bLoginRetry{true};
    sDIRAConnectionInfo m_stConnectionInfo;
    std::atomic<bool> m_bVODAccept{true};

    VrH::ProcessorMap<sAnswerContext> m_mapProcessor;

    mutable Mutex m_infoMutex;  // m_stConnectionInfo, m_ansDVRInfo, m_stTimeZone
    VrH::AnsDVRInfo m_ansDVRInfo;
    std::atomic<uint32_t> m_dwRecordDayDate{0};
    std::atomic<uint32_t> m_dwRecordMinuteDate{0};
    std::atomic<uint32_t> m_dwSensorState{0};
    std::atomic<uint32_t> m_dwRelayState{0};
    TIME_ZONE_INFORMATION m_stTimeZone;
    CSearchFrameBuffering m_searchFrameBuffering;
    VrH::CVODChannelInfoTable m_vodChannelInfo;

    // Play request, pacing, frame-rate measurement and flow control.
    VrH::CPlaybackControl m_playback;

    Mutex m_pacingMutex;
    Condition m_pacingCondition{&m_pacingMutex};
    bool m_bPacingWake = false;  // under m_pacingMutex

    std::atomic<uint32_t> m_dwSearchChannelMask{0};
    Mutex m_searchTimeMutex;  // m_stSearchTime, m_stJumpTime
    _DIRA_SYSTEMTIME m_stSearchTime;
    _DIRA_SYSTEMTIME m_stJumpTime;
    std::atomic<bool> m_bStepForward{false};

    std::atomic<bool> m_bConnectionRefused{false};
    eDIRAModelID m_nModelID = DIRA_MODEL_VELTROH_ENC;
    std::atomic<bool> m_bDualStream{false};

    Mutex m_controlMutex;
    std::atomic<bool> m_bClosing{false};

    CVeltroHConnection m_live;
    CVeltroHConnection m_search;
};
