#include "OpenApiSDK/APIObject/NetworkAgent.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/DIRA.h"
#include "basekit/logging/Log.h"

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
        _connectReporting = false;
        _lostWhileConnectReporting = false;
    }
    setMainState(StateIdle);
    auto live = std::make_unique<LiveClientManager>(liveListener);
    auto search = std::make_unique<SearchClientManager>(searchListener);
    auto setup = std::make_unique<SetupClientManager>(setupListener);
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
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDisconnectWaitMillis);
        LocalMutex lock(_stateMutex);
        while (_info.mainState.load() == StateConnected) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                debugTrace("main session did not report its end; stopping the managers");
                break;
            }
            _stateCondition.wait(static_cast<int>(left.count()));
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
    setMainState(StateConnecting);
    if (handle == 0) {
        // No back-end serves the model: report the failure from the live
        // consumer instead of leaving the client waiting.
        debugTrace("no back-end serves model %d", static_cast<int>(modelId));
        pushLive(new CmdReportConnectFailed(this));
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
    pushLive(new CmdConnect(handle, static_cast<int>(modelId), host, port, user, password));
}

void NetworkAgent::disconnect() {
    const DIRAHandle handle = _info.handle.exchange(0);
    pushLive(new CmdDisconnect(handle));
}

void NetworkAgent::getClientInfo(sDIRAConnectionInfo* out) {
    if (out == nullptr) {
        return;
    }
    LocalMutex lock(_infoMutex);
    *out = _info.siteInfo;
}

void NetworkAgent::readSiteDescription(DIRAHandle handle) {
    auto info = std::make_unique<sDIRAConnectionInfo>();
    *info = {};
    if (DIRA_QUERY_CONNECTION_INFO(handle, info.get()) != DIRA_OK) {
        return;
    }
    LocalMutex lock(_infoMutex);
    _info.siteInfo = *info;
}

void NetworkAgent::getConnectFailure(sDIRAConnectFailure* out) {
    if (out == nullptr) {
        return;
    }
    LocalMutex lock(_infoMutex);
    *out = _info.failure;
}

