#include "simulators/legacy/LegacyPeer.h"
#include "simulators/WireBytes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>
#include <stdexcept>

extern "C" {
#include <libavutil/md5.h>
}

namespace legacypeer {

namespace {

constexpr uint16_t kMagic = 0x0617;
constexpr uint32_t kMaxPayload = 0x100000;

std::string be16(uint16_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }

std::string be32(uint32_t v) { return be16(static_cast<uint16_t>(v >> 16)) + be16(static_cast<uint16_t>(v & 0xFFFF)); }
std::string le32(uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
}

std::string wireString(const std::string& text) { return be16(static_cast<uint16_t>(text.size())) + text + '\0'; }

std::string option(uint8_t id, const std::string& body) {
    return std::string(1, static_cast<char>(id)) + be16(static_cast<uint16_t>(body.size())) + body;
}

std::string frame(uint16_t type, std::string body, uint16_t magic = kMagic) {
    while (body.size() % 4 != 0) {
        body.push_back('\0');
    }
    return be16(magic) + be16(type) + be32(static_cast<uint32_t>(body.size())) + body;
}

std::string be64(uint64_t v) { return be32(static_cast<uint32_t>(v >> 32)) + be32(static_cast<uint32_t>(v)); }

std::string u8s(int v) { return std::string(1, static_cast<char>(v)); }

// Date-time {u16 year, month, day, 0, hour, minute, second}.
std::string wireDateTime(int year, int month, int day, int hour, int minute, int second) {
    return be16(static_cast<uint16_t>(year)) + u8s(month) + u8s(day) + u8s(0) + u8s(hour) + u8s(minute) + u8s(second);
}

// The header form inside media headers: {year, month, day, hour, minute, second, 0}.
std::string headerDateTime(int year, int month, int day, int hour, int minute, int second) {
    return be16(static_cast<uint16_t>(year)) + u8s(month) + u8s(day) + u8s(hour) + u8s(minute) + u8s(second) + u8s(0);
}

std::string fixedText(const std::string& text, size_t n) {
    std::string out = text.substr(0, n);
    out.resize(n, '\0');
    return out;
}

// A codec description option list: byte-order word 0 (big-endian), one
// option of type 2.
std::string codecOptionList(const char* company, const char* chip, const char* codec,
                            const char* profile = "\0\0\0\0") {
    std::string info = std::string(company, 4) + std::string(chip, 4) + std::string(codec, 4) +
                       std::string(profile, 4) + std::string(4, '\0');
    return be16(0) + be16(1) + be16(2) + be16(static_cast<uint16_t>(info.size())) + info;
}

// The 64-byte media header and its data and options.
std::string mediaFrame(uint16_t type, uint16_t syncIndex, uint32_t keyID, uint32_t mask, const std::string& media,
                       const std::string& options, uint64_t mediaID, const std::string& when, uint64_t stamp) {
    std::string h = be16(type) + be16(syncIndex) + be32(keyID) + be32(mask) +
                    be32(static_cast<uint32_t>(media.size())) + be64(mediaID) + when + be16(704) + be16(480) +
                    be32(1000) + be64(stamp) + be32(mask) + be32(static_cast<uint32_t>(options.size())) + u8s(4) +
                    u8s(3) + std::string(6, '\0');
    return h + media + options;
}

bool inRange(uint32_t v, uint32_t low, uint32_t high) { return v >= low && v <= high; }

// Defined with the recording's helpers below.
int64_t wireSeconds(const std::string& p, size_t at);
std::tm civilOf(int64_t seconds);

// A play request (0x206): play (1), step (2) or jump (3), forward or
// backward, on the masked channels. Nothing when it is malformed.
struct PlayRequest {
    uint32_t type = 0;
    bool backward = false;
    uint32_t mask = 0;
};

std::optional<PlayRequest> playRequest(const std::string& p) {
    if (p.size() != 36 || !inRange(wire::getBE<uint32_t>(p, 0), 1, 3) || !inRange(wire::getBE<uint32_t>(p, 24), 1, 2)) {
        return std::nullopt;
    }
    return PlayRequest{wire::getBE<uint32_t>(p, 0), wire::getBE<uint32_t>(p, 24) == 2, wire::getBE<uint32_t>(p, 20)};
}

// Reads a wire string at `at`; false when it does not fit or lacks its zero.
bool readString(const std::string& s, size_t& at, std::string& out) {
    if (at + 2 > s.size()) {
        return false;
    }
    const size_t n = wire::getBE<uint16_t>(s, at);
    if (at + 2 + n + 1 > s.size() || s[at + 2 + n] != '\0') {
        return false;
    }
    out = s.substr(at + 2, n);
    at += 3 + n;
    return true;
}

}  // namespace

// The port it came to is its listener: 0 live, 1 playback, 2 setup.
struct LegacyPeer::Connection : simulators::ServerConnection {
    Script script;
    std::deque<std::string> outbox;  // guarded by the peer's mutex
    bool closeRequested = false;     // guarded by the peer's mutex
    std::vector<Request> requests;   // guarded by the peer's mutex
    bool loggedIn = false;           // guarded by the peer's mutex
    uint32_t playMask = 0;           // serving thread only: channels of the last play
    int playHour = -1;               // serving thread only: the position's hour, -1 before any
    int nextFrame = 0;               // serving thread only: the frame after the last one sent
    // Serving thread only, for a continuous recording: the frame number last
    // shown (-1: none yet) and the stream a play runs.
    int64_t shown = -1;
    bool streaming = false;
    bool streamBackward = false;
    uint32_t streamMask = 0;
    // Serving thread only: the flood runs, from which second, and the frame
    // number of its next round.
    bool flooding = false;
    int64_t floodBase = 0;
    uint32_t floodNext = 0;
};

LegacyPeer::LegacyPeer() {
    _server.startConsecutive(
        3,
        [this](int) {
            auto connection = std::make_shared<Connection>();
            std::lock_guard<std::mutex> lock(_mutex);
            connection->script = _script;
            return connection;
        },
        [this](const std::shared_ptr<simulators::ServerConnection>& connection) {
            serve(static_cast<Connection*>(connection.get()));
        },
        "lg-peer-conn");
    _port = _server.port(0);
}

LegacyPeer::~LegacyPeer() { stop(); }

void LegacyPeer::stop() { _server.stop(); }

std::shared_ptr<LegacyPeer::Connection> LegacyPeer::find(size_t connection) const {
    return std::static_pointer_cast<Connection>(_server.connection(static_cast<int>(connection) + 1));
}

void LegacyPeer::setScript(const Script& script) {
    std::lock_guard<std::mutex> lock(_mutex);
    _script = script;
}

void LegacyPeer::violation(const std::string& text) {
    std::lock_guard<std::mutex> lock(_mutex);
    _violations.push_back(text);
    _changed.notify_all();
}

void LegacyPeer::serve(Connection* c) {
    const Script& script = c->script;
    bool open = true;

    auto send = [&](const std::string& bytes) {
        if (script.fault == Fault::ByteByByte || script.fault == Fault::RandomSplit) {
            simulators::LoopbackServer::noDelay(*c);
        }
        if (script.fault == Fault::ByteByByte) {
            _server.write(*c, bytes.data(), bytes.size(), 1);
            return;
        }
        simulators::LoopbackServer::Piece piece;
        if (script.fault == Fault::RandomSplit) {
            piece = [seed = script.splitSeed, most = std::max(script.splitMost, 1u)](size_t) mutable {
                seed = seed * 1103515245u + 12345u;
                return static_cast<size_t>(1 + (seed >> 16) % most);
            };
        }
        _server.write(*c, bytes.data(), bytes.size(), piece);
    };

    // Sends what the test queued; false once the test asked for a close.
    auto runCommands = [&]() {
        std::deque<std::string> out;
        bool closeNow = false;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            out.swap(c->outbox);
            closeNow = c->closeRequested;
        }
        for (const std::string& bytes : out) {
            send(bytes);
        }
        return !closeNow;
    };

