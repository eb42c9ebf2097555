/*
 * Plays the server side of a framed binary protocol on three consecutive loopback ports, so that
 * tests can meet a client with correct, refusing or faulty answers. One thread accepts
 * connections, and each connection gets its own thread in serve, which goes through sync, login
 * and keep-alive. Tests read the recorded state and queue frames under one mutex; the condition
 * variable tells them of changes, and a pipe per connection wakes its thread out of poll. stop
 * ends the accept thread first, then the connection threads.
 */
#include "peers/legacy/LegacyPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern "C" {
#include <libavutil/md5.h>
}

namespace legacypeer {

namespace {

constexpr uint16_t kMagic = 0x0617;
// Limit for payloads from the client: 1,048,576 bytes. The HugeSize fault announces 16u << 20,
// sixteen times as much.
constexpr uint32_t kMaxPayload = 0x100000;

// High byte first whatever the host's byte order: 0x0617 becomes 06 17. The braces build the
// string from two characters, so zero bytes are kept.
std::string be16(uint16_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }

std::string be32(uint32_t v) { return be16(static_cast<uint16_t>(v >> 16)) + be16(static_cast<uint16_t>(v & 0xFFFF)); }

// The length leaves out the closing zero: "1.0" becomes 00 03, the three characters, 00. Text must
// stay below 65536 bytes to fit the length field.
std::string wireString(const std::string& text) { return be16(static_cast<uint16_t>(text.size())) + text + '\0'; }

// One id byte, a 16-bit body length, then the body. An empty body still takes three bytes:
// option(13, "") is 0D 00 00.
std::string option(uint8_t id, const std::string& body) {
    return std::string(1, static_cast<char>(id)) + be16(static_cast<uint16_t>(body.size())) + body;
}

// The header has 8 bytes: magic, type and a 32-bit size. The size counts the padding, so a body of
// 1 byte is sent as size 4 and the whole frame has 12 bytes.
std::string frame(uint16_t type, std::string body, uint16_t magic = kMagic) {
    while (body.size() % 4 != 0) {
        body.push_back('\0');
    }
    return be16(magic) + be16(type) + be32(static_cast<uint32_t>(body.size())) + body;
}

// The casts to uint8_t matter where char is signed: a byte FF would otherwise become -1 and fill
// the high bits. There is no range check; callers make sure that both bytes exist.
uint16_t get16(const std::string& s, size_t at) {
    return static_cast<uint16_t>((static_cast<uint8_t>(s[at]) << 8) | static_cast<uint8_t>(s[at + 1]));
}

uint32_t get32(const std::string& s, size_t at) {
    return (static_cast<uint32_t>(get16(s, at)) << 16) | get16(s, at + 2);
}

// Reads a wire string at `at`; false when it does not fit or lacks its zero.
bool readString(const std::string& s, size_t& at, std::string& out) {
    if (at + 2 > s.size()) {
        return false;
    }
    const size_t n = get16(s, at);
    // Needs 2 length bytes, n characters and the zero, so "md5" moves the position on by 6. On
    // failure neither the position nor the output has changed.
    if (at + 2 + n + 1 > s.size() || s[at + 2 + n] != '\0') {
        return false;
    }
    out = s.substr(at + 2, n);
    at += 3 + n;
    return true;
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Port 0 takes any free port. Returns -1 on failure, with no descriptor left open.
int listenOn(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    // A connection can vanish between poll and accept; on a blocking listener the accept thread
    // would then hang.
    setNonBlocking(fd);
    return fd;
}

uint16_t portOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

}  // namespace

// Owned by the peer through a unique_ptr, so raw pointers to it stay valid when the vector grows.
// Descriptor, port index and script are set before the thread starts and not changed by it, so
// serve reads them without the lock.
struct LegacyPeer::Connection {
    int fd = -1;
    int portIndex = 0;
    Script script;
    // The serving thread polls and reads the first end; stop, queueFrame and close write a byte to
    // the second.
    int wake[2] = {-1, -1};
    std::thread thread;
    std::deque<std::string> outbox;  // guarded by the peer's mutex
    bool closeRequested = false;     // guarded by the peer's mutex
    std::vector<Request> requests;   // guarded by the peer's mutex
    bool loggedIn = false;           // guarded by the peer's mutex
    bool closed = false;             // guarded by the peer's mutex
    std::string inbox;               // serving thread only
};

LegacyPeer::LegacyPeer() {
    // Three consecutive ports: take any free one and try the two above it.
    for (int attempt = 0; attempt < 50 && _listen[0] < 0; ++attempt) {
        const int first = listenOn(0);
        if (first < 0) {
            break;
        }
        const uint16_t base = portOf(first);
        // 65533 + 2 is 65535, the highest port, so a larger base has no room for the third
        // listener.
        if (base > 65533) {
            ::close(first);
            continue;
        }
        const int second = listenOn(static_cast<uint16_t>(base + 1));
        const int third = second >= 0 ? listenOn(static_cast<uint16_t>(base + 2)) : -1;
        if (second < 0 || third < 0) {
            ::close(first);
            if (second >= 0) {
                ::close(second);
            }
            continue;
        }
        _listen[0] = first;
        _listen[1] = second;
        _listen[2] = third;
        _port = base;
    }
    if (_listen[0] < 0 || ::pipe2(_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("LegacyPeer: no three consecutive ports");
    }
    // Started last, because the loop uses the listeners and the pipe at once.
    _acceptThread = std::thread([this] { acceptLoop(); });
}

LegacyPeer::~LegacyPeer() { stop(); }

void LegacyPeer::stop() {
    // Only the first call does the work; the destructor after an explicit stop returns here.
    if (_stop.exchange(true)) {
        return;
    }
    (void)::write(_wake[1], "x", 1);
    // After this join no connection can be added, so the list collected next is complete.
    _acceptThread.join();
    std::vector<Connection*> all;
    {
        // Held only while the pointers are copied. serve takes this mutex before it ends, so
        // joining under the lock would deadlock.
        std::lock_guard<std::mutex> lock(_mutex);
        for (auto& c : _connections) {
            all.push_back(c.get());
        }
    }
    for (Connection* c : all) {
        (void)::write(c->wake[1], "x", 1);
        // The join comes before the descriptors are closed, since serve uses them up to its end
        // and a freed number could be given to another file.
        c->thread.join();
        ::close(c->fd);
        ::close(c->wake[0]);
        ::close(c->wake[1]);
    }
    for (int fd : _listen) {
        ::close(fd);
    }
    ::close(_wake[0]);
    ::close(_wake[1]);
}

void LegacyPeer::setScript(const Script& script) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Each connection copies the script when it is accepted, so a change reaches later connections
    // only.
    _script = script;
}

// Takes the mutex itself, so a caller must not hold it.
void LegacyPeer::violation(const std::string& text) {
    std::lock_guard<std::mutex> lock(_mutex);
    _violations.push_back(text);
    _changed.notify_all();
}

void LegacyPeer::acceptLoop() {
    while (!_stop.load()) {
        // The fourth entry is the wake pipe. stop sets the flag before it writes, so the loop
        // condition sees it once poll returns.
        pollfd fds[4] = {{_listen[0], POLLIN, 0}, {_listen[1], POLLIN, 0}, {_listen[2], POLLIN, 0}, {_wake[0], POLLIN, 0}};
        if (::poll(fds, 4, -1) < 0) {
            continue;
        }
        for (int i = 0; i < 3; ++i) {
            if ((fds[i].revents & POLLIN) == 0) {
                continue;
            }
            // The accepted socket does not inherit the listener's non-blocking mode on Linux, so
            // sends in serve wait for room.
            const int fd = ::accept4(_listen[i], nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            auto connection = std::make_unique<Connection>();
            connection->fd = fd;
            connection->portIndex = i;
            if (::pipe2(connection->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
                ::close(fd);
                continue;
            }
            Connection* raw = connection.get();
            {
                std::lock_guard<std::mutex> lock(_mutex);
                raw->script = _script;
                _connections.push_back(std::move(connection));
                // Started after the script is copied and the entry stored. The new thread may run
                // at once, but waits at the mutex if it needs it.
                raw->thread = std::thread([this, raw] { serve(raw); });
                _changed.notify_all();
            }
        }
    }
}

void LegacyPeer::serve(Connection* c) {
    const Script& script = c->script;
    bool open = true;

    auto send = [&](const std::string& bytes) {
        // Each byte goes out by its own call, and TCP_NODELAY keeps the kernel from gathering
        // them, so the client has to cope with a frame arriving in pieces.
        if (script.fault == Fault::ByteByByte) {
            const int one = 1;
            (void)::setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            for (char ch : bytes) {
                if (::send(c->fd, &ch, 1, MSG_NOSIGNAL) != 1) {
                    return;
                }
            }
            return;
        }
        size_t done = 0;
        while (done < bytes.size()) {
            // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a lost
            // client into an error return instead of a SIGPIPE.
            const ssize_t n = ::send(c->fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            done += static_cast<size_t>(n);
        }
    };

    // Sends what the test queued; false once the test asked for a close.
    auto runCommands = [&]() {
        char drain[64];
        // The pipe is emptied before the outbox is taken. A frame queued after the swap leaves a
        // new byte and wakes the next poll; in the reverse order that byte could be swallowed and
        // the frame left lying.
        while (::read(c->wake[0], drain, sizeof(drain)) > 0) {
        }
        std::deque<std::string> out;
        bool closeNow = false;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            out.swap(c->outbox);
            closeNow = c->closeRequested;
        }
        // Sent without the lock, so a slow client does not block the test's calls. Frames queued
        // before a close request still go out first.
        for (const std::string& bytes : out) {
            send(bytes);
        }
        return !closeNow;
    };

    // The next whole frame from the client; false when the connection ended,
    // the peer stops or the client broke the framing.
    auto nextFrame = [&](Request& request) {
        for (;;) {
            // The inbox is looked at before polling: one recv can bring several frames, and the
            // later ones would otherwise wait for new data.
            if (c->inbox.size() >= 8) {
                const uint16_t magic = get16(c->inbox, 0);
                const uint32_t size = get32(c->inbox, 4);
                if (magic != kMagic || size > kMaxPayload || size % 4 != 0) {
                    violation("bad frame header from the client");
                    return false;
                }
                if (c->inbox.size() >= 8 + size) {
                    request.type = get16(c->inbox, 2);
                    request.payload = c->inbox.substr(8, size);
                    c->inbox.erase(0, 8 + size);
                    std::lock_guard<std::mutex> lock(_mutex);
                    // Recorded before its content is judged, so tests also see malformed requests
                    // and logins.
                    c->requests.push_back(request);
                    _changed.notify_all();
                    return true;
                }
            }
            pollfd fds[2] = {{c->fd, POLLIN, 0}, {c->wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                continue;
            }
            if (_stop.load()) {
                return false;
            }
            // Queued frames go out here, in whatever phase the connection is waiting.
            if ((fds[1].revents & POLLIN) != 0 && !runCommands()) {
                return false;
            }
            // Hang-up and error also lead to recv, which delivers data still buffered and then
            // ends the loop with 0 or -1.
            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char buffer[65536];
                const ssize_t n = ::recv(c->fd, buffer, sizeof(buffer), 0);
                if (n <= 0) {
                    return false;
                }
                c->inbox.append(buffer, static_cast<size_t>(n));
            }
        }
    };

    Request request;
    if (script.fault == Fault::SilentAfterAccept) {
        // Frames are still read and recorded, but none is answered; only frames queued by the test
        // go out.
        while (nextFrame(request)) {
        }
        open = false;
    }

    // 1. The client speaks first, with its sync.
    if (open && nextFrame(request)) {
        const std::string& p = request.payload;
        bool good = request.type == 1 && p.size() >= 8 && p.compare(0, 4, "VEVO") == 0 && p[4] == 1;
        // Options start at byte 8. One with a length of 5 ends at 16, where the next begins; a
        // length reaching past the payload makes the sync bad. One or two bytes left at the end
        // are too short for an option and are ignored.
        for (size_t at = 8; good && at + 3 <= p.size();) {
            const uint8_t id = static_cast<uint8_t>(p[at]);
            const size_t length = get16(p, at + 1);
            if (id == 0 && length == 0) {
                break;  // padding
            }
            good = at + 3 + length <= p.size();
            at += 3 + length;
        }
        if (!good) {
            violation("first frame is not a well-formed sync");
            open = false;
        }
    } else {
        open = false;
    }

    // 2. Its own sync, or what the script says instead.
    if (open) {
        switch (script.fault) {
            case Fault::BadMagic:
                send(frame(1, "VEVO\x01\x00\x01\x01", 0x0618));
                break;
            case Fault::HugeSize:
                send(be16(kMagic) + be16(1) + be32(16u << 20));
                break;
            default:
                break;
        }
        // A full channel answers with an empty frame of type 8 in place of the sync. The login
        // step is then skipped, and the last loop waits for the client to leave.
        if (script.refusal == Refusal::ChannelFull) {
            send(frame(8, ""));
        } else if (script.fault != Fault::BadMagic && script.fault != Fault::HugeSize) {
            std::string body = script.refusal == Refusal::WrongDescriptor ? std::string("VEVX") : std::string("VEVO");
            // The explicit length keeps the zero byte, at which a plain C string would end.
            body += std::string("\x01\x00\x01\x01", 4);
            body += option(1, std::string{1, static_cast<char>(c->portIndex + 1), 0, static_cast<char>(0xFF)});
            // This refusal and the missing key below leave their option out altogether rather than
            // send a wrong value.
            if (script.refusal != Refusal::BadProduct) {
                body += option(2, std::string(1, 2) + be32(script.productCode) + wireString("SimDVR") + wireString("1.0"));
            }
            if (script.refusal != Refusal::NoKey) {
                body += option(4, std::string(reinterpret_cast<const char*>(script.key), 4));
            }
            if (script.newAliveCheck) {
                body += option(13, "");
            }
            body += option(16, be32(7) + wireString("SimOEM"));
            send(frame(1, body));
        }
    }

    // 3. The login request: user, 16-byte digest, "md5".
    if (open && script.refusal != Refusal::ChannelFull && nextFrame(request)) {
        const std::string& p = request.payload;
        size_t at = 0;
        std::string user;
        std::string method;
        // With the user "admin" the string takes 8 bytes, so p[8] must be 16, the digest fills
        // bytes 9 to 24 and the method starts at 25.
        bool good = request.type == 2 && readString(p, at, user) && at + 17 <= p.size() && p[at] == 16;
        std::string digest = good ? p.substr(at + 1, 16) : std::string();
        at += 17;
        good = good && readString(p, at, method) && method == "md5";
        if (!good) {
            violation("malformed login request");
            open = false;
        } else {
            const std::string& known = script.refusal == Refusal::WrongPassword ? std::string("9999") : script.password;
            // The expected digest is the MD5 of the password followed directly by the four key
            // bytes.
            std::string secret = known + std::string(reinterpret_cast<const char*>(script.key), 4);
            uint8_t expected[16];
            av_md5_sum(expected, reinterpret_cast<const uint8_t*>(secret.data()), secret.size());
            const bool ok = user == script.user && digest == std::string(reinterpret_cast<char*>(expected), 16);
            // The result byte is 1 for success and 2 for failure. It is sent before loggedIn is
            // set, so waitForLogins returns only after the reply went out. A failed login keeps
            // the connection open.
            send(frame(3, std::string(1, ok ? 1 : 2) + be32(0xFFFFFFFF) + be32(0x0000FFFF)));
            if (ok) {
                std::lock_guard<std::mutex> lock(_mutex);
                c->loggedIn = true;
                _changed.notify_all();
            }
        }
    } else if (open && script.refusal != Refusal::ChannelFull) {
        open = false;
    }

    // 4. Logged in (or refused and waiting for the client to go): answer
    // keep-alives and record everything.
    while (open && nextFrame(request)) {
        // Only a first byte of 0 is answered. The client's FF reply to sendAliveRequest is merely
        // recorded, so the two sides do not answer each other endlessly.
        if (request.type == 7 && !request.payload.empty() && request.payload[0] == 0) {
            send(frame(7, std::string(1, static_cast<char>(0xFF))));
        }
    }
    ::shutdown(c->fd, SHUT_RDWR);
    std::lock_guard<std::mutex> lock(_mutex);
    // Set after the shutdown, so waitClosed returns once the client can see the end. The
    // descriptor itself stays open until stop has joined this thread.
    c->closed = true;
    _changed.notify_all();
}

size_t LegacyPeer::connectionCount() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _connections.size();
}

bool LegacyPeer::waitForConnections(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, timeout, [&] { return _connections.size() >= count; });
}

// loggedIn is never reset, so connections that have closed since still count.
bool LegacyPeer::waitForLogins(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, timeout, [&] {
        size_t n = 0;
        for (auto& c : _connections) {
            n += c->loggedIn ? 1 : 0;
        }
        return n >= count;
    });
}

int LegacyPeer::portIndexOf(size_t connection) {
    std::lock_guard<std::mutex> lock(_mutex);
    // The index is the order of acceptance. Entries are not removed, so it stays valid after the
    // connection has closed.
    return connection < _connections.size() ? _connections[connection]->portIndex : -1;
}

std::vector<Request> LegacyPeer::requests(size_t connection) {
    std::lock_guard<std::mutex> lock(_mutex);
    return connection < _connections.size() ? _connections[connection]->requests : std::vector<Request>();
}

bool LegacyPeer::waitForRequest(size_t connection, uint16_t type, size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, timeout, [&] {
        if (connection >= _connections.size()) {
            return false;
        }
        // Counts from the start of the connection; to wait for a further request, pass the count
        // so far plus one.
        size_t n = 0;
        for (const Request& r : _connections[connection]->requests) {
            n += r.type == type ? 1 : 0;
        }
        return n >= count;
    });
}

