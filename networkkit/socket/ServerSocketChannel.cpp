/*
 * Accepts TCP connections on a listening descriptor and passes them to a SocketChannel. open()
 * comes first, then bind(), which also starts listening; accept() refuses to run until the bind
 * has succeeded. The non-blocking variant replaces only the two hooks that create descriptors, so
 * the rest of the flow is shared.
 */
#include "networkkit/socket/ServerSocketChannel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "networkkit/socket/SocketChannel.h"

ServerSocketChannel::ServerSocketChannel() : _bound(false) {}

SOCKET_FD ServerSocketChannel::implOpen() { return SocketApiWrapper::createStreamSocket(); }

void ServerSocketChannel::implClose() {
    _bound = false;
    _localAddress.clear();
}

SOCKET_FD ServerSocketChannel::implAccept(struct sockaddr_in* peer) {
    socklen_t length = sizeof(*peer);
    return ::accept(_sockfd, reinterpret_cast<sockaddr*>(peer), &length);
}

void ServerSocketChannel::bind(short port, int backlog) {
    // Cleared first, so a bind that throws leaves the channel unbound.
    _bound = false;
    SocketApiWrapper::bind(_sockfd, port);
    if (port == 0) {
        sockaddr_in address;
        SocketApiWrapper::getSocketName(_sockfd, &address);
        // The port arrives in network byte order. Ports above 32767 turn negative in a short:
        // 49152 is held as -16384, with the same 16 bits.
        port = static_cast<short>(ntohs(address.sin_port));
    }
    _localAddress.setLocal(port);
    _bound = true;
    SocketApiWrapper::listen(_sockfd, backlog);
}

void ServerSocketChannel::accept(SocketChannel* channel) {
    if (!_bound) {
        throw SocketException("SocketException", __FILE__, __LINE__, __PRETTY_FUNCTION__, 0, "Socket is not bound yet");
    }
    sockaddr_in peer;
    std::memset(&peer, 0, sizeof(peer));
    const SOCKET_FD fd = implAccept(&peer);
    if (fd < 0) {
        NK_THROW_SOCKET_EXCEPTION(errno);
    }
    try {
        // accepted() may throw before or after taking the descriptor. Comparing sockfd() with fd
        // tells who owns it, so it is closed here only if the channel does not hold it.
        channel->accepted(fd, &peer);
    } catch (...) {
        // The channel did not take the descriptor; do not leak it.
        if (channel->sockfd() != fd) {
            (void)::close(fd);
        }
        throw;
    }
}

void ServerSocketChannel::setReuseAddress(bool on) {
    const int value = on ? 1 : 0;
    if (::setsockopt(_sockfd, SOL_SOCKET, SO_REUSEADDR, &value, sizeof(value)) == SocketApiWrapper::RETURN_ERROR) {
        NK_THROW_SOCKET_EXCEPTION(errno);
    }
}

bool ServerSocketChannel::getReuseAddress() const {
    int value = 0;
    socklen_t length = sizeof(value);
    if (::getsockopt(_sockfd, SOL_SOCKET, SO_REUSEADDR, &value, &length) == SocketApiWrapper::RETURN_ERROR) {
        NK_THROW_SOCKET_EXCEPTION(errno);
    }
    return value != 0;
}

void ServerSocketChannel::setSendBufferSize(int size) {
    if (::setsockopt(_sockfd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)) == SocketApiWrapper::RETURN_ERROR) {
        NK_THROW_SOCKET_EXCEPTION(errno);
    }
}

SOCKET_FD NonBlockingServerSocketChannel::implOpen() { return SocketApiWrapper::createNonBlockingStreamSocket(); }

SOCKET_FD NonBlockingServerSocketChannel::implAccept(struct sockaddr_in* peer) {
    const SOCKET_FD fd = ServerSocketChannel::implAccept(peer);
    if (fd >= 0) {
        try {
            // On Linux an accepted socket does not inherit the listener's non-blocking mode, so it
            // is set on each one. If that fails, the descriptor is closed here because the caller
            // never receives it.
            SocketApiWrapper::configureBlocking(fd, false);
        } catch (...) {
            (void)::close(fd);
            throw;
        }
    }
    return fd;
}
