#include "OpenApiSDK/APIObject/NetworkAgent.h"

#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/DIRA.h"
#include "basekit/logging/Log.h"
#include "basekit/thread/Deadline.h"

NetworkAgent* NetworkAgent::_instance = nullptr;
Mutex NetworkAgent::_instanceMutex;

NetworkAgent* NetworkAgent::getInstance() {
    LocalMutex lock(_instanceMutex);
    if (_instance == nullptr) {
        _instance = new NetworkAgent();
    }
    return _instance;
}

void NetworkAgent::destroyInstance() {
    LocalMutex lock(_instanceMutex);
    delete _instance;
    _instance = nullptr;
}

NetworkAgent::NetworkAgent() : _stateCondition(&_stateMutex) {}

NetworkAgent::~NetworkAgent() = default;

void NetworkAgent::init(INetworkAgentListener* listener, ILiveClientManagerListener* liveListener,
                        ISearchClientListener* searchListener, ISetupClientManagerListener* setupListener) {
    _listener = listener;
    _liveListener = liveListener;
    _searchListener = searchListener;
    _setupListener = setupListener;
    LocalMutex lock(_managerMutex);
    if (_liveManager != nullptr) {
        return;
    }
    // A fresh start: no site is held, whatever an earlier run left behind.
    _info.liveState = StateIdle;
    _info.searchState = StateIdle;
    _info.setupState = StateIdle;
    {
        LocalMutex stateLock(_stateMutex);
        resetLinks();
        _connectReporting = false;
        _lostWhileConnectReporting = false;
        _contractBreaks = 0;
    }
    setMainState(StateIdle);
    auto live = std::make_unique<LiveClientManager>(liveListener, this);
    auto search = std::make_unique<SearchClientManager>(searchListener, this);
    auto setup = std::make_unique<SetupClientManager>(setupListener, this);
    live->start();
    search->start();
    setup->start();
    _liveManager = live.release();
    _searchManager = search.release();
    _setupManager = setup.release();
}

bool NetworkAgent::isRunning() {
    LocalMutex lock(_managerMutex);
    return _liveManager != nullptr;
}

void NetworkAgent::uninit() {
    // A site still held is disconnected, also one that is only connecting:
    // its back-end is then closed and released by the queued command before
    // the managers go, instead of living on without them.
    if (_info.handle.load() != 0) {
        disconnect();
    }
    {
        const Deadline deadline(kDisconnectWaitMillis);
        LocalMutex lock(_stateMutex);
        // The main session reports its end. And a report being passed on
        // queues the release of its back-end once the listener has heard (a
        // failed connect or a lost site): the managers stay until it has, or
        // that back-end and its threads would outlive the client; unless this
        // thread is the one passing it on.
        for (;;) {
            const bool connected = _info.mainState.load() == StateConnected;
            const bool reporting = _reporting && _reportingThread != std::this_thread::get_id();
            if (!connected && !reporting) {
                break;
            }
            if (!deadline.Wait(_stateMutex, _stateCondition)) {
                debugTrace("%s; stopping the managers", connected ? "main session did not report its end"
                                                                  : "a session report is still being passed on");
                break;
            }
        }
    }
    LiveClientManager* live = nullptr;
    SearchClientManager* search = nullptr;
    SetupClientManager* setup = nullptr;
    {
        LocalMutex lock(_managerMutex);
        live = _liveManager;
        search = _searchManager;
        setup = _setupManager;
        _liveManager = nullptr;
        _searchManager = nullptr;
        _setupManager = nullptr;
    }
    // Stopping runs what is queued: the live manager first, so that a queued
    // disconnection or release reaches the back-end.
    if (live != nullptr) {
        live->stop();
        delete live;
    }
    if (search != nullptr) {
        search->stop();
        delete search;
    }
    if (setup != nullptr) {
        setup->stop();
        delete setup;
    }
    std::vector<DIRAHandle> orphaned;
    {
        LocalMutex lock(_managerMutex);
        orphaned.swap(_orphanedHandles);
    }
    for (DIRAHandle handle : orphaned) {
        DIRA_RELEASE(handle);
    }
}

