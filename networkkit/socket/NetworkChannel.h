#pragma once

#include "networkkit/socket/SocketApiWrapper.h"

// Holder of one descriptor with an open/close life cycle. No destructor
// closes the descriptor: the owner calls close() first.
class NetworkChannel {
public:
    NetworkChannel();
    virtual ~NetworkChannel() = default;

    NetworkChannel(const NetworkChannel&) = delete;
    NetworkChannel& operator=(const NetworkChannel&) = delete;

    // Closes a previous descriptor first; throws SocketException when no
    // descriptor can be made.
    void open();
    // A failing close still gives up the descriptor and resets the channel,
    // then throws: the number may already belong to another socket.
    void close();
    bool isOpen() const { return _sockfd != -1; }
    SOCKET_FD sockfd() const { return _sockfd; }

protected:
    virtual SOCKET_FD implOpen() = 0;
    // Resets the subclass's state after the descriptor was closed.
    virtual void implClose() = 0;

    SOCKET_FD _sockfd;
};