    // The next whole frame from the client; false when the connection ended,
    // the peer stops or the client broke the framing.
    auto nextFrame = [&](Request& request) {
        for (;;) {
            if (c->input.size() >= 8) {
                const uint16_t magic = wire::getBE<uint16_t>(c->input, 0);
                const uint32_t size = wire::getBE<uint32_t>(c->input, 4);
                if (magic != kMagic || size > kMaxPayload || size % 4 != 0) {
                    violation("bad frame header from the client");
                    return false;
                }
                if (c->input.size() >= 8 + size) {
                    request.type = wire::getBE<uint16_t>(c->input, 2);
                    request.payload = c->input.substr(8, size);
                    c->input.erase(0, 8 + size);
                    std::lock_guard<std::mutex> lock(_mutex);
                    c->requests.push_back(request);
                    _changed.notify_all();
                    return true;
                }
            }
            // A play's stream, or the flood, goes on whenever the client has
            // made room for it.
            const bool flooding = c->flooding && !_floodStopped.load();
            const int ready = _server.await(*c, c->streaming || flooding);
            if (ready == 0) {
                return false;
            }
            if (flooding && (ready & simulators::LoopbackServer::kWritable) != 0) {
                send(floodRound(c));
            }
            if (c->streaming && (ready & simulators::LoopbackServer::kWritable) != 0) {
                const auto& recording = script.continuous;
                const int64_t next = c->shown + (c->streamBackward ? -1 : 1);
                if (next < 0 || next >= recording.frames()) {
                    c->streaming = false;
                } else {
                    send(continuousFrames(script, c->streamMask, next));
                    c->shown = next;
                }
            }
            if ((ready & simulators::LoopbackServer::kWoken) != 0 && !runCommands()) {
                return false;
            }
            if ((ready & simulators::LoopbackServer::kReadable) != 0 && !simulators::LoopbackServer::receive(*c)) {
                return false;
            }
        }
    };

    Request request;
    if (script.fault == Fault::SilentAfterAccept) {
        while (nextFrame(request)) {
        }
        open = false;
    }
    // At the request the script stalls on: silent from then on (requests
    // are still recorded) or the connection closed instead of an answer.
    auto stalls = [&](const Request& r) {
        if (script.stallOn == 0 || r.type != script.stallOn) {
            return false;
        }
        if (!script.closeOnStall) {
            Request ignored;
            while (nextFrame(ignored)) {
            }
        }
        return true;
    };

