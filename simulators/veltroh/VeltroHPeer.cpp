#include "simulators/veltroh/VeltroHPeer.h"

#include "simulators/LoopbackListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <tuple>

namespace peer {

namespace {

constexpr size_t kMaxRequestBody = 64 * 1024;  // no request of the protocol comes near this

// Big-endian body reader; any short read marks the body bad.
struct BodyReader {
    const std::vector<uint8_t>& b;
    size_t pos = 0;
    bool ok = true;

    explicit BodyReader(const std::vector<uint8_t>& body) : b(body) {}
    bool need(size_t n) {
        if (!ok || b.size() - pos < n) {
            ok = false;
            return false;
        }
        return true;
    }
    uint8_t u8() {
        if (!need(1)) return 0;
        return b[pos++];
    }
    uint16_t u16() {
        if (!need(2)) return 0;
        uint16_t v = static_cast<uint16_t>((b[pos] << 8) | b[pos + 1]);
        pos += 2;
        return v;
    }
    uint32_t u32() {
        if (!need(4)) return 0;
        uint32_t v = (uint32_t{b[pos]} << 24) | (uint32_t{b[pos + 1]} << 16) | (uint32_t{b[pos + 2]} << 8) | b[pos + 3];
        pos += 4;
        return v;
    }
    std::vector<uint8_t> prefixed() {
        uint16_t n = u16();
        if (!need(n)) return {};
        std::vector<uint8_t> v(b.begin() + static_cast<long>(pos), b.begin() + static_cast<long>(pos + n));
        pos += n;
        return v;
    }
    std::string str() {
        auto v = prefixed();
        return std::string(v.begin(), v.end());
    }
    bool done() const { return ok && pos == b.size(); }
};

// Big-endian body writer.
struct BodyWriter {
    std::vector<uint8_t> b;
    BodyWriter& u8(uint8_t v) {
        b.push_back(v);
        return *this;
    }
    BodyWriter& u16(uint16_t v) {
        b.push_back(static_cast<uint8_t>(v >> 8));
        b.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    BodyWriter& u32(uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
        return *this;
    }
    BodyWriter& zeros(size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
    BodyWriter& str(const std::string& s) {
        u16(static_cast<uint16_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
};

std::string hexId(uint32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", id);
    return text;
}

bool isKnownBypass(const std::string& t) {
    return t == "DVR_INFO_REQUEST" || t == "DVR_INFO_VER" || t == "CONNECTION_INCREASE" || t == "DUAL_STREAM_INFO" ||
           t == "QUERY_TIMEZONE" || t == "PTZ_CNTL_START\n" || t == "PTZ_CNTL_END\n";
}

void nameThread(std::thread& t, const char* name) { pthread_setname_np(t.native_handle(), name); }

// Where a stream starts: now for live, else the asked date (YYYYMMDD) and
// time (HHMMSS), milliseconds since 1970 in the DVR's local time.
int64_t streamStartMs(bool live, uint32_t date, uint32_t time) {
    if (live) return static_cast<int64_t>(std::time(nullptr)) * 1000;
    std::tm tm{};
    tm.tm_year = static_cast<int>(date / 10000) - 1900;
    tm.tm_mon = static_cast<int>((date / 100) % 100) - 1;
    tm.tm_mday = static_cast<int>(date % 100);
    tm.tm_hour = static_cast<int>(time / 10000);
    tm.tm_min = static_cast<int>((time / 100) % 100);
    tm.tm_sec = static_cast<int>(time % 100);
    return static_cast<int64_t>(timegm(&tm)) * 1000;
}

// The stream header's date of a stream position (milliseconds since 1970,
// the DVR's local time).
VeltroHStreamDate streamDateAt(int64_t ms) {
    std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : 0);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    VeltroHStreamDate date;
    date.year = static_cast<uint16_t>(tm.tm_year + 1900);
    date.month = static_cast<uint8_t>(tm.tm_mon + 1);
    date.day = static_cast<uint8_t>(tm.tm_mday);
    date.hour = static_cast<uint8_t>(tm.tm_hour);
    date.minute = static_cast<uint8_t>(tm.tm_min);
    date.second = static_cast<uint8_t>(tm.tm_sec);
    return date;
}

}  // namespace

struct VeltroHPeer::Connection : simulators::ServerConnection {
    std::atomic<bool> loggedIn{false};
    std::optional<std::chrono::steady_clock::time_point> lastSend;  // under sendMutex
    std::atomic<bool> flooding{false};
    // Answers waiting to be written: a flood lets them go before its next
    // frame, as a DVR interleaves its answers with what it streams.
    std::mutex answerMutex;
    std::condition_variable answerSent;
    int answersWaiting = 0;  // under answerMutex
};

// One channel the DVR sends on its own: a live channel, or a recorded stream
// moving through its files forward or backward.
struct VeltroHPeer::Stream {
    std::weak_ptr<Connection> conn;
    int connection = 0;
    uint8_t channel = 0;
    bool live = false;
    bool backward = false;
    int64_t positionMs = 0;  // the requested play position (or the live start), ms since the epoch
    uint32_t file = 0;
    // Recorded: where the next file begins (forward) or ends (backward), and
    // the current file's start and frame count.
    int64_t cursorMs = 0;
    int64_t fileStartMs = 0;
    uint32_t fileFrames = 0;
    uint32_t index = 0;  // frames sent of the current file
    uint32_t sent = 0;   // frames sent since the stream opened
    bool headerSent = false;
    bool paused = false;
    bool waitingNextFile = false;
    bool ended = false;
    std::chrono::steady_clock::time_point due;
    // Closed (or replaced by a new open of its channel): nothing of it goes
    // out any more. Read under the connection's send mutex, so that no frame
    // built before the close follows the close's answer.
    std::atomic<bool> closed{false};
};

VeltroHPeer::VeltroHPeer(VeltroHPeerConfig config) : m_config(std::move(config)) {}

VeltroHPeer::~VeltroHPeer() { stop(); }

void VeltroHPeer::start() {
    m_server.startFor<Connection>(
        {0}, [this](std::shared_ptr<Connection> c) { connectionLoop(std::move(c)); }, "vh-peer-conn");
    m_port = m_server.port();
    m_streamThread = std::thread([this] { streamLoop(); });
    nameThread(m_streamThread, "vh-peer-stream");
}

void VeltroHPeer::stop() {
    {
        // Under the lock, so the stream thread cannot miss the stop between
        // testing it and starting to wait.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop.exchange(true)) return;
    }
    m_changed.notify_all();
    m_server.stop();
    if (m_streamThread.joinable()) m_streamThread.join();
}

bool VeltroHPeer::sendAll(Connection& c, const uint8_t* p, size_t n, const Stream* stream) {
    std::lock_guard<std::mutex> lock(c.sendMutex);
    if (m_silent || (stream != nullptr && stream->closed)) return false;
    const bool sent = simulators::LoopbackServer::writeLocked(c, p, n, m_config.maxPiece);
    if (sent && n != 0) c.lastSend = std::chrono::steady_clock::now();
    return sent;
}

bool VeltroHPeer::sendPacket(Connection& c, uint32_t id, uint32_t result, const std::vector<uint8_t>& body,
                             const Stream* stream) {
    BodyWriter w;
    w.u32(id).u32(result).u32(static_cast<uint32_t>(body.size()));
    w.b.insert(w.b.end(), body.begin(), body.end());
    return sendAll(c, w.b.data(), w.b.size(), stream);
}

void VeltroHPeer::connectionLoop(std::shared_ptr<Connection> c) {
    while (!m_stop) {
        uint8_t header[12];
        if (!m_server.readExact(*c, header, sizeof header)) break;
        std::vector<uint8_t> hb(header, header + 12);
        BodyReader hr(hb);
        const uint32_t id = hr.u32(), result = hr.u32(), length = hr.u32();
        if (length > kMaxRequestBody) {
            fault("connection " + std::to_string(c->index) + ": request " + hexId(id) + " announces a body of " +
                  std::to_string(length) + " bytes");
            break;
        }
        std::vector<uint8_t> body(length);
        if (length != 0 && !m_server.readExact(*c, body.data(), length)) {
            fault("connection " + std::to_string(c->index) + ": request " + hexId(id) + " ends inside its body");
            break;
        }
        handle(*c, id, result, std::move(body));
        if (!c->open) break;
    }
    m_server.end(*c);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_changed.notify_all();
}

void VeltroHPeer::fault(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.push_back(text);
    m_changed.notify_all();
}

std::optional<VeltroHScript> VeltroHPeer::takeScript(uint32_t id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_scripts.find(id);
    if (it == m_scripts.end()) return std::nullopt;
    VeltroHScript s = it->second;
    if (it->second.times > 0 && --it->second.times == 0) m_scripts.erase(it);
    return s;
}

bool VeltroHPeer::interruptibleWait(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto deadline = std::chrono::steady_clock::now() + d;
    return !m_changed.wait_until(lock, deadline, [this] { return m_stop.load(); });
}

void VeltroHPeer::handle(Connection& c, uint32_t id, uint32_t result, std::vector<uint8_t> body) {
    VeltroHRequest r;
    r.connection = c.index;
    r.id = id;
    r.headerResult = result;
    r.body = std::move(body);
    if (result != 0) {
        fault("connection " + std::to_string(c.index) + ": request " + hexId(id) + " carries result " +
              std::to_string(result) + " instead of 0");
    }
    Answer answer = decideDefault(c, r);
    bool closeAfter = false;
    bool keepAlive = (id == vh::kOSInfo || id == vh::kKeepAlive);
    std::optional<VeltroHScript> s = takeScript(id);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (keepAlive && m_muteKeepAlive) answer.none = true;
        if (keepAlive && m_config.streaming.ignoreKeepAliveWhileStreaming &&
            std::any_of(m_streams.begin(), m_streams.end(),
                        [&](const std::shared_ptr<Stream>& st) { return st->connection == c.index; })) {
            answer.none = true;
        }
        if (m_silent) answer.none = true;
    }
    if (s) {
        if (s->answerId) answer.id = *s->answerId;
        if (s->result) {
            answer.result = *s->result;
            answer.body.clear();
        }
        if (s->body) answer.body = *s->body;
        if (s->mute || s->closeInstead) answer.none = true;
        closeAfter = s->closeAfter || s->closeInstead;
    }
    if (!answer.none && !(s && s->raw)) {
        r.answerId = answer.id;
        r.answerResult = answer.result;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(r);
        m_changed.notify_all();
    }
    if (s && s->delay.count() > 0 && !interruptibleWait(s->delay)) return;
    if (answer.effect && answer.result == vh::kSuccess && !(s && s->closeInstead)) answer.effect();
    {
        std::lock_guard<std::mutex> lock(c.answerMutex);
        ++c.answersWaiting;
    }
    if (s && s->raw) {
        sendAll(c, s->raw->data(), s->raw->size());
    } else if (!answer.none) {
        sendPacket(c, answer.id, answer.result, answer.body);
    }
    {
        std::lock_guard<std::mutex> lock(c.answerMutex);
        --c.answersWaiting;
    }
    c.answerSent.notify_all();
    if (closeAfter) {
        m_server.drop(c);
        c.open = false;
    }
}

VeltroHPeer::Answer VeltroHPeer::decideDefault(Connection& c, VeltroHRequest& r) {
    Answer a;
    a.id = vh::answerOf(r.id);
    const std::string where = "connection " + std::to_string(c.index) + ": request " + hexId(r.id);
    BodyReader in(r.body);
    auto refuse = [&](const std::string& why, uint32_t code) {
        fault(where + ": " + why);
        a.result = code;
        a.body.clear();
        return a;
    };
    auto checkEnd = [&]() { return in.done(); };
    const bool model6 = m_config.dialect == VeltroHDialect::Model6;
    const bool model3 = m_config.dialect == VeltroHDialect::Model3;
    const bool veltroT = m_config.dialect == VeltroHDialect::VeltroT;

    if (r.id == vh::kLogin || r.id == vh::kJpegLogin) {
        if ((r.id == vh::kLogin && model3) || (r.id == vh::kJpegLogin && !model3)) {
            return refuse("login form this DVR does not speak", vh::kUnknownPid);
        }
        std::string user, password;
        if (model6) {
            const std::string userText = in.str(), passwordText = in.str();
            r.oemCode = in.u8();
            if (!checkEnd()) return refuse("malformed login body", vh::kInvalidParam);
            auto userBytes = base64Decode(userText), passwordBytes = base64Decode(passwordText);
            if (!userBytes || !passwordBytes) return refuse("credentials are not Base64", vh::kInvalidParam);
            auto u = decryptCredential(m_config.credentialKey, *userBytes);
            auto p = decryptCredential(m_config.credentialKey, *passwordBytes);
            if (!u || !p) return refuse("credentials are not whole cipher blocks", vh::kInvalidParam);
            user = *u;
            password = *p;
            r.credentialForm = "aria-base64";
        } else {
            user = in.str();
            password = in.str();
            r.oemCode = in.u8();
            if (!checkEnd()) return refuse("malformed login body", vh::kInvalidParam);
            r.credentialForm = "plain";
        }
        r.text = user;
        r.fields = {r.oemCode};
        if (user != m_config.user) {
            a.result = vh::kNotRegisteredUser;
        } else if (password != m_config.password) {
            a.result = vh::kWrongPassword;
        } else {
            r.credentialsAccepted = true;
            c.loggedIn = true;
            a.body = model3 ? jpegLoginAnswerBody() : loginAnswerBody();
            return a;
        }
        // A refused login answers with its code and no body, as the DVR does.
        if (m_config.closeOnLoginRefusal) c.open = false;
        return a;
    }

    if (!c.loggedIn) {
        return refuse("request before a successful login", vh::kNotPermitted);
    }

    switch (r.id) {
        case vh::kBypass: {
            if (r.body.empty() || r.body.back() != 0)
                return refuse("bypass text without its zero byte", vh::kInvalidParam);
            r.text.assign(r.body.begin(), r.body.end() - 1);
            if (r.text.find('\0') != std::string::npos)
                return refuse("bypass text holds a zero byte", vh::kInvalidParam);
            if (!isKnownBypass(r.text)) return refuse("unknown bypass text \"" + r.text + "\"", vh::kInvalidParam);
            const std::string text = bypassAnswer(r.text);
            a.body.assign(text.begin(), text.end());
            return a;
        }
        case vh::kDVRInfo: {
            std::string user;
            if (veltroT) {
                user = in.str();
                r.credentialForm = "plain";
            } else if (expectsEncipheredDvrInfo()) {
                auto bytes = base64Decode(in.str());
                if (!in.ok || !bytes) return refuse("user name is not Base64", vh::kInvalidParam);
                auto u = decryptCredential(m_config.credentialKey, *bytes);
                if (!u) return refuse("user name is not whole cipher blocks", vh::kInvalidParam);
                user = *u;
                r.credentialForm = "aria-base64";
            } else {
                auto bytes = in.prefixed();
                std::vector<uint8_t> expected;
                for (unsigned char ch : m_config.user) expected.push_back(static_cast<uint8_t>(ch * 2u));
                user = bytes == expected ? m_config.user : std::string("(doubled bytes that match no user)");
                r.credentialForm = "doubled";
            }
            if (!checkEnd()) return refuse("malformed DVR information request", vh::kInvalidParam);
            r.text = user;
            if (user != m_config.user) return refuse("DVR information asked for another user", vh::kNotRegisteredUser);
            a.body = dvrInfoAnswerBody();
            return a;
        }
        case vh::kHwInfo:
        case vh::kOSInfo:
        case vh::kProtoVersion:
        case vh::kKeepAlive: {
            if (!r.body.empty()) return refuse("body where none belongs", vh::kInvalidParam);
            if (r.id == vh::kHwInfo) a.body = {1, 0};
            if (r.id == vh::kOSInfo) a.body = {1, 0, 0, 0};
            if (r.id == vh::kProtoVersion) a.body = {1, 0, 0, 0};
            return a;
        }
        case vh::kControlPTZ: {
            const uint8_t channel = in.u8(), code = in.u8();
            if (!checkEnd()) return refuse("malformed PTZ request", vh::kInvalidParam);
            r.fields = {channel, code};
            if (channel >= m_config.channels.size()) return refuse("PTZ on a channel the DVR lacks", vh::kInvalidParam);
            return a;
        }
        case vh::kSetPreset: {
            const uint8_t channel = in.u8(), preset = in.u8();
            const uint16_t value = in.u16();
            if (!checkEnd() || value != 0xFFFF) return refuse("malformed preset request", vh::kInvalidParam);
            r.fields = {channel, preset, value};
            return a;
        }
        case vh::kGotoPreset: {
            const uint8_t channel = in.u8(), preset = in.u8(), flag = in.u8();
            if (!checkEnd()) return refuse("malformed preset request", vh::kInvalidParam);
            if (!veltroT && flag != 0) return refuse("preset flag not 0", vh::kInvalidParam);
            r.fields = {channel, preset, flag};
            return a;
        }
        case vh::kControlRelay: {
            const uint8_t relay = in.u8(), on = in.u8();
            if (!checkEnd() || on > 1) return refuse("malformed relay request", vh::kInvalidParam);
            r.fields = {relay, on};
            if (relay >= m_config.relayCount) return refuse("relay the DVR lacks", vh::kInvalidParam);
            return a;
        }
        case vh::kOpenVODChannel: {
            const std::string tag = in.str();
            const uint8_t kind = in.u8(), channel = in.u8();
            const uint32_t date = in.u32(), time = in.u32();
            const uint8_t flag = in.u8(), direction = in.u8();
            if (!checkEnd() || tag != "Trelis") return refuse("malformed channel request", vh::kInvalidParam);
            if ((kind != 0 && kind != 10 && kind != 11) || flag != 0 || (direction != 0 && direction != 2)) {
                return refuse("channel request with values outside the protocol", vh::kInvalidParam);
            }
            r.fields = {kind, channel, date, time, flag, direction};
            if (channel >= m_config.channels.size()) {
                return refuse("channel " + std::to_string(channel) + " the DVR does not have", vh::kBeyondChannel);
            }
            if (kind != 11 && (date != 0 || time != 0 || direction != 0)) {
                return refuse("live channel request with a time", vh::kInvalidParam);
            }
            a.body = {channel};
            a.effect = [this, &c, channel, kind, date, time, direction] {
                openStream(c, channel, kind != 11, date, time, direction == 2);
            };
            return a;
        }
        case vh::kPauseVODChannel: {
            const uint8_t channel = in.u8(), resume = in.u8();
            if (!checkEnd() || resume > 1) return refuse("malformed pause request", vh::kInvalidParam);
            r.fields = {channel, resume};
            a.body = {channel};
            a.effect = [this, &c, channel, resume] {
                std::lock_guard<std::mutex> lock(m_mutex);
                for (auto& st : m_streams) {
                    if (st->connection == c.index && (channel == 255 || st->channel == channel))
                        st->paused = resume == 0;
                }
                m_changed.notify_all();
            };
            return a;
        }
        case vh::kCloseSite:
        case vh::kNextVODFile: {
            const uint8_t channel = in.u8();
            if (!checkEnd()) return refuse("malformed channel request", vh::kInvalidParam);
            r.fields = {channel};
            a.body = {channel};
            if (r.id == vh::kNextVODFile && m_config.streaming.recordingEnd == VeltroHRecordingEnd::RefusedNextFile) {
                // At the end of the recording the request itself is refused;
                // the stream then sends nothing more.
                std::lock_guard<std::mutex> lock(m_mutex);
                for (auto& st : m_streams) {
                    if (st->connection != c.index || st->channel != channel || !st->waitingNextFile) continue;
                    if (hasNextFile(*st)) continue;
                    st->ended = true;
                    a.result = vh::kVodNoFile;
                }
                if (a.result != vh::kSuccess) return a;
            }
            if (r.id == vh::kCloseSite) {
                a.effect = [this, &c, channel] {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    std::erase_if(m_streams, [&](const std::shared_ptr<Stream>& st) {
                        const bool closing = st->connection == c.index && st->channel == channel;
                        if (closing) st->closed = true;
                        return closing;
                    });
                    m_changed.notify_all();
                };
            } else {
                a.effect = [this, &c, channel] {
                    // The next recording file, or the end of the recording.
                    std::lock_guard<std::mutex> lock(m_mutex);
                    for (auto& st : m_streams) {
                        if (st->connection != c.index || st->channel != channel || !st->waitingNextFile) continue;
                        st->waitingNextFile = false;
                        st->file += 1;
                        st->index = 0;
                        st->headerSent = false;
                        st->ended = !placeFile(*st);
                        st->due = std::chrono::steady_clock::now();
                    }
                    m_changed.notify_all();
                };
            }
            return a;
        }
        case vh::kMonthlyRecord:
        case vh::kDailyRecord: {
            const uint32_t date = in.u32(), mask = in.u32();
            if (!checkEnd()) return refuse("malformed record table request", vh::kInvalidParam);
            r.fields = {date, mask};
            if (mask != 0xFFFFFFFFu) return refuse("record table request for a channel subset", vh::kInvalidParam);
            const uint32_t month = (date / 100) % 100, day = date % 100;
            if (month < 1 || month > 12) return refuse("record table request with no valid month", vh::kInvalidParam);
            if (r.id == vh::kMonthlyRecord) {
                if (day != 0) return refuse("monthly request with a day", vh::kInvalidParam);
                auto it = m_config.monthDayMasks.find(date);
                BodyWriter w;
                w.u32(it == m_config.monthDayMasks.end() ? 0 : it->second);
                a.body = w.b;
            } else {
                if (day < 1 || day > 31) return refuse("daily request with no valid day", vh::kInvalidParam);
                a.body = dailyAnswerBody(date);
            }
            return a;
        }
        case vh::kOpenVODIPlayChannel: {
            const uint8_t channel = in.u8();
            const uint32_t stamp = in.u32();
            const uint8_t forward = in.u8();
            if (!checkEnd() || forward > 1) return refuse("malformed I-frame play request", vh::kInvalidParam);
            r.fields = {channel, stamp, forward};
            return a;
        }
        default:
            return refuse("unknown request id", vh::kUnknownPid);
    }
}

void VeltroHPeer::openStream(Connection& c, uint8_t channel, bool live, uint32_t date, uint32_t time, bool backward) {
    if (m_config.streaming.floodChannels > 0) {
        // The first channel asked for starts the flood; the DVR heeds nothing after it.
        if (c.flooding.exchange(true)) return;
        const int64_t positionMs = streamStartMs(live, date, time);
        auto conn = std::static_pointer_cast<Connection>(m_server.connection(c.index));
        if (!conn ||
            !m_server.spawn([this, conn, live, positionMs, backward] { floodLoop(conn, live, positionMs, backward); },
                            "vh-peer-flood")) {
            c.flooding = false;
        }
        return;
    }
    auto st = std::make_shared<Stream>();
    st->connection = c.index;
    st->conn = std::static_pointer_cast<Connection>(m_server.connection(c.index));
    st->channel = channel;
    st->live = live;
    st->backward = backward;
    st->positionMs = streamStartMs(live, date, time);
    if (!live) {
        st->cursorMs = st->positionMs;
        st->ended = !placeFile(*st);
    }
    st->due = std::chrono::steady_clock::now() + IntervalOf(*st);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Opening a channel again starts it again.
    std::erase_if(m_streams, [&](const std::shared_ptr<Stream>& s) {
        const bool replaced = s->connection == st->connection && s->channel == channel;
        if (replaced) s->closed = true;
        return replaced;
    });
    if (live && m_config.streaming.live == VeltroHLiveVideo::None) return;
    m_streams.push_back(st);
    m_changed.notify_all();
}

std::vector<uint8_t> VeltroHPeer::frameFor(uint8_t channel, uint32_t index, bool live) const {
    if (m_config.streaming.frame) return m_config.streaming.frame(channel, index, live);
    if (live && m_config.streaming.live == VeltroHLiveVideo::Jpeg) {
        return {0xFF, 0xD8, channel, static_cast<uint8_t>(index), 0xFF, 0xD9};
    }
    return {0, 0, 0, 1, 0x65, channel, static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index)};
}

void VeltroHPeer::streamLoop() {
    struct Send {
        std::shared_ptr<Connection> conn;
        std::shared_ptr<Stream> stream;  // whose frame or end it is
        uint32_t id;
        uint32_t result;
        std::vector<uint8_t> body;
        bool frame = false;  // the body is built outside the lock: a frame of (channel, index)
        bool jpeg = false;
        uint8_t channel = 0;
        uint32_t index = 0;
        bool live = false;
        uint32_t stamp = 0;
        int64_t recordingMs = 0;  // the recording time of a recorded frame
    };
    const auto& cfg = m_config.streaming;
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        if (m_silent) {
            m_changed.wait(lock, [this] { return m_stop.load(); });
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        std::optional<std::chrono::steady_clock::time_point> next;
        std::vector<Send> sends;
        for (auto it = m_streams.begin(); it != m_streams.end();) {
            const std::shared_ptr<Stream> stream = *it;
            Stream& st = *stream;
            auto conn = st.conn.lock();
            if (!conn || !conn->open) {
                it = m_streams.erase(it);
                continue;
            }
            ++it;
            if (st.paused || st.waitingNextFile) continue;
            if (auto limit = m_frameLimits.find(st.channel);
                limit != m_frameLimits.end() && st.headerSent && st.sent >= limit->second) {
                continue;
            }
            if (st.due > now) {
                next = next ? std::min(*next, st.due) : st.due;
                continue;
            }
            st.due = now + IntervalOf(st);
            next = next ? std::min(*next, st.due) : st.due;
            const bool jpeg = st.live && cfg.live == VeltroHLiveVideo::Jpeg;
            if (st.ended) {
                // No further file: told at once, or as the end of an empty
                // file whose next file is then refused.
                const uint32_t end = cfg.recordingEnd == VeltroHRecordingEnd::RefusedNextFile ? vh::kVodEndOfFrames
                                                                                              : vh::kVodNoFile;
                sends.push_back({conn, stream, 0xAA020101u, end, {st.channel, 1}});
                st.waitingNextFile = true;
                continue;
            }
            const int64_t startMs = st.live ? st.positionMs : st.fileStartMs;
            if (!jpeg && !st.headerSent) {
                const VeltroHStreamDate date = streamDateAt(startMs);
                sends.push_back({conn, stream, 0xAA020101u, vh::kSuccess,
                                 ssf::answerBody(st.channel, 0, ssf::headerData(date, cfg.zeroSizeHeaderBlock))});
                st.headerSent = true;
                continue;
            }
            if (!st.live && st.index >= st.fileFrames) {
                sends.push_back({conn, stream, 0xAA020101u, vh::kVodEndOfFrames, {st.channel, 1}});  // end of this file
                st.waitingNextFile = true;
                continue;
            }
            const uint32_t offset = static_cast<uint32_t>(((startMs % 1000) + 1000) % 1000);
            const uint32_t step = st.live || !st.backward ? st.index : st.fileFrames - 1 - st.index;
            const uint32_t stamp = offset + step * cfg.timeStampStep;
            Send frame{conn, stream, jpeg ? 0xAB020001u : 0xAA020101u, vh::kSuccess, {}};
            frame.frame = true;
            frame.jpeg = jpeg;
            frame.channel = st.channel;
            frame.index = st.index;
            frame.live = st.live;
            frame.stamp = stamp;
            frame.recordingMs = (startMs - offset) + stamp;
            sends.push_back(std::move(frame));
            st.index += 1;
            st.sent += 1;
        }
        if (!sends.empty()) {
            lock.unlock();
            for (auto& sd : sends) {
                if (sd.frame) {
                    auto bytes = !sd.live && cfg.recordedFrame ? cfg.recordedFrame(sd.channel, sd.recordingMs)
                                                               : frameFor(sd.channel, sd.index, sd.live);
                    if (sd.jpeg) {
                        // channel, u8, s16, s16, s32, s32, s32, 11 reserved bytes, then the picture
                        sd.body.assign(29, 0);
                        sd.body[0] = sd.channel;
                        sd.body.insert(sd.body.end(), bytes.begin(), bytes.end());
                    } else {
                        sd.body = ssf::answerBody(sd.channel, 1, ssf::dataUnit(sd.stamp, bytes));
                    }
                }
                const bool ok = sendPacket(*sd.conn, sd.id, sd.result, sd.body, sd.stream.get());
                if (ok && sd.frame) {
                    std::lock_guard<std::mutex> count(m_mutex);
                    m_framesSent[sd.conn->index] += 1;
                    m_changed.notify_all();
                }
            }
            lock.lock();
            continue;
        }
        if (next) {
            m_changed.wait_until(lock, *next);
        } else {
            m_changed.wait(lock);
        }
    }
}

void VeltroHPeer::floodLoop(const std::shared_ptr<Connection>& c, bool live, int64_t positionMs, bool backward) {
    const auto& cfg = m_config.streaming;
    const bool jpeg = live && cfg.live == VeltroHLiveVideo::Jpeg;
    const unsigned channels = std::min(cfg.floodChannels, 32u);
    const uint32_t step = cfg.timeStampStep != 0 ? cfg.timeStampStep : 40;
    const uint32_t perFile = live ? UINT32_MAX : std::max<uint32_t>(cfg.framesPerFile, 1);
    const int64_t fileMs = int64_t{perFile} * step;
    std::vector<uint32_t> sent(channels, 0);  // frames of each channel so far
    auto stopping = [&] { return m_stop.load() || m_floodStop.load() || !c->open; };
    while (!stopping()) {
        for (unsigned ch = 0; ch < channels && !stopping(); ++ch) {
            const uint32_t file = sent[ch] / perFile, index = sent[ch] % perFile;
            // Forward, file k starts k files after the position; backward, it ends k files before it.
            const int64_t startMs = live       ? positionMs
                                    : backward ? positionMs - (int64_t{file} + 1) * fileMs
                                               : positionMs + int64_t{file} * fileMs;
            const uint32_t offset = static_cast<uint32_t>(((startMs % 1000) + 1000) % 1000);
            const uint32_t stepInFile = backward && !live ? perFile - 1 - index : index;
            const uint32_t stamp = offset + stepInFile * step;
            const uint8_t channel = static_cast<uint8_t>(ch);
            std::vector<std::pair<uint32_t, std::vector<uint8_t>>> packets;
            if (!jpeg && index == 0) {
                const VeltroHStreamDate date = streamDateAt(startMs);
                packets.emplace_back(0xAA020101u,
                                     ssf::answerBody(channel, 0, ssf::headerData(date, cfg.zeroSizeHeaderBlock)));
            }
            const std::vector<uint8_t> bytes = !live && cfg.recordedFrame
                                                   ? cfg.recordedFrame(channel, startMs - offset + stamp)
                                                   : frameFor(channel, sent[ch], live);
            if (jpeg) {
                // channel, u8, s16, s16, s32, s32, s32, 11 reserved bytes, then the picture
                std::vector<uint8_t> body(29, 0);
                body[0] = channel;
                body.insert(body.end(), bytes.begin(), bytes.end());
                packets.emplace_back(0xAB020001u, std::move(body));
            } else {
                packets.emplace_back(0xAA020101u, ssf::answerBody(channel, 1, ssf::dataUnit(stamp, bytes)));
            }
            for (const auto& [id, body] : packets) {
                {
                    std::unique_lock<std::mutex> lock(c->answerMutex);
                    while (c->answersWaiting > 0 && !stopping()) {
                        c->answerSent.wait_for(lock, std::chrono::milliseconds(50));
                    }
                }
                if (stopping() || !sendPacket(*c, id, vh::kSuccess, body)) {
                    c->flooding = false;
                    return;
                }
            }
            sent[ch] += 1;
            std::lock_guard<std::mutex> count(m_mutex);
            m_framesSent[c->index] += 1;
        }
    }
    c->flooding = false;
}

void VeltroHPeer::stopFlood() { m_floodStop = true; }

bool VeltroHPeer::flooding(int connection) const {
    auto c = find(connection);
    return c && c->flooding;
}

bool VeltroHPeer::placeFile(Stream& st) const {
    const auto& cfg = m_config.streaming;
    if (st.file >= cfg.files || cfg.timeStampStep == 0) return false;
    const int64_t fileMs = int64_t{cfg.framesPerFile} * cfg.timeStampStep;
    // The stretch the file lies in: the one holding the cursor, else the next in the play's direction.
    int64_t from = INT64_MIN, to = INT64_MAX;
    if (!cfg.recorded.empty()) {
        std::optional<std::pair<int64_t, int64_t>> stretch;
        if (st.backward) {
            for (auto it = cfg.recorded.rbegin(); it != cfg.recorded.rend() && !stretch; ++it) {
                if (it->first < st.cursorMs && it->first < it->second) stretch = *it;
            }
            if (stretch) st.cursorMs = std::min(st.cursorMs, stretch->second);
        } else {
            for (auto it = cfg.recorded.begin(); it != cfg.recorded.end() && !stretch; ++it) {
                if (it->second > st.cursorMs && it->first < it->second) stretch = *it;
            }
            if (stretch) st.cursorMs = std::max(st.cursorMs, stretch->first);
        }
        if (!stretch) return false;
        std::tie(from, to) = *stretch;
    }
    const int64_t start = st.backward ? std::max(st.cursorMs - fileMs, from) : st.cursorMs;
    const int64_t end = st.backward ? st.cursorMs : std::min(st.cursorMs + fileMs, to);
    st.fileStartMs = start;
    st.fileFrames = static_cast<uint32_t>((end - start + cfg.timeStampStep - 1) / cfg.timeStampStep);
    st.cursorMs = st.backward ? start : end;
    return st.fileFrames > 0;
}

bool VeltroHPeer::hasNextFile(const Stream& st) const {
    Stream probe;
    probe.backward = st.backward;
    probe.file = st.file + 1;
    probe.cursorMs = st.cursorMs;
    return placeFile(probe);
}

std::chrono::milliseconds VeltroHPeer::IntervalOf(const Stream& st) const {
    const auto& cfg = m_config.streaming;
    if (st.live) return cfg.frameInterval;
    return cfg.recordedFrameInterval.value_or(std::chrono::milliseconds(0));
}

void VeltroHPeer::goSilent() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_silent = true;
    m_changed.notify_all();
}

std::optional<std::chrono::steady_clock::time_point> VeltroHPeer::lastSend(int connection) const {
    auto c = find(connection);
    if (!c) return std::nullopt;
    std::lock_guard<std::mutex> lock(c->sendMutex);
    return c->lastSend;
}

void VeltroHPeer::limitFrames(uint8_t channel, std::optional<uint32_t> maxFrames) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (maxFrames) {
        m_frameLimits[channel] = *maxFrames;
    } else {
        m_frameLimits.erase(channel);
    }
    m_changed.notify_all();
}

