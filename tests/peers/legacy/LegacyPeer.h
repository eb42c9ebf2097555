#pragma once

// A simulated Legacy DVR on 127.0.0.1, on plain POSIX sockets and FFmpeg's
// MD5, sharing no code with the client it tests. It listens on three
// consecutive ports P (live), P + 1 (playback) and P + 2 (setup) and on each
// connection does what a DVR does: waits for the client's sync (it never
// speaks first), checks it, answers with its own sync (the profile of the
// port, product, key, ...), checks the login digest over the password and
// the 4 key bytes, answers keep-alives and records every decoded request.
// Anything a real DVR would reject is recorded as a violation.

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

namespace legacypeer {

enum class Refusal {
    None,
    WrongPassword,    // the DVR knows another password: login answered with code 2
    ChannelFull,      // answers the sync with message type 8
    BadProduct,       // its sync describes no product
    WrongDescriptor,  // its sync carries another protocol name
    NoKey,            // its sync carries no encryption key
};

enum class Fault {
    None,
    SilentAfterAccept,  // accepts and never answers
    ByteByByte,         // every byte of every frame in its own write
    BadMagic,           // answers the sync with a frame of a wrong magic
    HugeSize,           // answers the sync with a header announcing 16 MB
};

struct Script {
    Refusal refusal = Refusal::None;
    Fault fault = Fault::None;
    bool newAliveCheck = true;  // option 13 in its sync
    std::string user = "admin";
    std::string password = "1234";
    uint8_t key[4] = {1, 2, 3, 4};
    uint32_t productCode = 1008;
};

struct Request {
    uint16_t type;
    std::string payload;
};

class LegacyPeer {
public:
    LegacyPeer();
    ~LegacyPeer();
    LegacyPeer(const LegacyPeer&) = delete;
    LegacyPeer& operator=(const LegacyPeer&) = delete;

    uint16_t port() const { return _port; }  // live; playback +1, setup +2
    // The script of connections accepted from now on.
    void setScript(const Script& script);

    size_t connectionCount();
    bool waitForConnections(size_t count, std::chrono::milliseconds timeout);
    bool waitForLogins(size_t count, std::chrono::milliseconds timeout);
    // The listener index (0 live, 1 playback, 2 setup) a connection came to.
    int portIndexOf(size_t connection);
    // Decoded frames the client sent on a connection, in order.
    std::vector<Request> requests(size_t connection);
    bool waitForRequest(size_t connection, uint16_t type, size_t count, std::chrono::milliseconds timeout);
    bool waitClosed(size_t connection, std::chrono::milliseconds timeout);
    // What the client did that a DVR would refuse.
    std::vector<std::string> violations();

    // On a logged-in connection.
    void sendFin(size_t connection, int8_t code, const std::string& text, uint16_t value);
    void sendUnknownType(size_t connection, uint16_t type);
    void sendAliveRequest(size_t connection);
    void close(size_t connection);

    void stop();

private:
    struct Connection;
    void acceptLoop();
    void serve(Connection* connection);
    void violation(const std::string& text);
    void queueFrame(size_t connection, const std::string& bytes);

    int _listen[3] = {-1, -1, -1};
    int _wake[2] = {-1, -1};
    uint16_t _port = 0;
    std::atomic<bool> _stop{false};
    std::thread _acceptThread;

    std::mutex _mutex;
    std::condition_variable _changed;
    Script _script;
    std::vector<std::unique_ptr<Connection>> _connections;
    std::vector<std::string> _violations;
};

}  // namespace legacypeer