bool NetworkAgent::isConnected(int kind) {
    const bool main = _info.mainState.load() == StateConnected;
    switch (kind) {
        case KindMain:
            return main;
        case KindLive:
            return main && _info.liveState.load() == StateConnected;
        case KindSearch:
            return main && _info.searchState.load() == StateConnected;
        default: {
            const bool setup = _info.setupState.load() == StateConnected;
            if (main) {
                consolePrint("%s", "Main connected!!!");
            }
            if (setup) {
                consolePrint("%s", "Setup connected!!!");
            }
            return main && setup;
        }
    }
}

void NetworkAgent::setMainState(int32_t state) {
    LocalMutex lock(_stateMutex);
    _info.mainState = state;
    _stateCondition.signal();
}

void NetworkAgent::connect(eDIRAModelID modelId, const char* host, int port, const char* user, const char* password) {
    DIRAHandle handle = _info.handle.load();
    if (handle != 0 && _info.mainState.load() != StateIdle) {
        return;
    }
    if (handle == 0) {
        handle = DIRA_CREATE(modelId);
        _info.handle = handle;
    }
    // A new main connection starts with no session up; states left by a
    // back-end that never reported its sessions' end are cleared.
    _info.liveState = StateIdle;
    _info.searchState = StateIdle;
    _info.setupState = StateIdle;
    {
        LocalMutex lock(_stateMutex);
        resetLinks();
    }
    setMainState(StateConnecting);
    if (handle == 0) {
        // No back-end serves the model: report the failure from the live
        // consumer instead of leaving the client waiting.
        debugTrace("no back-end serves model %d", static_cast<int>(modelId));
        push<CmdReportConnectFailed>(this);
        return;
    }
    LiveClientManager* live = nullptr;
    SearchClientManager* search = nullptr;
    SetupClientManager* setup = nullptr;
    {
        LocalMutex lock(_managerMutex);
        live = _liveManager;
        search = _searchManager;
        setup = _setupManager;
    }
    DIRA_REGISTER_LISTENER(handle, 0, this, live, search, setup);
    push<CmdConnect>(handle, static_cast<int>(modelId), host, port, user, password);
}

void NetworkAgent::disconnect() {
    const DIRAHandle handle = _info.handle.exchange(0);
    push<CmdDisconnect>(handle);
}

void NetworkAgent::getClientInfo(sDIRAConnectionInfo* out) {
    if (out == nullptr) {
        return;
    }
    LocalMutex lock(_infoMutex);
    *out = _siteInfo;
}

void NetworkAgent::readSiteDescription(DIRAHandle handle) {
    auto info = std::make_unique<sDIRAConnectionInfo>();
    *info = {};
    if (DIRA_QUERY_CONNECTION_INFO(handle, info.get()) != DIRA_OK) {
        return;
    }
    LocalMutex lock(_infoMutex);
    _siteInfo = *info;
}

void NetworkAgent::getConnectFailure(sDIRAConnectFailure* out) {
    if (out == nullptr) {
        return;
    }
    LocalMutex lock(_infoMutex);
    *out = _failure;
}

sDIRAConnectFailure NetworkAgent::readConnectFailure(DIRAHandle handle) {
    sDIRAConnectFailure failure;
    if (DIRA_QUERY_CONNECT_FAILURE(handle, &failure) != DIRA_OK) {
        failure = sDIRAConnectFailure();
    }
    return failure;
}

void NetworkAgent::queueRelease(DIRAHandle handle) {
    if (handle == 0) {
        return;
    }
    LocalMutex lock(_managerMutex);
    if (_liveManager != nullptr) {
        _liveManager->push(new CmdReleaseHandle(handle));
    } else {
        // Reported while the managers are being stopped: teardown releases
        // it once they are gone.
        _orphanedHandles.push_back(handle);
    }
}

