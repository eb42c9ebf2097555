#include "simulators/pravik/PravikPeer.h"
#include "simulators/WireBytes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>

#include <tinyxml.h>

namespace peer {

namespace {

constexpr size_t kMaxLine = 1024;
constexpr size_t kMaxContent = 64 * 1024;  // no request of the protocol comes near this

const char* const kCommands[] = {"",
                                 "KeepAlive",
                                 "Login",
                                 "NDeviceInfo",
                                 "LoginSession",
                                 "NStartVideo",
                                 "NStopVideo",
                                 "NCameraInfo",
                                 "NCameraStatus",
                                 "NStartSearch",
                                 "NStopSearch",
                                 "NSearchCommand",
                                 "NGetRecordData",
                                 "NPTZCommand"};

int commandId(const std::string& name) {
    for (int i = 1; i < 14; ++i) {
        if (name == kCommands[i]) return i;
    }
    return -1;
}

// Root element and the children every request of the command carries, in order.
struct Shape {
    const char* root;
    std::vector<std::string> children;
    std::set<std::string> optional;  // may follow the fixed children
};

const std::map<std::string, Shape>& shapes() {
    static const std::map<std::string, Shape> table = {
        {"Login", {"LoginInfo", {"Name", "Password", "HostType"}, {}}},
        {"LoginSession", {"SessionInfo", {"MasterSessionID", "SessionType"}, {}}},
        {"NStartVideo", {"NStartVideo", {"ChannelNo", "StreamNo"}, {}}},
        {"NStopVideo", {"NStopVideo", {"ChannelNo", "StreamNo"}, {}}},
        {"NCameraInfo", {"NCameraInfo", {"ChannelNo"}, {}}},
        {"NCameraStatus", {"NCameraStatus", {"ChannelNo"}, {}}},
        {"NStartSearch", {"NStartSearch", {"StreamSessionID", "Channels"}, {}}},
        {"NStopSearch", {"NStopSearch", {"StreamSessionID", "Channels"}, {}}},
        {"NSearchCommand",
         {"NSearchCommand", {"StreamSessionID", "SearchCommand"}, {"Speed", "SeekTime", "SeekOption", "SkipMode"}}},
        {"NGetRecordData",
         {"NGetRecordData", {"StreamSessionID", "ChannelNo", "StartTime", "EndTime", "Resolution"}, {}}},
        {"NPTZCommand", {"NPTZCommand", {"ChannelNo", "CommandType"}, {"Speed", "Command"}}},
    };
    return table;
}

const char* kindName(PravikConnection kind) {
    switch (kind) {
        case PravikConnection::Command:
            return "command";
        case PravikConnection::Live:
            return "live";
        case PravikConnection::Playback:
            return "playback";
        case PravikConnection::Task:
            return "task";
        default:
            return "unknown";
    }
}

bool isDecimal(const std::string& s) {
    size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
    if (i >= s.size()) return false;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
    }
    return true;
}

}  // namespace

