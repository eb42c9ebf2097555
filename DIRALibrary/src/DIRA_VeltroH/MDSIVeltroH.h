#pragma once

// The VeltroH back-end: one object per site, two TCP connections to the DVR
// (live and search), each run by its own session thread that connects, logs
// in, starts a keep-alive thread and then reads and dispatches answers until
// the connection ends.
//
// Locks: m_controlMutex serialises starting and joining the session threads
// (OpenSession, Close); m_sendMutex serialises every packet written (one send
// buffer for the object); m_channelMutex guards opening, closing and shutting
// down the two sockets, so that Close can wake a blocked reader or writer
// without waiting for it; m_infoMutex guards the site description, the DVR
// information and the time zone; the playback control (play request, pacing,
// frame-rate and flow-control records) locks itself and holds no lock once a
// call returns. Order: m_sendMutex before m_channelMutex.
// No lock is held while a listener is called.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "DIRALibrary/src/DIRAFramework/MDSISuperClass.h"
#include "DIRALibrary/src/DIRA_VeltroH/SearchFrameBuffering.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHAnswer.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHPlayback.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHSSF.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHProcessor.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHRequest.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/Mutex.h"
#include "basekit/thread/Thread.h"
#include "networkkit/socket/SocketChannel.h"

// A failure text raised inside an operation and caught by the same
// operation (or, for a refused login, by the session thread).
class VeltroHError {
public:
    explicit VeltroHError(const char* text);
    const char* what() const { return m_szText; }

private:
    char m_szText[256];
};

// Protocol time-outs. Tests shorten them for the whole process.
struct VeltroHTiming {
    static constexpr uint32_t kKeepAliveIntervalMs = 10000;  // a keep-alive request every 10 s
    // Supervision ends after 30 s without a keep-alive answer; a connection
    // on which nothing at all arrived for as long is judged lost.
    static constexpr uint32_t kKeepAliveTimeoutMs = 30000;

    static uint32_t KeepAliveIntervalMs();
    static uint32_t KeepAliveTimeoutMs();
    // Sets both values (milliseconds, at least 1); Reset restores the protocol's.
    static void Set(uint32_t intervalMs, uint32_t timeoutMs);
    static void Reset();
};

class CMDSIVeltroH : public CMDSISuperClass {
protected:
    class KeepAliveThread;

public:
    enum eSSFStatus { SSF_NONE = 0, SSF_LIVE = 1, SSF_SEARCH = 2 };

    // Size of each connection's receive buffer at construction.
    static constexpr int32_t kRecvBufferSize = 2 * 1024 * 1024;
    // The largest answer body accepted: a longer one ends the session. The
    // receive buffer grows up to it.
    static constexpr uint32_t kMaxAnswerBody = 16 * 1024 * 1024;
    // Memory of the recorded-frame buffering.
    static constexpr uint32_t kSearchBufferingBytes = 104857600;
    // Channel loops and arrays cover at most this many channels.
    static constexpr unsigned kMaxChannels = 32;

    using sVODChannelInfo = VrH::sVODChannelInfo;

    using sSearchMetaInfo = VrH::sSearchMetaInfo;
    using sSearchDelayMetaInfo = VrH::sSearchDelayMetaInfo;
    using sSearchFrameMetaInfo = VrH::sSearchFrameMetaInfo;
    using sSearchFrameLoadBalanceMetaInfo = VrH::sSearchFrameLoadBalanceMetaInfo;

    // The time of a connection's last keep-alive answer: a 32-bit millisecond tick.
    class sKeepAliveInfo {
    public:
        void KeepAlive();
        // True while less than timeout ms have passed since the last stamp
        // (wrap-safe tick difference).
        bool Check(unsigned long timeout) const;
        uint32_t Stamp() const { return m_dwTick.load(std::memory_order_acquire); }

    private:
        std::atomic<uint32_t> m_dwTick{0};
    };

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