// ---- queueing operations ----

void NetworkAgent::openLiveSession(int param) { push<CmdOpenLiveSession>(handle(), param); }

void NetworkAgent::closeLiveSession() { push<CmdCloseLiveSession>(handle()); }

void NetworkAgent::setLiveMask(int streamType, const ChannelSelection& channels, int streamFlag) {
    push<CmdSetLiveMask>(handle(), streamType, channels, streamFlag);
}

void NetworkAgent::controlPTZ(int channel, eMDSIPTZ command, float speed) {
    push<CmdPTZControl>(handle(), channel, command, speed);
}

void NetworkAgent::controlPreset(int channel, eDIRAPreset action, unsigned preset) {
    push<CmdPresetControl>(handle(), channel, action, preset);
}

void NetworkAgent::controlRelay(int relay, bool on) { push<CmdRelayControl>(handle(), relay, on); }

void NetworkAgent::openSearchSession() { push<CmdOpenSearchSession>(handle()); }

void NetworkAgent::closeSearchSession() { push<CmdCloseSearchSession>(handle()); }

void NetworkAgent::setSearchChannelMask(eDIRAStreamType streamType, const ChannelSelection& channels) {
    push<CmdSearchChannelMask>(handle(), streamType, channels);
}

void NetworkAgent::searchJump(const ChannelSelection& channels, _DIRA_SYSTEMTIME time, unsigned mode) {
    push<CmdSearchJump>(handle(), channels, time, mode);
}

void NetworkAgent::searchPause(const std::function<void()>& listed) { pushListed<CmdSearchPause>(listed, handle()); }

void NetworkAgent::searchStop() { push<CmdSearchStop>(handle()); }

void NetworkAgent::playForward(DiraPlaySpeed speed, const std::function<void()>& listed) {
    pushListed<CmdPlayForward>(listed, handle(), speed);
}

void NetworkAgent::playBackward(DiraPlaySpeed speed, const std::function<void()>& listed) {
    pushListed<CmdPlayBackward>(listed, handle(), speed);
}

void NetworkAgent::afterSearchCommands(std::function<void()> done) {
    // Made before the lock: one not queued goes, and runs `done`, after it is released.
    auto command = std::make_unique<CmdSearchCommandsDone>(handle(), std::move(done));
    LocalMutex lock(_managerMutex);
    if (_searchManager != nullptr) {
        _searchManager->push(command.release());
    }
}

void NetworkAgent::stepForward(const std::function<void()>& listed) { pushListed<CmdStepForward>(listed, handle()); }

void NetworkAgent::stepBackward(const std::function<void()>& listed) { pushListed<CmdStepBackward>(listed, handle()); }

void NetworkAgent::requestRecordDay(int year, int month) { push<CmdRecordDay>(handle(), year, month); }

void NetworkAgent::requestRecordMinute(int year, int month, int day) {
    push<CmdRecordMinute>(handle(), year, month, day);
}

void NetworkAgent::requestEventCalendar() { push<CmdEventCalendar>(handle()); }

void NetworkAgent::requestEventList(_DIRA_SYSTEMTIME from, unsigned mask1, unsigned mask2, unsigned count) {
    push<CmdEventList>(handle(), from, mask1, mask2, count);
}

void NetworkAgent::requestEventListContinue(unsigned value, bool flag) {
    push<CmdEventListContinue>(handle(), value, flag);
}

void NetworkAgent::jumpToEvent(DIRA_MediaPosition position, unsigned value) {
    push<CmdJumpToEvent>(handle(), position, value);
}

void NetworkAgent::requestSectionCount(unsigned channelMask, _DIRA_SYSTEMTIME time) {
    push<CmdRequestSectionCount>(handle(), channelMask, time);
}

void NetworkAgent::openSetupSession() { push<CmdOpenSetupSession>(handle()); }

void NetworkAgent::exitSetupSession() { push<CmdExitSetupSession>(handle()); }