namespace pravikwire {

std::string answer(int result, const std::string& command, uint32_t messageId, const std::string& content) {
    char id[16];
    std::snprintf(id, sizeof id, "0x%08X", messageId);
    const char* reason = result == 200 ? "OK" : "Refused";
    std::string a = "IMSP/1.0\r\n" + std::to_string(result) + " " + reason + "\r\n";
    a += "Command: " + command + "\r\n";
    a += "ContentEncoding: None\r\n";
    a += "ContentLength: " + std::to_string(content.size()) + "\r\n";
    a += std::string("MessageID: ") + id + "\r\n";
    a += "Content: " + content + "\r\n\r\n";
    return a;
}

std::string withHeader(std::string answer, const std::string& name, const std::string& value) {
    const std::string key = "\r\n" + name + ": ";
    const size_t found = answer.find(key);
    if (found == std::string::npos) return answer;
    const size_t at = found + key.size();
    answer.replace(at, answer.find("\r\n", at) - at, value);
    return answer;
}

std::vector<uint8_t> streamFrame(uint8_t channel, uint8_t frameType, uint32_t time,
                                 const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> f(32, 0);
    std::memcpy(f.data(), "PVSI", 4);
    f[4] = channel;
    f[6] = frameType;
    wire::putLE<uint32_t>(f, 8, static_cast<uint32_t>(payload.size()));
    wire::putLE<uint32_t>(f, 12, time);
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

std::vector<uint8_t> recordStatus(uint32_t time, uint8_t kind, const std::vector<uint8_t>& status) {
    std::vector<uint8_t> f(18, 0);
    std::memcpy(f.data(), "PVRS", 4);
    wire::putLE<uint32_t>(f, 5, time);
    f[13] = kind;
    wire::putLE<uint32_t>(f, 14, static_cast<uint32_t>(status.size()));
    f.insert(f.end(), status.begin(), status.end());
    return f;
}

std::vector<uint8_t> eventFrame() {
    std::vector<uint8_t> f(16, 0);
    std::memcpy(f.data(), "PVEA", 4);
    f[4] = 1;
    return f;
}

std::string xml(const std::string& root, const std::vector<std::pair<std::string, std::string>>& children) {
    TiXmlDocument doc;
    doc.LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", ""));
    auto* r = new TiXmlElement(root.c_str());
    doc.LinkEndChild(r);
    for (const auto& [name, text] : children) {
        auto* e = new TiXmlElement(name.c_str());
        e->LinkEndChild(new TiXmlText(text.c_str()));
        r->LinkEndChild(e);
    }
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    doc.Accept(&printer);
    return printer.Str();
}

}  // namespace pravikwire

std::string PravikPeerRequest::field(const std::string& name) const {
    for (const auto& [n, v] : fields) {
        if (n == name) return v;
    }
    return {};
}

bool PravikPeerRequest::has(const std::string& name) const {
    return std::any_of(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; });
}

struct PravikPeer::Conn : simulators::ServerConnection {
    std::atomic<PravikConnection> kind{PravikConnection::Unknown};
    std::atomic<bool> active{true};  // false once the DVR dropped it or the client ended it
    bool authorized = false;         // a command connection whose Login was accepted (its own thread only)
};

PravikPeer::PravikPeer(PravikPeerConfig config) : config_(std::move(config)) {}

PravikPeer::~PravikPeer() { stop(); }

void PravikPeer::start() {
    server_.startFor<Conn>(
        {0}, [this](std::shared_ptr<Conn> c) { connectionLoop(std::move(c)); }, "pv-peer-conn");
    port_ = server_.port();
}

void PravikPeer::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_.exchange(true)) return;
    }
    changed_.notify_all();
    server_.stop();
}

bool PravikPeer::readLine(Conn& c, std::string& line) {
    line.clear();
    std::string byte;
    while (line.size() <= kMaxLine) {
        if (!server_.readExact(c, byte, 1)) return false;
        line += byte;
        if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
            line.resize(line.size() - 2);
            return true;
        }
    }
    fault(c, "header line too long");
    return false;
}

