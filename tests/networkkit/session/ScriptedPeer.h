/*
 * Builds Legacy frames and gives a test the raw server end of a TCP connection. A test lets the
 * code under test connect to a Listener's port(), then wraps the descriptor from accept() in a
 * Connection, which owns it from then on. frame() and header() make the bytes for send() and
 * sendByteByByte(), while read() and waitForClosed() consume what the other side wrote. After
 * setup, trouble comes back as false, a short string or -1, so the test has to check results.
 */
#pragma once

// A scripted peer for the session tests on plain POSIX sockets: a listener on
// 127.0.0.1 and accepted connections that the test drives byte by byte.
// Every wait is bounded.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace peer {

// A frame of the Legacy protocol, padded to a multiple of 4 with zero bytes.
inline std::string frame(uint16_t type, const std::string& body, uint16_t magic = 0x0617) {
    // Padding comes before the size is taken, so the size field counts the zero bytes too: a
    // 5-byte body gives size 8 and a 16-byte frame.
    std::string padded = body;
    while (padded.size() % 4 != 0) {
        padded.push_back('\0');
    }
    const uint32_t size = static_cast<uint32_t>(padded.size());
    std::string out;
    out.push_back(static_cast<char>(magic >> 8));
    out.push_back(static_cast<char>(magic & 0xFF));
    out.push_back(static_cast<char>(type >> 8));
    out.push_back(static_cast<char>(type & 0xFF));
    out.push_back(static_cast<char>(size >> 24));
    out.push_back(static_cast<char>((size >> 16) & 0xFF));
    out.push_back(static_cast<char>((size >> 8) & 0xFF));
    out.push_back(static_cast<char>(size & 0xFF));
    return out + padded;
}

// A header announcing `size` payload bytes, without the payload.
inline std::string header(uint16_t type, uint32_t size, uint16_t magic = 0x0617) {
    // The empty body yields a bare 8-byte header whose size field is then overwritten. The size is
    // not rounded to 4, so a test can announce a length that frame() would not produce.
    std::string out = frame(type, std::string(), magic);
    out[4] = static_cast<char>(size >> 24);
    out[5] = static_cast<char>((size >> 16) & 0xFF);
    out[6] = static_cast<char>((size >> 8) & 0xFF);
    out[7] = static_cast<char>(size & 0xFF);
    return out;
}

class Connection {
public:
    // Takes ownership of fd. A negative value, as Listener::accept() returns on a timeout, is
    // skipped by close().
    explicit Connection(int fd) : _fd(fd) {}
    ~Connection() { close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool send(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            // The socket may take part of the data, so the loop resumes at done. MSG_NOSIGNAL
            // turns a write to a closed connection into an error return instead of a SIGPIPE that
            // would end the test process.
            const ssize_t n = ::send(_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // One write per byte, each pushed out on its own.
    bool sendByteByByte(const std::string& bytes) {
        // Without TCP_NODELAY, Nagle's algorithm could hold small writes back and join them.
        const int one = 1;
        (void)::setsockopt(_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        for (char c : bytes) {
            if (!send(std::string(1, c))) {
                return false;
            }
        }
        return true;
    }

    // Exactly n bytes, or what arrived before the time ran out.
    std::string read(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::string out;
        // The deadline is fixed once, so bytes that trickle in cannot extend the total wait.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (out.size() < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            // A negative timeout would make poll() wait forever, so it must not get that far.
            if (left.count() <= 0) {
                break;
            }
            pollfd entry{_fd, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            char buffer[65536];
            // Asks for no more than is still wanted, so bytes past n stay in the socket for the
            // next read().
            const size_t want = n - out.size() < sizeof(buffer) ? n - out.size() : sizeof(buffer);
            const ssize_t got = ::recv(_fd, buffer, want, 0);
            if (got <= 0) {
                break;
            }
            out.append(buffer, static_cast<size_t>(got));
        }
        return out;
    }

    // True when the other side closed (end of stream) within the time.
    bool waitForClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd entry{_fd, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            char buffer[4096];
            // End of stream shows up only behind pending data, so that data is read and dropped. A
            // connection reset counts as closed too.
            const ssize_t got = ::recv(_fd, buffer, sizeof(buffer), 0);
            if (got <= 0) {
                return true;
            }
        }
    }

    void close() {
        if (_fd >= 0) {
            ::close(_fd);
            _fd = -1;
        }
    }
    int fd() const { return _fd; }

private:
    int _fd;
};

class Listener {
public:
    Listener() {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (_fd < 0) {
            throw std::runtime_error("socket");
        }
        const int one = 1;
        (void)::setsockopt(_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        // The destructor does not run when a constructor throws, so the descriptor is closed by
        // hand here.
        if (::bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(_fd, 16) != 0) {
            ::close(_fd);
            throw std::runtime_error("bind");
        }
        // Port 0 let the kernel pick a free port; this asks which one it was.
        socklen_t length = sizeof(address);
        ::getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length);
        _port = ntohs(address.sin_port);
    }
    ~Listener() { ::close(_fd); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    uint16_t port() const { return _port; }

    // -1 when nobody connected within the time.
    int accept(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        pollfd entry{_fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(timeout.count())) != 1) {
            return -1;
        }
        // The caller owns the returned descriptor.
        return ::accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    int _fd = -1;
    uint16_t _port = 0;
};

}  // namespace peer