std::vector<uint8_t> VeltroHPeer::streamingChannels(int connection) const {
    std::vector<uint8_t> out;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& st : m_streams) {
        if (st->connection == connection) out.push_back(st->channel);
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool VeltroHPeer::waitForStreamingChannels(int connection, const std::vector<uint8_t>& channels,
                                           std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_until(lock, std::chrono::steady_clock::now() + timeout, [&] {
        std::vector<uint8_t> out;
        for (const auto& st : m_streams) {
            if (st->connection == connection) out.push_back(st->channel);
        }
        std::sort(out.begin(), out.end());
        return out == channels;
    });
}

std::vector<uint8_t> VeltroHPeer::pausedChannels(int connection) const {
    std::vector<uint8_t> out;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& st : m_streams) {
        if (st->connection == connection && st->paused) out.push_back(st->channel);
    }
    std::sort(out.begin(), out.end());
    return out;
}

uint64_t VeltroHPeer::framesSent(int connection) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_framesSent.find(connection);
    return it == m_framesSent.end() ? 0 : it->second;
}

std::string VeltroHPeer::bypassAnswer(const std::string& text) const {
    auto it = m_config.bypassAnswers.find(text);
    if (it != m_config.bypassAnswers.end()) return it->second;
    if (text == "DVR_INFO_REQUEST") {
        return "DVR_INFO_REQUEST = " + m_config.modelName + "-" + m_config.modelMiddle + "-" + m_config.capacity + "\n";
    }
    if (text == "DVR_INFO_VER") return "DVR_INFO_VER = " + m_config.firmware + "\n";
    if (text == "CONNECTION_INCREASE") {
        return m_config.refuseExtraConnection ? "CONNECTION_INCREASE = FAIL\n" : "CONNECTION_INCREASE = OK\n";
    }
    if (text == "DUAL_STREAM_INFO") return "DUAL_STREAM_INFO = 0\n";
    if (text == "QUERY_TIMEZONE") return m_config.timeZone;
    // PTZ start and end texts are acknowledged with themselves.
    return text;
}