bool PravikPeer::readRequest(Conn& c, PravikPeerRequest& r) {
    std::string line;
    if (!readLine(c, line)) return false;
    if (line != "IMSP/1.0") {
        fault(c, "bad start line: " + line);
        return false;
    }
    static const char* const kOrder[] = {"Command", "ContentEncoding", "ContentLength", "MessageID"};
    std::map<std::string, std::string> headers;
    for (const char* name : kOrder) {
        if (!readLine(c, line)) return false;
        const std::string prefix = std::string(name) + ": ";
        if (line.compare(0, prefix.size(), prefix) != 0) {
            fault(c, std::string("expected header ") + name + ", got: " + line);
            return false;
        }
        headers[name] = line.substr(prefix.size());
    }
    r.command = headers["Command"];
    const int id = commandId(r.command);
    if (id < 0) {
        fault(c, "unknown command " + r.command);
        return false;
    }
    char expectedId[16];
    std::snprintf(expectedId, sizeof expectedId, "0x%08X", static_cast<unsigned>(id));
    if (headers["MessageID"] != expectedId) {
        fault(c, "MessageID " + headers["MessageID"] + " for " + r.command);
        return false;
    }
    r.messageId = static_cast<uint32_t>(id);
    if (headers["ContentEncoding"] != "None") {
        fault(c, "ContentEncoding " + headers["ContentEncoding"]);
        return false;
    }
    const std::string& lengthText = headers["ContentLength"];
    if (!isDecimal(lengthText) || lengthText[0] == '-' || lengthText.size() > 6 ||
        std::stoul(lengthText) > kMaxContent) {
        fault(c, "ContentLength " + lengthText);
        return false;
    }
    const size_t length = std::stoul(lengthText);
    std::string prefix, tail;
    if (!server_.readExact(c, prefix, 9)) return false;
    if (prefix != "Content: ") {
        fault(c, "no content line");
        return false;
    }
    if (!server_.readExact(c, r.content, length) || !server_.readExact(c, tail, 4)) return false;
    if (tail != "\r\n\r\n") {
        fault(c, "content not followed by two CR LF (ContentLength wrong?)");
        return false;
    }
    if (r.command == "KeepAlive" || r.command == "NDeviceInfo") {
        if (length != 0) {
            fault(c, r.command + " with content");
            return false;
        }
        return true;
    }
    // The content: one line of XML in the frame every request uses.
    if (r.content.find('\n') != std::string::npos || r.content.find('\r') != std::string::npos) {
        fault(c, "content has line breaks");
        return false;
    }
    TiXmlDocument doc;
    doc.Parse(r.content.c_str());
    if (doc.Error()) {
        fault(c, "malformed XML in " + r.command);
        return false;
    }
    const TiXmlDeclaration* decl = doc.FirstChild() ? doc.FirstChild()->ToDeclaration() : nullptr;
    if (decl == nullptr || std::string(decl->Version()) != "1.0") {
        fault(c, "no XML declaration in " + r.command);
        return false;
    }
    r.declaredEncoding = decl->Encoding();
    const bool camera = r.command == "NCameraInfo" || r.command == "NCameraStatus";
    if (r.declaredEncoding != (camera ? "utf-16" : "utf-8")) {
        fault(c, "encoding " + r.declaredEncoding + " in " + r.command);
        return false;
    }
    const TiXmlElement* root = doc.RootElement();
    const Shape& shape = shapes().at(r.command);
    if (root == nullptr || r.root.assign(root->Value()) != shape.root) {
        fault(c, "root of " + r.command);
        return false;
    }
    const TiXmlAttribute* a = root->FirstAttribute();
    if (a == nullptr || std::string(a->Name()) != "xmlns:xsi" ||
        std::string(a->Value()) != "http://www.w3.org/2001/XMLSchema-instance" || a->Next() == nullptr ||
        std::string(a->Next()->Name()) != "xmlns:xsd" ||
        std::string(a->Next()->Value()) != "http://www.w3.org/2001/XMLSchema" || a->Next()->Next() != nullptr) {
        fault(c, "namespace attributes of " + r.command);
        return false;
    }
    for (const TiXmlElement* e = root->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
        const std::string name = e->Value();
        std::string text = e->GetText() ? e->GetText() : "";
        if (name == "Channels") {
            for (const TiXmlElement* ch = e->FirstChildElement(); ch != nullptr; ch = ch->NextSiblingElement()) {
                const std::string t = ch->GetText() ? ch->GetText() : "";
                if (std::string(ch->Value()) != "ChannelNo" || !isDecimal(t)) {
                    fault(c, "bad channel list");
                    return false;
                }
                r.channels.push_back(std::stoi(t));
            }
        }
        r.fields.emplace_back(name, text);
    }
    for (size_t i = 0; i < r.fields.size(); ++i) {
        const bool fixed = i < shape.children.size();
        if ((fixed && r.fields[i].first != shape.children[i]) ||
            (!fixed && shape.optional.count(r.fields[i].first) == 0)) {
            fault(c, "unexpected element " + r.fields[i].first + " in " + r.command);
            return false;
        }
    }
    if (r.fields.size() < shape.children.size()) {
        fault(c, "missing elements in " + r.command);
        return false;
    }
    for (const char* numeric : {"ChannelNo", "StreamNo", "Speed", "Command", "StartTime", "EndTime", "SeekTime"}) {
        if (r.has(numeric) && !isDecimal(r.field(numeric))) {
            fault(c, std::string("non-numeric ") + numeric + " in " + r.command);
            return false;
        }
    }
    return true;
}

