#include "simulators/harbex/HarbexPeer.h"
#include "simulators/WireBytes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <tuple>

namespace peer {

namespace {

constexpr uint32_t kMaxRequestBody = 4096;  // no request of the protocol comes near it
constexpr size_t kMaxLoginText = 259;

// The DVR's side of the login-text scrambling: undoes the client's.
std::string unscramble(const std::vector<uint8_t>& bytes) {
    std::string out(bytes.size(), '\0');
    const size_t n = bytes.size();
    for (size_t i = 0; i < n; ++i) {
        const unsigned s = static_cast<unsigned>((n - i - 1) % 8);
        const uint8_t key = static_cast<uint8_t>(s == 0 ? hx::kLoginKey
                                                        : ((hx::kLoginKey >> s) | (hx::kLoginKey << (8 - s))));
        const uint8_t b = static_cast<uint8_t>(bytes[i] ^ key);
        out[i] = static_cast<char>(static_cast<uint8_t>((b << 1) | (b >> 7)));
    }
    return out;
}


bool knownPTZCode(uint8_t code) { return code <= 8 || (code >= 20 && code <= 26); }

// The DVR's local seconds: UTC = local + bias minutes.
int64_t local(uint32_t utc, int32_t bias) { return static_cast<int64_t>(utc) - static_cast<int64_t>(bias) * 60; }

struct Date {
    int year;
    unsigned month, day;
};

// The calendar date of local seconds since 1970.
Date civil(int64_t localSeconds) {
    int64_t z = (localSeconds >= 0 ? localSeconds : localSeconds - 86399) / 86400 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0)), m, d};
}

constexpr uint32_t kSlotSeconds = 600;
constexpr uint32_t kKeyMarker = 0xFFFFFFFFu;

}  // namespace

// ---- frames --------------------------------------------------------------------------

HarbexLiveFrame HarbexLiveFrame::tagged(uint8_t letter, std::vector<uint8_t> payload, std::vector<uint8_t> extra) {
    HarbexLiveFrame frame;
    frame.letter = letter;
    frame.payload = std::move(payload);
    frame.extra = std::move(extra);
    return frame;
}

HarbexLiveFrame HarbexLiveFrame::cubicKey(std::vector<uint8_t> jpeg, uint16_t width, uint16_t height) {
    HarbexLiveFrame frame;
    frame.cubic = true;
    frame.idx[3] = 75;  // quality
    for (int i = 16; i < 20; ++i) frame.idx[i] = 0xFF;
    frame.idx[28] = static_cast<uint8_t>(width);
    frame.idx[29] = static_cast<uint8_t>(width >> 8);
    frame.idx[30] = static_cast<uint8_t>(height);
    frame.idx[31] = static_cast<uint8_t>(height >> 8);
    frame.payload = std::move(jpeg);
    return frame;
}

HarbexLiveFrame HarbexLiveFrame::cubicDelta(std::vector<uint8_t> jpeg, uint16_t x, uint16_t y, uint16_t width,
                                            uint16_t height) {
    HarbexLiveFrame frame;
    frame.cubic = true;
    frame.idx[3] = 75;
    const uint16_t fields[4] = {x, y, width, height};
    for (int i = 0; i < 4; ++i) {
        frame.idx[24 + 2 * i] = static_cast<uint8_t>(fields[i]);
        frame.idx[25 + 2 * i] = static_cast<uint8_t>(fields[i] >> 8);
    }
    frame.payload = std::move(jpeg);
    return frame;
}

std::vector<uint8_t> HarbexPeer::liveMessage(unsigned channel, const HarbexLiveFrame& frame) {
    const size_t rest = frame.cubic ? frame.payload.size() : 8 + frame.extra.size() + frame.payload.size();
    std::vector<uint8_t> out(8 + 32 + rest, 0);
    wire::putLE<uint16_t>(out, 0, static_cast<uint16_t>(channel));
    wire::putLE<uint32_t>(out, 4, static_cast<uint32_t>(32 + rest));
    std::copy(frame.idx.begin(), frame.idx.end(), out.begin() + 8);
    size_t at = 40;
    if (!frame.cubic) {
        wire::putLE<uint32_t>(out, 8 + 24, 0x45444F43u);  // "CODE"
        out[8 + 28] = frame.letter;
        wire::putLE<uint32_t>(out, at + 4, static_cast<uint32_t>(frame.extra.size()));
        at += 8;
        std::copy(frame.extra.begin(), frame.extra.end(), out.begin() + static_cast<long>(at));
        at += frame.extra.size();
    }
    std::copy(frame.payload.begin(), frame.payload.end(), out.begin() + static_cast<long>(at));
    return out;
}

std::vector<uint8_t> HarbexPeer::eventMessage(uint16_t kind, uint32_t value) {
    std::vector<uint8_t> out(8, 0);
    wire::putLE<uint16_t>(out, 0, kind);
    wire::putLE<uint32_t>(out, 4, value);
    return out;
}

std::vector<uint8_t> HarbexPeer::replyBytes(uint16_t command, uint8_t category, uint8_t parameter,
                                            const std::vector<uint8_t>& body) {
    std::vector<uint8_t> out(8 + body.size());
    wire::putLE<uint16_t>(out, 0, command);
    out[2] = category;
    out[3] = parameter;
    wire::putLE<uint32_t>(out, 4, static_cast<uint32_t>(body.size()));
    std::copy(body.begin(), body.end(), out.begin() + 8);
    return out;
}