bool VeltroHPeer::expectsEncipheredDvrInfo() const {
    if (m_config.dvrInfoEnciphered) return *m_config.dvrInfoEnciphered;
    unsigned v[4] = {0, 0, 0, 0};
    std::sscanf(m_config.firmware.c_str(), "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]);
    const int capacity = std::atoi(m_config.capacity.c_str());
    if (capacity == 240 && v[0] == 1 && v[1] == 0 && v[2] == 1 && v[3] <= 71) return false;
    if (capacity == 480 && v[0] == 1 && v[1] == 0 && v[2] == 0 && v[3] <= 26) return false;
    return m_config.modelName.rfind("ZQ", 0) != 0;
}

uint32_t VeltroHPeer::cameraMask() const {
    uint32_t mask = 0;
    for (size_t n = 0; n < m_config.channels.size() && n < 32; ++n) mask |= 0x80000000u >> n;
    return mask;
}

uint32_t VeltroHPeer::ptzMask() const {
    uint32_t mask = 0;
    for (size_t n = 0; n < m_config.channels.size() && n < 32; ++n) {
        if (m_config.channels[n].ptz) mask |= 0x80000000u >> n;
    }
    return mask;
}

std::vector<uint8_t> VeltroHPeer::loginAnswerBody() const {
    BodyWriter w;
    w.u16(0).u8(0).u32(cameraMask()).u32(0).u32(0).u32(ptzMask()).zeros(32 * 24);
    w.u16(static_cast<uint16_t>(m_config.channels.size()));
    for (const auto& ch : m_config.channels) w.str(ch.name);
    w.u8(0);
    return w.b;
}

std::vector<uint8_t> VeltroHPeer::dailyAnswerBody(uint32_t date) const {
    BodyWriter w;
    auto it = m_config.dayTables.find(date);
    if (it == m_config.dayTables.end()) {
        w.u8(0);
        return w.b;
    }
    w.u8(static_cast<uint8_t>(it->second.size()));
    for (const auto& table : it->second) {
        w.u8(table.channel);
        std::vector<uint8_t> minutes = table.minutes;
        minutes.resize(1440, 0);
        w.b.insert(w.b.end(), minutes.begin(), minutes.end());
    }
    return w.b;
}

std::vector<uint8_t> VeltroHPeer::jpegLoginAnswerBody() const {
    BodyWriter w;
    w.u32(cameraMask()).u32(ptzMask()).u32(0).u32(0).u32(0).u32(0);
    return w.b;
}

std::vector<uint8_t> VeltroHPeer::dvrInfoAnswerBody() const {
    BodyWriter w;
    w.u8(0).u32(0).u32(0).u8(static_cast<uint8_t>(m_config.channels.size())).u8(0).u8(0).u8(m_config.relayCount);
    w.u32(0).u8(m_config.permission).u8(0).u16(m_config.visibleMask).zeros(12);
    w.u8(1).u8(0).u8(1);  // first version
    w.u8(1).u8(0).u8(0);  // second version
    // network record: bool, 5 x u32, u16, u16, str, bool, str, u16, 16 raw bytes
    w.u8(0).u32(0).u32(0).u32(0).u32(0).u32(0).u16(0).u16(0).str("").u8(0).str("").u16(0).zeros(16);
    for (const auto& ch : m_config.channels) {
        w.str(ch.name).u8(1).u8(0).u8(0).u8(0).u8(0).u8(ch.ptz ? 1 : 0).u8(0).zeros(16);
    }
    w.zeros(16);
    return w.b;
}

void VeltroHPeer::script(uint32_t requestId, VeltroHScript s) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts[requestId] = std::move(s);
}

