#pragma once

// The process-wide agent for the one site the client is connected to: owns
// the site's access-layer handle and the states of its four sessions, runs
// the live, search and setup client managers, turns each request of the
// client object into a command on a manager's list, and is the back-end's
// session listener, passing each report on to an INetworkAgentListener.
//
// Each connection (the site's, and each session's) ends in one final report
// to the client: a failed connect, or an end after "connected". Reports come
// on the back-end's threads, the consumers and inside requests. Each is
// decided as it comes, so the session states follow the back-end at once: a
// report that follows a connection's final one (a session's "disconnected"
// after its failed connect, anything after the site's end) is dropped. What
// the listener hears is passed on in that same order: a report made while
// another thread is passing one on is passed on by that thread, after it, so
// no lock is held while the listener is called; the passing thread calls the
// listener's operation named for the report (mainSessionConnected ...
// setupSessionDisconnected). The managers hand the data listeners' session
// closes here too, to be ordered with the rest: a close is a connection's
// final report as much as its end is.
//
// A report dropped because the back-end broke the report contract (an end
// before its connect, a connect after the site's end, a second final report)
// is traced and counted, so that tests can see a back-end's own order, which
// the listener never hears. An end on request of a connection that is not up
// is no break (Close reports each session's end, opened or not), nor is one
// end that follows a session's failed connect, as VeltroH's live session
// reports it.
//
// Locks: _stateMutex guards the report queue, the count of contract breaks
// and the connections' report states, _infoMutex the site description and the last failure, and
// _managerMutex the managers; none is held while a listener is called.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/ChannelSelection.h"
#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "DIRALibrary/src/DIRAFramework/MDSIListener.h"
#include "DIRALibrary/src/DIRAFramework/PlaySpeed.h"
#include "OpenApiSDK/APIObject/INetworkAgentListener.h"
#include "OpenApiSDK/APIObject/LiveClientManager.h"
#include "OpenApiSDK/APIObject/SearchClientManager.h"
#include "OpenApiSDK/APIObject/SetupClientManager.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/Mutex.h"

class NetworkAgent final : public IMDSIListener {
public:
    enum SessionState : int32_t { StateIdle = 0, StateConnecting = 1, StateConnected = 2 };
    // The site's connection (main) and its three sessions.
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

    // A data listener of the back-end says a session's stream closed (the
    // live, search or setup manager hands it here): passed on to that
    // manager's upper listener in order with the session reports, unless the
    // session's connection has had its final report.
    void sessionClosed(SessionKind kind, int reason);

    // Queueing operations: one command with the current handle each.
    void openLiveSession(int param);
    void closeLiveSession();
    void setLiveMask(int streamType, const ChannelSelection& channels, int streamFlag);
    void controlPTZ(int channel, eMDSIPTZ command, float speed);
    void controlPreset(int channel, eDIRAPreset action, unsigned preset);
    void controlRelay(int relay, bool on);
    void openSearchSession();
    void closeSearchSession();
    void setSearchChannelMask(eDIRAStreamType streamType, const ChannelSelection& channels);
    void searchJump(const ChannelSelection& channels, _DIRA_SYSTEMTIME time, unsigned mode);
    // `listed` as SearchClientManager::push; not run when no manager runs.
    void searchPause(const std::function<void()>& listed = {});
    void searchStop();
    void playForward(DiraPlaySpeed speed, const std::function<void()>& listed = {});
    void playBackward(DiraPlaySpeed speed, const std::function<void()>& listed = {});
    void stepForward(const std::function<void()>& listed = {});
    void stepBackward(const std::function<void()>& listed = {});
    // `done` runs once every search command queued before it has been
    // carried out, on the search consumer; at once, on this thread, when no
    // manager runs.
    void afterSearchCommands(std::function<void()> done);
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
    // Reports dropped since init() because they broke the report contract.
    uint64_t contractBreaks();

    NetworkAgent(const NetworkAgent&) = delete;
    NetworkAgent& operator=(const NetworkAgent&) = delete;

    // Session reports waiting at most to be passed on while one is; more are
    // dropped (their states still change).
    static constexpr size_t kMaxPendingReports = 256;

private:
    // What a session's connection has told the listener so far.
    enum class Link : uint8_t {
        None,    // nothing since the site's connect: only a connect result is due
        Up,      // reported connected: one end report is due
        Closed,  // closed on request, which is not reported: one end report may still come
        Failed,  // reported failing: a back-end may still say it ended (VeltroH's live session does)
        Ended,   // its final report: what follows is dropped
    };
    enum class ReportType : uint8_t { ConnectResult, Disconnected, StreamClosed };
    // One report of the back-end, as it came.
    struct Report {
        SessionKind session = KindMain;
        ReportType type = ReportType::ConnectResult;
        bool flag = false;  // ok, or by request
        int reason = 0;     // of a stream's close
        // Why a connect failed, read from the back-end when the report came.
        sDIRAConnectFailure failure{};
    };
    enum class Tell : uint8_t { Nothing, Connected, ConnectFailed, Disconnected, StreamClosed };
    // What a report tells the listener, decided in order as it comes.
    struct Delivery {
        Tell tell = Tell::Nothing;
        DIRAHandle release = 0;  // a back-end to release after the listener heard of its end
    };
    struct Pending {
        Report report;
        Delivery delivery;
    };