    // Writes one request on the live or the search channel; true when the
    // whole packet was handed to the socket.
    bool Send(SocketChannel* channel, VrH::VrhPacket* packet);
    bool Send(eSSFStatus connectMode, VrH::VrhPacket* packet);
    // Asks the DVR to close channels 0 .. count-1 on the connection; a failed
    // send is not retried (the connection is closing or gone).
    void CloseSites(eSSFStatus connectMode, unsigned count);
    // Reads and dispatches one answer; expectedId 0 accepts any answer.
    bool recvServerPacket(eSSFStatus connectMode, unsigned int expectedId);
    // Reads exactly size bytes (fewer only on failure; -1 on a failure
    // before any byte).
    int ReadSize(SocketChannel* channel, void* buffer, int size);
    bool connectToServer(eSSFStatus connectMode);
    // One step of a keep-alive thread; false ends the thread.
    bool checkKeepAlive(eSSFStatus connectMode);
    // The same; with a waiter, a step that finds nothing due sleeps until
    // the next send or time-out (or a stop request) instead of returning at once.
    bool checkKeepAlive(eSSFStatus connectMode, KeepAliveThread* waiter);

    // Answer handlers, called through the processor map on the session thread.
    bool OnPacket(VrH::PckHeader& header, VrH::AnsBypass& answer);
    bool OnPacket(VrH::PckHeader& header, VrH::AnsLogin& answer);
    bool OnPacket(VrH::PckHeader& header, VrH::AnsJpegLogin& answer);
    bool OnPacket(VrH::PckHeader& header, VrH::AnsDVRInfo& answer);
    bool OnPacket(VrH::PckHeader& header, VrH::AnsOSInfo& answer);
    bool OnPacket(VrH::PckHeader& header, VrH::AnsKeepAlive& answer);
    bool OnPacket(VrH::PckHeader& header, VrH::AnsHwInfo& answer);
    bool OnPacket(VrH::PckHeader& header, VrH::AnsProtoVersion& answer);
    bool OnPacket(VrH::PckHeader& header, VrH::AnsSystemStatus& answer);
    bool OnPacket(VrH::PckHeader& header, VrH::AnsTransportedVideo& answer);
    bool OnPacket(VrH::PckHeader& header, VrH::AnsMonthlyRecord& answer);
    bool OnPacket(VrH::PckHeader& header, VrH::AnsDailyRecord& answer);
    // Recorded streams on the search connection; live H.264 and MPEG-4
    // frames on the live connection.
    bool OnPacket(VrH::PckHeader& header, VrH::AnsSSF& answer);
    bool OnPacket(VrH::PckHeader& header, VrH::AnsCloseVODChannel& answer);
    // Answers that change nothing.
    template <typename T>
    bool OnPacket(VrH::PckHeader& header, T& answer) {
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
    int LiveState() const { return m_nLiveState.load(); }
    int SearchState() const { return m_nSearchState.load(); }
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
    class SessionThread : public Thread {
    public:
        SessionThread(const char* name, CMDSIVeltroH* owner, eSSFStatus mode);
        void run() override;

    private:
        CMDSIVeltroH* m_pOwner;
        eSSFStatus m_eMode;
    };

    class KeepAliveThread : public Thread {
    public:
        KeepAliveThread(CMDSIVeltroH* owner, eSSFStatus mode);
        void run() override;
        // Ends the thread at its next check; wakes it when it waits.
        void RequestStop();
        // Waits up to ms or until a stop is requested; false once stopped.
        bool WaitFor(uint32_t ms);
        bool StopRequested() const { return m_bStop.load(); }

    private:
        CMDSIVeltroH* m_pOwner;
        eSSFStatus m_eMode;
        Mutex m_mutex;
        Condition m_condition;
        std::atomic<bool> m_bStop{false};
    };

    // Which connection the calling thread reads, SSF_NONE on any other thread.
    eSSFStatus ReadingConnection() const;
    SocketChannel* ChannelOf(eSSFStatus mode) { return mode == SSF_LIVE ? &m_liveChannel : &m_searchChannel; }
    std::atomic<int>& StateOf(eSSFStatus mode) { return mode == SSF_LIVE ? m_nLiveState : m_nSearchState; }
    sKeepAliveInfo& KeepAliveOf(eSSFStatus mode) { return mode == SSF_LIVE ? m_liveKeepAlive : m_searchKeepAlive; }
    std::atomic<uint32_t>& LastKeepAliveSendOf(eSSFStatus mode) {
        return mode == SSF_LIVE ? m_dwLiveLastKeepAliveSend : m_dwSearchLastKeepAliveSend;
    }
    SessionThread& SessionOf(eSSFStatus mode) { return mode == SSF_LIVE ? m_liveSessionThread : m_searchSessionThread; }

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

    void RunSession(eSSFStatus mode);
    // Tells the playback listener why playback paused.
    void ReportPause(int reason);
    // Wakes a pacing wait of the search session thread.
    void WakePacing();
    // Waits up to ms, ending early on a stop request, a new play or Close.
    void PacingWait(uint64_t us, uint64_t generation);
    // Opens the socket of a connection (refused while the object closes).
    bool OpenChannel(eSSFStatus mode);
    // Shuts a connection's socket down so that a blocked reader or writer returns.
    void ShutdownChannel(eSSFStatus mode);
    // Bounds every read of the connection by the keep-alive time-out.
    void ArmSilenceLimit(eSSFStatus mode);
    // Closes the socket; no send can be in flight.
    void CloseChannel(eSSFStatus mode);
    // Ends both sessions and joins their threads; no report.
    void StopSessions();

    void ApplyFirmwareVersion(eSSFStatus mode, const std::string& text);
    // Warns (log handler, level WARN) when the enciphered DVR information
    // request cannot be built for want of a credential key.
    static void WarnIfNoCredentialKey(const uint16_t version[4]);
    void ApplyModel(const std::string& text);
    void ApplyTimeZone(const std::string& text);
    void FillFromLogin(uint32_t cameraMask, uint32_t ptzMask, bool channelCountFromInfo);
    bool IsAdmin() const { return m_stOpenParam.strUser == "admin"; }

    sDIRAOpenParam m_stOpenParam;
    std::atomic<bool> m_bLogin{false};
    std::atomic<bool> m_bLoginRetry{true};
    sDIRAConnectionInfo m_stConnectionInfo;
    std::atomic<bool> m_bVODAccept{true};

    Mutex m_sendMutex;
    std::vector<uint8_t> m_sendBuffer;

    VrH::ProcessorMap<CMDSIVeltroH> m_mapProcessor;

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
    Mutex m_channelMutex;
    std::atomic<bool> m_bClosing{false};

    std::atomic<int> m_nLiveState{0};
    SessionThread m_liveSessionThread;
    std::vector<uint8_t> m_liveRecvBuffer;
    SocketChannel m_liveChannel;
    std::atomic<bool> m_bLiveConnected{false};
    std::atomic<bool> m_bLiveLoginAccepted{false};
    sKeepAliveInfo m_liveKeepAlive;
    std::atomic<uint32_t> m_dwLiveLastKeepAliveSend{0};
    std::atomic<bool> m_bLiveStopRequest{false};

    std::atomic<int> m_nSearchState{0};
    SessionThread m_searchSessionThread;
    std::vector<uint8_t> m_searchRecvBuffer;
    SocketChannel m_searchChannel;
    std::atomic<bool> m_bSearchConnected{false};
    std::atomic<bool> m_bSearchLoginAccepted{false};
    sKeepAliveInfo m_searchKeepAlive;
    std::atomic<uint32_t> m_dwSearchLastKeepAliveSend{0};
    std::atomic<bool> m_bSearchStopRequest{false};
};