std::vector<uint8_t> HarbexPeer::loginRecord() const {
    const unsigned ch = m_config.channelCount;
    const size_t words = ch <= 32 ? 1 : ch <= 64 ? 2 : 4;
    std::vector<uint8_t> out(176 + 4 * words + 8, 0);
    wire::putLE<uint32_t>(out, 0, static_cast<uint32_t>(m_config.timeZoneBias));
    wire::putLE<uint16_t>(out, 172, m_config.sessionId);
    for (size_t w = 0; w < words; ++w) {
        wire::putLE<uint32_t>(out, 176 + 4 * w, w < m_config.hiddenMasks.size() ? m_config.hiddenMasks[w] : 0);
    }
    const size_t after = 176 + 4 * words;
    wire::putLE<uint16_t>(out, after, m_config.permissions);
    wire::putLE<uint16_t>(out, after + 4, m_config.advertisedPorts ? (*m_config.advertisedPorts)[0] : livePort());
    wire::putLE<uint16_t>(out, after + 6, m_config.advertisedPorts ? (*m_config.advertisedPorts)[1] : searchPort());
    return out;
}

// ---- life cycle ------------------------------------------------------------------------

HarbexPeer::HarbexPeer(HarbexPeerConfig config) : m_config(std::move(config)) {}

HarbexPeer::~HarbexPeer() { stop(); }

struct HarbexPeer::Connection : simulators::ServerConnection {
    HarbexRequest::Connection kind = HarbexRequest::Connection::Command;  // by the port it came to
};

void HarbexPeer::start() {
    m_server.start(
        {0, 0, 0},
        [this](int listener) {
            auto c = std::make_shared<Connection>();
            c->kind = static_cast<HarbexRequest::Connection>(listener);
            if (c->kind == HarbexRequest::Connection::Command) {
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_commandConnections;
                m_changed.notify_all();
            }
            return c;
        },
        [this](const std::shared_ptr<simulators::ServerConnection>& connection) {
            auto& c = static_cast<Connection&>(*connection);
            simulators::LoopbackServer::noDelay(c);
            switch (c.kind) {
                case HarbexRequest::Connection::Command:
                    serveCommand(c);
                    break;
                case HarbexRequest::Connection::Live:
                    serveLive(c);
                    break;
                case HarbexRequest::Connection::Search:
                    serveSearch(c);
                    break;
            }
        },
        "hx-peer-conn");
    m_started = true;
}

void HarbexPeer::stop() {
    if (!m_started) return;
    m_started = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_server.stop();
}

uint16_t HarbexPeer::port() const { return m_server.port(0); }
uint16_t HarbexPeer::livePort() const { return m_server.port(1); }
uint16_t HarbexPeer::searchPort() const { return m_server.port(2); }

// Harbex's own waits are on m_changed; the base's on its own.
void HarbexPeer::endConnection(Connection& c) {
    m_server.drop(c);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_changed.notify_all();
}

// ---- bytes -------------------------------------------------------------------------------

// Pieces count across every connection, as one DVR's sending does.
bool HarbexPeer::sendBytes(Connection& c, const std::vector<uint8_t>& bytes) {
    if (m_config.drip.count() > 0 && c.kind == HarbexRequest::Connection::Command) {
        for (const uint8_t byte : bytes) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                if (m_changed.wait_for(lock, m_config.drip, [this] { return m_stop; })) return false;
            }
            if (!m_server.write(c, &byte, 1, 0)) return false;
        }
        return true;
    }
    simulators::LoopbackServer::Piece piece;
    if (m_config.maxPiece != 0) {
        piece = [this](size_t) {
            std::lock_guard<std::mutex> lock(m_mutex);
            return 1 + static_cast<size_t>(m_pieceCounter++ % m_config.maxPiece);
        };
    }
    return m_server.write(c, bytes.data(), bytes.size(), piece);
}

void HarbexPeer::fault(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.push_back(text);
    m_changed.notify_all();
}

void HarbexPeer::record(HarbexRequest request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(std::move(request));
    m_changed.notify_all();
}

// ---- command connection -------------------------------------------------------------------

std::vector<uint16_t> HarbexPeer::startSequence() const {
    std::vector<uint16_t> sequence = {hx::kHello,    hx::kSiteChannel,  hx::kScrambleQuery, hx::kUser,
                                      hx::kPassword, hx::kLiveProtocol, hx::kSiteInfo,      hx::kCameraInfo};
    if (m_config.model == 2) sequence.push_back(hx::kModelOption);
    sequence.push_back(hx::kExtraInfo);
    return sequence;
}

