/*
 * Runs a TCP connection over the inherited descriptor _sockfd: connecting, moving bytes and
 * tracking the addresses of both ends. Connecting goes through targetOf to the virtual implConnect
 * or implTryConnect, and success records the addresses with updateAddresses, where an accepted
 * descriptor joins the same path. ByteBuffer transfers go through implRead and implWrite, while
 * the raw read and the gathered write call the kernel directly. Transfers report failure as -1
 * with the reason in errno, whereas connect and shutdownOutput throw. The channel must be open
 * before connecting, as _sockfd is used there without a check.
 */
#include "networkkit/socket/SocketChannel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "basekit/Exception.h"
#include "basekit/thread/Deadline.h"
#include "networkkit/socket/ByteBuffer.h"
#include "networkkit/socket/Trace.h"

namespace {

sockaddr_in targetOf(const SocketAddress& address) {
    BK_ASSERT(address.ipAddress() != nullptr);
    sockaddr_in target;
    std::memset(&target, 0, sizeof(target));
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = inet_addr(address.ipAddress());
    target.sin_port = htons(static_cast<uint16_t>(address.port()));
    return target;
}

// A limit of whole seconds; none without a positive number of them.
Deadline LimitOfSeconds(int seconds) {
    if (seconds <= 0) {
        return Deadline::None();
    }
    // The product is taken in 64 bits and then clamped: 5 gives 5000 ms, while 5000000 gives
    // 5000000000, which is cut to UINT32_MAX (4294967295) instead of wrapping around.
    return Deadline(static_cast<uint32_t>(std::min<int64_t>(int64_t{seconds} * 1000, UINT32_MAX)));
}

// Puts the descriptor's saved flags back on every way out of connectTimeout.
class FlagsRestorer {
public:
    explicit FlagsRestorer(SOCKET_FD fd) : _fd(fd), _flags(::fcntl(fd, F_GETFL)) {
        (void)::fcntl(_fd, F_SETFL, _flags | O_NONBLOCK);
    }
    // Writes the flags back as they were, so a blocking descriptor blocks again and one opened
    // non-blocking stays so.
    ~FlagsRestorer() { (void)::fcntl(_fd, F_SETFL, _flags); }
    FlagsRestorer(const FlagsRestorer&) = delete;
    FlagsRestorer& operator=(const FlagsRestorer&) = delete;

private:
    SOCKET_FD _fd;
    int _flags;
};

}  // namespace

SocketChannel::SocketChannel() : _connected(false) {}

SOCKET_FD SocketChannel::implOpen() { return SocketApiWrapper::createStreamSocket(); }

// Forgets what was known about the connection; the descriptor itself is not closed here.
void SocketChannel::implClose() {
    _connected = false;
    _localAddress.clear();
    _remoteAddress.clear();
}

bool SocketChannel::implConnect(SOCKET_FD fd, const struct sockaddr* address, int length) {
    if (::connect(fd, address, static_cast<socklen_t>(length)) == SocketApiWrapper::RETURN_ERROR) {
        NK_THROW_SOCKET_EXCEPTION(errno);
    }
    return true;
}

// Failure is reported as false with the reason left in errno, which connectTimeout reads straight
// after the call.
bool SocketChannel::implTryConnect(SOCKET_FD fd, const struct sockaddr* address, int length) {
    return ::connect(fd, address, static_cast<socklen_t>(length)) == 0;
}

int SocketChannel::implRead(SOCKET_FD fd, char* buffer, int size) {
    return static_cast<int>(::recv(fd, buffer, static_cast<size_t>(size), 0));
}

int SocketChannel::implWrite(SOCKET_FD fd, const char* data, int length) {
    return static_cast<int>(::send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL));
}

void SocketChannel::shutdownOutput() {
    if (::shutdown(_sockfd, SHUT_WR) == SocketApiWrapper::RETURN_ERROR) {
        NK_THROW_SOCKET_EXCEPTION(errno);
    }
}

