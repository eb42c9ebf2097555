/*
 * Runs a TCP server on loopback ports with one accept thread and a thread for each connection. The
 * start methods open the listeners, then acceptLoop wraps each accepted socket in a connection
 * object, records it and runs the serve callback on a new thread; when that returns, the
 * connection is shut down and marked as ended. Reads pass through a buffer in the connection,
 * filled after await reports data, while writes go out directly under the connection's send mutex.
 * One mutex guards the lists of connections and threads, and m_changed announces changes to those
 * who wait. Descriptors of recorded connections stay open until stop, which ends the waits through
 * a flag and a pipe.
 */
#include "simulators/LoopbackServer.h"

#include "simulators/LoopbackListener.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace simulators {

namespace {

// Non-blocking, so an accept after a client gave up between poll and accept
// does not hang the accept loop.
int listenNonBlocking(uint16_t port) {
    const int fd = listenOnLoopback(port);
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

}  // namespace

void LoopbackServer::start(const std::vector<uint16_t>& ports, Make make, Serve serve, const char* threadName) {
    // The callbacks are stored before a thread exists, because the accept and connection threads
    // read them without a lock.
    m_make = std::move(make);
    m_serve = std::move(serve);
    for (uint16_t port : ports) {
        const int fd = listenNonBlocking(port);
        if (fd < 0) {
            stop();
            throw std::runtime_error("peer: listen failed");
        }
        m_listenFds.push_back(fd);
        // Entry i belongs to listener i; a requested port 0 is recorded as the port the system
        // picked.
        m_ports.push_back(boundPort(fd));
    }
    run(threadName);
}

void LoopbackServer::startConsecutive(size_t count, Make make, Serve serve, const char* threadName) {
    m_make = std::move(make);
    m_serve = std::move(serve);
    m_listenFds = listenOnLoopbackPorts(count, true, listenNonBlocking);
    for (int fd : m_listenFds) m_ports.push_back(boundPort(fd));
    if (m_listenFds.empty()) {
        stop();
        throw std::runtime_error("peer: no consecutive free ports");
    }
    run(threadName);
}

void LoopbackServer::run(const char* threadName) {
    m_threadName = threadName;
    // The pipe must exist before the accept thread, which puts its read end into its poll set
    // once, at the start.
    if (::pipe2(m_wakePipe, O_CLOEXEC) != 0) {
        stop();
        throw std::runtime_error("peer: pipe failed");
    }
    m_acceptThread = std::thread([this] { acceptLoop(); });
    pthread_setname_np(m_acceptThread.native_handle(), m_threadName);
}

void LoopbackServer::stop() {
    // Only the first caller does the work; a later one returns at once, even if the first is still
    // joining threads.
    if (m_stop.exchange(true)) return;
    if (m_wakePipe[1] >= 0) {
        const char b = 1;
        // Nobody reads this byte, so the pipe stays readable and a single write ends the accept
        // loop's poll and those of all connections.
        [[maybe_unused]] auto n = ::write(m_wakePipe[1], &b, 1);
    }
    m_changed.notify_all();
    if (m_acceptThread.joinable()) m_acceptThread.join();
    // No connection comes after these. Shut down without waiting for a write
    // in progress: one blocked on a client that does not read fails now, and
    // its thread ends.
    for (const auto& c : connections()) shutDown(*c);
    // Closed before the connections are joined, so a connect from now on is
    // refused at once, however long a connection's thread takes to end.
    for (int fd : m_listenFds) ::close(fd);
    m_listenFds.clear();
    // Spawned threads may spawn more until they see the stop: join until none is left.
    for (;;) {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Joined outside the mutex, because the threads take it themselves in end() and
            // spawn() and could otherwise never finish.
            threads.swap(m_threads);
        }
        if (threads.empty()) break;
        for (auto& t : threads) t.join();
    }
    // A test's own thread may still be writing (and failing): closed under
    // both mutexes, so no write, shutdown or wake uses a number closed under it.
    std::lock_guard<std::mutex> lock(m_mutex);
    // The locks are taken in the order m_mutex, sendMutex, fdMutex; code that needs more than one
    // must keep to it.
    for (auto& c : m_connections) {
        std::lock_guard<std::mutex> send(c->sendMutex);
        std::lock_guard<std::mutex> numbers(c->fdMutex);
        for (int* fd : {&c->fd, &c->wakeFd}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
    }
    for (int& fd : m_wakePipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

uint16_t LoopbackServer::port(size_t listener) const { return listener < m_ports.size() ? m_ports[listener] : 0; }

bool LoopbackServer::spawn(std::function<void()> run, const char* name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Tested under the mutex: a thread is either in the list before stop() swaps it out for the
    // last time, or it is refused.
    if (m_stop) return false;
    m_threads.emplace_back(std::move(run));
    pthread_setname_np(m_threads.back().native_handle(), name);
    return true;
}

void LoopbackServer::acceptLoop() {
    std::vector<pollfd> fds;
    for (int fd : m_listenFds) fds.push_back({fd, POLLIN, 0});
    // The pipe comes last, so positions before it are listener numbers and the loop below stops
    // one short of the end.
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
            // On Linux the accepted socket does not inherit the listener's non-blocking mode, so
            // sends on it wait for room. A failed accept is skipped, as the client may already
            // have gone.
            const int fd = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (wakeFd < 0) {
                ::close(fd);
                continue;
            }
            // The factory gets the listener number and may return a derived connection; without
            // one a plain ServerConnection is used.
            auto c = m_make ? m_make(static_cast<int>(i)) : std::make_shared<ServerConnection>();
            c->fd = fd;
            c->wakeFd = wakeFd;
            c->listener = static_cast<int>(i);
            std::lock_guard<std::mutex> lock(m_mutex);
            // Numbers start at 1: the first connection has index 1 and sits at position 0, which
            // connection() and waitForClosed() rely on.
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

// Shut down, not closed: the client sees the end at once (a FIN, never a
// reset for bytes it sent that were not read), and the descriptor's number
// cannot be reused under a thread that still holds it. stop() closes it.
void LoopbackServer::end(ServerConnection& c) {
    shutDown(c);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Changed under the mutex, so a waiter cannot test the old value and then miss the
    // notification.
    c.open = false;
    m_changed.notify_all();
}

void LoopbackServer::shutDown(ServerConnection& c) {
    std::lock_guard<std::mutex> numbers(c.fdMutex);
    if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
}

void LoopbackServer::noDelay(ServerConnection& c) {
    const int one = 1;
    ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Only the connection's own thread reads and closes fd and wakeFd, so it reads them unlocked.
int LoopbackServer::await(ServerConnection& c, bool wantWrite, int timeoutMs) const {
    // The result is 0 when the connection should be given up (stop, poll failure, no descriptor),
    // kTimedOut when the time ran out, and otherwise a combination of the ready bits.
    if (c.fd < 0) return 0;
    for (;;) {
        pollfd fds[3] = {{c.fd, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0},
                         {c.wakeFd, POLLIN, 0},
                         {m_wakePipe[0], POLLIN, 0}};
        const int polled = ::poll(fds, 3, timeoutMs);
        if (polled < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        if (polled == 0) return m_stop ? 0 : kTimedOut;
        // A stop wins over data that is ready at the same moment.
        if (fds[2].revents != 0 || m_stop) return 0;
        int ready = 0;
        // Hang-up and error count as readable, so the caller goes on to recv and learns of the end
        // there.
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) ready |= kReadable;
        if ((fds[0].revents & POLLOUT) != 0) ready |= kWritable;
        if (fds[1].revents != 0) {
            uint64_t count = 0;
            // Reading sets the counter back to zero, so three wakes before this point arrive as
            // one kWoken.
            [[maybe_unused]] auto n = ::read(c.wakeFd, &count, sizeof count);
            ready |= kWoken;
        }
        if (ready != 0) return ready;
    }
}

bool LoopbackServer::receive(ServerConnection& c) {
    // Taking bytes only moves inputAt, so reading many small pieces stays linear.
    c.input.erase(0, c.inputAt);
    // With 12 bytes buffered and 10 taken, the last 2 now stand at the front and the offset must
    // start again from 0.
    c.inputAt = 0;
    char buffer[65536];
    for (;;) {
        const ssize_t r = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (r < 0 && errno == EINTR) continue;
        // The end of the stream and an error both give false; bytes received earlier stay in the
        // buffer.
        if (r <= 0) return false;
        c.input.append(buffer, static_cast<size_t>(r));
        return true;
    }
}

bool LoopbackServer::readExact(ServerConnection& c, void* p, size_t n) const {
    // With 3 bytes unread and 8 wanted, this waits until at least 8 are there and leaves the
    // surplus for the next call. On failure nothing is taken, and a wake merely goes round the
    // loop again.
    while (c.input.size() - c.inputAt < n) {
        const int ready = await(c, false);
        if (ready == 0) return false;
        if ((ready & kReadable) != 0 && !receive(c)) return false;
    }
    if (n != 0) std::memcpy(p, c.input.data() + c.inputAt, n);
    c.inputAt += n;
    return true;
}

bool LoopbackServer::readExact(ServerConnection& c, std::string& out, size_t n) const {
    // If the read fails, the string holds n zero bytes and not the part that arrived.
    out.assign(n, '\0');
    return readExact(c, out.data(), n);
}

void LoopbackServer::wake(ServerConnection& c) {
    std::lock_guard<std::mutex> numbers(c.fdMutex);
    // stop() sets the descriptor to -1, so a late wake does nothing.
    if (c.wakeFd < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(c.wakeFd, &one, sizeof one);
}

bool LoopbackServer::writeLocked(ServerConnection& c, const void* p, size_t n, size_t maxPiece) {
    if (maxPiece == 0) return writeLocked(c, p, n, Piece());
    // With maxPiece 3 and c.pieces at 0 the sizes run 1, 2, 3, 1 and so on; the counter lives in
    // the connection, so the pattern carries on across writes.
    return writeLocked(c, p, n, [&c, maxPiece](size_t) { return 1 + static_cast<size_t>(c.pieces++ % maxPiece); });
}

// The caller must hold the send mutex. On false, part of the data may already have gone out.
bool LoopbackServer::writeLocked(ServerConnection& c, const void* p, size_t n, const Piece& piece) {
    if (c.fd < 0) return false;
    const auto* in = static_cast<const uint8_t*>(p);
    size_t sent = 0;
    while (sent < n) {
        size_t size = n - sent;
        if (piece) {
            // A wish of 0 means no limit, and one larger than the rest is cut down to it.
            const size_t want = piece(size);
            if (want != 0) size = std::min(size, want);
        }
        // Without MSG_NOSIGNAL, writing to a client that has gone would raise SIGPIPE and by
        // default kill the process. send may take less than asked, hence the loop.
        const ssize_t r = ::send(c.fd, in + sent, size, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        sent += static_cast<size_t>(r);
    }
    return true;
}

bool LoopbackServer::write(ServerConnection& c, const void* p, size_t n, size_t maxPiece) const {
    // Held for the whole message, so the pieces of two writers do not mix.
    std::lock_guard<std::mutex> lock(c.sendMutex);
    return writeLocked(c, p, n, maxPiece);
}

bool LoopbackServer::write(ServerConnection& c, const void* p, size_t n, const Piece& piece) const {
    std::lock_guard<std::mutex> lock(c.sendMutex);
    return writeLocked(c, p, n, piece);
}

void LoopbackServer::drop(ServerConnection& c) {
    // The connection still counts as open until its own thread notices the shutdown and passes
    // through end().
    shutDown(c);
    m_changed.notify_all();
}

std::shared_ptr<ServerConnection> LoopbackServer::connection(int index) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (index < 1 || static_cast<size_t>(index) > m_connections.size()) return nullptr;
    return m_connections[static_cast<size_t>(index) - 1];
}

std::vector<std::shared_ptr<ServerConnection>> LoopbackServer::connections() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A copy, so callers can walk it without the lock, and the shared pointers keep the
    // connections alive meanwhile.
    return m_connections;
}

bool LoopbackServer::waitForClosed(int index, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The connection may not have been accepted yet.
    return m_changed.wait_until(lock, std::chrono::steady_clock::now() + timeout, [&] {
        return index >= 1 && static_cast<size_t>(index) <= m_connections.size() &&
               !m_connections[static_cast<size_t>(index) - 1]->open.load();
    });
}

bool LoopbackServer::waitForConnections(
    const std::function<bool(const std::vector<std::shared_ptr<ServerConnection>>&)>& pred,
    std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate runs with m_mutex held, so it must not call connection(), connections() or
    // spawn(), which lock it again. The deadline is fixed once, so notifications do not extend the
    // wait.
    return m_changed.wait_until(lock, std::chrono::steady_clock::now() + timeout, [&] { return pred(m_connections); });
}

}  // namespace simulators