void PravikPeer::connectionLoop(std::shared_ptr<Conn> c) {
    simulators::LoopbackServer::noDelay(*c);
    while (!stop_ && c->active) {
        PravikPeerRequest r;
        r.connection = c->index;
        if (!readRequest(*c, r)) break;
        handle(*c, r);
    }
    drop(*c);
}

void PravikPeer::drop(Conn& c) {
    c.active = false;
    server_.drop(c);
    std::lock_guard<std::mutex> lock(mutex_);
    changed_.notify_all();
}

void PravikPeer::fault(Conn& c, const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        faults_.push_back(std::string(kindName(c.kind)) + " connection " + std::to_string(c.index) + ": " + text);
    }
    drop(c);
}

bool PravikPeer::send(Conn& c, const std::vector<uint8_t>& bytes) {
    return send(c, std::string(bytes.begin(), bytes.end()));
}

bool PravikPeer::send(Conn& c, const std::string& bytes) {
    return server_.write(c, bytes.data(), bytes.size(), config_.splitWrites ? 1 : 0);
}

bool PravikPeer::answer(Conn& c, const PravikPeerRequest& r, int result, const std::string& content) {
    if (config_.interleaveEvents && !send(c, pravikwire::eventFrame())) return false;
    return send(c, pravikwire::answer(result, r.command, r.messageId, content));
}

std::optional<PravikScript> PravikPeer::takeScript(const PravikPeerRequest& r) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = scripts_.find(r.command);
    if (it == scripts_.end()) return std::nullopt;
    if (it->second.channel && r.field("ChannelNo") != std::to_string(*it->second.channel)) return std::nullopt;
    PravikScript s = it->second;
    if (it->second.times > 0 && --it->second.times == 0) scripts_.erase(it);
    return s;
}

std::shared_ptr<PravikPeer::Conn> PravikPeer::find(PravikConnection kind) const {
    const auto conns = server_.connections();
    for (auto it = conns.rbegin(); it != conns.rend(); ++it) {
        auto c = std::static_pointer_cast<Conn>(*it);
        if (c->kind == kind && c->active) return c;
    }
    return nullptr;
}

PravikPeerFrame PravikPeer::frameFor(uint8_t channel, uint32_t index, bool playback) const {
    if (config_.frames) return config_.frames(channel, index, playback);
    return {config_.frameType, config_.framePayload};
}

void PravikPeer::streamFrames(PravikConnection kind, int channel) {
    auto target = find(kind);
    if (!target) return;
    for (int i = 0; i < config_.framesPerStart; ++i) {
        const PravikPeerFrame f = frameFor(static_cast<uint8_t>(channel), static_cast<uint32_t>(i), false);
        auto frame = pravikwire::streamFrame(static_cast<uint8_t>(channel), f.type,
                                             config_.frameTime + static_cast<uint32_t>(i), f.payload);
        if (config_.interleaveEvents && !send(*target, pravikwire::eventFrame())) return;
        if (!send(*target, frame)) return;
    }
}

// Frames of the selected channels from the position on, in time order
// (falling times when backward); the position moves past them.
void PravikPeer::playFrames(bool backward) {
    auto target = find(PravikConnection::Playback);
    if (!target) return;
    uint32_t index = 0;
    for (int i = 0; i < config_.framesPerStart; ++i) {
        const int64_t time = playbackPosition_ + (backward ? -i : i);
        for (int channel : playbackChannels_) {
            const PravikPeerFrame f = frameFor(static_cast<uint8_t>(channel), index++, true);
            if (!send(*target, pravikwire::streamFrame(static_cast<uint8_t>(channel), f.type,
                                                       static_cast<uint32_t>(time), f.payload))) {
                return;
            }
        }
    }
    playbackPosition_ += backward ? -config_.framesPerStart : config_.framesPerStart;
}