    NetworkAgent();
    ~NetworkAgent();

    void setMainState(int32_t state);
    // A connect result, with why a connect failed read from the back-end.
    void connectResult(SessionKind kind, bool ok);
    // Decides what a report tells the listener and queues that; unless
    // another thread is passing reports on, passes on every queued one in
    // order.
    void report(const Report& report) EXCLUDES(_stateMutex);
    Delivery decide(const Report& report) REQUIRES(_stateMutex);
    // Traces and counts a report that broke the contract; it tells nothing.
    Delivery dropBroken(const Report& report, const char* what) REQUIRES(_stateMutex);
    Delivery decideMain(const Report& report) REQUIRES(_stateMutex);
    // The main connection's final report: a failed connect or its end.
    Delivery endMain(bool connectFailed) REQUIRES(_stateMutex);
    void deliver(const Report& report, Delivery delivery) EXCLUDES(_stateMutex);
    using SessionReportCall = void (INetworkAgentListener::*)();
    // The listener's operation that tells a connection's connect, failed
    // connect or end.
    static SessionReportCall SessionReportOf(SessionKind kind, Tell tell);
    std::atomic<int32_t>& stateOf(SessionKind kind);
    void resetLinks() REQUIRES(_stateMutex);
    void readSiteDescription(DIRAHandle handle);
    static sDIRAConnectFailure readConnectFailure(DIRAHandle handle);
    // Queues the release of a back-end on the live list (never run on the
    // back-end's own thread).
    void queueRelease(DIRAHandle handle);
    // Makes a command and hands it to the manager of its list, which owns it
    // from then on; it is dropped when the managers are not running.
    template <typename Command, typename... Args>
    void push(Args&&... args) EXCLUDES(_managerMutex) {
        auto command = std::make_unique<Command>(std::forward<Args>(args)...);
        LocalMutex lock(_managerMutex);
        if (auto* manager = managerOf(command.get())) {
            manager->push(command.release());
        }
    }
    // A search command whose listing `listed` hears of.
    template <typename Command, typename... Args>
    void pushListed(const std::function<void()>& listed, Args&&... args) EXCLUDES(_managerMutex) {
        auto command = std::make_unique<Command>(std::forward<Args>(args)...);
        LocalMutex lock(_managerMutex);
        if (_searchManager != nullptr) {
            _searchManager->push(command.release(), listed);
        }
    }
    LiveClientManager* managerOf(IDsiCommand*) REQUIRES(_managerMutex) { return _liveManager; }
    SearchClientManager* managerOf(IDsiSearchCommand*) REQUIRES(_managerMutex) { return _searchManager; }
    SetupClientManager* managerOf(IDsiSetupCommand*) REQUIRES(_managerMutex) { return _setupManager; }

    std::atomic<INetworkAgentListener*> _listener{nullptr};
    // The managers' upper listeners, which hear of the streams' closes.
    std::atomic<ILiveClientManagerListener*> _liveListener{nullptr};
    std::atomic<ISearchClientListener*> _searchListener{nullptr};
    std::atomic<ISetupClientManagerListener*> _setupListener{nullptr};
    clientInfo _info;
    Mutex _infoMutex;
    sDIRAConnectionInfo _siteInfo GUARDED_BY(_infoMutex){};
    sDIRAConnectFailure _failure GUARDED_BY(_infoMutex){};

    // The managers are swapped in and out under this mutex and every push
    // holds it, so a request racing the teardown never reaches a deleted
    // manager.
    Mutex _managerMutex ACQUIRED_BEFORE(_stateMutex);
    LiveClientManager* _liveManager GUARDED_BY(_managerMutex) = nullptr;
    SearchClientManager* _searchManager GUARDED_BY(_managerMutex) = nullptr;
    SetupClientManager* _setupManager GUARDED_BY(_managerMutex) = nullptr;
    // Back-ends lost while the managers were stopping; released by teardown.
    std::vector<DIRAHandle> _orphanedHandles GUARDED_BY(_managerMutex);

    // Signalled whenever the main state changes and when the reports have
    // all been passed on; teardown waits on it. It also guards the reports
    // waiting to be passed on, whether a thread is passing them on (and
    // which), each session's link (indexed by SessionKind; the main
    // connection's is its state), and the main connection's connect report:
    // under way (its site description is read before the listener hears of
    // it), and the connection lost meanwhile, with why.
    Mutex _stateMutex;
    Condition _stateCondition;
    std::deque<Pending> _deliveries GUARDED_BY(_stateMutex);
    bool _reporting GUARDED_BY(_stateMutex) = false;
    uint64_t _contractBreaks GUARDED_BY(_stateMutex) = 0;
    std::thread::id _reportingThread GUARDED_BY(_stateMutex);
    Link _links[4] GUARDED_BY(_stateMutex) = {Link::None, Link::None, Link::None, Link::None};
    bool _connectReporting GUARDED_BY(_stateMutex) = false;
    bool _lostWhileConnectReporting GUARDED_BY(_stateMutex) = false;
    sDIRAConnectFailure _lossFailure GUARDED_BY(_stateMutex);

    static NetworkAgent* _instance GUARDED_BY(_instanceMutex);
    static Mutex _instanceMutex;
};
