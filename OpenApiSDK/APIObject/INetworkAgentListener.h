#pragma once

// Session reports of the site agent, passed on to the client object: one
// report of one of the site's connections each, called on the thread that
// passes the reports on, in the order the back-end made them (NetworkAgent).
// Each connection ends in one final report: a failed connect, or an end
// after its connect. Nothing deletes a listener through this interface.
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
};