void VeltroHPeer::muteKeepAlive(bool mute) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_muteKeepAlive = mute;
}

std::shared_ptr<VeltroHPeer::Connection> VeltroHPeer::find(int connection) const {
    return std::static_pointer_cast<Connection>(m_server.connection(connection));
}

bool VeltroHPeer::push(int connection, uint32_t id, uint32_t result, const std::vector<uint8_t>& body) {
    auto c = find(connection);
    return c && sendPacket(*c, id, result, body);
}

bool VeltroHPeer::sendRaw(int connection, const std::vector<uint8_t>& bytes) {
    auto c = find(connection);
    return c && sendAll(*c, bytes.data(), bytes.size());
}

bool VeltroHPeer::pushJpeg(int connection, uint8_t channel, const std::vector<uint8_t>& jpeg) {
    // channel, u8, s16, s16, s32, s32, s32, 11 reserved bytes, then the picture
    BodyWriter w;
    w.u8(channel).u8(0).u16(0).u16(0).u32(0).u32(0).u32(0).zeros(11);
    w.b.insert(w.b.end(), jpeg.begin(), jpeg.end());
    return push(connection, 0xAB020001u, vh::kSuccess, w.b);
}

bool VeltroHPeer::pushStreamHeader(int connection, uint8_t channel, const VeltroHStreamDate& date) {
    return push(connection, 0xAA020101u, vh::kSuccess, ssf::answerBody(channel, 0, ssf::headerData(date)));
}

