#pragma once
// The serving side shared by the simulated DVRs: listening sockets on
// 127.0.0.1, an accept loop, one thread per connection, reads that end when
// the server stops, and writes that can be split at any byte. stop() closes
// the listening sockets at once, wakes every thread it started and joins them
// all.
//
// Threads: the accept thread, one thread per connection (it alone reads its
// connection and ends it), threads started with spawn(), and the test's own
// threads that write, drop, wake and wait. m_mutex guards the connection list,
// the spawned threads and each connection's open flag; a connection's
// sendMutex its writes, and its fdMutex its socket numbers against their
// close. A write may block for as long as the client does not read, so what
// ends a connection (stop, drop, end) or wakes it takes the fdMutex only: it
// shuts the socket down, which makes that write fail, and never waits for it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace simulators {

// One accepted connection; a simulated DVR derives its own state from it.
struct ServerConnection {
    virtual ~ServerConnection() = default;
    int index = 0;     // 1 for the first accepted connection, and so on
    int listener = 0;  // which of the listening sockets accepted it
    // Set before the connection is served; shut down by whoever ends it,
    // closed (-1) by stop() under both mutexes once its threads have ended.
    int fd = -1;
    int wakeFd = -1;               // wake() makes await() return; closed with fd
    std::atomic<bool> open{true};  // false once the connection's thread has ended it
    std::mutex sendMutex;          // guards the writes and pieces; held while a write blocks
    std::mutex fdMutex;            // guards fd and wakeFd against their close; never held while blocked
    uint64_t pieces = 0;           // writes split so far
    // The connection's thread only: what was read; from inputAt on not yet
    // taken (receive() drops the taken part before it adds).
    std::string input;
    size_t inputAt = 0;
};

class LoopbackServer {
public:
    using Make = std::function<std::shared_ptr<ServerConnection>(int listener)>;
    // Runs on the connection's own thread; the connection ends when it returns.
    using Serve = std::function<void(const std::shared_ptr<ServerConnection>&)>;
    // The size of the next piece of a write, given what is left (0: all of it).
    using Piece = std::function<size_t(size_t left)>;
    enum Ready : int { kReadable = 1, kWritable = 2, kWoken = 4, kTimedOut = 8 };

    LoopbackServer() = default;
    ~LoopbackServer() { stop(); }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Listens on each port (0: a free one) and starts accepting; throws when a
    // port cannot be had. threadName names the server's threads (15 chars at most).
    void start(const std::vector<uint16_t>& ports, Make make, Serve serve, const char* threadName);
    // start() for connections of type C, each served by serve(std::shared_ptr<C>).
    template <class C, class ServeC>
    void startFor(const std::vector<uint16_t>& ports, ServeC serve, const char* threadName) {
        start(
            ports, [](int) { return std::make_shared<C>(); },
            [serve](const std::shared_ptr<ServerConnection>& c) { serve(std::static_pointer_cast<C>(c)); }, threadName);
    }
    // Listens on count consecutive free ports (port(0), port(0) + 1, ...).
    void startConsecutive(size_t count, Make make, Serve serve, const char* threadName);
    // Ends the accept loop, every connection and every spawned thread, and
    // joins them, whatever they are blocked in: a write to a client that does
    // not read fails once the socket is shut down.
    void stop();
    bool stopping() const { return m_stop; }
    uint16_t port(size_t listener = 0) const;

    // A thread joined by stop(); false (nothing started) once stopping.
    bool spawn(std::function<void()> run, const char* name);

    // Sends every small write at once (no coalescing by the socket).
    static void noDelay(ServerConnection& c);
    // The connection's thread: until it can read (or write, with wantWrite) or
    // is woken; the kReadable/kWritable/kWoken that hold, 0 on stop() or an error.
    int await(ServerConnection& c, bool wantWrite) const { return await(c, wantWrite, -1); }
    // The same for at most timeoutMs (-1: no bound): kTimedOut when nothing
    // came meanwhile.
    int await(ServerConnection& c, bool wantWrite, int timeoutMs) const;
    // The connection's thread: one read of what has arrived onto c.input; false on the peer's end or an error.
    static bool receive(ServerConnection& c);
    // The connection's thread: exactly n bytes (from c.input first); false on
    // the peer's end, an error or stop().
    bool readExact(ServerConnection& c, void* p, size_t n) const;
    bool readExact(ServerConnection& c, std::string& out, size_t n) const;
    // Makes the connection's await() return with kWoken.
    static void wake(ServerConnection& c);

    // All n bytes in pieces of 1 .. maxPiece (0: as few as the socket takes),
    // or of the sizes piece gives; the caller holding c.sendMutex; false once
    // the connection ended.
    static bool writeLocked(ServerConnection& c, const void* p, size_t n, size_t maxPiece);
    static bool writeLocked(ServerConnection& c, const void* p, size_t n, const Piece& piece);
    bool write(ServerConnection& c, const void* p, size_t n, size_t maxPiece) const;
    bool write(ServerConnection& c, const void* p, size_t n, const Piece& piece) const;
    // Drops the connection: its reads and writes fail and its thread ends.
    void drop(ServerConnection& c);
    // Shuts the socket down and marks the connection closed; a serve function may
    // call it before its last words, else it runs when serve returns.
    void end(ServerConnection& c);

    // By index (1 for the first); null if there is none.
    std::shared_ptr<ServerConnection> connection(int index) const;
    std::vector<std::shared_ptr<ServerConnection>> connections() const;
    // Until the connection's thread has ended it; false on timeout or no such connection.
    bool waitForClosed(int index, std::chrono::milliseconds timeout) const;
    // Until pred holds over the connections, checked whenever one is accepted or ends.
    bool waitForConnections(const std::function<bool(const std::vector<std::shared_ptr<ServerConnection>>&)>& pred,
                            std::chrono::milliseconds timeout) const;

private:
    void run(const char* threadName);
    void acceptLoop();
    void serve(const std::shared_ptr<ServerConnection>& c);
    // Shuts the socket down without waiting for a write in progress, which then fails.
    static void shutDown(ServerConnection& c);

    Make m_make;
    Serve m_serve;
    const char* m_threadName = "peer";
    std::vector<int> m_listenFds;
    std::vector<uint16_t> m_ports;
    int m_wakePipe[2] = {-1, -1};
    std::atomic<bool> m_stop{false};
    std::thread m_acceptThread;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::shared_ptr<ServerConnection>> m_connections;
    std::vector<std::thread> m_threads;
};

}  // namespace simulators
