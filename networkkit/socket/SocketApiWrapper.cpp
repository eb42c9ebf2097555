/*
 * Wraps the BSD socket calls for IPv4 and turns a failing operation on a descriptor into an
 * exception built from errno. The create functions first make sure that SIGPIPE is ignored, then
 * hand back a raw descriptor, which the caller owns and passes to the other operations until
 * closeSocket. Outgoing addresses are built by makeAddress or passed in ready-made, and those of
 * senders and accepted peers come back through SocketAddress::setAddress. The shared state is the
 * initialized flag and the once flag for the signal.
 */
#include "networkkit/socket/SocketApiWrapper.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "basekit/Exception.h"
#include "networkkit/socket/Resolver.h"
#include "networkkit/socket/SocketAddress.h"

namespace {

std::atomic<bool> g_initialized{false};
std::once_flag g_sigpipeOnce;

// Two threads may both see false and call initialize. That does no harm: the once flag lets the
// signal change run a single time, and storing true twice has the same result as storing it once.
void ensureInitialized() {
    if (!g_initialized.load(std::memory_order_acquire)) {
        SocketApiWrapper::initialize();
    }
}

// The port arrives as an int and is cut to 16 bits before htons, while address must already be in
// network order.
sockaddr_in makeAddress(in_addr address, int port) {
    sockaddr_in result;
    std::memset(&result, 0, sizeof(result));
    result.sin_family = AF_INET;
    result.sin_port = htons(static_cast<uint16_t>(port));
    result.sin_addr = address;
    return result;
}

// glibc may offer either strerror_r flavour; both are handled.
[[maybe_unused]] void copyErrorText(char*, int, int) {}
[[maybe_unused]] void copyErrorText(char* buffer, int size, const char* text) {
    // The strerror_r flavour that returns a pointer may answer with static text and leave buffer
    // unused, so that text is copied in. When the answer is buffer itself the copy is skipped, as
    // strncpy must not be given overlapping memory.
    if (text != nullptr && text != buffer) {
        std::strncpy(buffer, text, static_cast<size_t>(size));
    }
}

}  // namespace

int SocketApiWrapper::getLastError() { return errno; }

int SocketApiWrapper::getLastHostError() { return h_errno; }

void SocketApiWrapper::initialize() {
    std::call_once(g_sigpipeOnce, [] { ::signal(SIGPIPE, SIG_IGN); });
    g_initialized.store(true, std::memory_order_release);
}

// Clears just the flag: SIGPIPE stays ignored, and the next create call sets the flag again.
void SocketApiWrapper::finalize() { g_initialized.store(false, std::memory_order_release); }

bool SocketApiWrapper::isInitialized() { return g_initialized.load(std::memory_order_acquire); }

SOCKET_FD SocketApiWrapper::createStreamSocket() {
    ensureInitialized();
    return ::socket(AF_INET, SOCK_STREAM, 0);
}

SOCKET_FD SocketApiWrapper::createNonBlockingStreamSocket() {
    const SOCKET_FD fd = createStreamSocket();
    // When socket() itself failed, fd is -1 and the fcntl in configureBlocking fails on it, so
    // that case throws too and the caller never receives -1.
    try {
        configureBlocking(fd, false);
    } catch (...) {
        if (fd >= 0) {
            (void)::close(fd);
        }
        throw;
    }
    return fd;
}

SOCKET_FD SocketApiWrapper::createDatagramSocket() {
    ensureInitialized();
    return ::socket(AF_INET, SOCK_DGRAM, 0);
}

SOCKET_FD SocketApiWrapper::createRawSocket(int protocol) {
    ensureInitialized();
    return ::socket(AF_INET, SOCK_RAW, protocol);
}

void SocketApiWrapper::closeSocket(SOCKET_FD fd) {
    // On Linux the descriptor is released even when close reports an error;
    // retrying could close a descriptor another thread has just been given.
    if (::close(fd) == RETURN_ERROR) {
        NK_THROW_SOCKET_EXCEPTION(errno);
    }
}

void SocketApiWrapper::configureBlocking(SOCKET_FD fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == RETURN_ERROR) {
        NK_THROW_SOCKET_EXCEPTION(errno);
    }
    // Changing one bit of the flags just read keeps the descriptor's other status flags.
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (::fcntl(fd, F_SETFL, wanted) == RETURN_ERROR) {
        NK_THROW_SOCKET_EXCEPTION(errno);
    }
}

// Returns how many bytes the kernel took, which can be fewer than length; sending the rest is up
// to the caller. On a non-blocking descriptor a full send buffer (EWOULDBLOCK) arrives as an
// exception, and so does an interrupted call (EINTR).
int SocketApiWrapper::send(SOCKET_FD fd, const char* data, int length) {
    const ssize_t n = ::send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (n == RETURN_ERROR) {
        NK_THROW_SOCKET_EXCEPTION(errno);
    }
    return static_cast<int>(n);
}

int SocketApiWrapper::recv(SOCKET_FD fd, char* buffer, int size) {
    const ssize_t n = ::recv(fd, buffer, static_cast<size_t>(size), 0);
    if (n == RETURN_ERROR) {
        NK_THROW_SOCKET_EXCEPTION(errno);
    }
    return static_cast<int>(n);
}

