/*
 * Listens for TCP connections and hands each accepted descriptor to a Socket. The calls go open(),
 * bind(), listen(), then accept().
 */
#include "networkkit/socket/ServerSocket.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "basekit/Exception.h"
#include "networkkit/socket/Socket.h"

void ServerSocket::open() {
    _handle = SocketApiWrapper::createStreamSocket();
    _blocking = true;
    const int on = 1;
    // Has to be set before bind() to have an effect on it.
    const int err = ::setsockopt(_handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    // This also fails when no descriptor was created, since setsockopt rejects -1.
    BK_ASSERT(err != SocketApiWrapper::RETURN_ERROR);
}

void ServerSocket::listen(int backlog) { SocketApiWrapper::listen(_handle, backlog); }

void ServerSocket::accept(Socket& socket) {
    sockaddr_in peer;
    std::memset(&peer, 0, sizeof(peer));
    socklen_t length = sizeof(peer);
    const SOCKET_FD fd = ::accept(_handle, reinterpret_cast<sockaddr*>(&peer), &length);
    if (fd < 0) {
        // Report accept's own error rather than the EBADF of adopting -1.
        NK_THROW_SOCKET_EXCEPTION(errno);
    }
    socket.open(fd, true);
}
