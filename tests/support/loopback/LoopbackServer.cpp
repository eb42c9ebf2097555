/*
 * Runs a test server on one background thread: a poll loop watches a wake pipe, the listening
 * socket and the open connections, and each connection behaves as the script it took on accept
 * says. Received bytes go into per-connection records under a mutex, and changes to those records
 * wake the test threads waiting on the condition variable. Stopping sets a flag, writes to the
 * pipe and joins the thread before the remaining sockets are closed. Beside the server stand a
 * listener whose accept queue is filled in advance and a helper that yields a port nobody listens
 * on.
 */
#include "tests/support/loopback/LoopbackServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace loopback {

namespace {

[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string("loopback: ") + what + ": " + std::strerror(errno));
}

void setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        fail("fcntl");
    }
}

sockaddr_in loopbackAddress(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Socket on 127.0.0.1 with a kernel-chosen port; returns the port.
uint16_t bindLoopback(int fd) {
    const int on = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address = loopbackAddress(0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        fail("bind");
    }
    // bind() does not write the chosen port back; address holds port 0 until getsockname() fills
    // it in.
    socklen_t length = sizeof(address);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        fail("getsockname");
    }
    return ntohs(address.sin_port);
}

}  // namespace

LoopbackServer::LoopbackServer(Script defaultScript) : _default(std::move(defaultScript)) {
    _listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (_listenFd < 0) {
        fail("socket");
    }
    // The destructor does not run when a constructor throws, so what was opened so far is closed
    // here before the exception goes on.
    try {
        _port = bindLoopback(_listenFd);
        if (::listen(_listenFd, 64) != 0) {
            fail("listen");
        }
        // accept() loops until ::accept fails; on a blocking socket that last call would hold up
        // the serving thread.
        setNonBlocking(_listenFd);
        if (::pipe(_wakePipe) != 0) {
            fail("pipe");
        }
        setNonBlocking(_wakePipe[0]);
    } catch (...) {
        ::close(_listenFd);
        if (_wakePipe[0] >= 0) {
            ::close(_wakePipe[0]);
            ::close(_wakePipe[1]);
        }
        throw;
    }
    // Started last and in the body, when the descriptors are ready and the members declared after
    // _thread, such as _mutex and _connections, are constructed.
    _thread = std::thread([this] {
        pthread_setname_np(pthread_self(), "LoopbackServer");
        serve();
    });
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::stop() {
    if (_joined) {
        return;
    }
    // The flag is set before the byte is written, so the thread sees it when poll() wakes. Without
    // the byte, poll() would sleep on with its endless time-out.
    _stop.store(true);
    const char byte = 'S';
    (void)!::write(_wakePipe[1], &byte, 1);
    _thread.join();
    _joined = true;
    // _connections belongs to the serving thread and may be touched here only because that thread
    // has been joined. The records stay, so received() still answers after stop().
    for (auto& connection : _connections) {
        if (connection->fd >= 0) {
            ::close(connection->fd);
        }
    }
    _connections.clear();
    ::close(_listenFd);
    ::close(_wakePipe[0]);
    ::close(_wakePipe[1]);
}

void LoopbackServer::enqueue(Script script) {
    std::lock_guard<std::mutex> lock(_mutex);
    _scripts.push_back(std::move(script));
}

size_t LoopbackServer::acceptedCount() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _received.size();
}

bool LoopbackServer::waitForConnections(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, timeout, [&] { return _received.size() >= count; });
}

// A connection number not accepted yet counts as "not there yet", so a test may start waiting
// before its client connects.
bool LoopbackServer::waitForReceived(size_t connection, size_t bytes, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, timeout,
                             [&] { return connection < _received.size() && _received[connection].size() >= bytes; });
}

// Becomes true only through finish() with peerClosed set; a close made by the script itself, as
// with CloseAtOnce or Reset, does not count.
bool LoopbackServer::waitForPeerClosed(size_t connection, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, timeout, [&] { return connection < _peerClosed.size() && _peerClosed[connection]; });
}

std::string LoopbackServer::received(size_t connection) const {
    std::lock_guard<std::mutex> lock(_mutex);
    return connection < _received.size() ? _received[connection] : std::string();
}