void NetworkAgent::setupClicked(int x, int y) { push<CmdSetupClicked>(handle(), x, y); }

// ---- session reports ----
//
// The IMDSIListener operations hand each report to report() as it comes,
// with why a connect failed read from the back-end then. report() decides
// at once what the report changes and tells, and passes what it tells on in
// order; the site description of a main or live session that came up is
// read just before the listener hears of it.

void NetworkAgent::connectResult(SessionKind kind, bool ok) {
    Report r{kind, ReportType::ConnectResult, ok, 0, {}};
    if (!ok) {
        r.failure = readConnectFailure(handle());
    }
    report(r);
}

void NetworkAgent::mainSessionConnectResult(unsigned long, bool ok) {
    debugTrace("main session connect result %s", ok ? "SUCCESS" : "FAILED");
    connectResult(KindMain, ok);
}

void NetworkAgent::mainSessionDisconnected(unsigned long, bool byRequest) {
    debugTrace("main session disconnected");
    // A connection lost before its connect result ends as a failed connect,
    // which says why.
    report({KindMain, ReportType::Disconnected, byRequest, 0, readConnectFailure(handle())});
}

void NetworkAgent::liveSessionConnectResult(unsigned long, bool ok) {
    debugTrace("live session connect result %s", ok ? "SUCCESS" : "FAILED");
    connectResult(KindLive, ok);
}

void NetworkAgent::liveSessionDisconnected(unsigned long, bool byRequest) {
    debugTrace("live session disconnected");
    report({KindLive, ReportType::Disconnected, byRequest, 0, {}});
}

void NetworkAgent::searchSessionConnectResult(unsigned long, bool ok) { connectResult(KindSearch, ok); }

void NetworkAgent::searchSessionDisconnected(unsigned long, bool byRequest) {
    report({KindSearch, ReportType::Disconnected, byRequest, 0, {}});
}

void NetworkAgent::setupSessionConnectResult(unsigned long, bool ok) { connectResult(KindSetup, ok); }

void NetworkAgent::setupSessionDisconnected(unsigned long, bool byRequest) {
    report({KindSetup, ReportType::Disconnected, byRequest, 0, {}});
}

void NetworkAgent::sessionClosed(SessionKind kind, int reason) {
    if (kind == KindMain) {
        return;
    }
    report({kind, ReportType::StreamClosed, false, reason, {}});
}

void NetworkAgent::report(const Report& r) {
    {
        LocalMutex lock(_stateMutex);
        // Decided as it comes, so the states follow the back-end at once;
        // only what the listener hears waits its turn.
        const Delivery delivery = decide(r);
        if (delivery.tell == Tell::Nothing) {
            return;
        }
        // A site's end is always kept: it releases the back-end.
        if (r.session != KindMain && _deliveries.size() >= kMaxPendingReports) {
            debugTrace("session report dropped: %zu reports wait already", _deliveries.size());
            return;
        }
        _deliveries.push_back({r, delivery});
        if (_reporting) {
            return;  // the thread passing reports on now passes this one on after its own
        }
        _reporting = true;
        _reportingThread = std::this_thread::get_id();
    }
    for (;;) {
        Pending next;
        {
            LocalMutex lock(_stateMutex);
            if (_deliveries.empty()) {
                _reporting = false;
                _stateCondition.broadcast();  // teardown may wait for it
                return;
            }
            next = _deliveries.front();
            _deliveries.pop_front();
        }
        // A listener that throws must not leave the reports waiting for good.
        try {
            deliver(next.report, next.delivery);
        } catch (...) {
            debugTrace("a session report's listener failed with an exception");
        }
    }
}

std::atomic<int32_t>& NetworkAgent::stateOf(SessionKind kind) {
    switch (kind) {
        case KindLive:
            return _info.liveState;
        case KindSearch:
            return _info.searchState;
        case KindSetup:
            return _info.setupState;
        default:
            return _info.mainState;
    }
}

