/*
 * Runs a descriptor's life cycle, leaving its creation and the state reset to the subclass hooks.
 */
#include "networkkit/socket/NetworkChannel.h"

#include <cerrno>

NetworkChannel::NetworkChannel() : _sockfd(-1) {}

void NetworkChannel::open() {
    close();
    const SOCKET_FD fd = implOpen();
    if (fd < 0) {
        NK_THROW_SOCKET_EXCEPTION(errno);
    }
    _sockfd = fd;
}

void NetworkChannel::close() {
    if (_sockfd == -1) {
        return;
    }
    const SOCKET_FD fd = _sockfd;
    // Cleared before closing, so a throw cannot lead to a second close.
    _sockfd = -1;
    try {
        SocketApiWrapper::closeSocket(fd);
    } catch (...) {
        implClose();
        throw;
    }
    implClose();
}