    // 1. The client speaks first, with its sync.
    if (open && nextFrame(request)) {
        const std::string& p = request.payload;
        bool good = request.type == 1 && p.size() >= 8 && p.compare(0, 4, "VEVO") == 0 && p[4] == 1;
        for (size_t at = 8; good && at + 3 <= p.size();) {
            const uint8_t id = static_cast<uint8_t>(p[at]);
            const size_t length = wire::getBE<uint16_t>(p, at + 1);
            if (id == 0 && length == 0) {
                break;  // padding
            }
            good = at + 3 + length <= p.size();
            at += 3 + length;
        }
        if (!good) {
            violation("first frame is not a well-formed sync");
            open = false;
        } else if (stalls(request)) {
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
        if (script.refusal == Refusal::ChannelFull) {
            send(frame(8, ""));
        } else if (script.fault != Fault::BadMagic && script.fault != Fault::HugeSize) {
            std::string body = script.refusal == Refusal::WrongDescriptor ? std::string("VEVX") : std::string("VEVO");
            body += std::string("\x01\x00\x01\x01", 4);
            body += option(1, std::string{1, static_cast<char>(c->listener + 1), 0, static_cast<char>(0xFF)});
            if (script.refusal != Refusal::BadProduct) {
                body += option(2,
                               std::string(1, 2) + be32(script.productCode) + wireString("SimDVR") + wireString("1.0"));
            }
            if (script.refusal != Refusal::NoKey) {
                body += option(4, std::string(reinterpret_cast<const char*>(script.key), 4));
            }
            if (script.newAliveCheck) {
                body += option(13, "");
            }
            body += option(16, be32(7) + wireString("SimOEM"));
            if (c->listener == 0 && script.remoteAudio[0] != 0) {
                const auto& a = script.remoteAudio;
                body += option(17, be16(1) + be32(a[0]) + be32(a[1]) + be32(a[2]) +
                                       be16(static_cast<uint16_t>(a[3] >> 16)) + be16(static_cast<uint16_t>(a[3])));
            }
            if (c->listener == 0 && script.remoteSystem.size() == 5) {
                body += option(5, std::string(6, '\0') + u8s(1) +
                                      std::string(script.remoteSystem.begin(), script.remoteSystem.end()) +
                                      wireString(""));
            }
            if (c->listener == 0 && !script.liveQueries.empty()) {
                std::string types = be32(static_cast<uint32_t>(script.liveQueries.size()));
                for (uint32_t type : script.liveQueries) {
                    types += be32(type);
                }
                body += option(19, types);
            }
            if (!script.diskTexts.empty()) {
                std::string texts = u8s(static_cast<int>(script.diskTexts.size()));
                for (const std::string& text : script.diskTexts) {
                    texts += wireString(text);
                }
                body += option(28, texts);
            }
            body += script.extraSyncOptions;
            send(frame(1, body));
        }
    }

    // 3. The login request: user, 16-byte digest, "md5".
    if (open && script.refusal != Refusal::ChannelFull) {
        if (!nextFrame(request) || stalls(request)) {
            open = false;
        } else {
            const std::string& p = request.payload;
            size_t at = 0;
            std::string user;
            std::string method;
            bool good = request.type == 2 && readString(p, at, user) && at + 17 <= p.size() && p[at] == 16;
            std::string digest = good ? p.substr(at + 1, 16) : std::string();
            at += 17;
            good = good && readString(p, at, method) && method == "md5";
            if (!good) {
                violation("malformed login request");
                open = false;
            } else {
                const std::string& known = script.refusal == Refusal::WrongPassword ? std::string("9999")
                                                                                    : script.password;
                std::string secret = known + std::string(reinterpret_cast<const char*>(script.key), 4);
                uint8_t expected[16];
                av_md5_sum(expected, reinterpret_cast<const uint8_t*>(secret.data()), secret.size());
                const bool ok = user == script.user && digest == std::string(reinterpret_cast<char*>(expected), 16);
                send(frame(3, std::string(1, ok ? 1 : 2) + be32(0xFFFFFFFF) + be32(0x0000FFFF)));
                if (ok) {
                    {
                        std::lock_guard<std::mutex> lock(_mutex);
                        c->loggedIn = true;
                        _changed.notify_all();
                    }
                    for (const std::string& bytes : greeting(c)) {
                        send(bytes);
                    }
                }
            }
        }
    }

    // 4. Logged in (or refused and waiting for the client to go): answer
    // keep-alives and record everything.
    std::vector<std::string> crossing;
    while (open && nextFrame(request)) {
        if (stalls(request)) {
            break;
        }
        if (request.type == 7 && !request.payload.empty() && request.payload[0] == 0) {
            send(frame(7, std::string(1, static_cast<char>(0xFF))));
            continue;
        }
        if (request.type < 0x100) {
            continue;  // common messages: alive replies, unknown-type answers
        }
        bool loggedIn = false;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            loggedIn = c->loggedIn;
        }
        if (!loggedIn) {
            // A refused client may only go; the setup port takes nothing
            // before its login.
            if (c->listener == 2) {
                violation("setup message " + std::to_string(request.type) + " without a login");
            }
            continue;
        }
        std::vector<std::string> answers = c->listener == 0   ? answerLive(c, request)
                                           : c->listener == 1 ? answerPlayback(c, request)
                                                              : answerSetup(c, request);
        // An answer held back goes out once the next request has arrived,
        // ahead of that request's own answers.
        for (const std::string& bytes : crossing) {
            send(bytes);
        }
        crossing.clear();
        if (script.flood) {
            // The flood is the answer to a play or to live pictures, and
            // whatever is asked afterwards does not end it.
            const bool play = c->listener == 1 && request.type == 0x206 && request.payload.size() >= 12 &&
                              wire::getBE<uint32_t>(request.payload, 0) == 1;
            const bool live = c->listener == 0 && request.type == 0x103;
            if ((play || live) && !c->flooding) {
                c->flooding = true;
                if (script.continuous.perSecond > 0) {
                    c->floodBase = script.continuous.from +
                                   std::max<int64_t>(c->shown, 0) / static_cast<int64_t>(script.continuous.perSecond);
                } else if (play && wire::getBE<uint16_t>(request.payload, 4) >= 1970) {
                    c->floodBase = wireSeconds(request.payload, 4);
                } else {
                    c->floodBase = 1709251200;  // 2024-03-01 00:00:00
                }
            }
            if (play || live) {
                answers.clear();
            }
            c->streaming = false;
        }
        const bool jump = request.type == 0x206 && request.payload.size() >= 4 &&
                          wire::getBE<uint32_t>(request.payload, 0) == 3;
        if ((jump && script.jumpAnswerCrossesNextRequest) ||
            (request.type == 0x207 && script.pauseAnswerCrossesNextRequest)) {
            crossing = std::move(answers);
            continue;
        }
        for (const std::string& bytes : answers) {
            send(bytes);
        }
    }
}

