#pragma once
// The listening sockets of the simulated DVRs: on 127.0.0.1 only, so nothing
// beyond this machine reaches them.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace simulators {

// Listens on 127.0.0.1:port (0: a free port the system picks), blocking and
// close-on-exec; -1 (nothing left open) on failure.
inline int listenOnLoopback(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The port a socket is bound to (0 if it cannot be told).
inline uint16_t boundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

// count listening sockets, each opened by listenOn(port): on consecutive ports
// (a free one and those above it; other free ones when those are taken) or
// on any free ports; empty, with nothing left open, when they cannot be had.
template <typename ListenOn>
std::vector<int> listenOnLoopbackPorts(size_t count, bool consecutive, ListenOn listenOn) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int first = listenOn(0);
        if (first < 0) return {};
        const uint16_t base = boundPort(first);
        std::vector<int> fds{first};
        while (fds.size() < count) {
            int fd = -1;
            if (!consecutive) {
                fd = listenOn(0);
            } else if (base + fds.size() <= 65535) {
                fd = listenOn(static_cast<uint16_t>(base + fds.size()));
            }
            if (fd < 0) break;
            fds.push_back(fd);
        }
        if (fds.size() == count) return fds;
        for (int fd : fds) ::close(fd);
    }
    return {};
}

}  // namespace simulators
