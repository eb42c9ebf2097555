/*
 * Holds one descriptor together with the blocking mode last set on it and passes the socket calls
 * to SocketApiWrapper, with -1 standing for no descriptor.
 */
#include "networkkit/socket/AbstractSocket.h"

AbstractSocket::AbstractSocket() : _handle(-1), _blocking(true) {}

AbstractSocket::AbstractSocket(SOCKET_FD fd, bool blocking) : _handle(fd), _blocking(blocking) {}

// A handle already held is overwritten, so close() comes first. The new one is stored before the
// mode change, so close() can still release it if that throws.
void AbstractSocket::attach(SOCKET_FD fd, bool blocking) {
    _handle = fd;
    configureBlocking(blocking);
}

void AbstractSocket::configureBlocking(bool blocking) {
    SocketApiWrapper::configureBlocking(_handle, blocking);
    _blocking = blocking;
}

void AbstractSocket::close() {
    if (_handle != -1) {
        const SOCKET_FD fd = _handle;
        _handle = -1;
        SocketApiWrapper::closeSocket(fd);
    }
}

void AbstractSocket::bind(short port) { SocketApiWrapper::bind(_handle, port); }

ImmutableSocketAddress AbstractSocket::getSocketName() const {
    sockaddr_in address;
    SocketApiWrapper::getSocketName(_handle, &address);
    return ImmutableSocketAddress(address);
}

ImmutableSocketAddress AbstractSocket::getPeerName() const {
    sockaddr_in address;
    SocketApiWrapper::getPeerName(_handle, &address);
    return ImmutableSocketAddress(address);
}
