#pragma once

#include <netinet/in.h>

#include "networkkit/socket/NetworkChannel.h"
#include "networkkit/socket/SocketAddress.h"

class SocketChannel;

// A listening channel that accepts into a SocketChannel. No destructor closes
// the descriptor.
class ServerSocketChannel : public NetworkChannel {
public:
    ServerSocketChannel();
    ~ServerSocketChannel() override = default;

    // Binds to INADDR_ANY and the port (0: the kernel picks one, which is
    // read back) and listens.
    void bind(short port, int backlog);
    // Closes whatever channel held and adopts the accepted connection.
    void accept(SocketChannel* channel);
    void setReuseAddress(bool on);
    bool getReuseAddress() const;
    void setSendBufferSize(int size);
    const SocketAddress* localAddress() const { return &_localAddress; }
    bool isBound() const { return _bound; }

protected:
    SOCKET_FD implOpen() override;
    void implClose() override;
    virtual SOCKET_FD implAccept(struct sockaddr_in* peer);

    SocketAddress _localAddress;
    bool _bound;
};

// Its descriptor, and every channel it accepts, are non-blocking.
class NonBlockingServerSocketChannel : public ServerSocketChannel {
public:
    NonBlockingServerSocketChannel() = default;
    ~NonBlockingServerSocketChannel() override = default;

protected:
    SOCKET_FD implOpen() override;
    SOCKET_FD implAccept(struct sockaddr_in* peer) override;
};