void PravikPeer::startStream(bool backward) {
    const uint64_t stream = streamNumber_.load();
    server_.spawn([this, stream, backward] { streamFramesFrom(stream, backward); }, "pv-peer-stream");
}

// Second after second from the position on; the position moves past each
// second as it is sent. Bounded by a day of recording.
void PravikPeer::streamFramesFrom(uint64_t stream, bool backward) {
    constexpr int kMaxSeconds = 86400;
    auto target = find(PravikConnection::Playback);
    if (!target) return;
    uint32_t index = 0;
    for (int n = 0; n < kMaxSeconds; ++n) {
        int64_t second = 0;
        std::vector<int> channels;
        {
            std::lock_guard<std::mutex> play(playMutex_);
            if (stop_ || streamNumber_.load() != stream) return;
            second = playbackPosition_;
            channels.assign(playbackChannels_.begin(), playbackChannels_.end());
            playbackPosition_ += backward ? -1 : 1;
        }
        if (second < 0 || second > static_cast<int64_t>(UINT32_MAX)) return;
        if (config_.streamSecondsApart > 1 && second % config_.streamSecondsApart != 0) continue;
        for (int k = 0; k < config_.streamFramesPerSecond; ++k) {
            for (int channel : channels) {
                if (streamNumber_.load() != stream) return;
                const PravikPeerFrame f = frameFor(static_cast<uint8_t>(channel), index++, true);
                if (!send(*target, pravikwire::streamFrame(static_cast<uint8_t>(channel), f.type,
                                                           static_cast<uint32_t>(second), f.payload))) {
                    return;
                }
            }
        }
    }
}

bool PravikPeer::sendFlooded(Conn& c, const std::vector<uint8_t>& bytes) {
    return server_.write(c, bytes.data(), bytes.size(), config_.splitWrites ? PravikPeerConfig::kFloodPiece : 0);
}

// Every channel of the flood in turn, each frame a moment later, until the
// connection ends.
void PravikPeer::floodLive(std::shared_ptr<Conn> target) {
    const int channels = std::max(config_.floodChannels, 1);
    for (uint32_t index = 0; !stop_ && target->active; ++index) {
        for (int channel = 0; channel < channels; ++channel) {
            const PravikPeerFrame f = frameFor(static_cast<uint8_t>(channel), index, false);
            const uint32_t time = config_.frameTime + index / PravikPeerConfig::kFloodFramesPerSecond;
            if (!sendFlooded(*target,
                             pravikwire::streamFrame(static_cast<uint8_t>(channel), f.type, time, f.payload))) {
                return;
            }
            ++liveFlooded_;
        }
    }
}

// Second after second from the position on, in the last play command's
// direction; a stop or a slower speed is not waited for.
void PravikPeer::floodPlayback(std::shared_ptr<Conn> target) {
    const int channels = std::max(config_.floodChannels, 1);
    const int perSecond = config_.streamFramesPerSecond > 0 ? config_.streamFramesPerSecond
                                                            : PravikPeerConfig::kFloodFramesPerSecond;
    // Counts the frames of each channel.
    uint32_t index = 0;
    while (!stop_ && target->active) {
        int64_t second = 0;
        {
            std::lock_guard<std::mutex> play(playMutex_);
            second = std::clamp<int64_t>(playbackPosition_, 0, UINT32_MAX);
            playbackPosition_ = second + (floodBackward_ ? -1 : 1);
        }
        for (int k = 0; k < perSecond; ++k, ++index) {
            for (int channel = 0; channel < channels; ++channel) {
                const PravikPeerFrame f = frameFor(static_cast<uint8_t>(channel), index, true);
                if (!sendFlooded(*target, pravikwire::streamFrame(static_cast<uint8_t>(channel), f.type,
                                                                  static_cast<uint32_t>(second), f.payload))) {
                    return;
                }
                ++playbackFlooded_;
            }
        }
    }
}