void NetworkAgent::readConnectFailure(DIRAHandle handle) {
    sDIRAConnectFailure failure;
    if (DIRA_QUERY_CONNECT_FAILURE(handle, &failure) != DIRA_OK) {
        failure = sDIRAConnectFailure();
    }
    LocalMutex lock(_infoMutex);
    _info.failure = failure;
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

void NetworkAgent::pushLive(IDsiCommand* command) {
    LocalMutex lock(_managerMutex);
    if (_liveManager == nullptr) {
        delete command;
        return;
    }
    _liveManager->push(command);
}

void NetworkAgent::pushSearch(IDsiSearchCommand* command) {
    LocalMutex lock(_managerMutex);
    if (_searchManager == nullptr) {
        delete command;
        return;
    }
    _searchManager->push(command);
}

void NetworkAgent::pushSetup(IDsiSetupCommand* command) {
    LocalMutex lock(_managerMutex);
    if (_setupManager == nullptr) {
        delete command;
        return;
    }
    _setupManager->push(command);
}

// ---- queueing operations ----

void NetworkAgent::openLiveSession(int param) { pushLive(new CmdOpenLiveSession(handle(), param)); }

void NetworkAgent::closeLiveSession() { pushLive(new CmdCloseLiveSession(handle())); }

void NetworkAgent::setLiveMask(int streamType, unsigned word0, unsigned word1, int streamFlag) {
    pushLive(new CmdSetLiveMask(handle(), streamType, word0, word1, streamFlag));
}

void NetworkAgent::controlPTZ(int channel, eMDSIPTZ command, float speed) {
    pushLive(new CmdPTZControl(handle(), channel, command, speed));
}

void NetworkAgent::controlPreset(int channel, eDIRAPreset action, unsigned preset) {
    pushLive(new CmdPresetControl(handle(), channel, action, preset));
}

void NetworkAgent::controlRelay(int relay, bool on) { pushLive(new CmdRelayControl(handle(), relay, on)); }

void NetworkAgent::openSearchSession() { pushSearch(new CmdOpenSearchSession(handle())); }

void NetworkAgent::closeSearchSession() { pushSearch(new CmdCloseSearchSession(handle())); }

void NetworkAgent::setSearchChannelMask(eDIRAStreamType streamType, unsigned word0, unsigned word1) {
    pushSearch(new CmdSearchChannelMask(handle(), streamType, word0, word1));
}

void NetworkAgent::searchJump(unsigned word0, unsigned word1, _DIRA_SYSTEMTIME time, unsigned mode) {
    pushSearch(new CmdSearchJump(handle(), word0, word1, time, mode));
}

void NetworkAgent::searchPause() { pushSearch(new CmdSearchPause(handle())); }

void NetworkAgent::searchStop() { pushSearch(new CmdSearchStop(handle())); }

void NetworkAgent::playForward(int speed) { pushSearch(new CmdPlayForward(handle(), speed)); }

void NetworkAgent::playBackward(int speed) { pushSearch(new CmdPlayBackward(handle(), speed)); }

void NetworkAgent::stepForward() { pushSearch(new CmdStepForward(handle())); }

void NetworkAgent::stepBackward() { pushSearch(new CmdStepBackward(handle())); }

void NetworkAgent::requestRecordDay(int year, int month) { pushSearch(new CmdRecordDay(handle(), year, month)); }

void NetworkAgent::requestRecordMinute(int year, int month, int day) {
    pushSearch(new CmdRecordMinute(handle(), year, month, day));
}

void NetworkAgent::requestEventCalendar() { pushSearch(new CmdEventCalendar(handle())); }

void NetworkAgent::requestEventList(_DIRA_SYSTEMTIME from, unsigned mask1, unsigned mask2, unsigned count) {
    pushSearch(new CmdEventList(handle(), from, mask1, mask2, count));
}

void NetworkAgent::requestEventListContinue(unsigned value, bool flag) {
    pushSearch(new CmdEventListContinue(handle(), value, flag));
}

void NetworkAgent::jumpToEvent(DIRA_MediaPosition position, unsigned value) {
    pushSearch(new CmdJumpToEvent(handle(), position, value));
}

void NetworkAgent::requestSectionCount(unsigned channelMask, _DIRA_SYSTEMTIME time) {
    pushSearch(new CmdRequestSectionCount(handle(), channelMask, time));
}

void NetworkAgent::openSetupSession() { pushSetup(new CmdOpenSetupSession(handle())); }

void NetworkAgent::exitSetupSession() { pushSetup(new CmdExitSetupSession(handle())); }

void NetworkAgent::setupClicked(int x, int y) { pushSetup(new CmdSetupClicked(handle(), x, y)); }

// ---- session reports ----

void NetworkAgent::mainSessionConnectResult(unsigned long, bool ok) {
    debugTrace("main session connect result %s", ok ? "SUCCESS" : "FAILED");
    {
        LocalMutex lock(_stateMutex);
        // Only a connection still connecting has a result to report: one that
        // already ended (its loss came first) or that reported already has
        // had its outcome.
        if (_info.mainState.load() != StateConnecting || _connectReporting) {
            debugTrace("connect result of a connection that is not connecting: dropped");
            return;
        }
        if (ok) {
            _connectReporting = true;
            _lostWhileConnectReporting = false;
        }
    }
    if (!ok) {
        endMainConnection(true);
        return;
    }
    // The site description is read before the listener hears of the
    // connection; the back-end may report the connection's loss meanwhile,
    // from its own thread. That report is held back and given here, after
    // this one, so the listener hears of each connection's reports in the
    // order they happened.
    readSiteDescription(handle());
    bool lost = false;
    {
        LocalMutex lock(_stateMutex);
        lost = _lostWhileConnectReporting;
        if (lost) {
            _connectReporting = false;
        } else {
            _info.mainState = StateConnected;
            _stateCondition.signal();
        }
    }
    if (lost) {
        // Lost before it was reported connected: the connect failed.
        endMainConnection(true);
        return;
    }
    INetworkAgentListener* listener = _listener.load();
    if (listener != nullptr) {
        listener->mainSessionConnected();
    }
    {
        LocalMutex lock(_stateMutex);
        lost = _lostWhileConnectReporting;
        _connectReporting = false;
    }
    if (lost) {
        endMainConnection(false);
    }
}

void NetworkAgent::mainSessionDisconnected(unsigned long, bool) {
    debugTrace("main session disconnected");
    bool connecting = false;
    {
        LocalMutex lock(_stateMutex);
        if (_connectReporting) {
            // The connect report under way gives it once it has ended.
            _lostWhileConnectReporting = true;
            return;
        }
        const int32_t state = _info.mainState.load();
        if (state == StateIdle) {
            // The connection has had its final report already.
            debugTrace("end of a connection that has ended: dropped");
            return;
        }
        connecting = state == StateConnecting;
    }
    // A connection lost before its connect result ends as a failed connect:
    // the listener never hears "disconnected" before "connected".
    endMainConnection(connecting);
}

void NetworkAgent::endMainConnection(bool connectFailed) {
    // The handle is forgotten and the state idle before the listener hears
    // of it, so that a new connect from inside the report starts afresh.
    // After disconnect() no handle is held and the disconnection command
    // releases the back-end. The back-end may be reporting on its own
    // thread, which must not delete it: the release runs on the live
    // consumer, behind any command still there.
    if (connectFailed) {
        // Read while the back-end is still held: the alert says why.
        readConnectFailure(_info.handle.load());
    }
    DIRAHandle ended = 0;
    {
        LocalMutex lock(_stateMutex);
        if (_info.mainState.load() == StateIdle) {
            return;  // another report of the connection ended it meanwhile
        }
        ended = _info.handle.exchange(0);
        _info.mainState = StateIdle;
        _stateCondition.signal();
    }
    INetworkAgentListener* listener = _listener.load();
    if (listener != nullptr) {
        if (connectFailed) {
            listener->mainSessionConnectFailed();
        } else {
            listener->mainSessionDisconnected();
        }
    }
    queueRelease(ended);
}

void NetworkAgent::liveSessionConnectResult(unsigned long, bool ok) {
    debugTrace("live session connect result %s", ok ? "SUCCESS" : "FAILED");
    INetworkAgentListener* listener = _listener.load();
    if (listener == nullptr) {
        return;
    }
    if (ok) {
        _info.liveState = StateConnected;
        readSiteDescription(handle());
        listener->liveSessionConnected();
    } else {
        _info.liveState = StateIdle;
        readConnectFailure(handle());
        listener->liveSessionConnectFailed();
    }
}

void NetworkAgent::liveSessionDisconnected(unsigned long, bool byRequest) {
    debugTrace("live session disconnected");
    _info.liveState = StateIdle;
    INetworkAgentListener* listener = _listener.load();
    if (!byRequest && listener != nullptr) {
        listener->liveSessionDisconnected();
    }
}

void NetworkAgent::searchSessionConnectResult(unsigned long, bool ok) {
    INetworkAgentListener* listener = _listener.load();
    if (listener == nullptr) {
        return;
    }
    if (ok) {
        _info.searchState = StateConnected;
        listener->searchSessionConnected();
    } else {
        _info.searchState = StateIdle;
        readConnectFailure(handle());
        listener->searchSessionConnectFailed();
    }
}

void NetworkAgent::searchSessionDisconnected(unsigned long, bool byRequest) {
    _info.searchState = StateIdle;
    INetworkAgentListener* listener = _listener.load();
    if (!byRequest && listener != nullptr) {
        listener->searchSessionDisconnected();
    }
}

void NetworkAgent::setupSessionConnectResult(unsigned long, bool ok) {
    INetworkAgentListener* listener = _listener.load();
    if (listener == nullptr) {
        return;
    }
    if (ok) {
        _info.setupState = StateConnected;
        listener->setupSessionConnected();
    } else {
        _info.setupState = StateIdle;
        readConnectFailure(handle());
        listener->setupSessionConnectFailed();
    }
}

void NetworkAgent::setupSessionDisconnected(unsigned long, bool byRequest) {
    _info.setupState = StateIdle;
    INetworkAgentListener* listener = _listener.load();
    if (!byRequest && listener != nullptr) {
        listener->setupSessionDisconnected();
    }
}