void LoopbackServer::serve() {
    std::vector<pollfd> entries;
    while (!_stop.load()) {
        entries.clear();
        // Entry 0 is the wake pipe, entry 1 the listener, and connection k sits at entry k + 2.
        entries.push_back(pollfd{_wakePipe[0], POLLIN, 0});
        entries.push_back(pollfd{_listenFd, POLLIN, 0});
        for (auto& connection : _connections) {
            short events = POLLIN;
            // POLLOUT is asked for only while bytes are pending; an idle socket is usually
            // writable and would make poll() return over and over.
            if (!connection->outgoing.empty()) {
                events |= POLLOUT;
            }
            entries.push_back(pollfd{connection->fd, events, 0});
        }
        const int n = ::poll(entries.data(), entries.size(), -1);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (_stop.load()) {
            return;
        }
        // Connections are served before accepting so that the indexes of
        // `entries` still match `_connections`.
        for (size_t i = 2; i < entries.size(); ++i) {
            Connection& connection = *_connections[i - 2];
            if (connection.fd < 0) {
                continue;
            }
            if (entries[i].revents & POLLOUT) {
                handleWritable(connection);
            }
            // handleWritable() may just have closed the connection, hence the second look at fd.
            // Hang-ups and errors go to the reader too, because recv() then reports the end.
            if (connection.fd >= 0 && (entries[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                handleReadable(connection);
            }
        }
        // Closed connections are removed only after the loop, since erasing inside it would shift
        // the later ones away from their entries.
        std::erase_if(_connections, [](const std::unique_ptr<Connection>& c) { return c->fd < 0; });
        if (entries[1].revents & POLLIN) {
            accept();
        }
    }
}

void LoopbackServer::accept() {
    for (;;) {
        const int fd = ::accept(_listenFd, nullptr, nullptr);
        if (fd < 0) {
            return;
        }
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (!_scripts.empty()) {
                connection->script = std::move(_scripts.front());
                _scripts.pop_front();
            } else {
                connection->script = _default;
            }
            // The index is the position in _received and _peerClosed, which grow together and
            // never shrink. The third accepted connection keeps index 2 even after the first two
            // have left _connections.
            connection->index = _received.size();
            _received.emplace_back();
            _peerClosed.push_back(false);
        }
        _changed.notify_all();
        setNonBlocking(fd);
        switch (connection->script.action) {
            case Action::CloseAtOnce:
                ::close(fd);
                continue;
            case Action::Reset: {
                const linger hard{1, 0};
                (void)::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
                ::close(fd);
                continue;
            }
            case Action::Send:
                connection->outgoing = connection->script.bytes;
                connection->closeWhenFlushed = connection->script.closeAfterSend;
                // With nothing to send, POLLOUT would never be requested and handleWritable()
                // would never get to close the socket, so it is closed here.
                if (connection->outgoing.empty() && connection->closeWhenFlushed) {
                    ::close(fd);
                    continue;
                }
                break;
            case Action::Echo:
            case Action::Hold:
                break;
        }
        _connections.push_back(std::move(connection));
    }
}

void LoopbackServer::handleReadable(Connection& connection) {
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::recv(connection.fd, chunk, sizeof(chunk), 0);
        if (n > 0) {
            {
                std::lock_guard<std::mutex> lock(_mutex);
                _received[connection.index].append(chunk, static_cast<size_t>(n));
            }
            _changed.notify_all();
            if (connection.script.action == Action::Echo) {
                connection.outgoing.append(chunk, static_cast<size_t>(n));
                // Tries to send at once; what the socket does not take stays in outgoing, and
                // serve() asks for POLLOUT on the next pass.
                handleWritable(connection);
                if (connection.fd < 0) {
                    return;
                }
            }
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return;
        }
        // Reached when recv() returns 0, the peer having ended its sending side, or on a real
        // error such as a reset; both are recorded as closed by the peer.
        finish(connection, true);
        return;
    }
}

void LoopbackServer::handleWritable(Connection& connection) {
    while (!connection.outgoing.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; a SIGPIPE would
        // by default end the test process.
        const ssize_t n = ::send(connection.fd, connection.outgoing.data(), connection.outgoing.size(), MSG_NOSIGNAL);
        if (n > 0) {
            connection.outgoing.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return;
        }
        finish(connection, true);
        return;
    }
    if (connection.closeWhenFlushed) {
        finish(connection, false);
    }
}

// Only marks the connection with fd -1 and leaves it in the list, because the callers still hold a
// reference to it; serve() erases it later.
void LoopbackServer::finish(Connection& connection, bool peerClosed) {
    ::close(connection.fd);
    connection.fd = -1;
    if (peerClosed) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _peerClosed[connection.index] = true;
        }
        _changed.notify_all();
    }
}

FullBacklogListener::FullBacklogListener() {
    _listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (_listenFd < 0) {
        fail("socket");
    }
    _port = bindLoopback(_listenFd);
    if (::listen(_listenFd, 0) != 0) {
        fail("listen");
    }
    // Connect until one handshake no longer completes: from then on the
    // kernel drops every further SYN while nobody accepts.
    const sockaddr_in target = loopbackAddress(_port);
    for (int attempt = 0; attempt < 64; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) {
            fail("socket");
        }
        setNonBlocking(fd);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) == 0) {
            _fillers.push_back(fd);
            continue;
        }
        if (errno != EINPROGRESS) {
            ::close(fd);
            fail("connect");
        }
        // A non-blocking connect turns writable once its handshake is done. Silence for 500 ms is
        // taken as the sign that the queue is full.
        pollfd entry{fd, POLLOUT, 0};
        if (::poll(&entry, 1, 500) == 1) {
            _fillers.push_back(fd);
            continue;
        }
        ::close(fd);
        return;
    }
    throw std::runtime_error("loopback: the listen backlog never filled");
}

FullBacklogListener::~FullBacklogListener() {
    for (int fd : _fillers) {
        ::close(fd);
    }
    ::close(_listenFd);
}

uint16_t unusedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        fail("socket");
    }
    // The socket is bound but never put into listening, so the port number is fresh and a connect
    // to it finds no listener.
    const uint16_t port = bindLoopback(fd);
    ::close(fd);
    return port;
}

}  // namespace loopback
