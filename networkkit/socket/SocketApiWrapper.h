#pragma once

#include <netinet/in.h>

#include <cerrno>

#include "networkkit/socket/SocketException.h"

class SocketAddress;

// The socket descriptor; -1 means none.
typedef int SOCKET_FD;

// One static operation per BSD socket call the layer needs; a failing call
// becomes a SocketException (or SocketAddressException for the resolver)
// carrying the error number and its text. Nothing here retries.
class SocketApiWrapper {
public:
    static constexpr int RETURN_ERROR = -1;
    static constexpr SOCKET_FD INVALID_SOCKET_FD = -1;
    static constexpr int ERROR_WOULD_BLOCK = EWOULDBLOCK;
    static constexpr int ERROR_IN_PROGRESS = EINPROGRESS;
    static constexpr int ERROR_INTERRUPTED = EINTR;

    static int getLastError();
    static int getLastHostError();

    // The first call also makes the process ignore SIGPIPE: a write to a
    // dropped peer must report an error, not end the process.
    static void initialize();
    static void finalize();
    static bool isInitialized();

    // These throw nothing; the caller tests the descriptor.
    static SOCKET_FD createStreamSocket();
    static SOCKET_FD createDatagramSocket();
    static SOCKET_FD createRawSocket(int protocol);
    // A non-blocking stream socket; throws when it cannot be set up, and then
    // leaves no descriptor behind.
    static SOCKET_FD createNonBlockingStreamSocket();

    // The descriptor is given up even when close reports an error.
    static void closeSocket(SOCKET_FD fd);
    static void configureBlocking(SOCKET_FD fd, bool blocking);

    static int send(SOCKET_FD fd, const char* data, int length);
    static int recv(SOCKET_FD fd, char* buffer, int size);
    static int sendTo(SOCKET_FD fd, const char* data, int length, const SocketAddress& to);
    static int recvFrom(SOCKET_FD fd, char* buffer, int size, SocketAddress& from);

    // true: connected; false: in progress on a non-blocking descriptor.
    static bool connect(SOCKET_FD fd, const char* host, int port);
    static bool connect(SOCKET_FD fd, const SocketAddress& address);
    // Any failure, in progress included, throws.
    static void connect(SOCKET_FD fd, const sockaddr_in& address);

    static SOCKET_FD accept(SOCKET_FD fd, SocketAddress& peer);
    static void listen(SOCKET_FD fd, int backlog);
    // INADDR_ANY and the port; 0 lets the kernel choose.
    static void bind(SOCKET_FD fd, short port);
    static void getSocketName(SOCKET_FD fd, struct sockaddr_in* address);
    static void getPeerName(SOCKET_FD fd, struct sockaddr_in* address);
    // The pending error (SO_ERROR), which reading clears; 0 for none.
    static int getSocketError(SOCKET_FD fd);
    // buffer must hold size + 1 characters.
    static char* getErrorText(int error, char* buffer, int size);
    static bool isInvalidSocket(SOCKET_FD fd) { return fd < 0; }
};