size_t LegacyPeer::connectionCount() { return _server.connections().size(); }

bool LegacyPeer::waitForConnections(size_t count, std::chrono::milliseconds timeout) {
    return _server.waitForConnections([&](const auto& connections) { return connections.size() >= count; }, timeout);
}

bool LegacyPeer::waitForLogins(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, timeout, [&] {
        size_t n = 0;
        for (auto& c : _server.connections()) {
            n += static_cast<const Connection&>(*c).loggedIn ? 1 : 0;
        }
        return n >= count;
    });
}

int LegacyPeer::portIndexOf(size_t connection) {
    auto c = find(connection);
    return c ? c->listener : -1;
}

std::vector<Request> LegacyPeer::requests(size_t connection) {
    auto c = find(connection);
    std::lock_guard<std::mutex> lock(_mutex);
    return c ? c->requests : std::vector<Request>();
}

bool LegacyPeer::waitForRequest(size_t connection, uint16_t type, size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, timeout, [&] {
        auto c = find(connection);
        if (!c) {
            return false;
        }
        size_t n = 0;
        for (const Request& r : c->requests) {
            n += r.type == type ? 1 : 0;
        }
        return n >= count;
    });
}

bool LegacyPeer::waitForClosed(size_t connection, std::chrono::milliseconds timeout) {
    return _server.waitForClosed(static_cast<int>(connection) + 1, timeout);
}

std::vector<std::string> LegacyPeer::violations() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _violations;
}

void LegacyPeer::queueFrame(size_t connection, const std::string& bytes) {
    auto c = find(connection);
    if (!c) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        c->outbox.push_back(bytes);
    }
    simulators::LoopbackServer::wake(*c);
}

void LegacyPeer::sendFin(size_t connection, int8_t code, const std::string& text, uint16_t value) {
    queueFrame(connection, frame(6, std::string(1, static_cast<char>(code)) + wireString(text) + be16(value)));
}

void LegacyPeer::sendUnknownType(size_t connection, uint16_t type) { queueFrame(connection, frame(type, "data")); }

void LegacyPeer::sendAliveRequest(size_t connection) { queueFrame(connection, frame(7, std::string(1, '\0'))); }

void LegacyPeer::sendFrame(size_t connection, uint16_t type, const std::string& body) {
    queueFrame(connection, frame(type, body));
}

void LegacyPeer::sendRaw(size_t connection, const std::string& bytes) { queueFrame(connection, bytes); }

void LegacyPeer::sendEvent(size_t connection, int kind, uint32_t mask) {
    // Four bytes, the state's channel mask and the time of the change.
    auto part = [&](int partKind) {
        return u8s(partKind) + std::string(4, '\0') + be32(mask) + wireDateTime(2024, 3, 1, 10, 20, 30);
    };
    std::string body;
    if (kind == 1) {
        body = u8s(1) + part(2) + part(3) + part(4) + u8s(5) + std::string(8, '\0') +
               wireDateTime(2024, 3, 1, 10, 20, 30);
    } else {
        body = part(kind);
    }
    queueFrame(connection, frame(0x106, body));
}

std::vector<std::string> LegacyPeer::greeting(Connection* c) {
    const Script& script = c->script;
    std::vector<std::string> out;
    if (c->listener == 0) {
        // The camera table, unasked: titles, status, covert, PTZ, audio,
        // colours, both PTZ parameters and the model names.
        const int n = script.cameraCount;
        std::string body = u8s(1) + u8s(n);
        for (int i = 0; i < n; ++i) {
            body += fixedText("CAM " + std::to_string(i + 1), 32);
        }
        for (int i = 0; i < n; ++i) {
            body += u8s(i == 0 ? 0xFF : 1);
        }
        for (int i = 0; i < n; ++i) {
            body += u8s(0);
        }
        for (int i = 0; i < n; ++i) {
            body += u8s(i % 2 == 0 ? 0xFF : 0);
        }
        for (int i = 0; i < n; ++i) {
            body += u8s(0xFF);
        }
        for (int i = 0; i < n; ++i) {
            body += std::string{static_cast<char>(128), static_cast<char>(128), static_cast<char>(128), 0};
        }
        for (int i = 0; i < n; ++i) {
            body += be32(static_cast<uint32_t>(i));
        }
        for (int i = 0; i < n; ++i) {
            body += be32(9600);
        }
        for (int i = 0; i < n; ++i) {
            body += fixedText("PELCO-D", 32);
        }
        out.push_back(frame(0x102, body));
    } else if (c->listener == 2) {
        out = answerSetup(c, Request{0x301, std::string()});
    }
    return out;
}