int SocketApiWrapper::sendTo(SOCKET_FD fd, const char* data, int length, const SocketAddress& to) {
    in_addr address;
    // An unresolved address has a null ipAddress(), so the resolver is skipped and the target
    // stays 255.255.255.255.
    address.s_addr = INADDR_NONE;
    if (!to.isUnresolved()) {
        address = NK_RESOLVE_IPV4(to.ipAddress());
    }
    // The port comes as a signed short; the cast turns -25536 back into 40000.
    const sockaddr_in target = makeAddress(address, static_cast<uint16_t>(to.port()));
    const ssize_t n = ::sendto(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&target), sizeof(target));
    if (n == RETURN_ERROR) {
        NK_THROW_SOCKET_EXCEPTION(errno);
    }
    return static_cast<int>(n);
}

int SocketApiWrapper::recvFrom(SOCKET_FD fd, char* buffer, int size, SocketAddress& from) {
    sockaddr_in sender;
    std::memset(&sender, 0, sizeof(sender));
    socklen_t length = sizeof(sender);
    // A datagram longer than size is cut and its remainder lost. The caller's from changes only
    // after a successful receive.
    const ssize_t n = ::recvfrom(fd, buffer, static_cast<size_t>(size), 0, reinterpret_cast<sockaddr*>(&sender),
                                 &length);
    if (n == RETURN_ERROR) {
        NK_THROW_SOCKET_EXCEPTION(errno);
    }
    from.setAddress(&sender);
    return static_cast<int>(n);
}

bool SocketApiWrapper::connect(SOCKET_FD fd, const char* host, int port) {
    const sockaddr_in target = makeAddress(NK_RESOLVE_IPV4(host), port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) == RETURN_ERROR) {
        const int err = errno;
        if (err == EINPROGRESS) {
            return false;
        }
        NK_THROW_SOCKET_EXCEPTION(err);
    }
    return true;
}

bool SocketApiWrapper::connect(SOCKET_FD fd, const SocketAddress& address) {
    BK_ASSERT(address.ipAddress() != nullptr);
    return connect(fd, address.ipAddress(), static_cast<uint16_t>(address.port()));
}

void SocketApiWrapper::connect(SOCKET_FD fd, const sockaddr_in& address) {
    BK_ASSERT(address.sin_port != 0);
    BK_ASSERT(address.sin_addr.s_addr != 0xffffffff);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == RETURN_ERROR) {
        NK_THROW_SOCKET_EXCEPTION(errno);
    }
}

// The new descriptor belongs to the caller. On Linux it does not inherit O_NONBLOCK from the
// listening one, so it starts out blocking.
SOCKET_FD SocketApiWrapper::accept(SOCKET_FD fd, SocketAddress& peer) {
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    socklen_t length = sizeof(address);
    const SOCKET_FD accepted = ::accept(fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (accepted < 0) {
        NK_THROW_SOCKET_EXCEPTION(errno);
    }
    peer.setAddress(&address);
    return accepted;
}

void SocketApiWrapper::listen(SOCKET_FD fd, int backlog) {
    if (::listen(fd, backlog) == RETURN_ERROR) {
        NK_THROW_SOCKET_EXCEPTION(errno);
    }
}

void SocketApiWrapper::bind(SOCKET_FD fd, short port) {
    in_addr any;
    any.s_addr = htonl(INADDR_ANY);
    const sockaddr_in address = makeAddress(any, static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == RETURN_ERROR) {
        NK_THROW_SOCKET_EXCEPTION(errno);
    }
}

void SocketApiWrapper::getSocketName(SOCKET_FD fd, struct sockaddr_in* address) {
    std::memset(address, 0, sizeof(*address));
    socklen_t length = sizeof(*address);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(address), &length) == RETURN_ERROR) {
        NK_THROW_SOCKET_EXCEPTION(errno);
    }
}

void SocketApiWrapper::getPeerName(SOCKET_FD fd, struct sockaddr_in* address) {
    std::memset(address, 0, sizeof(*address));
    socklen_t length = sizeof(*address);
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(address), &length) == RETURN_ERROR) {
        NK_THROW_SOCKET_EXCEPTION(errno);
    }
}

int SocketApiWrapper::getSocketError(SOCKET_FD fd) {
    int error = 0;
    socklen_t length = sizeof(error);
    // A failing getsockopt throws, whereas the socket's own pending error is returned as a value.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == RETURN_ERROR) {
        NK_THROW_SOCKET_EXCEPTION(errno);
    }
    return error;
}

char* SocketApiWrapper::getErrorText(int error, char* buffer, int size) {
    buffer[0] = '\0';
    copyErrorText(buffer, size, strerror_r(error, buffer, static_cast<size_t>(size)));
    // strncpy can fill all size characters without a terminator, hence the extra byte: with size
    // 8, a static "Connection refused" becomes "Connecti" and the terminator goes to index 8.
    buffer[size] = '\0';
    return buffer;
}
