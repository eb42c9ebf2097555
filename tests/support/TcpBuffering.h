#pragma once

// What the kernel holds of this process's TCP connections: every byte sent
// and not yet read is in the sender's send queue or the receiver's receive
// queue. A flood test counts what a simulated DVR offered against it: if the
// DVR has sent more since a moment than the client's bounds and everything
// in these queues now, the client has read the rest since then, however
// quick or slow the machine is.

#include <dirent.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>

namespace test_support {

// The bytes waiting in the kernel on every TCP socket of the process, not
// yet read (the receive queue) or not yet taken by the peer (the send queue).
// A byte on its way between two sockets of the process may be counted twice;
// never left out.
inline uint64_t BytesInTcpBuffers() {
    uint64_t bytes = 0;
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) return UINT64_MAX;
    while (const dirent* entry = ::readdir(fds)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0') continue;
        int domain = 0, type = 0;
        socklen_t size = sizeof domain;
        if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0) continue;
        size = sizeof type;
        if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &type, &size) != 0) continue;
        if ((domain != AF_INET && domain != AF_INET6) || type != SOCK_STREAM) continue;
        // A listening socket has neither queue: both calls fail on it.
        int unread = 0, unsent = 0;
        if (::ioctl(static_cast<int>(fd), SIOCINQ, &unread) == 0 && unread > 0) bytes += static_cast<uint64_t>(unread);
        if (::ioctl(static_cast<int>(fd), SIOCOUTQ, &unsent) == 0 && unsent > 0) bytes += static_cast<uint64_t>(unsent);
    }
    ::closedir(fds);
    return bytes;
}

// Whether `offered` bytes, counted before the call, are more than `held` and
// everything the kernel holds now together.
inline bool MoreThanHeldAndBuffered(uint64_t offered, uint64_t held) {
    const uint64_t buffered = BytesInTcpBuffers();
    return offered > held && offered - held > buffered;
}

}  // namespace test_support