bool HarbexPeer::checkRequest(const HarbexRequest& r, size_t step, std::string& why) const {
    const std::vector<uint16_t> sequence = startSequence();
    if (step < sequence.size() && r.command != sequence[step]) {
        why = "command " + std::to_string(r.command) + " out of order, expected " + std::to_string(sequence[step]);
        return false;
    }
    auto shape = [&](uint8_t category, uint8_t parameter, size_t length) {
        if (r.category != category || r.parameter != parameter || r.body.size() != length) {
            why = "malformed command " + std::to_string(r.command);
            return false;
        }
        return true;
    };
    const unsigned groups = (m_config.channelCount + 31) / 32;
    switch (r.command) {
        case hx::kHello:
        case hx::kSiteChannel:
        case hx::kScrambleQuery:
        case hx::kExtraInfo:
            return shape(0, 0, 0);
        case hx::kUser:
        case hx::kPassword:
            if (r.category != 0 || r.parameter != 0 || r.body.empty() || r.body.size() > kMaxLoginText) {
                why = "malformed login text";
                return false;
            }
            return true;
        case hx::kLiveProtocol:
        case hx::kSiteInfo:
            return shape(91, 0, 0);
        case hx::kCameraInfo:
            return shape(91, 1, 0);
        case hx::kModelOption:
            if (m_config.model != 2) {
                why = "model option request to a first-model DVR";
                return false;
            }
            if (!shape(0, 0, 1)) return false;
            if (r.body[0] != 1) {
                why = "model option value";
                return false;
            }
            return true;
        case hx::kKeepAlive:
        case hx::kLiveStop:
            return shape(20, 0, 0);
        case hx::kLiveMask:
            if (r.category != 20 || r.parameter >= groups || r.body.size() != 4) {
                why = "malformed live mask request";
                return false;
            }
            return true;
        case hx::kRelayOn:
        case hx::kRelayOff:
            if (r.parameter < 1 || r.parameter > m_config.relayCount) {
                why = "relay out of range";
                return false;
            }
            return shape(0, r.parameter, 0);
        case hx::kPTZ: {
            if (r.category < 1 || r.category > m_config.channelCount || !knownPTZCode(r.parameter) ||
                r.body.size() != 4) {
                why = "malformed PTZ request";
                return false;
            }
            const uint32_t speed = wire::getLE<uint32_t>(r.body.data());
            if (speed < 1 || speed > 7) {
                why = "PTZ speed out of range";
                return false;
            }
            return true;
        }
        case hx::kPresetGoto:
        case hx::kPresetSet:
            if (r.category < 1 || r.category > m_config.channelCount || !r.body.empty()) {
                why = "malformed preset request";
                return false;
            }
            return true;
        case hx::kRecordDay: {
            if (!shape(20, 0, 4)) return false;
            const uint32_t start = wire::getLE<uint32_t>(r.body.data());
            if (localDayStart(start) != start || civil(local(start, m_config.timeZoneBias)).day != 1) {
                why = "record-day request not at the start of a local month";
                return false;
            }
            return true;
        }
        default:
            why = "unknown command " + std::to_string(r.command);
            return false;
    }
}

std::optional<HarbexScript> HarbexPeer::takeScript(uint16_t command) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_scripts.find(command);
    if (it == m_scripts.end() || it->second.empty()) return std::nullopt;
    HarbexScript script = it->second.front();
    if (it->second.front().times > 0 && --it->second.front().times == 0) it->second.pop_front();
    return script;
}

bool HarbexPeer::answer(Connection& conn, const HarbexRequest& r, size_t& step, bool& scrambling) {
    const size_t startLength = startSequence().size();
    const std::optional<HarbexScript> script = takeScript(r.command);
    uint8_t category = 1;
    uint8_t parameter = 0;
    std::vector<uint8_t> body;
    const unsigned ch = m_config.channelCount;
    switch (r.command) {
        case hx::kSiteChannel:
            body = {0,
                    static_cast<uint8_t>(ch),
                    0,
                    0,
                    m_config.versions[0],
                    m_config.versions[1],
                    m_config.versions[2],
                    m_config.versions[3]};
            break;
        case hx::kScrambleQuery:
            category = m_config.wantScramble ? 1 : 0;
            break;
        case hx::kUser:
            category = r.text == m_config.user ? 1 : 0;
            break;
        case hx::kPassword:
            category = r.text == m_config.password ? 1 : 0;
            if (category == 1) body = loginRecord();
            break;
        case hx::kSiteInfo:
            body.assign(16, 0);
            body[10] = m_config.relayCount;
            break;
        case hx::kCameraInfo: {
            const size_t size = m_config.oldCameraRecords ? 20 : 56;
            parameter = m_config.oldCameraRecords ? 0 : 1;
            body.assign(size * ch, 0);
            for (unsigned i = 0; i < ch; ++i) {
                HarbexCamera camera{"CAM" + std::to_string(i + 1), true, false};
                if (i < m_config.cameras.size()) camera = m_config.cameras[i];
                uint8_t* record = body.data() + i * size;
                record[0] = static_cast<uint8_t>((camera.exists ? 0x01 : 0) | (camera.ptz ? 0x10 : 0));
                std::memcpy(record + 1, camera.name.data(), std::min<size_t>(camera.name.size(), size == 20 ? 14 : 50));
            }
            break;
        }
        case hx::kExtraInfo:
            body.assign(16, 0x11);
            break;
        case hx::kKeepAlive:
            category = m_config.keepAliveCategoryZero ? 0 : 1;
            break;
        case hx::kLiveMask: {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_masks[r.parameter] = wire::getLE<uint32_t>(r.body.data());
            if (m_config.flood && m_masks[r.parameter] != 0) m_liveFlooding = true;
            m_changed.notify_all();
            break;
        }
        case hx::kLiveStop: {
            std::lock_guard<std::mutex> lock(m_mutex);
            std::fill(std::begin(m_masks), std::end(m_masks), 0u);
            break;
        }
        case hx::kRelayOn:
        case hx::kRelayOff: {
            std::lock_guard<std::mutex> lock(m_mutex);
            const uint32_t bit = 1u << (r.parameter - 1);
            m_relays = r.command == hx::kRelayOn ? (m_relays | bit) : (m_relays & ~bit);
            break;
        }
        case hx::kRecordDay:
            body.assign(4, 0);
            wire::putLE<uint32_t>(body, 0, dayMask(wire::getLE<uint32_t>(r.body.data())));
            break;
        default:
            break;
    }
    if (step < startLength) {
        ++step;
        if (step == startLength) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_loggedIn = true;
            m_changed.notify_all();
        }
    }
    uint16_t command = r.command;
    if (script) {
        if (script->closeInstead) return false;
        if (script->silent) return true;
        if (script->raw) {
            const bool sent = sendBytes(conn, *script->raw);
            return sent && !script->closeAfterRaw;
        }
        if (script->refuse) {
            category = 0;
            body.clear();
        }
        if (script->body) body = *script->body;
        if (script->parameter) parameter = *script->parameter;
        if (script->command) command = *script->command;
    }
    if (r.command == hx::kScrambleQuery) scrambling = category == 1;
    return sendBytes(conn, replyBytes(command, category, parameter, body));
}

