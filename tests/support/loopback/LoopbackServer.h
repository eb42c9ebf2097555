#pragma once

// A scriptable TCP server on 127.0.0.1 for tests, written on plain POSIX
// sockets so that it shares no code with what it tests. Each accepted
// connection takes the next queued script (or the default one) and the server
// records every byte it receives per connection.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace loopback {

enum class Action {
    Echo,         // send back whatever arrives
    CloseAtOnce,  // close right after accepting
    Send,         // send the given bytes, then close or keep reading
    Hold,         // keep the connection open and record what arrives
    Reset,        // close at once with a reset (SO_LINGER 0)
};

struct Script {
    Action action = Action::Echo;
    std::string bytes;            // for Send
    bool closeAfterSend = false;  // for Send

    static Script echo() { return Script{Action::Echo, {}, false}; }
    static Script closeAtOnce() { return Script{Action::CloseAtOnce, {}, false}; }
    static Script send(std::string bytes, bool closeAfterSend) {
        return Script{Action::Send, std::move(bytes), closeAfterSend};
    }
    static Script hold() { return Script{Action::Hold, {}, false}; }
    static Script reset() { return Script{Action::Reset, {}, false}; }
};

class LoopbackServer {
public:
    // Binds 127.0.0.1 port 0, listens and starts serving; throws
    // std::runtime_error when the socket cannot be set up.
    explicit LoopbackServer(Script defaultScript = Script::echo());
    ~LoopbackServer();

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    uint16_t port() const { return _port; }

    // The script of the next connection that has none of its own yet.
    void enqueue(Script script);

    size_t acceptedCount() const;
    // Bounded waits; false when the time ran out.
    bool waitForConnections(size_t count, std::chrono::milliseconds timeout) const;
    bool waitForReceived(size_t connection, size_t bytes, std::chrono::milliseconds timeout) const;
    bool waitForPeerClosed(size_t connection, std::chrono::milliseconds timeout) const;

    // Bytes received so far on connection number `connection` (0 first).
    std::string received(size_t connection) const;

    // Stops serving and closes every socket; the destructor calls it.
    void stop();

private:
    struct Connection {
        int fd = -1;
        Script script;
        std::string outgoing;
        bool closeWhenFlushed = false;
        size_t index = 0;
    };

    void serve();
    void accept();
    void handleReadable(Connection& connection);
    void handleWritable(Connection& connection);
    void finish(Connection& connection, bool peerClosed);

    int _listenFd = -1;
    int _wakePipe[2] = {-1, -1};
    uint16_t _port = 0;
    Script _default;
    std::atomic<bool> _stop{false};
    bool _joined = false;
    std::thread _thread;

    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::deque<Script> _scripts;
    std::vector<std::string> _received;  // per accepted connection
    std::vector<bool> _peerClosed;       // per accepted connection

    std::vector<std::unique_ptr<Connection>> _connections;  // serving thread only
};

// A listener on 127.0.0.1 that never accepts and whose backlog is already
// full, so that a further connect stays pending until the caller gives up.
class FullBacklogListener {
public:
    FullBacklogListener();
    ~FullBacklogListener();

    FullBacklogListener(const FullBacklogListener&) = delete;
    FullBacklogListener& operator=(const FullBacklogListener&) = delete;

    uint16_t port() const { return _port; }

private:
    int _listenFd = -1;
    uint16_t _port = 0;
    std::vector<int> _fillers;
};

// A port on 127.0.0.1 on which nobody listens (bound, then released).
uint16_t unusedPort();

}  // namespace loopback
