#pragma once

#include "networkkit/socket/SocketAddress.h"
#include "networkkit/socket/SocketApiWrapper.h"

// Owner of one descriptor with a blocking mode. No destructor closes the
// descriptor: the owner calls close() first.
class AbstractSocket {
public:
    AbstractSocket();
    AbstractSocket(SOCKET_FD fd, bool blocking);
    virtual ~AbstractSocket() = default;

    AbstractSocket(const AbstractSocket&) = delete;
    AbstractSocket& operator=(const AbstractSocket&) = delete;

    virtual void open() = 0;

    SOCKET_FD handle() const { return _handle; }
    bool isBlocking() const { return _blocking; }
    void attach(SOCKET_FD fd, bool blocking);
    void configureBlocking(bool blocking);
    // The handle becomes -1 even when close reports an error (which is thrown).
    void close();
    void bind(short port);
    ImmutableSocketAddress getSocketName() const;
    ImmutableSocketAddress getPeerName() const;

protected:
    SOCKET_FD _handle;
    bool _blocking;
};