// Per second: one block per hour of the span, a status byte per second.
// Per day ("PerHour" is the coarsest resolution the DVR has): one byte per
// day of the span. A block of length 0 ends the data.
void PravikPeer::sendRecordData(const PravikPeerRequest& r, int blockLimit) {
    auto task = find(PravikConnection::Task);
    if (!task) return;
    int sent = 0;
    // False once the scripted number of blocks has gone out: the task connection is then dropped.
    auto sendBlock = [&](const std::vector<uint8_t>& block) {
        if (blockLimit >= 0 && sent >= blockLimit) return false;
        ++sent;
        return send(*task, block);
    };
    if (!config_.recordBlocks.empty()) {
        for (const auto& block : config_.recordBlocks) {
            if (!sendBlock(pravikwire::recordStatus(block.time, block.kind, block.status))) break;
        }
    } else {
        const int channel = std::stoi(r.field("ChannelNo"));
        const int64_t start = std::stoll(r.field("StartTime"));
        const int64_t end = std::stoll(r.field("EndTime"));
        auto recorded = [&](int64_t from, int64_t to) {
            for (const auto& rec : config_.recordings) {
                if (rec.channel == channel && rec.start < to && rec.end > from) return true;
            }
            return false;
        };
        const bool perDay = r.field("Resolution") == "PerHour";
        const int64_t step = perDay ? 86400 : 3600;
        for (int64_t t = start; t < end; t += step) {
            std::vector<uint8_t> status;
            if (perDay) {
                status.push_back(recorded(t, t + step) ? 1 : 0);
            } else {
                for (int64_t s = t; s < t + step; ++s) status.push_back(recorded(s, s + 1) ? 1 : 0);
            }
            if (!sendBlock(pravikwire::recordStatus(static_cast<uint32_t>(t), perDay ? 5 : 0, status))) break;
        }
    }
    if (blockLimit >= 0) {
        dropConnection(PravikConnection::Task);
        return;
    }
    send(*task, pravikwire::recordStatus(0, 0, {}));
}

void PravikPeer::handle(Conn& c, PravikPeerRequest& r) {
    bool dropCommandAfter = false;
    handleRequest(c, r, dropCommandAfter);
    if (dropCommandAfter) dropConnection(PravikConnection::Command);
}