bool HarbexPeer::readRequest(Connection& conn, HarbexRequest::Connection kind, HarbexRequest& r) {
    uint8_t header[8];
    if (!m_server.readExact(conn, header, 8)) return false;
    r.connection = kind;
    r.command = static_cast<uint16_t>(header[0] | (header[1] << 8));
    r.category = header[2];
    r.parameter = header[3];
    const uint32_t length = wire::getLE<uint32_t>(header + 4);
    if (length > kMaxRequestBody) {
        fault("request body of " + std::to_string(length) + " bytes");
        return false;
    }
    r.body.resize(length);
    if (length != 0 && !m_server.readExact(conn, r.body.data(), length)) {
        fault("request body cut short");
        return false;
    }
    return true;
}

void HarbexPeer::serveCommand(Connection& conn) {
    size_t step = 0;
    bool scrambling = false;
    for (;;) {
        HarbexRequest r;
        if (!readRequest(conn, HarbexRequest::Connection::Command, r)) break;
        if (r.command == hx::kUser || r.command == hx::kPassword) {
            r.scrambled = scrambling;
            r.text = scrambling ? unscramble(r.body) : std::string(r.body.begin(), r.body.end());
        }
        record(r);
        std::string why;
        if (!checkRequest(r, step, why)) {
            fault(why);
            break;
        }
        if (!answer(conn, r, step, scrambling)) break;
    }
    endConnection(conn);
}

// ---- live and search connections --------------------------------------------------------------

HarbexPeer::Admission HarbexPeer::admit(Connection& conn, HarbexRequest::Connection kind, const char* name) {
    uint8_t sid[2];
    if (!m_server.readExact(conn, sid, 2)) {
        // A stop ends the read too: that is no fault of the client.
        if (!m_server.stopping()) fault(std::string(name) + " connection closed before its session id");
        return Admission::Closed;
    }
    HarbexRequest r;
    r.connection = kind;
    r.body.assign(sid, sid + 2);
    record(r);
    bool loggedIn = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        loggedIn = m_loggedIn;
    }
    if (wire::getLE<uint16_t>(sid) != m_config.sessionId || !loggedIn) {
        fault(std::string(name) + " connection with a wrong session id or before login");
        return Admission::Refused;
    }
    return Admission::Admitted;
}

void HarbexPeer::serveLive(Connection& conn) {
    if (admit(conn, HarbexRequest::Connection::Live, "live") != Admission::Admitted) {
        endConnection(conn);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_liveConnections;
        m_changed.notify_all();
    }
    // The client sends nothing more on this connection: its reader only
    // notices the end (or complains about stray bytes).
    bool clientGone = false;
    // From here on the reader alone reads the connection.
    std::thread reader([this, &conn, &clientGone] {
        uint8_t byte;
        if (m_server.readExact(conn, &byte, 1)) fault("bytes on the live connection after the session id");
        std::lock_guard<std::mutex> lock(m_mutex);
        clientGone = true;
        m_changed.notify_all();
    });
    std::vector<Clock::time_point> due(m_config.channelCount, Clock::now());
    unsigned next = 0;
    for (;;) {
        std::vector<uint8_t> message;
        int channel = -1;
        bool flooding = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            for (;;) {
                if (m_stop || clientGone) break;
                if (!m_liveOut.empty()) break;
                channel = -1;
                if (m_liveFlooding) {
                    channel = static_cast<int>(next % floodChannels());
                    break;
                }
                std::optional<Clock::time_point> earliest;
                if (m_config.frame) {
                    const auto now = Clock::now();
                    for (unsigned k = 0; k < m_config.channelCount && channel < 0; ++k) {
                        const unsigned c = (next + k) % m_config.channelCount;
                        if (((m_masks[c / 32] >> (c % 32)) & 1u) == 0) continue;
                        if (m_config.framesPerChannel >= 0 &&
                            m_framesSent[c] >= static_cast<uint64_t>(m_config.framesPerChannel)) {
                            continue;
                        }
                        if (due[c] <= now) {
                            channel = static_cast<int>(c);
                        } else if (!earliest || due[c] < *earliest) {
                            earliest = due[c];
                        }
                    }
                }
                if (channel >= 0) break;
                if (earliest) {
                    m_changed.wait_until(lock, *earliest);
                } else {
                    m_changed.wait(lock);
                }
            }
            if (m_stop || clientGone) break;
            flooding = m_liveFlooding;
            if (!m_liveOut.empty()) {
                message = std::move(m_liveOut.front());
                m_liveOut.pop_front();
                channel = -1;
            }
        }
        if (channel >= 0) {
            const unsigned c = static_cast<unsigned>(channel);
            uint64_t index = 0;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                index = m_framesSent[c];
            }
            message = liveMessage(c, flooding ? floodFrame(c, static_cast<uint32_t>(index))
                                              : m_config.frame(c, static_cast<uint32_t>(index)));
            next = c + 1;
            due[c] = Clock::now() + m_config.frameInterval;
        }
        if (!sendBytes(conn, message)) break;
        if (channel >= 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_framesSent[static_cast<unsigned>(channel)];
            m_changed.notify_all();
        }
    }
    m_server.drop(conn);
    reader.join();
    endConnection(conn);
}