bool VeltroHPeer::pushStreamFrame(int connection, uint8_t channel, uint32_t timeStamp,
                                  const std::vector<uint8_t>& frame) {
    return push(connection, 0xAA020101u, vh::kSuccess, ssf::answerBody(channel, 1, ssf::dataUnit(timeStamp, frame)));
}

namespace ssf {

namespace {
// Little-endian writer of the recorded-stream encoding.
struct LE {
    std::vector<uint8_t> b;
    LE& u8(uint8_t v) {
        b.push_back(v);
        return *this;
    }
    LE& u16(uint16_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
        return *this;
    }
    LE& u32(uint32_t v) {
        for (int s = 0; s < 32; s += 8) b.push_back(static_cast<uint8_t>(v >> s));
        return *this;
    }
    LE& zeros(size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
    LE& block(uint32_t id, const std::vector<uint8_t>& body) {
        u32(id).u32(static_cast<uint32_t>(8 + body.size()));
        b.insert(b.end(), body.begin(), body.end());
        return *this;
    }
};
}  // namespace

std::vector<uint8_t> headerData(const VeltroHStreamDate& date, bool zeroSizeBlock) {
    // File properties: u8, u64, stream date, u8, 3 x u32, u8, u8, u16, u8, str, str (u8 lengths).
    LE file;
    file.u8(0).zeros(8);
    file.u16(0).u16(date.year).u8(date.month).u8(date.day).u8(date.hour).u8(date.minute).u8(date.second).u8(0).u16(0);
    file.u8(0).u32(0).u32(0).u32(0).u8(0).u8(0).u16(0).u8(0).u8(0).u8(0);
    // Video properties: u64[4], u8, u8, u16, u16, u8, parameter (u8, u8, bytes16, bytes8), bytes.
    LE video;
    video.zeros(32).u8(0).u8(0).u16(352).u16(240).u8(0).u8(0).u8(0).u16(0).u8(0).u8(0);
    LE blocks;
    if (zeroSizeBlock) blocks.u32(kVideoProperties).u32(0);
    blocks.block(kFileProperties, file.b).block(kVideoProperties, video.b);
    LE out;
    out.zeros(32).u32(kGlobal).u32(static_cast<uint32_t>(40 + blocks.b.size()));
    out.b.insert(out.b.end(), blocks.b.begin(), blocks.b.end());
    return out.b;
}

std::vector<uint8_t> dataUnit(uint32_t timeStamp, const std::vector<uint8_t>& frame, uint8_t flags) {
    LE u;
    u.u32(static_cast<uint32_t>(frame.size())).u8(flags).u32(timeStamp).u8(0).u8(0);
    u.b.insert(u.b.end(), frame.begin(), frame.end());
    return u.b;
}

std::vector<uint8_t> answerBody(uint8_t channel, uint8_t kind, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> body = {channel, kind};
    body.insert(body.end(), data.begin(), data.end());
    return body;
}

}  // namespace ssf

void VeltroHPeer::closeConnection(int connection) {
    if (auto c = find(connection)) m_server.drop(*c);
}

std::vector<VeltroHRequest> VeltroHPeer::requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::vector<VeltroHRequest> VeltroHPeer::requests(int connection) const {
    std::vector<VeltroHRequest> out;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& r : m_requests) {
        if (r.connection == connection) out.push_back(r);
    }
    return out;
}

std::vector<std::string> VeltroHPeer::faults() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_faults;
}

int VeltroHPeer::connectionCount() const { return static_cast<int>(m_server.connections().size()); }

bool VeltroHPeer::loggedIn(int connection) const {
    auto c = find(connection);
    return c && c->loggedIn;
}

bool VeltroHPeer::connectionOpen(int connection) const {
    auto c = find(connection);
    return c && c->open;
}

bool VeltroHPeer::waitFor(const std::function<bool(const std::vector<VeltroHRequest>&)>& pred,
                          std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_until(lock, std::chrono::steady_clock::now() + timeout, [&] { return pred(m_requests); });
}

bool VeltroHPeer::waitForRequestCount(size_t n, std::chrono::milliseconds timeout) const {
    return waitFor([n](const std::vector<VeltroHRequest>& r) { return r.size() >= n; }, timeout);
}

bool VeltroHPeer::waitForClosed(int connection, std::chrono::milliseconds timeout) const {
    return m_server.waitForClosed(connection, timeout);
}

}  // namespace peer
