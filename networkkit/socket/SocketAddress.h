#pragma once

#include <netinet/in.h>

// A printable IPv4 address: host name, dotted IP text and port. A plain value.
class SocketAddress {
public:
    static constexpr int HostNameSize = 65;  // 64 characters and the terminator
    static constexpr int IpTextSize = 33;    // 32 characters and the terminator

    SocketAddress();
    // Resolves host (dotted text without a lookup, else by name); the host
    // name field stays empty. Throws SocketAddressException when the name
    // does not resolve.
    SocketAddress(const char* host, short port);

    void setAddress(const char* host, short port);
    // From an address the kernel handed back; the host name becomes "Unknown".
    void setAddress(const sockaddr_in* address);
    // The machine's host name, IP text "0.0.0.0" and the given port.
    void setLocal(short port);
    void clear();

    // Null while unresolved.
    const char* ipAddress() const { return _unresolved ? nullptr : _ipAddress; }
    const char* hostName() const { return _unresolved ? nullptr : _hostName; }
    short port() const { return _port; }
    bool isUnresolved() const { return _unresolved; }

    // The process-wide local address (host name, "0.0.0.0", port 0).
    static const SocketAddress* localAddress();
    // 169.254.0.0 to 169.254.255.255; false for text that is not dotted IPv4.
    static bool isLinkLocal(const char* ipText);

private:
    char _hostName[HostNameSize];
    char _ipAddress[IpTextSize];
    short _port;
    bool _unresolved;
};

// A fixed IPv4 address in kernel form.
class ImmutableSocketAddress {
public:
    ImmutableSocketAddress();
    // No lookup: the text must be dotted IPv4 (and not 255.255.255.255).
    ImmutableSocketAddress(const char* dottedIp, int port);
    ImmutableSocketAddress(const sockaddr_in& address);
    ImmutableSocketAddress(const ImmutableSocketAddress&) = default;
    ImmutableSocketAddress& operator=(const ImmutableSocketAddress&) = default;
    ~ImmutableSocketAddress() = default;

    // Dotted text; the storage is per thread and reused by the next call.
    const char* address() const;
    int port() const;
    const sockaddr_in& sockAddr() const { return _sockAddr; }

private:
    sockaddr_in _sockAddr;
};
