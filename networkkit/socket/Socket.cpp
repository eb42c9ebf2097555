/*
 * Wraps a TCP connection's send and receive calls, leaving partial transfers and errors to the
 * caller.
 */
#include "networkkit/socket/Socket.h"

#include <sys/socket.h>

void Socket::open() {
    _handle = SocketApiWrapper::createStreamSocket();
    _blocking = true;
}

void Socket::open(SOCKET_FD fd, bool blocking) { attach(fd, blocking); }

bool Socket::connect(const char* host, int port) { return SocketApiWrapper::connect(_handle, host, port); }

int Socket::write(const void* data, int length) {
    // MSG_NOSIGNAL makes a write to a closed connection return -1 with EPIPE instead of raising
    // SIGPIPE.
    return static_cast<int>(::send(_handle, data, static_cast<size_t>(length), MSG_NOSIGNAL));
}

int Socket::read(void* buffer, int size) {
    return static_cast<int>(::recv(_handle, buffer, static_cast<size_t>(size), 0));
}

void Socket::shutdownOutput() { (void)::shutdown(_handle, SHUT_WR); }
