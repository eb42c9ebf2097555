#pragma once

// Session reports of the site agent, passed on to the client object. Each is
// called on the thread that produced the report.
class INetworkAgentListener {
public:
    virtual void mainSessionConnected() = 0;
    virtual void mainSessionConnectFailed() = 0;
    virtual void mainSessionDisconnected() = 0;
    virtual void liveSessionConnected() = 0;
    virtual void liveSessionConnectFailed() = 0;
    virtual void liveSessionDisconnected() = 0;
    virtual void searchSessionConnected() = 0;
    virtual void searchSessionConnectFailed() = 0;
    virtual void searchSessionDisconnected() = 0;
    virtual void setupSessionConnected() = 0;
    virtual void setupSessionConnectFailed() = 0;
    virtual void setupSessionDisconnected() = 0;

protected:
    ~INetworkAgentListener() = default;
};