void PravikPeer::handleRequest(Conn& c, PravikPeerRequest& r, bool& dropCommandAfter) {
    const PravikConnection before = c.kind;
    if (before == PravikConnection::Unknown) {
        // The first request tells what the connection is for.
        if (r.command == "Login") {
            c.kind = PravikConnection::Command;
        } else if (r.command == "LoginSession") {
            const std::string type = r.field("SessionType");
            bool known = true;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                known = loggedIn_;
            }
            if (!known || r.field("MasterSessionID") != config_.sessionId) {
                fault(c, "LoginSession with an unknown master session " + r.field("MasterSessionID"));
                return;
            }
            if (type == "LiveSession") c.kind = PravikConnection::Live;
            else if (type == "PlayBackSession") c.kind = PravikConnection::Playback;
            else if (type == "Task") c.kind = PravikConnection::Task;
            else {
                fault(c, "LoginSession of unknown type " + type);
                return;
            }
        } else {
            fault(c, r.command + " before any login");
            return;
        }
    } else if (before != PravikConnection::Command) {
        fault(c, r.command + " on a stream connection");
        return;
    } else if (r.command == "Login" || r.command == "LoginSession") {
        fault(c, r.command + " again on the command connection");
        return;
    } else if (!c.authorized) {
        fault(c, r.command + " before an accepted login");
        return;
    }
    r.kind = c.kind;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(r);
    }
    changed_.notify_all();

    if (auto s = takeScript(r)) {
        if (s->dropCommandBefore) dropConnection(PravikConnection::Command);
        dropCommandAfter = s->dropCommandAfter;
        if (s->mute) return;
        if (s->dropTaskAfterBlocks && r.command == "NGetRecordData") {
            answer(c, r, 200, "");
            std::lock_guard<std::mutex> play(playMutex_);
            sendRecordData(r, *s->dropTaskAfterBlocks);
            return;
        }
        if (s->raw) {
            send(c, s->raw->substr(0, s->closeAfter.value_or(std::string::npos)));
        } else if (s->result && !s->closeInstead) {
            answer(c, r, *s->result, "");
            return;
        }
        if (s->closeInstead || s->closeAfter) {
            drop(c);
            return;
        }
        if (s->raw) return;
    }

    const auto& cmd = r.command;
    if (cmd == "Login") {
        if (r.field("HostType") != "CMS") {
            fault(c, "HostType " + r.field("HostType"));
            return;
        }
        if (r.field("Name") != config_.user || r.field("Password") != config_.password) {
            answer(c, r, 401, "");
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            loggedIn_ = true;
        }
        c.authorized = true;
        answer(c, r, 200, pravikwire::xml("LoginResult", {{"SessionID", config_.sessionId}}));
    } else if (cmd == "LoginSession") {
        std::vector<std::pair<std::string, std::string>> children;
        if (c.kind == PravikConnection::Playback) children.push_back({"StreamSessionID", config_.streamSessionId});
        answer(c, r, 200, pravikwire::xml("SessionResult", children));
    } else if (cmd == "KeepAlive") {
        answer(c, r, 200, "");
    } else if (cmd == "NDeviceInfo") {
        TiXmlDocument doc;
        doc.LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", ""));
        auto* root = new TiXmlElement("NDeviceInfo");
        doc.LinkEndChild(root);
        auto add = [](TiXmlElement* parent, const std::string& name, const std::string& text) {
            auto* e = new TiXmlElement(name.c_str());
            e->LinkEndChild(new TiXmlText(text.c_str()));
            parent->LinkEndChild(e);
        };
        add(root, "CameraCapacity", std::to_string(config_.cameras.size()));
        add(root, "AudioCapacity", std::to_string(config_.audioCapacity));
        add(root, "SensorCapacity", std::to_string(config_.sensorCapacity));
        add(root, "RelayCapacity", std::to_string(config_.relayCapacity));
        auto* zone = new TiXmlElement("TimeZone");
        root->LinkEndChild(zone);
        for (const auto& [name, text] : config_.timeZone) add(zone, name, text);
        TiXmlPrinter printer;
        printer.SetStreamPrinting();
        doc.Accept(&printer);
        answer(c, r, 200, printer.Str());
    } else if (cmd == "NCameraInfo" || cmd == "NCameraStatus") {
        const int channel = std::stoi(r.field("ChannelNo"));
        if (channel < 0 || channel >= static_cast<int>(config_.cameras.size())) {
            answer(c, r, 400, "");
            return;
        }
        const PravikPeerCamera& cam = config_.cameras[static_cast<size_t>(channel)];
        auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
        if (cmd == "NCameraInfo") {
            answer(c, r, 200,
                   pravikwire::xml("NCameraInfo", {{"ChannelNo", r.field("ChannelNo")},
                                                   {"Assigned", flag(cam.assigned)},
                                                   {"SupportPTZ", flag(cam.ptz)},
                                                   {"SupportDualStream", flag(cam.dualStream)},
                                                   {"CameraName", cam.name}}));
        } else {
            answer(c, r, 200,
                   pravikwire::xml("NCameraStatus", {{"ChannelNo", r.field("ChannelNo")},
                                                     {"Assigned", flag(cam.assigned)},
                                                     {"Signal", cam.signal}}));
        }
    } else if (cmd == "NStartVideo") {
        answer(c, r, 200, "");
        if (config_.flood) {
            auto live = find(PravikConnection::Live);
            std::lock_guard<std::mutex> play(playMutex_);
            if (live && live != liveFlood_) {
                liveFlood_ = live;
                server_.spawn([this, live] { floodLive(live); }, "pv-peer-flood");
            }
            return;
        }
        streamFrames(PravikConnection::Live, std::stoi(r.field("ChannelNo")));
    } else if (cmd == "NStartSearch" || cmd == "NStopSearch" || cmd == "NSearchCommand" || cmd == "NGetRecordData") {
        if (r.field("StreamSessionID") != config_.streamSessionId) {
            answer(c, r, 401, "");
            return;
        }
        answer(c, r, 200, "");
        std::lock_guard<std::mutex> play(playMutex_);
        if (cmd == "NStartSearch") {
            playbackChannels_.insert(r.channels.begin(), r.channels.end());
        } else if (cmd == "NStopSearch") {
            for (int channel : r.channels) playbackChannels_.erase(channel);
        } else if (cmd == "NSearchCommand") {
            const std::string command = r.field("SearchCommand");
            ++streamNumber_;
            const bool play = command == "PlayFWD" || command == "PlayBWD";
            if (command == "SeekTime") {
                playbackPosition_ = std::stoll(r.field("SeekTime"));
            } else if (config_.flood) {
                if (play) floodBackward_ = command == "PlayBWD";
                auto playback = find(PravikConnection::Playback);
                if (play && playback && playback != playbackFlood_) {
                    playbackFlood_ = playback;
                    server_.spawn([this, playback] { floodPlayback(playback); }, "pv-peer-flood");
                }
            } else if (play && config_.streamFramesPerSecond > 0) {
                startStream(command == "PlayBWD");
            } else if (play) {
                playFrames(command == "PlayBWD");
            }
        } else if (cmd == "NGetRecordData") {
            sendRecordData(r);
        }
    } else {
        // NStopVideo, NPTZCommand: taken without comment.
        answer(c, r, 200, "");
    }
}

