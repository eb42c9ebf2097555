#pragma once

#include <sys/socket.h>

#include <vector>

#include "networkkit/socket/NetworkChannel.h"
#include "networkkit/socket/SocketAddress.h"

class ByteBuffer;

// A TCP stream channel: blocking connect, reads and writes of raw bytes,
// ByteBuffers and gathered pieces. Reused across connections (open, connect,
// ..., close). Driven by one thread at a time.
class SocketChannel : public NetworkChannel {
public:
    // One piece of a gathered write; the data is not owned.
    struct WritableItem {
        const void* data = nullptr;
        int length = 0;
    };

    // Pieces beyond this many are left for the caller's next call.
    static constexpr int MaxWritableItems = 1024;

    SocketChannel();
    ~SocketChannel() override = default;

    // A blocking channel returns true or throws SocketException; a
    // non-blocking one returns false while the connection is pending.
    bool connect(const SocketAddress& address);
    // true only for a completed connection within the time; seconds 0 waits
    // until the connection is decided. On false, lastConnectError() says why.
    bool connectTimeout(const SocketAddress& address, int seconds);
    // The error number of the last connectTimeout that failed (ETIMEDOUT when
    // the time ran out), 0 after one that succeeded.
    int lastConnectError() const { return _connectError; }

    // Adopts an accepted descriptor (closing whatever the channel held).
    void accepted(SOCKET_FD fd, const struct sockaddr_in* peer);
    void updateAddresses(const struct sockaddr_in* remote);

    // Sends the buffer's remaining bytes once; advances by the count sent.
    // -1 on error (position unchanged, code in errno).
    int write(ByteBuffer* buffer);
    // One gathered write of at most MaxWritableItems pieces; the byte count
    // (which may end inside a piece) or -1.
    int write(const std::vector<WritableItem>& items);
    // Receives into the bytes between the buffer's position and its limit.
    int read(ByteBuffer* buffer);
    // Bytes received, 0 at the peer's orderly end, -1 on error.
    int read(char* buffer, int size);

    // Filled from the kernel on first use when not yet known; never throw.
    const SocketAddress* localAddress();
    const SocketAddress* remoteAddress();
    bool isConnected() const { return _connected; }
    // The peer has ended the connection (or it failed), even while bytes it
    // sent before are still unread. Never blocks.
    bool peerClosed() const;

protected:
    SOCKET_FD implOpen() override;
    void implClose() override;
    virtual bool implConnect(SOCKET_FD fd, const struct sockaddr* address, int length);
    virtual bool implTryConnect(SOCKET_FD fd, const struct sockaddr* address, int length);
    virtual int implRead(SOCKET_FD fd, char* buffer, int size);
    virtual int implWrite(SOCKET_FD fd, const char* data, int length);

public:
    // Ends the sending direction: the peer reads an orderly end. Its slot
    // comes after the impl operations'.
    virtual void shutdownOutput();

protected:
    SocketAddress _remoteAddress;
    SocketAddress _localAddress;
    bool _connected;
    int _connectError = 0;
};

// A SocketChannel whose descriptor is non-blocking from open() on; its
// connect answers false while the connection is in progress.
class NonBlockingSocketChannel : public SocketChannel {
public:
    NonBlockingSocketChannel() = default;
    ~NonBlockingSocketChannel() override = default;

protected:
    SOCKET_FD implOpen() override;
    bool implConnect(SOCKET_FD fd, const struct sockaddr* address, int length) override;
};
