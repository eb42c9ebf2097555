#pragma once

// Why a connection ended. One signed code per ended connection; the
// transport produces the codes below, the protocol layers add their own.
class IDisconnectionReason {
public:
    // Codes produced by the transport and the common session.
    enum : int {
        REQUESTED = 0,              // closed on request, or an unmapped socket error
        CLOSED_BY_PEER = 102,       // end of stream or a failed read
        NETWORK_DOWN = 104,         // ENETDOWN
        NETWORK_UNREACHABLE = 105,  // ENETUNREACH
        HOST_DOWN = 106,            // EHOSTDOWN
        HOST_UNREACHABLE = 107,     // EHOSTUNREACH
        CONNECT_TIMEOUT = 108,      // the connect time limit passed
        TIMED_OUT = 110,            // ETIMEDOUT
        CONNECTION_REFUSED = 111,   // ECONNREFUSED
        DISPATCHER_ERROR = 201,     // dispatcher stopped, or a failure while serving the connection
        UNWANTED_WRITE = 202,       // writable although nothing was to be written
        UNWANTED_READ = 203,        // readable although nothing was to be read
        INVALID_HEADER = 303,       // wrong magic or payload size
        NO_RESPONSE = 312,          // the peer stayed silent too long
    };

    explicit IDisconnectionReason(int code) : _code(code) {}
    int code() const { return _code; }

private:
    int _code;
};

// A reason found by the socket layer.
class NetworkChannelDisconnectionReason : public IDisconnectionReason {
public:
    explicit NetworkChannelDisconnectionReason(int code) : IDisconnectionReason(code) {}

    // Maps a socket error number by its symbolic name; any other error,
    // 0 included, gives 0.
    static int parseDisconnectionReasonBySocketError(int error);
};

// A reason found by the dispatcher.
class DispatcherDisconnectionReason : public IDisconnectionReason {
public:
    explicit DispatcherDisconnectionReason(int code) : IDisconnectionReason(code) {}
};
