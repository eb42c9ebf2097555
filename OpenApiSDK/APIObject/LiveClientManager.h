#pragma once

// Carries the connection, disconnection, live, PTZ, preset and relay commands
// on its own consumer thread ("LiveClientCmdConsumeThread"), and is the live
// data listener of the site's back-end, forwarding its reports to the client
// object without the listener id.

#include "DIRALibrary/src/DIRAFramework/MDSIListener.h"
#include "OpenApiSDK/APIObject/ClientCommandList.h"
#include "OpenApiSDK/APIObject/DsiCommand.h"
#include "OpenApiSDK/APIObject/ILiveClientManagerListener.h"

class NetworkAgent;

class LiveClientManager final : public ILiveListener {
public:
    using ConsumeThread = ClientCommandList<IDsiCommand>::ConsumeThread;
    static constexpr const char* kThreadName = "LiveClientCmdConsumeThread";

    // The agent, when given, hears of the session's close instead of the
    // listener, and passes it on in order with the session reports.
    explicit LiveClientManager(ILiveClientManagerListener* listener, NetworkAgent* agent = nullptr);
    ~LiveClientManager();

    void start() { _list.start(); }
    void stop() { _list.stop(); }
    void push(IDsiCommand* command) { _list.push(command); }
    bool consumeOne() { return _list.consumeOne(); }
    size_t pending() { return _list.pending(); }

    // Reads the site description of the back-end; true when it answered 0.
    bool queryConnectionInfo(DIRAHandle handle, sDIRAConnectionInfo* out);

    // ILiveListener
    void videoFrameReceived(unsigned long listenerId, eDIRACodecID codec, unsigned channel, const uint8_t* data,
                            unsigned size) override;
    void audioFrameReceived(unsigned long listenerId, eDIRACodecID codec, const uint8_t* data, unsigned size) override;
    void motionEventReceived(unsigned long listenerId, unsigned mask) override;
    void sensorEventReceived(unsigned long listenerId, unsigned mask) override;
    void eventReceived(unsigned long listenerId, unsigned value) override;
    void relayListReceived(unsigned long listenerId, sRelayList relays) override;
    void relayStatusReceived(unsigned long listenerId, sRelayInfo relay) override;
    void cameraStatusReceived(unsigned long listenerId, unsigned status) override;
    void liveSessionClosed(int reason) override;

    LiveClientManager(const LiveClientManager&) = delete;
    LiveClientManager& operator=(const LiveClientManager&) = delete;

private:
    ILiveClientManagerListener* _listener;
    NetworkAgent* _agent;
    ClientCommandList<IDsiCommand> _list;
};