std::vector<std::string> LegacyPeer::answerLive(Connection* c, const Request& r) {
    const Script& script = c->script;
    const std::string& p = r.payload;
    std::vector<std::string> out;
    switch (r.type) {
        case 0x103:
        case 0x10B: {
            if (p.size() != 4) {
                violation("channel mask of the wrong size");
                break;
            }
            const uint32_t mask = wire::getBE<uint32_t>(p, 0);
            const bool video = r.type == 0x103;
            const int rounds = video ? script.framesPerChannel : 1;
            for (int round = 0; round < rounds; ++round) {
                for (int ch = 0; ch < 32; ++ch) {
                    if ((mask & (1u << ch)) == 0 || ch >= script.cameraCount) {
                        continue;
                    }
                    std::string media = video && script.videoPayload
                                            ? script.videoPayload(ch, round)
                                            : std::string(static_cast<size_t>(16 + ch), static_cast<char>(ch));
                    std::string options = !script.codecOptions ? std::string()
                                          : video ? codecOptionList("HiSi", "3531", script.videoCodec.c_str())
                                                  : codecOptionList("HiSi", "3531", "g711", "pcmu");
                    if (video && script.layout == Script::Layout::CountPrefixed) {
                        media = le32(2) + le32(0xAAAAAAAA) + le32(0xBBBBBBBB) + media;
                        options.clear();
                    } else if (video && script.layout == Script::Layout::Hr320) {
                        // 64 bytes: 16 words in bytes 5-6, D1 in byte 11.
                        media = std::string("\0\0\0\x01\x19\0\x10", 7) + std::string(4, '\0') + u8s(0x01) +
                                std::string(8, '\0') + std::string(44, static_cast<char>(ch));
                        options = codecOptionList("IVNE", "I320", script.videoCodec.c_str());
                    }
                    out.push_back(frame(
                        0x101, mediaFrame(video ? 0 : 1, static_cast<uint16_t>(round), 7, 1u << ch, media, options,
                                          static_cast<uint64_t>(round), headerDateTime(2024, 3, 1, 12, 0, round), 0)));
                }
            }
            break;
        }
        case 0x104: {
            const int kind = p.empty() ? 0 : static_cast<uint8_t>(p[0]);
            // Function 255: no movement, as a stop sent before any move carries.
            const uint8_t function = p.size() >= 5 ? static_cast<uint8_t>(p[2]) : 0;
            if (kind == 1 && p.size() >= 5 && (inRange(function, 0, 13) || function == 255) &&
                inRange(static_cast<uint8_t>(p[3]), 1, 2)) {
                break;
            }
            // A preset command carries its 16-byte name with actions 0 and 1 only.
            if (kind == 3 && p.size() >= 4 && p.size() == (static_cast<uint8_t>(p[2]) <= 1 ? 20u : 4u)) {
                // The camera's presets.
                out.push_back(frame(0x104, u8s(4) + u8s(static_cast<uint8_t>(p[1])) + u8s(2) + fixedText("HOME", 16) +
                                               fixedText("GATE", 16)));
                break;
            }
            violation("malformed PTZ command");
            break;
        }
        case 0x107: {
            if (p.size() < 37 || p[0] != 1) {
                violation("malformed relay command");
                break;
            }
            // The relay's new state.
            out.push_back(frame(0x107, p.substr(0, 37)));
            break;
        }
        case 0x111: {
            if (p.size() != 24) {
                violation("query of the wrong size");
                break;
            }
            if (!script.answerQueries) {
                break;
            }
            const uint32_t type = wire::getBE<uint32_t>(p, 0);
            const std::string interval = p.substr(4, 16);
            std::string body;
            switch (type) {
                case 0:
                    body = be32(0) + be32(0) + interval + be32(0x3) + be32(2) + be32(1) + be32(2) +
                           wireDateTime(2024, 3, 1, 9, 0, 0) + be32(3) + be32(4) + wireDateTime(2024, 3, 1, 10, 0, 0);
                    break;
                case 1:
                    body = be32(0) + be32(1) + interval + be32(0) + be32(0) + wireDateTime(2024, 3, 1, 0, 0, 0) +
                           wireDateTime(2024, 4, 2, 23, 59, 59);
                    break;
                case 2:
                    body = be32(0) + be32(2) + interval + be32(0) + be32(0) + be64(1000) + be64(250);
                    break;
                case 3:
                    body = be32(0) + be32(3) + interval + be32(0) + be32(0) + be32(540) + u8s(0xFF) + u8s(3) + u8s(2) +
                           u8s(0) + std::string{0, 2, 0, 0} + u8s(10) + u8s(1) + u8s(0) + std::string{0, 3, 0, 0};
                    break;
                case 4:
                    body = be32(0) + be32(4) + interval + be32(0) + be32(0) + wireDateTime(2024, 3, 1, 4, 0, 0);
                    break;
                default:
                    body = be32(1) + be32(type) + interval;
                    break;
            }
            out.push_back(frame(0x112, body));
            break;
        }
        default:
            violation("unexpected live message " + std::to_string(r.type));
            break;
    }
    return out;
}

