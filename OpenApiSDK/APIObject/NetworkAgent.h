#pragma once

// The process-wide agent for the one site the client is connected to: owns
// the site's access-layer handle and the states of its four sessions, runs
// the live, search and setup client managers, turns each request of the
// client object into a command on a manager's list, and is the back-end's
// session listener, passing each report on to an INetworkAgentListener.

#include <atomic>
#include <cstdint>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "DIRALibrary/src/DIRAFramework/MDSIListener.h"
#include "OpenApiSDK/APIObject/INetworkAgentListener.h"
#include "OpenApiSDK/APIObject/LiveClientManager.h"
#include "OpenApiSDK/APIObject/SearchClientManager.h"
#include "OpenApiSDK/APIObject/SetupClientManager.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/Mutex.h"

class NetworkAgent final : public IMDSIListener {
public:
    enum SessionState : int32_t { StateIdle = 0, StateConnecting = 1, StateConnected = 2 };
    enum SessionKind : int { KindMain = 0, KindLive = 1, KindSearch = 2, KindSetup = 3 };

    // How long teardown waits for the main session to report its end.
    static constexpr int kDisconnectWaitMillis = 5020;

    // Session states, handle, site description and the reason of the last
    // failed connect or open. States and the handle are shared between
    // request and report threads; the description and the failure are read
    // and written under the agent's info mutex.
    struct clientInfo {
        std::atomic<int32_t> mainState{StateIdle};
        std::atomic<int32_t> liveState{StateIdle};
        std::atomic<int32_t> searchState{StateIdle};
        std::atomic<int32_t> setupState{StateIdle};
        std::atomic<DIRAHandle> handle{0};
        sDIRAConnectionInfo siteInfo{};
        sDIRAConnectFailure failure{};
    };

    static NetworkAgent* getInstance();
    static void destroyInstance();

    // Starts the three managers and their consumer threads (live, search,
    // setup); nothing when they run already.
    void init(INetworkAgentListener* listener, ILiveClientManagerListener* liveListener,
              ISearchClientListener* searchListener, ISetupClientManagerListener* setupListener);
    // Disconnects a held site, waits for the main session's end (bounded),
    // then stops and deletes the managers; their queued commands run first.
    void uninit();

    bool isConnected(int kind);

    void connect(eDIRAModelID modelId, const char* host, int port, const char* user, const char* password);
    void disconnect();
    void getClientInfo(sDIRAConnectionInfo* out);
    // Why the last failed connect or session open failed; read from the
    // back-end before the failure is passed on, so a listener reads it there.
    void getConnectFailure(sDIRAConnectFailure* out);

    // Queueing operations: one command with the current handle each.
    void openLiveSession(int param);
    void closeLiveSession();
    void setLiveMask(int streamType, unsigned word0, unsigned word1, int streamFlag);
    void controlPTZ(int channel, eMDSIPTZ command, float speed);
    void controlPreset(int channel, eDIRAPreset action, unsigned preset);
    void controlRelay(int relay, bool on);
    void openSearchSession();
    void closeSearchSession();
    void setSearchChannelMask(eDIRAStreamType streamType, unsigned word0, unsigned word1);
    void searchJump(unsigned word0, unsigned word1, _DIRA_SYSTEMTIME time, unsigned mode);
    void searchPause();
    void searchStop();
    void playForward(int speed);
    void playBackward(int speed);
    void stepForward();
    void stepBackward();
    void requestRecordDay(int year, int month);
    void requestRecordMinute(int year, int month, int day);
    void requestEventCalendar();
    void requestEventList(_DIRA_SYSTEMTIME from, unsigned mask1, unsigned mask2, unsigned count);
    void requestEventListContinue(unsigned value, bool flag);
    void jumpToEvent(DIRA_MediaPosition position, unsigned value);
    void requestSectionCount(unsigned channelMask, _DIRA_SYSTEMTIME time);
    void openSetupSession();
    void exitSetupSession();
    void setupClicked(int x, int y);

    // IMDSIListener
    void mainSessionConnectResult(unsigned long listenerId, bool ok) override;
    void mainSessionDisconnected(unsigned long listenerId, bool byRequest) override;
    void liveSessionConnectResult(unsigned long listenerId, bool ok) override;
    void liveSessionDisconnected(unsigned long listenerId, bool byRequest) override;
    void searchSessionConnectResult(unsigned long listenerId, bool ok) override;
    void searchSessionDisconnected(unsigned long listenerId, bool byRequest) override;
    void setupSessionConnectResult(unsigned long listenerId, bool ok) override;
    void setupSessionDisconnected(unsigned long listenerId, bool byRequest) override;

    // State for diagnostics and tests.
    DIRAHandle handle() const { return _info.handle.load(); }
    int32_t mainState() const { return _info.mainState.load(); }
    int32_t liveState() const { return _info.liveState.load(); }
    int32_t searchState() const { return _info.searchState.load(); }
    int32_t setupState() const { return _info.setupState.load(); }
    bool isRunning();

    NetworkAgent(const NetworkAgent&) = delete;
    NetworkAgent& operator=(const NetworkAgent&) = delete;

private:
    NetworkAgent();
    ~NetworkAgent();

    void setMainState(int32_t state);
    // The main connection's one final report: a failed connect or its end.
    void endMainConnection(bool connectFailed);
    void readSiteDescription(DIRAHandle handle);
    void readConnectFailure(DIRAHandle handle);
    // Queues the release of a back-end on the live list (never run on the
    // back-end's own thread).
    void queueRelease(DIRAHandle handle);
    // Each takes ownership of the command; it is dropped when the managers
    // are not running.
    void pushLive(IDsiCommand* command);
    void pushSearch(IDsiSearchCommand* command);
    void pushSetup(IDsiSetupCommand* command);

    std::atomic<INetworkAgentListener*> _listener{nullptr};
    clientInfo _info;
    Mutex _infoMutex;  // guards _info.siteInfo and _info.failure

    // The managers are swapped in and out under this mutex and every push
    // holds it, so a request racing the teardown never reaches a deleted
    // manager.
    Mutex _managerMutex;
    LiveClientManager* _liveManager GUARDED_BY(_managerMutex) = nullptr;
    SearchClientManager* _searchManager GUARDED_BY(_managerMutex) = nullptr;
    SetupClientManager* _setupManager GUARDED_BY(_managerMutex) = nullptr;
    // Back-ends lost while the managers were stopping; released by teardown.
    std::vector<DIRAHandle> _orphanedHandles GUARDED_BY(_managerMutex);

    // Signalled whenever the main state changes; teardown waits on it. It
    // also guards the two flags below, which keep a connection's reports in
    // order: the connect report is under way (site description, listener),
    // and the connection was lost meanwhile.
    Mutex _stateMutex;
    Condition _stateCondition;
    bool _connectReporting GUARDED_BY(_stateMutex) = false;
    bool _lostWhileConnectReporting GUARDED_BY(_stateMutex) = false;

    static NetworkAgent* _instance;
    static Mutex _instanceMutex;
};