bool LegacyPeer::waitClosed(size_t connection, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, timeout,
                             [&] { return connection < _connections.size() && _connections[connection]->closed; });
}

std::vector<std::string> LegacyPeer::violations() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _violations;
}

void LegacyPeer::queueFrame(size_t connection, const std::string& bytes) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (connection < _connections.size()) {
        // The bytes go out as they are, so the caller builds the frame. An unknown index is
        // ignored.
        _connections[connection]->outbox.push_back(bytes);
        (void)::write(_connections[connection]->wake[1], "x", 1);
    }
}

void LegacyPeer::sendFin(size_t connection, int8_t code, const std::string& text, uint16_t value) {
    // The text "bye" gives 1 + 6 + 2 = 9 bytes, which frame pads to 12.
    queueFrame(connection, frame(6, std::string(1, static_cast<char>(code)) + wireString(text) + be16(value)));
}

void LegacyPeer::sendUnknownType(size_t connection, uint16_t type) { queueFrame(connection, frame(type, "data")); }

void LegacyPeer::sendAliveRequest(size_t connection) { queueFrame(connection, frame(7, std::string(1, '\0'))); }

void LegacyPeer::close(size_t connection) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (connection < _connections.size()) {
        // Only a request: the serving thread sends what is queued and then ends. Use waitClosed to
        // learn when that has happened.
        _connections[connection]->closeRequested = true;
        (void)::write(_connections[connection]->wake[1], "x", 1);
    }
}

}  // namespace legacypeer