void NetworkAgent::resetLinks() {
    for (Link& link : _links) {
        link = Link::None;
    }
}

NetworkAgent::Delivery NetworkAgent::decideMain(const Report& r) {
    const int32_t state = _info.mainState.load();
    if (r.type == ReportType::ConnectResult) {
        // Only a connection still connecting has a result to report: one that
        // ended already (its loss came first) or that reported has had it.
        if (state != StateConnecting || _connectReporting) {
            return dropBroken(r, "connect result of a connection that is not connecting");
        }
        if (!r.flag) {
            return endMain(true);
        }
        // Connected once its site description is read (deliver).
        _connectReporting = true;
        _lostWhileConnectReporting = false;
        return {Tell::Connected, 0};
    }
    if (state == StateIdle) {
        return dropBroken(r, "end of a connection that has ended");
    }
    if (_connectReporting) {
        // Lost while its connect report is under way: that report ends as a
        // failed connect.
        if (!_lostWhileConnectReporting) {
            _lostWhileConnectReporting = true;
            _lossFailure = r.failure;
        }
        return {};
    }
    if (state == StateConnecting) {
        // A connection lost before its connect result ends as a failed
        // connect: the listener never hears "disconnected" before "connected".
        ++_contractBreaks;
        debugTrace("contract broken: end of the site before its connect result (counted %llu)",
                   static_cast<unsigned long long>(_contractBreaks));
        return endMain(true);
    }
    return endMain(false);
}

NetworkAgent::Delivery NetworkAgent::dropBroken(const Report& r, const char* what) {
    ++_contractBreaks;
    debugTrace("contract broken: session %d: %s: dropped (counted %llu)", static_cast<int>(r.session), what,
               static_cast<unsigned long long>(_contractBreaks));
    return {};
}

uint64_t NetworkAgent::contractBreaks() {
    LocalMutex lock(_stateMutex);
    return _contractBreaks;
}

NetworkAgent::Delivery NetworkAgent::endMain(bool connectFailed) {
    // The connection's one final report. The handle is forgotten and the
    // state idle before the listener hears of it, so that a new connect from
    // inside the report starts afresh; after disconnect() no handle is held
    // and the disconnection command releases the back-end. The site's
    // sessions end with it.
    const DIRAHandle ended = _info.handle.exchange(0);
    _info.mainState = StateIdle;
    _stateCondition.signal();
    resetLinks();
    return {connectFailed ? Tell::ConnectFailed : Tell::Disconnected, ended};
}

NetworkAgent::Delivery NetworkAgent::decide(const Report& r) {
    if (r.session == KindMain) {
        return decideMain(r);
    }
    std::atomic<int32_t>& state = stateOf(r.session);
    Link& link = _links[r.session];
    const bool siteUp = _info.mainState.load() == StateConnected;
    switch (r.type) {
        case ReportType::ConnectResult:
            // Nothing is reported connected, or failing, after the site's end.
            if (!siteUp) {
                return dropBroken(r, "connect result while the site is not up");
            }
            state = r.flag ? StateConnected : StateIdle;
            link = r.flag ? Link::Up : Link::Failed;
            return {r.flag ? Tell::Connected : Tell::ConnectFailed, 0};
        case ReportType::Disconnected:
            state = StateIdle;
            if (link == Link::Failed) {
                // The end a back-end may report after a failed connect: the
                // failure was the final report.
                link = Link::Ended;
                return {};
            }
            if (link == Link::None || link == Link::Ended) {
                // Close reports the end of every session, up or not, and the
                // site's end has ended its sessions: only a loss of a session
                // that is not up, while the site is, breaks the order.
                if (r.flag || !siteUp) {
                    return {};
                }
                return dropBroken(r,
                                  link == Link::None ? "end before its connect result" : "end after its final report");
            }
            if (r.flag) {
                // Closed on request: said to nobody.
                if (link == Link::Up) {
                    link = Link::Closed;
                }
                return {};
            }
            if (r.session == KindSetup) {
                // The setup session's end reaches the client as its stream's
                // close; its loss alone shows nothing, so that close may follow.
                if (link != Link::Up) {
                    return {};
                }
                link = Link::Closed;
                return {Tell::Disconnected, 0};
            }
            link = Link::Ended;
            return {Tell::Disconnected, 0};
        case ReportType::StreamClosed:
            // A data listener's report: a back-end may report a stream's close
            // beside its session's end, so a late one breaks nothing.
            state = StateIdle;
            if (link == Link::None || link == Link::Failed || link == Link::Ended) {
                debugTrace("session %d close after its final report: dropped", static_cast<int>(r.session));
                return {};
            }
            if (link == Link::Closed && r.session != KindSetup) {
                // The close of a live or search stream that was asked to
                // close (a back-end may report both): no loss to tell.
                link = Link::Ended;
                return {};
            }
            link = Link::Ended;
            return {Tell::StreamClosed, 0};
    }
    return {};
}

