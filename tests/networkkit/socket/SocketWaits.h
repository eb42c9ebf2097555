#pragma once

// Small helpers the socket tests share.

#include <gtest/gtest.h>
#include <poll.h>

#include <cstdint>

#include "networkkit/socket/Socket.h"

namespace sockettest {

// Whether fd shows one of events within ms milliseconds.
inline bool WaitFor(int fd, short events, int ms) {
    pollfd entry{fd, events, 0};
    return ::poll(&entry, 1, ms) == 1;
}

// Opens a blocking socket and connects it to 127.0.0.1:port.
inline void ConnectTo(Socket& socket, uint16_t port) {
    socket.open();
    ASSERT_TRUE(socket.connect("127.0.0.1", port));
}

}  // namespace sockettest