void HarbexPeer::serveSearch(Connection& conn) {
    const Admission admission = admit(conn, HarbexRequest::Connection::Search, "search");
    if (admission == Admission::Closed) {
        endConnection(conn);
        return;
    }
    // A refused search connection is still served: the fault fails the test.
    if (admission == Admission::Admitted) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_searchConnections;
        m_changed.notify_all();
    }
    SearchPace pace;
    for (;;) {
        HarbexRequest r;
        if (!readRequest(conn, HarbexRequest::Connection::Search, r)) break;
        record(r);
        std::string why;
        if (!checkSearchRequest(r, why)) {
            fault(why);
            break;
        }
        if (m_config.flood && (r.command == hx::kSearchForward || r.command == hx::kSearchBackward)) {
            floodSearch(conn, r);
            break;
        }
        if (!answerSearch(conn, r, pace)) break;
    }
    endConnection(conn);
}

unsigned HarbexPeer::floodChannels() const {
    return std::clamp(m_config.floodChannels, 1u, std::clamp(m_config.channelCount, 1u, 128u));
}

HarbexLiveFrame HarbexPeer::floodFrame(unsigned channel, uint32_t index) const {
    if (m_config.frame) return m_config.frame(channel, index);
    return HarbexLiveFrame::tagged('M', std::vector<uint8_t>(64, static_cast<uint8_t>(index)));
}

void HarbexPeer::floodSearch(Connection& conn, const HarbexRequest& play) {
    bool clientGone = false;
    // From here on the reader alone reads the connection.
    std::thread reader([this, &conn, &clientGone] {
        for (;;) {
            HarbexRequest r;
            if (!readRequest(conn, HarbexRequest::Connection::Search, r)) break;
            record(r);
            // A key frame asked for is one of the flood's, not of the recordings.
            std::string why = "malformed key-frame request";
            if (r.command == hx::kKeyFrame ? r.body.size() != 32 : !checkSearchRequest(r, why)) {
                fault(why);
                break;
            }
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        clientGone = true;
        m_changed.notify_all();
    });
    const bool backward = play.command == hx::kSearchBackward;
    const int64_t from = wire::getLE<uint32_t>(play.body.data() + 12);
    const unsigned channels = floodChannels();
    const unsigned perSecond = std::max(1u, m_config.floodPerSecond);
    const unsigned keyEvery = std::max(1u, m_config.floodKeyEvery);
    for (uint64_t k = 0;; ++k) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop || clientGone) break;
        }
        const unsigned channel = static_cast<unsigned>(k % channels);
        const uint64_t nth = k / channels;  // the channel's own count
        const int64_t second = static_cast<int64_t>(nth / perSecond);
        const int64_t utc = std::clamp<int64_t>(backward ? from - second : from + second, 0, UINT32_MAX);
        // References number a channel's frames, wrapping within their 16 bits.
        const auto ref = [channel](uint64_t n) { return reference(channel, static_cast<size_t>(n % 0xFFFF)); };
        const uint32_t marker = nth % keyEvery == 0 ? kKeyMarker : ref(nth - nth % keyEvery);
        const std::vector<uint8_t> answer = recordedFrameReply(play.command, channel, ref(nth),
                                                               static_cast<uint32_t>(utc), marker,
                                                               floodFrame(channel, static_cast<uint32_t>(nth)));
        if (!sendBytes(conn, answer)) break;
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_searchFrames;
        m_changed.notify_all();
    }
    m_server.drop(conn);
    reader.join();
}

bool HarbexPeer::checkSearchRequest(const HarbexRequest& r, std::string& why) const {
    if (r.category != 20 || r.parameter != 0) {
        why = "malformed search command " + std::to_string(r.command);
        return false;
    }
    switch (r.command) {
        case hx::kSearchForward:
        case hx::kSearchBackward: {
            if (r.body.size() != 32 || wire::getLE<uint16_t>(r.body.data() + 26) != 0) {
                why = "malformed search record";
                return false;
            }
            const unsigned group = wire::getLE<uint16_t>(r.body.data() + 24);
            const uint32_t word = (static_cast<uint32_t>(wire::getLE<uint16_t>(r.body.data() + 28)) << 16) |
                                  wire::getLE<uint16_t>(r.body.data() + 30);
            if (group >= 4 || 32 * group >= m_config.channelCount || word == 0) {
                why = "search record without channels";
                return false;
            }
            return true;
        }
        case hx::kKeyFrame: {
            if (r.body.size() != 32) {
                why = "malformed key-frame request";
                return false;
            }
            const unsigned channel = r.body[0];
            const uint32_t ref = wire::getLE<uint32_t>(r.body.data() + 4);
            auto it = m_config.recordings.find(channel);
            const size_t index = (ref & 0xFFFFu) - 1;
            if (it == m_config.recordings.end() || (ref >> 16) != channel || (ref & 0xFFFFu) == 0 ||
                index >= it->second.size() || it->second[index].key ||
                wire::getLE<uint32_t>(r.body.data() + 16) != keyMarker(channel, index)) {
                why = "key-frame request for no delta frame";
                return false;
            }
            return true;
        }
        case hx::kRecordMinute: {
            if (r.body.size() != 4 ||
                localDayStart(wire::getLE<uint32_t>(r.body.data())) != wire::getLE<uint32_t>(r.body.data())) {
                why = "minute-table request for " + std::to_string(wire::getLE<uint32_t>(r.body.data())) +
                      ", not the start of a local day";
                return false;
            }
            return true;
        }
        default:
            why = "unknown search command " + std::to_string(r.command);
            return false;
    }
}