namespace {

// Seconds of a wire date-time {u16 year, month, day, 0, hour, minute, second} at `at`.
int64_t wireSeconds(const std::string& p, size_t at) {
    std::tm tm{};
    tm.tm_year = wire::getBE<uint16_t>(p, at) - 1900;
    tm.tm_mon = static_cast<uint8_t>(p[at + 2]) - 1;
    tm.tm_mday = static_cast<uint8_t>(p[at + 3]);
    tm.tm_hour = static_cast<uint8_t>(p[at + 5]);
    tm.tm_min = static_cast<uint8_t>(p[at + 6]);
    tm.tm_sec = static_cast<uint8_t>(p[at + 7]);
    return static_cast<int64_t>(timegm(&tm));
}

std::tm civilOf(int64_t seconds) {
    const auto t = static_cast<time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return tm;
}

std::string wireDateTimeOf(int64_t seconds) {
    const std::tm tm = civilOf(seconds);
    return wireDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

std::string LegacyPeer::continuousFrames(const Script& script, uint32_t mask, int64_t k) {
    const Script::Continuous& recording = script.continuous;
    const int64_t second = recording.secondOf(k);
    const uint64_t stamp = static_cast<uint64_t>(second) * 1000 +
                           static_cast<uint64_t>(k % recording.perSecond) * 1000 / recording.perSecond;
    const std::tm tm = civilOf(second);
    std::string out;
    for (int ch = 0; ch < 32; ++ch) {
        if ((mask & recording.channels & (1u << ch)) == 0) {
            continue;
        }
        const std::string position = be32(1) + be32(static_cast<uint32_t>(k)) + be32(static_cast<uint32_t>(ch));
        const std::string media = script.videoPayload
                                      ? script.videoPayload(ch, static_cast<int>(k))
                                      : std::string(static_cast<size_t>(8 + k % 8), static_cast<char>(ch));
        out += frame(0x205,
                     u8s(0xFF) + position +
                         mediaFrame(0, static_cast<uint16_t>(k), 0, 1u << ch, media,
                                    script.codecOptions ? codecOptionList("HiSi", "3531", "h264") : std::string(),
                                    static_cast<uint64_t>(k),
                                    headerDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                                                   tm.tm_sec),
                                    stamp));
    }
    return out;
}

std::vector<std::string> LegacyPeer::answerContinuous(Connection* c, const Request& r) {
    const Script& script = c->script;
    const Script::Continuous& recording = script.continuous;
    const std::string& p = r.payload;
    const int64_t frames = recording.frames();
    // The frame number of a time, within the recording.
    auto frameAt = [&](int64_t seconds) {
        return std::clamp<int64_t>((seconds - recording.from) / recording.apart() * recording.perSecond, 0,
                                   std::max<int64_t>(frames - 1, 0));
    };
    std::vector<std::string> out;
    switch (r.type) {
        case 0x201: {
            if (p.size() != 8 || p.compare(0, 4, p, 4, 4) > 0) {
                violation("calendar request of the wrong size or order");
                break;
            }
            std::tm from{};
            from.tm_year = wire::getBE<uint16_t>(p, 0) - 1900;
            from.tm_mon = static_cast<uint8_t>(p[2]) - 1;
            from.tm_mday = static_cast<uint8_t>(p[3]);
            std::tm to{};
            to.tm_year = wire::getBE<uint16_t>(p, 4) - 1900;
            to.tm_mon = static_cast<uint8_t>(p[6]) - 1;
            to.tm_mday = static_cast<uint8_t>(p[7]);
            std::string dates;
            uint32_t count = 0;
            for (int64_t day = timegm(&from); day <= timegm(&to); day += 86400) {
                if (day < recording.to && day + 86400 > recording.from) {
                    const std::tm d = civilOf(day);
                    dates += be16(static_cast<uint16_t>(d.tm_year + 1900)) + u8s(d.tm_mon + 1) + u8s(d.tm_mday);
                    ++count;
                }
            }
            out.push_back(frame(0x201, be32(count) + dates));
            break;
        }
        case 0x202: {
            if (p.size() != 20) {
                violation("time-table request of the wrong size");
                break;
            }
            // The section's whole span when it meets the asked interval: a
            // slice may run on past either end.
            const uint32_t mask = wire::getBE<uint32_t>(p, 16) & recording.channels;
            if (wireSeconds(p, 0) >= recording.to || wireSeconds(p, 8) < recording.from || mask == 0) {
                out.push_back(frame(0x202, be32(0)));
            } else {
                out.push_back(frame(0x202, be32(1) + be32(1) + wireDateTimeOf(recording.from) +
                                               wireDateTimeOf(recording.to) + be32(mask)));
            }
            break;
        }
        case 0x206: {
            const auto play = playRequest(p);
            if (!play) {
                violation("malformed play request");
                break;
            }
            const auto [type, backward, mask] = *play;
            c->streaming = false;
            if (type == 3) {
                // The picture at the time, then a pause.
                if (wire::getBE<uint32_t>(p, 28) != 1) {
                    violation("jump to section " + std::to_string(wire::getBE<uint32_t>(p, 28)) +
                              ", which the DVR does not have");
                    break;
                }
                c->shown = frameAt(wireSeconds(p, 4));
                out.push_back(continuousFrames(script, mask, c->shown));
                out.push_back(frame(0x207, be32(script.jumpPauseReason)));
                break;
            }
            if (c->shown < 0) {
                // Nothing shown yet: from the start of the asked interval.
                c->shown = frameAt(wireSeconds(p, 4)) - (backward ? -1 : 1);
            }
            if (type == 2) {
                const int64_t next = c->shown + (backward ? -1 : 1);
                if (next >= 0 && next < frames) {
                    out.push_back(continuousFrames(script, mask, next));
                    c->shown = next;
                }
                break;
            }
            c->streaming = true;
            c->streamBackward = backward;
            c->streamMask = mask;
            break;
        }
        case 0x207: {
            if (p.size() != 12) {
                violation("pause request of the wrong size");
                break;
            }
            // The position is the picture the client showed last: a play
            // goes on from there, not from what was sent ahead of it.
            c->streaming = false;
            if (wire::getBE<uint32_t>(p, 0) == 1 && static_cast<int64_t>(wire::getBE<uint32_t>(p, 4)) < frames) {
                c->shown = wire::getBE<uint32_t>(p, 4);
            }
            out.push_back(frame(0x207, be32(script.pauseReason)));
            break;
        }
        default:
            break;
    }
    return out;
}

std::vector<std::string> LegacyPeer::answerPlayback(Connection* c, const Request& r) {
    const Script& script = c->script;
    const std::string& p = r.payload;
    std::vector<std::string> out;
    if (script.continuous.perSecond > 0 && (r.type == 0x201 || r.type == 0x202 || r.type == 0x206 || r.type == 0x207)) {
        return answerContinuous(c, r);
    }
    // Recorded frames of the masked channels, the script's spacing apart,
    // in time order from frame `first` after the given hour of the
    // calendar's first date. Backward playback sends the same frames latest
    // first.
    auto frames = [&](uint32_t mask, int hour, int first, int count, bool backward = false) {
        const auto& day = script.calendar.empty() ? std::array<int, 3>{2024, 3, 1} : script.calendar.front();
        uint32_t key = 0;
        for (int n = 0; n < count; ++n) {
            const int i = first + (backward ? count - 1 - n : n);
            const uint64_t t = static_cast<uint64_t>(i) * script.frameSpacingMs;
            const int minute = static_cast<int>(t / 60000 % 60);
            const int second = static_cast<int>(t / 1000 % 60);
            for (int ch = 0; ch < 32; ++ch) {
                if ((mask & (1u << ch)) == 0) {
                    continue;
                }
                const std::string position = be32(1) + be32(static_cast<uint32_t>(i)) + be32(static_cast<uint32_t>(ch));
                const std::string media = script.videoPayload
                                              ? script.videoPayload(ch, i)
                                              : std::string(static_cast<size_t>(8 + i), static_cast<char>(ch));
                out.push_back(frame(
                    0x205, u8s(0xFF) + position +
                               mediaFrame(0, static_cast<uint16_t>(i), key, 1u << ch, media,
                                          script.codecOptions ? codecOptionList("HiSi", "3531", "h264") : std::string(),
                                          static_cast<uint64_t>(i),
                                          headerDateTime(day[0], day[1], day[2], hour, minute, second), 1000 + t)));
            }
        }
    };
    switch (r.type) {
        case 0x201: {
            if (p.size() != 8 || p.compare(0, 4, p, 4, 4) > 0) {
                violation("calendar request of the wrong size or order");
                break;
            }
            if (!script.answerCalendar) {
                break;
            }
            std::string dates;
            for (const auto& d : script.calendar) {
                dates += be16(static_cast<uint16_t>(d[0])) + u8s(d[1]) + u8s(d[2]);
            }
            out.push_back(frame(0x201, be32(static_cast<uint32_t>(script.calendar.size())) + dates));
            break;
        }
        case 0x202: {
            if (p.size() != 20) {
                violation("time-table request of the wrong size");
                break;
            }
            if (!script.answerTimeTables) {
                break;
            }
            const auto& day = script.calendar.empty() ? std::array<int, 3>{2024, 3, 1} : script.calendar.front();
            std::string body = be32(static_cast<uint32_t>(script.slices.size()));
            for (const auto& s : script.slices) {
                body += be32(s[0]) + wireDateTime(day[0], day[1], day[2], static_cast<int>(s[1]), 0, 0) +
                        wireDateTime(day[0], day[1], day[2], static_cast<int>(s[2]), 0, 0) + be32(s[3]);
            }
            out.push_back(frame(0x202, body));
            break;
        }
        case 0x203: {
            if (p.size() != 28) {
                violation("event-list request of the wrong size");
                break;
            }
            std::string body = u8s(0) + u8s(0xFF) + be32(1);
            body += u8s(2) + u8s(5) + be32(0x1) + wireDateTime(2024, 3, 1, 10, 30, 0) + be64(77) + be32(1) + be32(2) +
                    be32(3);
            out.push_back(frame(0x203, body));
            break;
        }
        case 0x206: {
            const auto play = playRequest(p);
            if (!play) {
                violation("malformed play request");
                break;
            }
            const auto [type, backward, mask] = *play;
            const int hour = static_cast<uint8_t>(p[4 + 5]);
            c->playMask = mask;
            // A jump moves the position: the pictures there, then a pause.
            // Play and step go on after the last picture sent, or start at
            // the interval's beginning when nothing was sent yet.
            if (type == 3 || c->playHour < 0) {
                c->playHour = hour > 23 ? 0 : hour;
                c->nextFrame = 0;
            }
            const int count = type == 1 ? script.framesPerChannel : 1;
            frames(c->playMask, c->playHour, c->nextFrame, count, backward);
            if (!backward) {
                c->nextFrame += count;
            }
            if (type == 3) {
                out.push_back(frame(0x207, be32(script.jumpPauseReason)));
            }
            break;
        }
        case 0x207: {
            if (p.size() != 12) {
                violation("pause request of the wrong size");
                break;
            }
            out.push_back(frame(0x207, be32(script.pauseReason)));
            break;
        }
        case 0x20B:
            if (p.size() != 20 && p.size() != 24) {
                violation("jump of the wrong size");
                break;
            }
            // A preview of the new position, one frame per channel; play and
            // step start at the position itself.
            frames(p.size() == 24 ? wire::getBE<uint32_t>(p, 20) : c->playMask, std::max(c->playHour, 0), 0, 1);
            c->nextFrame = 0;
            break;
        case 0x209:
            if (p.size() != 12) {
                violation("event-calendar request of the wrong size");
                break;
            }
            {
                // The event calendar: the recording days.
                std::string dates;
                for (const auto& d : script.calendar) {
                    dates += be16(static_cast<uint16_t>(d[0])) + u8s(d[1]) + u8s(d[2]);
                }
                out.push_back(frame(0x209, be32(static_cast<uint32_t>(script.calendar.size())) + dates));
            }
            break;
        case 0x20A:
            if (p.size() != 8) {
                violation("event-list continuation of the wrong size");
            }
            break;
        default:
            violation("unexpected playback message " + std::to_string(r.type));
            break;
    }
    return out;
}

std::vector<std::string> LegacyPeer::answerSetup(Connection* c, const Request& r) {
    const Script& script = c->script;
    const std::string& p = r.payload;
    std::vector<std::string> out;
    switch (r.type) {
        case 0x301:
            if (!p.empty()) {
                violation("setup-info request with a body");
                break;
            }
            out.push_back(
                frame(0x307, be32(0) + be32(0) + be32(script.osdWidth) + be32(script.osdHeight) + be32(1) + be32(1)));
            out.push_back(frame(0x305, be32(script.osdWidth) + be32(script.osdHeight) + wireString("OSD") +
                                           be32(static_cast<uint32_t>(script.osdPicture.size())) + script.osdPicture));
            {
                std::string titles = u8s(1) + u8s(0) + u8s(0) + u8s(0);
                for (int i = 0; i < 16; ++i) {
                    titles += fixedText("CAM " + std::to_string(i + 1), 32);
                }
                out.push_back(frame(0x30E, titles));
            }
            break;
        case 0x306: {
            // Pointer input: kind 1 or 2, 8 bytes each; the DVR knows no
            // other kind.
            const int kind = p.empty() ? 0 : static_cast<uint8_t>(p[0]);
            if ((kind != 1 && kind != 2) || p.size() != 8) {
                violation("network input of kind " + std::to_string(kind) + " with " + std::to_string(p.size()) +
                          " bytes");
            }
            break;
        }
        default:
            violation("unexpected setup message " + std::to_string(r.type));
            break;
    }
    return out;
}

std::string LegacyPeer::floodRound(Connection* c) {
    const Script& script = c->script;
    const uint32_t n = c->floodNext++;
    const unsigned perSecond = std::max(script.floodPerSecond, 1u);
    const int64_t second = c->floodBase + n / perSecond;
    const uint64_t stamp = static_cast<uint64_t>(c->floodBase) * 1000 + static_cast<uint64_t>(n) * 1000 / perSecond;
    const std::tm tm = civilOf(second);
    const std::string when = headerDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                                            tm.tm_sec);
    const auto syncIndex = static_cast<uint16_t>(n % std::max(script.floodKeyInterval, 1u));
    std::string out;
    for (unsigned ch = 0; ch < script.floodChannels && ch < 32; ++ch) {
        const std::string media = script.videoPayload ? script.videoPayload(static_cast<int>(ch), static_cast<int>(n))
                                                      : std::string(script.floodFrameBytes, static_cast<char>(ch));
        const std::string body = mediaFrame(0, syncIndex, 0, 1u << ch, media, codecOptionList("HiSi", "3531", "h264"),
                                            n, when, stamp);
        if (c->listener == 0) {
            out += frame(0x101, body);
        } else {
            out += frame(0x205, u8s(0xFF) + be32(1) + be32(n) + be32(ch) + body);
        }
    }
    _floodFramesSent.fetch_add(std::min(script.floodChannels, 32u));
    return out;
}

void LegacyPeer::stopFlood() {
    _floodStopped.store(true);
    for (const auto& c : _server.connections()) {
        simulators::LoopbackServer::wake(*c);
    }
}

void LegacyPeer::close(size_t connection) {
    auto c = find(connection);
    if (!c) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        c->closeRequested = true;
    }
    simulators::LoopbackServer::wake(*c);
}

}  // namespace legacypeer
