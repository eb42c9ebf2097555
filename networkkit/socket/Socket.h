#pragma once

#include "networkkit/socket/AbstractSocket.h"

// A plain TCP stream socket with raw reads and writes.
class Socket : public AbstractSocket {
public:
    Socket() = default;
    ~Socket() override = default;

    // A failed creation leaves the handle -1 and throws nothing.
    void open() override;
    // Adopts an accepted or ready-made descriptor in the given mode.
    void open(SOCKET_FD fd, bool blocking);
    // true: connected; false: in progress (non-blocking handle).
    bool connect(const char* host, int port);
    // Bytes sent or -1 (the code stays in errno).
    int write(const void* data, int length);
    // Bytes received, 0 at the peer's orderly end, -1 on error.
    int read(void* buffer, int size);
    void shutdownOutput();
};