bool HarbexPeer::answerSearch(Connection& conn, const HarbexRequest& r, SearchPace& pace) {
    const std::optional<HarbexScript> script = takeScript(r.command);
    if (script) {
        if (script->closeInstead) return false;
        if (script->silent) return true;
        if (script->raw) return sendBytes(conn, *script->raw) && !script->closeAfterRaw;
        if (script->refuse) return sendBytes(conn, replyBytes(r.command, 0, 0, {}));
    }
    switch (r.command) {
        case hx::kSearchForward:
        case hx::kSearchBackward: {
            std::optional<double> frameTime;
            const std::vector<uint8_t> answer = searchAnswer(r, frameTime);
            if (frameTime && m_config.selfPace > 0 && !waitUntilDue(pace, *frameTime)) return false;
            if (!sendBytes(conn, answer)) return false;
            if (frameTime) {
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_searchFrames;
                m_changed.notify_all();
            }
            return true;
        }
        case hx::kKeyFrame: {
            const unsigned channel = r.body[0];
            const size_t index = (wire::getLE<uint32_t>(r.body.data() + 4) & 0xFFFFu) - 1;
            const size_t key = (keyMarker(channel, index) & 0xFFFFu) - 1;
            return sendBytes(conn, replyBytes(r.command, 1, 0, m_config.recordings.at(channel).at(key).frame.payload));
        }
        default: {
            const std::vector<uint8_t> table = minuteTable(wire::getLE<uint32_t>(r.body.data()));
            return sendBytes(conn, replyBytes(r.command, 1, 0, table));
        }
    }
}

bool HarbexPeer::waitUntilDue(SearchPace& pace, double frameTime) {
    // A frame more than a few seconds from the last starts the DVR's pace anew
    // (a new play or a jump).
    const auto now = Clock::now();
    if (!pace.anchored || std::abs(frameTime - pace.last) > 3.0) {
        pace = {true, now, frameTime, frameTime};
        return true;
    }
    pace.last = frameTime;
    const auto due = pace.wall + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                     std::abs(frameTime - pace.anchor) / m_config.selfPace));
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_until(lock, due, [&] { return m_stop; });
    return !m_stop;
}

std::vector<uint8_t> HarbexPeer::searchAnswer(const HarbexRequest& r, std::optional<double>& frameTime) const {
    const bool backward = r.command == hx::kSearchBackward;
    const uint8_t* record = r.body.data();
    const unsigned group = wire::getLE<uint16_t>(record + 24);
    const uint32_t word = (static_cast<uint32_t>(wire::getLE<uint16_t>(record + 28)) << 16) |
                          wire::getLE<uint16_t>(record + 30);
    const uint32_t time = wire::getLE<uint32_t>(record + 12);
    struct Entry {
        uint32_t utc;
        unsigned channel;
        size_t index;
    };
    for (const auto& [channel, recording] : m_config.continuous) {
        if (channel / 32 == group && ((word >> (channel % 32)) & 1u) != 0) return continuousAnswer(r, frameTime);
    }
    std::vector<Entry> entries;
    for (const auto& [channel, frames] : m_config.recordings) {
        if (channel / 32 != group || ((word >> (channel % 32)) & 1u) == 0 || channel >= m_config.channelCount) continue;
        for (size_t i = 0; i < frames.size(); ++i) entries.push_back({frames[i].utc, channel, i});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.utc, a.channel, a.index) < std::tie(b.utc, b.channel, b.index);
    });
    // A frame's own header asks for the frame after it; any other record for
    // the first frame from its time on.
    std::optional<size_t> at;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (e.channel == record[0] && reference(e.channel, e.index) == wire::getLE<uint32_t>(record + 4) &&
            e.utc == time) {
            if (backward) {
                if (i > 0) at = i - 1;
            } else if (i + 1 < entries.size()) {
                at = i + 1;
            }
            if (!at) return replyBytes(r.command, 0, 0, {});
            break;
        }
    }
    if (!at) {
        for (size_t i = 0; i < entries.size(); ++i) {
            const size_t k = backward ? entries.size() - 1 - i : i;
            if (backward ? entries[k].utc <= time : entries[k].utc >= time) {
                at = k;
                break;
            }
        }
    }
    if (!at) return replyBytes(r.command, 0, 0, {});
    const Entry& e = entries[*at];
    if (e.utc / kSlotSeconds != time / kSlotSeconds) return replyBytes(r.command, 1, 101, {});
    const auto& recording = m_config.recordings.at(e.channel);
    size_t first = e.index;
    while (first > 0 && recording[first - 1].utc == e.utc) --first;
    size_t end = e.index + 1;
    while (end < recording.size() && recording[end].utc == e.utc) ++end;
    frameTime = e.utc + static_cast<double>(e.index - first) / static_cast<double>(end - first);
    return recordedFrameReply(r.command, e.channel, reference(e.channel, e.index), e.utc, keyMarker(e.channel, e.index),
                              recording[e.index].frame);
}

std::vector<uint8_t> HarbexPeer::recordedFrameReply(uint16_t command, unsigned channel, uint32_t ref, uint32_t utc,
                                                    uint32_t marker, HarbexLiveFrame frame) {
    frame.idx[0] = static_cast<uint8_t>(channel);
    std::vector<uint8_t> idx(frame.idx.begin(), frame.idx.end());
    wire::putLE<uint32_t>(idx, 4, ref);
    wire::putLE<uint32_t>(idx, 12, utc);
    wire::putLE<uint32_t>(idx, 16, marker);
    std::copy(idx.begin(), idx.end(), frame.idx.begin());
    const std::vector<uint8_t> message = liveMessage(channel, frame);
    return replyBytes(command, 1, 0, std::vector<uint8_t>(message.begin() + 8, message.end()));
}

