#pragma once

#include <cstdint>

// Session reports of the site agent, passed on to the client object: one
// report of one of the site's connections, called on the thread that
// produced it.
class INetworkAgentListener {
public:
    // The site's connection (main) and its three sessions.
    enum SessionKind : int { KindMain = 0, KindLive = 1, KindSearch = 2, KindSetup = 3 };
    // What a connection's report says.
    enum class SessionReport : uint8_t { Connected, ConnectFailed, Disconnected };

    virtual void sessionReported(SessionKind kind, SessionReport report) = 0;

protected:
    ~INetworkAgentListener() = default;
};