bool SocketChannel::connect(const SocketAddress& address) {
    const sockaddr_in target = targetOf(address);
    _connected = implConnect(_sockfd, reinterpret_cast<const sockaddr*>(&target), sizeof(target));

    // A larger receive buffer suits the video streams; failures are harmless.
    int size = 0;
    socklen_t length = sizeof(size);
    if (::getsockopt(_sockfd, SOL_SOCKET, SO_RCVBUF, &size, &length) == SocketApiWrapper::RETURN_ERROR) {
        size = 0;
    }
    size *= 2;
    (void)::setsockopt(_sockfd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));

    // On a non-blocking channel the connection may still be pending here. The addresses are then
    // left alone, and localAddress and remoteAddress look up unresolved ones on demand.
    if (_connected) {
        updateAddresses(&target);
    }
    return _connected;
}

// Makes the descriptor non-blocking for the attempt, starts the connect, waits in poll until it is
// decided and then asks the socket for its error. _connected and the addresses are set once these
// checks have passed and the saved flags are back in place.
bool SocketChannel::connectTimeout(const SocketAddress& address, int seconds) {
    const sockaddr_in target = targetOf(address);
    int pendingError = 0;
    _connectError = 0;
    {
        FlagsRestorer restorer(_sockfd);
        if (!implTryConnect(_sockfd, reinterpret_cast<const sockaddr*>(&target), sizeof(target))) {
            // Saved at once, since the calls that follow may overwrite errno.
            const int startError = errno;
            // A connect that failed at once (refused on loopback, say) leaves
            // a descriptor that polls writable with no pending error.
            if (startError != EINPROGRESS && startError != EINTR && startError != EALREADY) {
                NK_TRACE("SocketChannel::connectTimeout() -> select error number : %d)", startError);
                _connectError = startError;
                return false;
            }
            // An interrupted connect (EINTR) goes on in the background, and EALREADY means an
            // earlier attempt is still pending, so both are waited for like EINPROGRESS. The limit
            // is fixed once, outside the loop, so signals do not extend it: with 5 seconds and a
            // signal after 2, the next poll gets about 3000 ms.
            const Deadline deadline = LimitOfSeconds(seconds);
            pollfd entry{};
            for (;;) {
                // A timeout of -1 makes poll wait without a limit.
                const int timeoutMs = deadline.Limited() ? deadline.LeftMs() : -1;
                entry.fd = _sockfd;
                entry.events = POLLIN | POLLOUT;
                entry.revents = 0;
                const int n = ::poll(&entry, 1, timeoutMs);
                if (n > 0) {
                    break;
                }
                if (n == 0) {
                    NK_TRACE("SocketChannel::connectTimeout() -> %d sec Timeout!!!", seconds);
                    _connectError = ETIMEDOUT;
                    return false;
                }
                if (errno != EINTR) {
                    NK_TRACE("SocketChannel::connectTimeout() -> select error: sockfd not set!!!");
                    _connectError = errno;
                    return false;
                }
                // Interrupted: wait again for the time that is left.
            }
            if ((entry.revents & (POLLIN | POLLOUT | POLLERR | POLLHUP)) == 0) {
                NK_TRACE("SocketChannel::connectTimeout() -> select error: sockfd not set!!!");
                return false;
            }
            socklen_t length = sizeof(pendingError);
            // poll tells that the attempt is decided, not how: a refused connection wakes it as
            // well, and SO_ERROR then holds ECONNREFUSED.
            if (::getsockopt(_sockfd, SOL_SOCKET, SO_ERROR, &pendingError, &length) == SocketApiWrapper::RETURN_ERROR) {
                NK_TRACE("SocketChannel::connectTimeout() -> Solaris pending error!!!");
                return false;
            }
            if (pendingError == 0) {
                // Only a writable descriptor with a peer is a completed connection.
                sockaddr_in peer;
                socklen_t peerLength = sizeof(peer);
                if ((entry.revents & POLLOUT) == 0 || (entry.revents & (POLLERR | POLLHUP)) != 0 ||
                    ::getpeername(_sockfd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
                    pendingError = ENOTCONN;
                }
            }
        }
    }
    if (pendingError != 0) {
        NK_TRACE("SocketChannel::connectTimeout() -> select error number : %d)", pendingError);
        _connectError = pendingError;
        return false;
    }
    _connected = true;
    updateAddresses(&target);
    return true;
}

bool SocketChannel::peerClosed() const {
    if (_sockfd < 0) {
        return true;
    }
    // POLLRDHUP has to be requested, whereas POLLHUP and POLLERR are reported unasked. The timeout
    // of 0 makes poll return at once, and unread bytes stay where they are.
    pollfd entry{};
    entry.fd = _sockfd;
    entry.events = POLLRDHUP;
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void SocketChannel::accepted(SOCKET_FD fd, const struct sockaddr_in* peer) {
    close();
    if (fd < 0) {
        NK_THROW_SOCKET_EXCEPTION(errno);
    }
    // Must be set before updateAddresses, which asks the kernel about _sockfd.
    _sockfd = fd;
    updateAddresses(peer);
}

void SocketChannel::updateAddresses(const struct sockaddr_in* remote) {
    sockaddr_in local;
    // This can throw; both stored addresses then keep their old values.
    SocketApiWrapper::getSocketName(_sockfd, &local);
    _localAddress.setAddress(&local);
    _remoteAddress.setAddress(remote);
}

int SocketChannel::write(const std::vector<WritableItem>& items) {
    BK_ASSERT(items.size() > 0);
    iovec entries[MaxWritableItems];
    int count = 0;
    for (auto it = items.begin(); it != items.end() && count < MaxWritableItems; ++it) {
        BK_ASSERT(it->length > 0);
        entries[count].iov_base = const_cast<void*>(it->data);
        entries[count].iov_len = static_cast<size_t>(it->length);
        ++count;
    }
    // sendmsg is writev with flags: a dropped peer must not raise SIGPIPE.
    msghdr message{};
    message.msg_iov = entries;
    message.msg_iovlen = static_cast<size_t>(count);
    // The pieces go out in order as one run of bytes. With pieces of 100 and 50 bytes, a result of
    // 120 means that the last 30 bytes of the second are still to be sent by the caller.
    return static_cast<int>(::sendmsg(_sockfd, &message, MSG_NOSIGNAL));
}

int SocketChannel::write(ByteBuffer* buffer) {
    const int n = implWrite(_sockfd, buffer->buffer(), buffer->remaining());
    if (n == SocketApiWrapper::RETURN_ERROR) {
        return SocketApiWrapper::RETURN_ERROR;
    }
    // Reached only on success, so after an error a retry starts at the same byte. From position
    // 10, sending 40 bytes moves to 50, even if more were remaining.
    buffer->position(buffer->position() + n);
    return n;
}

int SocketChannel::read(ByteBuffer* buffer) {
    const int n = implRead(_sockfd, buffer->buffer(), buffer->remaining());
    if (n == SocketApiWrapper::RETURN_ERROR) {
        return SocketApiWrapper::RETURN_ERROR;
    }
    // At the peer's orderly end n is 0 and the position does not move, so the caller recognises
    // the end by the return value.
    buffer->position(buffer->position() + n);
    return n;
}

int SocketChannel::read(char* buffer, int size) {
    return static_cast<int>(::recv(_sockfd, buffer, static_cast<size_t>(size), 0));
}

const SocketAddress* SocketChannel::localAddress() {
    if (_localAddress.isUnresolved()) {
        try {
            sockaddr_in address;
            SocketApiWrapper::getSocketName(_sockfd, &address);
            _localAddress.setAddress(&address);
        } catch (const SocketException&) {
            // The returned pointer is never null, but after a failure the address behind it is
            // unresolved and its ipAddress() is null; the next call asks the kernel again.
            _localAddress.clear();
        }
    }
    return &_localAddress;
}

const SocketAddress* SocketChannel::remoteAddress() {
    if (_remoteAddress.isUnresolved()) {
        try {
            sockaddr_in address;
            // A socket without a peer makes this throw, which leaves the address unresolved in the
            // same way as in localAddress.
            SocketApiWrapper::getPeerName(_sockfd, &address);
            _remoteAddress.setAddress(&address);
        } catch (const SocketException&) {
            _remoteAddress.clear();
        }
    }
    return &_remoteAddress;
}

SOCKET_FD NonBlockingSocketChannel::implOpen() { return SocketApiWrapper::createNonBlockingStreamSocket(); }

bool NonBlockingSocketChannel::implConnect(SOCKET_FD fd, const struct sockaddr* address, int length) {
    if (::connect(fd, address, static_cast<socklen_t>(length)) == SocketApiWrapper::RETURN_ERROR) {
        const int err = errno;
        if (err == EINPROGRESS) {
            // connect() stores this result in _connected, so a pending connection does not count
            // as connected.
            return false;
        }
        NK_THROW_SOCKET_EXCEPTION(err);
    }
    return true;
}