std::vector<uint8_t> HarbexPeer::continuousAnswer(const HarbexRequest& r, std::optional<double>& frameTime) const {
    const bool backward = r.command == hx::kSearchBackward;
    const uint8_t* record = r.body.data();
    const unsigned group = wire::getLE<uint16_t>(record + 24);
    const uint32_t word = (static_cast<uint32_t>(wire::getLE<uint16_t>(record + 28)) << 16) |
                          wire::getLE<uint16_t>(record + 30);
    const uint32_t time = wire::getLE<uint32_t>(record + 12);
    std::vector<std::pair<unsigned, const HarbexContinuousRecording*>> channels;
    for (const auto& [channel, recording] : m_config.continuous) {
        if (channel / 32 != group || ((word >> (channel % 32)) & 1u) == 0 || channel >= m_config.channelCount ||
            recording.from >= recording.to || recording.perSecond == 0) {
            continue;
        }
        channels.emplace_back(channel, &recording);
    }
    struct Entry {
        uint32_t utc;
        unsigned channel;
        unsigned place;
    };
    const auto apart = [](const HarbexContinuousRecording& recording) {
        return static_cast<int64_t>(std::max(recording.secondsApart, 1u));
    };
    // A frame's reference numbers it in its recording, so that a request
    // carrying the header of another frame with a new time (as after a
    // move-on answer) is not taken for the header of the frame at that time.
    const auto ref = [&](unsigned channel, uint32_t t, unsigned place) {
        const HarbexContinuousRecording& recording = m_config.continuous.at(channel);
        const int64_t number = (t - recording.from) / apart(recording) * recording.perSecond + place;
        return reference(channel, static_cast<size_t>(number % 0xFFFF));
    };
    // The frames of one second in the order of the other recordings: by
    // channel, then by place.
    auto second = [&](uint32_t t) {
        std::vector<Entry> out;
        for (const auto& [channel, recording] : channels) {
            if (recording->from <= t && t < recording->to && (t - recording->from) % apart(*recording) == 0) {
                for (unsigned place = 0; place < recording->perSecond; ++place) out.push_back({t, channel, place});
            }
        }
        return out;
    };
    // The nearest second from t on (backward: up to t) that holds frames.
    auto nearest = [&](int64_t t) -> std::optional<uint32_t> {
        std::optional<uint32_t> best;
        for (const auto& [channel, recording] : channels) {
            const int64_t n = apart(*recording);
            const int64_t last = recording->to - 1 - (recording->to - 1 - recording->from) % n;
            if (backward ? t < recording->from : t > last) continue;
            // On the recording's grid of seconds that hold frames.
            const int64_t s = backward ? std::min<int64_t>(t, last) - (std::min<int64_t>(t, last) - recording->from) % n
                                       : std::max<int64_t>(t, recording->from) +
                                             (n - (std::max<int64_t>(t, recording->from) - recording->from) % n) % n;
            if (!best || (backward ? s > *best : s < *best)) best = static_cast<uint32_t>(s);
        }
        return best;
    };
    auto edge = [&](uint32_t s) {
        const std::vector<Entry> entries = second(s);
        return backward ? entries.back() : entries.front();
    };
    std::optional<Entry> at;
    // A frame's own header asks for the frame after it.
    const std::vector<Entry> own = second(time);
    for (size_t i = 0; i < own.size(); ++i) {
        if (own[i].channel != record[0] ||
            ref(own[i].channel, own[i].utc, own[i].place) != wire::getLE<uint32_t>(record + 4))
            continue;
        if (backward ? i > 0 : i + 1 < own.size()) {
            at = own[backward ? i - 1 : i + 1];
        } else if (const auto s = nearest(static_cast<int64_t>(time) + (backward ? -1 : 1))) {
            at = edge(*s);
        } else {
            return replyBytes(r.command, 0, 0, {});
        }
        break;
    }
    if (!at) {
        const auto s = nearest(time);
        if (!s) return replyBytes(r.command, 0, 0, {});
        at = edge(*s);
    }
    if (at->utc / kSlotSeconds != time / kSlotSeconds) return replyBytes(r.command, 1, 101, {});
    const HarbexContinuousRecording& recording = m_config.continuous.at(at->channel);
    frameTime = at->utc + static_cast<double>(at->place) / recording.perSecond;
    return recordedFrameReply(r.command, at->channel, ref(at->channel, at->utc, at->place), at->utc, kKeyMarker,
                              recording.frame ? recording.frame(at->channel, at->utc, at->place)
                                              : HarbexLiveFrame::tagged('M', {static_cast<uint8_t>(at->place), 0x42}));
}

std::vector<uint8_t> HarbexPeer::minuteTable(uint32_t dayStart) const {
    std::vector<uint8_t> table(static_cast<size_t>(m_config.channelCount) * 144, 0);
    for (const auto& [channel, frames] : m_config.recordings) {
        if (channel >= m_config.channelCount) continue;
        for (const auto& f : frames) {
            if (f.utc >= dayStart && f.utc - dayStart < 86400)
                table[channel * 144 + (f.utc - dayStart) / kSlotSeconds] = 1;
        }
    }
    for (const auto& [channel, recording] : m_config.continuous) {
        if (channel >= m_config.channelCount) continue;
        for (uint32_t slot = 0; slot < 144; ++slot) {
            const uint32_t from = dayStart + slot * kSlotSeconds;
            if (recording.from < from + kSlotSeconds && recording.to > from) table[channel * 144 + slot] = 1;
        }
    }
    return table;
}

