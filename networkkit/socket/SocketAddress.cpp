/*
 * Turns host text, kernel socket addresses and the machine's own name into small IPv4 values that
 * can be printed or passed to socket calls. A SocketAddress starts out cleared and unresolved, and
 * a setter that completes makes its text readable. setLocal copies from one shared value, which
 * localAddress fills under a once flag. ImmutableSocketAddress keeps the binary form instead and
 * makes text on request.
 */
#include "networkkit/socket/SocketAddress.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "basekit/Exception.h"
#include "networkkit/socket/Resolver.h"
#include "networkkit/socket/SocketException.h"

namespace {

// strncpy adds no terminator when the text fills the space, so the last byte is set by hand: with
// size 33, a 40-character text keeps 32 characters. A size of 0 would wrap around in size - 1.
void copyText(char* dst, size_t size, const char* text) {
    std::strncpy(dst, text, size - 1);
    dst[size - 1] = '\0';
}

// Filled once; a failed fill is retried by the next call.
SocketAddress g_localAddress;
std::once_flag g_localAddressOnce;

}  // namespace

SocketAddress::SocketAddress() { clear(); }

SocketAddress::SocketAddress(const char* host, short port) {
    clear();
    setAddress(host, port);
}

void SocketAddress::setAddress(const char* host, short port) {
    // Resolving comes first, so when it throws the fields still hold their old values.
    const in_addr address = NK_RESOLVE_IPV4(host);
    if (inet_addr(host) != INADDR_NONE) {
        // Numeric text is kept as it was given (its first 32 characters).
        copyText(_ipAddress, sizeof(_ipAddress), host);
    } else {
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &address, text, sizeof(text)) == nullptr) {
            text[0] = '\0';
        }
        copyText(_ipAddress, sizeof(_ipAddress), text);
    }
    _port = port;
    _unresolved = false;
}

void SocketAddress::setAddress(const sockaddr_in* address) {
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)) == nullptr) {
        text[0] = '\0';
    }
    copyText(_ipAddress, sizeof(_ipAddress), text);
    copyText(_hostName, sizeof(_hostName), "Unknown");
    // Ports above 32767 turn negative in a short: 50000 is stored as -15536, and a cast to
    // uint16_t gives 50000 back.
    _port = static_cast<short>(ntohs(address->sin_port));
    _unresolved = false;
}

void SocketAddress::setLocal(short port) {
    const SocketAddress* local = localAddress();
    std::memcpy(_hostName, local->_hostName, sizeof(_hostName));
    std::memcpy(_ipAddress, local->_ipAddress, sizeof(_ipAddress));
    _port = port;
    _unresolved = false;
}

void SocketAddress::clear() {
    std::memset(_hostName, 0, sizeof(_hostName));
    std::memset(_ipAddress, 0, sizeof(_ipAddress));
    _port = 0;
    _unresolved = true;
}

const SocketAddress* SocketAddress::localAddress() {
    // Several back-ends may ask at once; the first fill is made exactly once.
    std::call_once(g_localAddressOnce, [] {
        SocketAddress filled;
        if (gethostname(filled._hostName, HostNameSize - 1) != 0) {
            NK_THROW_SOCKET_EXCEPTION(errno);
        }
        // gethostname may leave a truncated name without a terminator.
        filled._hostName[HostNameSize - 1] = '\0';
        copyText(filled._ipAddress, sizeof(filled._ipAddress), "0.0.0.0");
        filled._port = 0;
        filled._unresolved = false;
        g_localAddress = filled;
    });
    return &g_localAddress;
}

bool SocketAddress::isLinkLocal(const char* ipText) {
    if (ipText == nullptr) {
        return false;
    }
    const uint32_t address = ntohl(inet_addr(ipText));
    return address >= 0xA9FE0000u && address <= 0xA9FEFFFFu;
}

ImmutableSocketAddress::ImmutableSocketAddress() { std::memset(&_sockAddr, 0, sizeof(_sockAddr)); }

ImmutableSocketAddress::ImmutableSocketAddress(const char* dottedIp, int port) {
    std::memset(&_sockAddr, 0, sizeof(_sockAddr));
    _sockAddr.sin_family = AF_INET;
    _sockAddr.sin_port = htons(static_cast<uint16_t>(port));
    _sockAddr.sin_addr.s_addr = dottedIp != nullptr ? inet_addr(dottedIp) : INADDR_NONE;
    BK_ASSERT_TEXT(_sockAddr.sin_addr.s_addr != 0xffffffff, "_sockAddr.sin_addr.s_addr != 0xffffffff");
}

// Port and address are taken over as they are, already in network order; the family becomes
// AF_INET whatever the argument holds.
ImmutableSocketAddress::ImmutableSocketAddress(const sockaddr_in& address) {
    std::memset(&_sockAddr, 0, sizeof(_sockAddr));
    _sockAddr.sin_family = AF_INET;
    _sockAddr.sin_port = address.sin_port;
    _sockAddr.sin_addr = address.sin_addr;
}

const char* ImmutableSocketAddress::address() const {
    thread_local char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &_sockAddr.sin_addr, text, sizeof(text)) == nullptr) {
        text[0] = '\0';
    }
    return text;
}

int ImmutableSocketAddress::port() const { return ntohs(_sockAddr.sin_port); }