NetworkAgent::SessionReportCall NetworkAgent::SessionReportOf(SessionKind kind, Tell tell) {
    // The listener's operation for each connection and what its report tells.
    static constexpr SessionReportCall kCalls[4][3] = {
        {&INetworkAgentListener::mainSessionConnected, &INetworkAgentListener::mainSessionConnectFailed,
         &INetworkAgentListener::mainSessionDisconnected},
        {&INetworkAgentListener::liveSessionConnected, &INetworkAgentListener::liveSessionConnectFailed,
         &INetworkAgentListener::liveSessionDisconnected},
        {&INetworkAgentListener::searchSessionConnected, &INetworkAgentListener::searchSessionConnectFailed,
         &INetworkAgentListener::searchSessionDisconnected},
        {&INetworkAgentListener::setupSessionConnected, &INetworkAgentListener::setupSessionConnectFailed,
         &INetworkAgentListener::setupSessionDisconnected},
    };
    const int told = tell == Tell::Connected ? 0 : tell == Tell::ConnectFailed ? 1 : 2;
    return kCalls[kind][told];
}

void NetworkAgent::deliver(const Report& r, Delivery delivery) {
    sDIRAConnectFailure failure = r.failure;
    if (delivery.tell == Tell::Connected && (r.session == KindMain || r.session == KindLive)) {
        // The listener reads the site description when it hears of the
        // connection.
        readSiteDescription(handle());
    }
    if (delivery.tell == Tell::Connected && r.session == KindMain) {
        // The connection may have been lost while its description was read:
        // it is then a failed connect.
        LocalMutex lock(_stateMutex);
        _connectReporting = false;
        if (_lostWhileConnectReporting) {
            failure = _lossFailure;
            delivery = endMain(true);
        } else {
            _info.mainState = StateConnected;
            _stateCondition.signal();
        }
    }
    if (delivery.tell == Tell::ConnectFailed) {
        // Read by the listener to say why.
        LocalMutex lock(_infoMutex);
        _failure = failure;
    }
    INetworkAgentListener* listener = _listener.load();
    switch (delivery.tell) {
        case Tell::Nothing:
            break;
        case Tell::Connected:
        case Tell::ConnectFailed:
        case Tell::Disconnected:
            if (listener != nullptr) (listener->*SessionReportOf(r.session, delivery.tell))();
            break;
        case Tell::StreamClosed:
            if (r.session == KindLive) {
                if (ILiveClientManagerListener* live = _liveListener.load()) live->liveSessionClosed(r.reason);
            } else if (r.session == KindSearch) {
                if (ISearchClientListener* search = _searchListener.load()) search->searchSessionClosed(r.reason);
            } else if (r.session == KindSetup) {
                if (ISetupClientManagerListener* setup = _setupListener.load()) setup->setupSessionClosed(r.reason);
            }
            break;
    }
    // The back-end may be reporting on its own thread, which must not delete
    // it: the release runs on the live consumer, behind any command there.
    queueRelease(delivery.release);
}
