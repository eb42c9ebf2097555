/*
 * Gives tests a SocketChannel without a network: the channel owns one end of a socket pair, while
 * feed() and drain() work the other.
 */
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "networkkit/socket/SocketChannel.h"

// A channel over one end of a local socket pair; the test drives the other.
class PairChannel : public SocketChannel {
public:
    PairChannel() {
        int fds[2];
        // Both ends are non-blocking, so a feed() larger than the socket's room fails at once
        // instead of hanging the test.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) {
            throw std::runtime_error("socketpair");
        }
        _sockfd = fds[0];
        _other = fds[1];
    }
    ~PairChannel() override {
        if (isOpen()) {
            close();
        }
        ::close(_other);
    }
    void feed(const std::string& bytes) {
        if (::send(_other, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
            throw std::runtime_error("feed");
        }
    }
    std::string drain() {
        std::string out;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(_other, buffer, sizeof(buffer), MSG_DONTWAIT);
            // Nothing left, a closed end and an error all end the collecting.
            if (n <= 0) {
                return out;
            }
            out.append(buffer, static_cast<size_t>(n));
        }
    }
    int writeEnd() const { return _other; }

private:
    int _other;
};