void PravikPeer::script(const std::string& command, PravikScript script) {
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_[command] = script;
}

bool PravikPeer::dropConnection(PravikConnection kind) {
    auto c = find(kind);
    if (!c) return false;
    drop(*c);
    return true;
}

bool PravikPeer::sendRaw(PravikConnection kind, const std::vector<uint8_t>& bytes) {
    auto c = find(kind);
    return c && send(*c, bytes);
}

std::vector<PravikPeerRequest> PravikPeer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<PravikPeerRequest> PravikPeer::requests(const std::string& command) const {
    std::vector<PravikPeerRequest> out;
    for (auto& r : requests()) {
        if (r.command == command) out.push_back(r);
    }
    return out;
}

std::vector<std::string> PravikPeer::faults() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}

bool PravikPeer::connected(PravikConnection kind) const { return find(kind) != nullptr; }

uint64_t PravikPeer::flooded(PravikConnection kind) const {
    return kind == PravikConnection::Live ? liveFlooded_.load() : playbackFlooded_.load();
}

bool PravikPeer::waitFor(const std::function<bool(const std::vector<PravikPeerRequest>&)>& pred,
                         std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return pred(requests_); });
}

bool PravikPeer::waitForCommand(const std::string& command, size_t count, std::chrono::milliseconds timeout) const {
    return waitFor(
        [&](const std::vector<PravikPeerRequest>& rs) {
            return static_cast<size_t>(std::count_if(rs.begin(), rs.end(), [&](const PravikPeerRequest& r) {
                       return r.command == command;
                   })) >= count;
        },
        timeout);
}

bool PravikPeer::waitForClosed(PravikConnection kind, std::chrono::milliseconds timeout) const {
    return server_.waitForConnections(
        [&](const std::vector<std::shared_ptr<simulators::ServerConnection>>& conns) {
            return std::none_of(conns.begin(), conns.end(), [&](const auto& c) {
                const auto& conn = static_cast<const Conn&>(*c);
                return conn.kind == kind && conn.active;
            });
        },
        timeout);
}

}  // namespace peer