uint32_t HarbexPeer::dayMask(uint32_t monthStart) const {
    const Date month = civil(local(monthStart, m_config.timeZoneBias));
    uint32_t mask = 0;
    for (const auto& [channel, frames] : m_config.recordings) {
        for (const auto& f : frames) {
            const Date d = civil(local(f.utc, m_config.timeZoneBias));
            if (d.year == month.year && d.month == month.month) mask |= 1u << (d.day - 1);
        }
    }
    for (const auto& [channel, recording] : m_config.continuous) {
        for (uint32_t day = monthStart; civil(local(day, m_config.timeZoneBias)).month == month.month; day += 86400) {
            if (recording.from < day + 86400 && recording.to > day) {
                mask |= 1u << (civil(local(day, m_config.timeZoneBias)).day - 1);
            }
        }
    }
    return mask;
}

uint32_t HarbexPeer::reference(unsigned channel, size_t index) {
    return (static_cast<uint32_t>(channel) << 16) | static_cast<uint32_t>(index + 1);
}

uint32_t HarbexPeer::keyMarker(unsigned channel, size_t index) const {
    const auto& frames = m_config.recordings.at(channel);
    if (frames.at(index).key) return kKeyMarker;
    for (size_t i = index; i-- > 0;) {
        if (frames[i].key) return reference(channel, i);
    }
    return 0;
}

uint32_t HarbexPeer::localDayStart(uint32_t utc) const {
    const int64_t l = local(utc, m_config.timeZoneBias);
    const int64_t start = l - (((l % 86400) + 86400) % 86400);
    return static_cast<uint32_t>(start + static_cast<int64_t>(m_config.timeZoneBias) * 60);
}

// ---- test controls ---------------------------------------------------------------------------

void HarbexPeer::script(uint16_t command, HarbexScript script) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts[command].push_back(std::move(script));
}

void HarbexPeer::pushLiveRaw(std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_liveOut.push_back(std::move(bytes));
    m_changed.notify_all();
}

void HarbexPeer::pushEvent(uint16_t kind, uint32_t value) { pushLiveRaw(eventMessage(kind, value)); }

void HarbexPeer::closeCommand() { drop(HarbexRequest::Connection::Command); }

void HarbexPeer::closeLive() { drop(HarbexRequest::Connection::Live); }

void HarbexPeer::drop(HarbexRequest::Connection kind) {
    for (auto& c : m_server.connections()) {
        if (static_cast<Connection&>(*c).kind == kind) m_server.drop(*c);
    }
}

std::vector<HarbexRequest> HarbexPeer::requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::vector<HarbexRequest> HarbexPeer::requests(uint16_t command) const {
    std::vector<HarbexRequest> out;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& r : m_requests) {
        if (r.connection == HarbexRequest::Connection::Command && r.command == command) out.push_back(r);
    }
    return out;
}

std::vector<HarbexRequest> HarbexPeer::searchRequests(uint16_t command) const {
    std::vector<HarbexRequest> out;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& r : m_requests) {
        if (r.connection == HarbexRequest::Connection::Search && r.command == command) out.push_back(r);
    }
    return out;
}

bool HarbexPeer::waitForSearchRequest(uint16_t command, size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
        size_t n = 0;
        for (const auto& r : m_requests) {
            if (r.connection == HarbexRequest::Connection::Search && r.command == command) ++n;
        }
        return n >= count;
    });
}

size_t HarbexPeer::searchConnections() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_searchConnections;
}

uint64_t HarbexPeer::searchFramesSent() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_searchFrames;
}

bool HarbexPeer::waitForSearchFrames(uint64_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_searchFrames >= count; });
}


std::vector<std::string> HarbexPeer::faults() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_faults;
}

uint32_t HarbexPeer::liveMask(unsigned group) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return group < 4 ? m_masks[group] : 0;
}

bool HarbexPeer::relayOn(unsigned relay) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return relay < 32 && ((m_relays >> relay) & 1u) != 0;
}

size_t HarbexPeer::liveConnections() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_liveConnections;
}

size_t HarbexPeer::commandConnections() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commandConnections;
}

uint64_t HarbexPeer::framesSent(unsigned channel) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_framesSent.find(channel);
    return it == m_framesSent.end() ? 0 : it->second;
}

bool HarbexPeer::waitForRequest(uint16_t command, size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
        size_t n = 0;
        for (const auto& r : m_requests) {
            if (r.connection == HarbexRequest::Connection::Command && r.command == command) ++n;
        }
        return n >= count;
    });
}

bool HarbexPeer::waitForLiveConnection(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_liveConnections >= count; });
}

bool HarbexPeer::waitForFrames(unsigned channel, uint64_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
        auto it = m_framesSent.find(channel);
        return it != m_framesSent.end() && it->second >= count;
    });
}

bool HarbexPeer::waitForClosed(HarbexRequest::Connection kind, size_t count, std::chrono::milliseconds timeout) const {
    return m_server.waitForConnections(
        [&](const std::vector<std::shared_ptr<simulators::ServerConnection>>& connections) {
            return static_cast<size_t>(std::count_if(connections.begin(), connections.end(), [&](const auto& c) {
                       return static_cast<const Connection&>(*c).kind == kind && !c->open;
                   })) >= count;
        },
        timeout);
}

}  // namespace peer
