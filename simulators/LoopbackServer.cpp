#include "simulators/LoopbackServer.h"

#include "simulators/LoopbackListener.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace simulators {

void LoopbackServer::start(const std::vector<uint16_t>& ports, Make make, Serve serve, const char* threadName) {
    m_make = std::move(make);
    m_serve = std::move(serve);
    m_threadName = threadName;
    if (::pipe2(m_wakePipe, O_CLOEXEC) != 0) throw std::runtime_error("peer: pipe failed");
    for (uint16_t port : ports) {
        const int fd = listenOnLoopback(port);
        if (fd < 0) {
            stop();
            throw std::runtime_error("peer: listen failed");
        }
        m_listenFds.push_back(fd);
        m_ports.push_back(boundPort(fd));
    }
    m_acceptThread = std::thread([this] { acceptLoop(); });
    pthread_setname_np(m_acceptThread.native_handle(), m_threadName);
}

void LoopbackServer::stop() {
    if (m_stop.exchange(true)) return;
    if (m_wakePipe[1] >= 0) {
        const char b = 1;
        [[maybe_unused]] auto n = ::write(m_wakePipe[1], &b, 1);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& c : m_connections) {
            std::lock_guard<std::mutex> send(c->sendMutex);
            if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
        }
    }
    m_changed.notify_all();
    if (m_acceptThread.joinable()) m_acceptThread.join();
    // Spawned threads may spawn more until they see the stop: join until none is left.
    for (;;) {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            threads.swap(m_threads);
        }
        if (threads.empty()) break;
        for (auto& t : threads) t.join();
    }
    for (int fd : m_listenFds) ::close(fd);
    m_listenFds.clear();
    for (int& fd : m_wakePipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

uint16_t LoopbackServer::port(size_t listener) const { return listener < m_ports.size() ? m_ports[listener] : 0; }

bool LoopbackServer::spawn(std::function<void()> run, const char* name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stop) return false;
    m_threads.emplace_back(std::move(run));
    pthread_setname_np(m_threads.back().native_handle(), name);
    return true;
}

void LoopbackServer::acceptLoop() {
    std::vector<pollfd> fds;
    for (int fd : m_listenFds) fds.push_back({fd, POLLIN, 0});
    fds.push_back({m_wakePipe[0], POLLIN, 0});
    while (!m_stop) {
        for (auto& f : fds) f.revents = 0;
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds.back().revents != 0 || m_stop) return;
        for (size_t i = 0; i + 1 < fds.size(); ++i) {
            if ((fds[i].revents & POLLIN) == 0) continue;
            const int fd = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto c = m_make ? m_make() : std::make_shared<ServerConnection>();
            c->fd = fd;
            c->listener = static_cast<int>(i);
            std::lock_guard<std::mutex> lock(m_mutex);
            c->index = static_cast<int>(m_connections.size()) + 1;
            m_connections.push_back(c);
            m_threads.emplace_back([this, c] { serve(c); });
            pthread_setname_np(m_threads.back().native_handle(), m_threadName);
            m_changed.notify_all();
        }
    }
}

void LoopbackServer::serve(const std::shared_ptr<ServerConnection>& c) {
    if (m_serve) m_serve(c);
    end(*c);
}

void LoopbackServer::end(ServerConnection& c) {
    {
        std::lock_guard<std::mutex> send(c.sendMutex);
        if (c.fd >= 0) ::close(c.fd);
        c.fd = -1;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    c.open = false;
    m_changed.notify_all();
}

// Only the connection's own thread reads and closes fd, so it reads it unlocked.
bool LoopbackServer::readExact(ServerConnection& c, void* p, size_t n) const {
    auto* out = static_cast<uint8_t*>(p);
    size_t got = 0;
    while (got < n) {
        pollfd fds[2] = {{c.fd, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (fds[1].revents != 0) return false;
        const ssize_t r = ::recv(c.fd, out + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

bool LoopbackServer::writeLocked(ServerConnection& c, const void* p, size_t n, size_t maxPiece) {
    if (c.fd < 0) return false;
    const auto* in = static_cast<const uint8_t*>(p);
    size_t sent = 0;
    while (sent < n) {
        size_t piece = n - sent;
        if (maxPiece != 0) piece = std::min(piece, 1 + static_cast<size_t>(c.pieces++ % maxPiece));
        const ssize_t r = ::send(c.fd, in + sent, piece, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        sent += static_cast<size_t>(r);
    }
    return true;
}

bool LoopbackServer::write(ServerConnection& c, const void* p, size_t n, size_t maxPiece) const {
    std::lock_guard<std::mutex> lock(c.sendMutex);
    return writeLocked(c, p, n, maxPiece);
}

void LoopbackServer::drop(ServerConnection& c) {
    {
        std::lock_guard<std::mutex> send(c.sendMutex);
        if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
    }
    m_changed.notify_all();
}

std::shared_ptr<ServerConnection> LoopbackServer::connection(int index) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (index < 1 || static_cast<size_t>(index) > m_connections.size()) return nullptr;
    return m_connections[static_cast<size_t>(index) - 1];
}

std::vector<std::shared_ptr<ServerConnection>> LoopbackServer::connections() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections;
}

bool LoopbackServer::waitForClosed(int index, std::chrono::milliseconds timeout) const {
    auto c = connection(index);
    if (!c) return false;
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_until(lock, std::chrono::steady_clock::now() + timeout, [&] { return !c->open.load(); });
}

bool LoopbackServer::waitForConnections(
    const std::function<bool(const std::vector<std::shared_ptr<ServerConnection>>&)>& pred,
    std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_until(lock, std::chrono::steady_clock::now() + timeout,
                                [&] { return pred(m_connections); });
}

}  // namespace simulators
