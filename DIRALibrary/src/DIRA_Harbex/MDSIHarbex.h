#pragma once

// The Harbex back-end (model ids 1 and 2): one object per site, wiring the
// framing, login records and live reader to three TCP connections.
//
// The command thread connects, negotiates and logs in, then sends queued
// requests and keep-alives. The live thread reads the live connection. The
// search connection is not opened yet: its operations answer 200.
//
// Locks, in order: m_controlMutex (starting and joining session threads,
// command state changes that open or end sessions) -> m_exchangeMutex (one
// request and its reply on the command connection at a time) ->
// m_socketMutex (opening, shutting down and closing descriptors) ->
// m_queueMutex (the command queue). No lock is held while a listener is called.
// Descriptors are closed only after the thread that reads them has been
// joined (or, for the command connection, under the exchange lock once the
// command thread no longer reads it).

#include <atomic>
#include <cstdint>
#include <deque>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "DIRALibrary/src/DIRAFramework/MDSISuperClass.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexLive.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexLogin.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexPacket.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/Mutex.h"
#include "basekit/thread/Thread.h"

// Protocol time-outs. Tests shorten them for the whole process.
struct HarbexTiming {
    static constexpr uint32_t kKeepAliveIntervalMs = 10000;  // keep-alive after 10 s without a request
    static constexpr uint32_t kReplyTimeoutMs = 30000;       // a reply not in within 30 s fails its exchange
    static constexpr int kConnectTimeoutSec = 10;            // connecting gives up after 10 s

    static uint32_t KeepAliveIntervalMs();
    static uint32_t ReplyTimeoutMs();
    static int ConnectTimeoutSec();
    // Values at least 1; Reset restores the protocol's.
    static void Set(uint32_t keepAliveMs, uint32_t replyTimeoutMs, int connectTimeoutSec);
    static void Reset();
};

class CMDSIHarbex : public CMDSISuperClass, private Harbex::LiveSink {
public:
    // Command state.
    enum { CmdIdle = 0, CmdConnecting = 1, CmdConnected = 2, CmdNegotiating = 3, CmdReady = 4 };
    // Live and search state.
    enum { SessionClosed = 0, SessionConnecting = 1, SessionOpen = 2 };
    // StartLive uses at most this many mask words (128 channels).
    static constexpr int kMaxMaskWords = 4;
    // Longest login text sent.
    static constexpr size_t kMaxLoginText = 259;

    explicit CMDSIHarbex(bool secondModel);
    ~CMDSIHarbex() override;

    eDIRAReturn Open(const sDIRAOpenParam& param) override;
    void Close() override;
    eDIRAReturn QueryConnectionInfo(sDIRAConnectionInfo* out) override;
    eDIRAReturn OpenSession(unsigned sessionType, unsigned option) override;
    eDIRAReturn CloseSession(unsigned sessionType) override;
    eDIRAReturn StartLive(eDIRAStreamType type, const unsigned* channelMasks, int maskCount,
                          int streamOption) override;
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
    void RequestEventList(_DIRA_SYSTEMTIME day, unsigned channelMask, unsigned eventTypes,
                          unsigned maxCount) override;
    void RequestEventListContinue(unsigned value, bool flag) override;
    void JumpToEvent(DIRA_MediaPosition position, unsigned channelMask) override;
    void StopSearch() override;
    void SetSearchNoDelay(bool on) override;

    bool SecondModel() const { return m_bSecondModel; }
    int CommandState() const { return m_nCommandState.load(); }
    int LiveState() const { return m_nLiveState.load(); }

private:
    class SessionThread : public Thread {
    public:
        SessionThread(const char* name, CMDSIHarbex* owner, void (CMDSIHarbex::*body)());
        void run() override;

    private:
        CMDSIHarbex* m_pOwner;
        void (CMDSIHarbex::*m_body)();
    };

    // Thread bodies.
    void commandSessionThread();
    void liveSessionThread();

    // The start of the command session, in order.
    bool connectToDVR();
    bool negotiationWithDVR();
    bool userPasswordCheck();
    bool negotiationAfterLogin();
    bool connectToLive();

    // One exchange on the command connection under the exchange lock.
    bool Exchange(const Harbex::DvrPacket& request, Harbex::DvrPacket* reply, bool checkAck);
    // An exchange a caller asks for: 200 before the login is complete or when
    // it fails; a success counts as activity for the keep-alive.
    eDIRAReturn CallerExchange(const Harbex::DvrPacket& request);
    // Pushes a request for the command thread.
    void Queue(Harbex::DvrPacket packet);
    void WakeCommandThread();

    bool OpenSocket(Harbex::CHarbexSock& sock);
    bool ConnectSocket(Harbex::CHarbexSock& sock, uint16_t port, bool replyTimeout);
    void ShutdownSockets(bool command);
    void CloseSocket(Harbex::CHarbexSock& sock);
    // Joins the live thread and closes its descriptor; callers make sure no
    // one else joins it at the same time.
    void JoinLive();
    // Ends every session and joins the threads; no report.
    void StopAll();
    bool OnOwnThread() const;
    bool OnLiveThread() const;
    void MarkActivity();
    uint16_t ChannelCount() const;

    // Harbex::LiveSink: the live thread's reports.
    void onVideo(eDIRACodecID codec, unsigned channel, const uint8_t* data, unsigned size) override;
    void onEvent(uint32_t value) override;
    void onSensor(uint32_t state) override;

    const bool m_bSecondModel;
    sDIRAOpenParam m_stOpenParam;

    Harbex::CHarbexSock m_cmdSock;
    Harbex::CHarbexSock m_liveSock;

    Mutex m_controlMutex;
    bool m_bOpened = false;   // under m_controlMutex
    bool m_bClosing = false;  // under m_controlMutex

    Mutex m_exchangeMutex;
    Mutex m_socketMutex;
    bool m_bStopping = false;  // under m_socketMutex: no socket may be opened any more

    Mutex m_queueMutex;
    Condition m_queueCondition{&m_queueMutex};
    std::deque<Harbex::DvrPacket> m_queue;  // under m_queueMutex
    bool m_bCommandStop = false;            // under m_queueMutex
    bool m_bWake = false;                   // under m_queueMutex

    std::atomic<int> m_nCommandState{CmdIdle};
    std::atomic<int> m_nLiveState{SessionClosed};
    std::atomic<uint64_t> m_qwLastActivityMs{0};
    std::atomic<bool> m_bClosedOnRequest{false};
    std::atomic<bool> m_bMainEndReported{false};
    std::atomic<bool> m_bLiveEndReported{false};
    std::atomic<bool> m_bSearchEndReported{false};

    // Written by the command thread before the command state becomes ready,
    // read-only afterwards.
    Harbex::SiteChannelRecord m_siteChannel;
    Harbex::SiteRecord m_site;
    Harbex::ConnectInfo m_loginInfo;
    Harbex::CameraTable m_cameras{};

    Harbex::LiveReader m_liveReader;  // live thread only

    SessionThread m_commandThread;
    SessionThread m_liveThread;
};
