// The simulated Harbex DVR's command connection: the start requests in their
// order (hello, site, scrambling, user, password, ...), then the operations,
// each checked strictly and given its reply, which a script may change.

#include "simulators/WireBytes.h"
#include "simulators/harbex/HarbexPeer.h"
#include "simulators/harbex/HarbexPeerConnection.h"
#include "simulators/harbex/HarbexPeerWire.h"

#include <algorithm>
#include <cstring>

namespace peer {

using namespace hxpeer;

namespace {

// The request's category, parameter and body length are the command's.
bool shapeIs(const HarbexRequest& r, uint8_t category, uint8_t parameter, size_t length, std::string& why) {
    if (r.category != category || r.parameter != parameter || r.body.size() != length) {
        why = "malformed command " + std::to_string(r.command);
        return false;
    }
    return true;
}

}  // namespace

// Both variables are local, so each connection begins the start sequence anew. answer advances
// them, and a failed read, check or answer ends the loop and the connection.
void HarbexPeer::serveCommand(Connection& conn) {
    size_t step = 0;
    bool scrambling = false;
    for (;;) {
        HarbexRequest r;
        if (!readRequest(conn, HarbexRequest::Connection::Command, r)) break;
        // The text is decoded before the request is recorded, so that defaultReply compares plain
        // text with the configured user and password whether or not scrambling was agreed.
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

// Both the order check and the login count measure step against this list: nine requests, or ten
// for model 2, whose option comes just before the extra information.
std::vector<uint16_t> HarbexPeer::startSequence() const {
    std::vector<uint16_t> sequence = {hx::kHello,    hx::kSiteChannel,  hx::kScrambleQuery, hx::kUser,
                                      hx::kPassword, hx::kLiveProtocol, hx::kSiteInfo,      hx::kCameraInfo};
    if (m_config.model == 2) sequence.push_back(hx::kModelOption);
    sequence.push_back(hx::kExtraInfo);
    return sequence;
}

bool HarbexPeer::checkRequest(const HarbexRequest& r, size_t step, std::string& why) const {
    const std::vector<uint16_t> sequence = startSequence();
    // With step 3 the command has to be kUser, and an operation sent this early is reported as out
    // of order. Past the end of the list a start request may come again and then meets its shape
    // check alone.
    if (step < sequence.size() && r.command != sequence[step]) {
        why = "command " + std::to_string(r.command) + " out of order, expected " + std::to_string(sequence[step]);
        return false;
    }
    switch (r.command) {
        case hx::kHello:
        case hx::kSiteChannel:
        case hx::kScrambleQuery:
        case hx::kExtraInfo:
        case hx::kUser:
        case hx::kPassword:
        case hx::kLiveProtocol:
        case hx::kSiteInfo:
        case hx::kCameraInfo:
        case hx::kModelOption:
            return checkStartRequest(r, why);
        default:
            return checkOperation(r, why);
    }
}

bool HarbexPeer::checkStartRequest(const HarbexRequest& r, std::string& why) const {
    switch (r.command) {
        case hx::kUser:
        case hx::kPassword:
            if (r.category != 0 || r.parameter != 0 || r.body.empty() || r.body.size() > kMaxLoginText) {
                why = "malformed login text";
                return false;
            }
            return true;
        case hx::kLiveProtocol:
        case hx::kSiteInfo:
            return shapeIs(r, 91, 0, 0, why);
        case hx::kCameraInfo:
            return shapeIs(r, 91, 1, 0, why);
        case hx::kModelOption:
            if (m_config.model != 2) {
                why = "model option request to a first-model DVR";
                return false;
            }
            if (!shapeIs(r, 0, 0, 1, why)) return false;
            if (r.body[0] != 1) {
                why = "model option value";
                return false;
            }
            return true;
        default:  // hello, site channel, scrambling query, extra information
            return shapeIs(r, 0, 0, 0, why);
    }
}

bool HarbexPeer::checkOperation(const HarbexRequest& r, std::string& why) const {
    // Rounded up to whole groups of 32: 32 channels give 63 / 32 = 1 group, 33 give 64 / 32 = 2,
    // so the mask parameter may then be 0 or 1.
    const unsigned groups = (m_config.channelCount + 31) / 32;
    switch (r.command) {
        case hx::kKeepAlive:
        case hx::kLiveStop:
            return shapeIs(r, 20, 0, 0, why);
        case hx::kLiveMask:
            if (r.category != 20 || r.parameter >= groups || r.body.size() != 4) {
                why = "malformed live mask request";
                return false;
            }
            return true;
        case hx::kRelayOn:
        case hx::kRelayOff:
            // Relays count from 1, which takeRelay needs for its shift by parameter - 1. shapeIs
            // then gets the request's own parameter and so tests only the category and the empty
            // body.
            if (r.parameter < 1 || r.parameter > m_config.relayCount) {
                why = "relay out of range";
                return false;
            }
            return shapeIs(r, 0, r.parameter, 0, why);
        case hx::kPTZ: {
            // The category holds the channel counted from 1, unlike the mask bits, which count
            // from 0. The length test also guards the speed read below.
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
            if (!shapeIs(r, 20, 0, 4, why)) return false;
            const uint32_t start = wire::getLE<uint32_t>(r.body.data());
            // The time has to be a local midnight and that local day the first. With a bias of -60
            // minutes the month begins at 23:00 UTC on the last day of the month before. dayMask
            // counts its days in steps of 86400 from this value.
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

bool HarbexPeer::answer(Connection& conn, const HarbexRequest& r, size_t& step, bool& scrambling) {
    const size_t startLength = startSequence().size();
    const std::optional<HarbexScript> script = takeScript(r.command);
    // This runs whatever the script says, so a mask or relay request takes effect even when its
    // reply is then withheld or refused.
    Reply reply = defaultReply(r);
    if (step < startLength) {
        ++step;
        if (step == startLength) {
            // Set before the last start reply goes out: a client that opens its live or search
            // connection on that reply would otherwise race admit, which refuses connections while
            // m_loggedIn is false.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_loggedIn = true;
            m_changed.notify_all();
        }
    }
    // A value here ends the answer: false closes the connection, true keeps it without the usual
    // reply. No value means the reply, perhaps altered, is still to be sent.
    if (const std::optional<bool> ended = applyScript(conn, script, reply)) return *ended;
    // Read from the reply after the script has had its say, so the peer decodes the login text the
    // way the client was told to send it.
    if (r.command == hx::kScrambleQuery) scrambling = reply.category == 1;
    return sendBytes(conn, replyBytes(reply.command, reply.category, reply.parameter, reply.body));
}

HarbexPeer::Reply HarbexPeer::defaultReply(const HarbexRequest& r) {
    Reply reply;
    reply.command = r.command;
    switch (r.command) {
        case hx::kSiteChannel:
            reply.body = {0,
                          static_cast<uint8_t>(m_config.channelCount),
                          0,
                          0,
                          m_config.versions[0],
                          m_config.versions[1],
                          m_config.versions[2],
                          m_config.versions[3]};
            break;
        case hx::kScrambleQuery:
            reply.category = m_config.wantScramble ? 1 : 0;
            break;
        case hx::kUser:
            reply.category = r.text == m_config.user ? 1 : 0;
            break;
        case hx::kPassword:
            reply.category = r.text == m_config.password ? 1 : 0;
            if (reply.category == 1) reply.body = loginRecord();
            break;
        case hx::kSiteInfo:
            reply.body.assign(16, 0);
            reply.body[10] = m_config.relayCount;
            break;
        case hx::kCameraInfo:
            cameraInfoReply(reply);
            break;
        case hx::kExtraInfo:
            reply.body.assign(16, 0x11);
            break;
        case hx::kKeepAlive:
            reply.category = m_config.keepAliveCategoryZero ? 0 : 1;
            break;
        case hx::kLiveMask:
            takeLiveMask(r);
            break;
        case hx::kLiveStop:
            takeLiveStop();
            break;
        case hx::kRelayOn:
        case hx::kRelayOff:
            takeRelay(r);
            break;
        case hx::kRecordDay:
            reply.body.assign(4, 0);
            wire::putLE<uint32_t>(reply.body, 0, dayMask(wire::getLE<uint32_t>(r.body.data())));
            break;
        default:
            break;
    }
    return reply;
}

void HarbexPeer::cameraInfoReply(Reply& reply) const {
    const unsigned ch = m_config.channelCount;
    // The parameter tells which record size follows: four channels make 4 * 20 = 80 bytes with
    // parameter 0, or 4 * 56 = 224 with parameter 1.
    const size_t size = m_config.oldCameraRecords ? 20 : 56;
    reply.parameter = m_config.oldCameraRecords ? 0 : 1;
    reply.body.assign(size * ch, 0);
    for (unsigned i = 0; i < ch; ++i) {
        HarbexCamera camera{"CAM" + std::to_string(i + 1), true, false};
        if (i < m_config.cameras.size()) camera = m_config.cameras[i];
        uint8_t* record = reply.body.data() + i * size;
        record[0] = static_cast<uint8_t>((camera.exists ? 0x01 : 0) | (camera.ptz ? 0x10 : 0));
        // The name is cut at 14 or 50 bytes and stays within its record (1 + 14 < 20, 1 + 50 <
        // 56); a shorter one is followed by the zeros assigned above.
        std::memcpy(record + 1, camera.name.data(), std::min<size_t>(camera.name.size(), size == 20 ? 14 : 50));
    }
}

void HarbexPeer::takeLiveMask(const HarbexRequest& r) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The whole word of the group is replaced. Bit b of word g stands for channel 32 * g + b, so
    // channel 37 is bit 5 of word 1.
    m_masks[r.parameter] = wire::getLE<uint32_t>(r.body.data());
    if (m_config.flood && m_masks[r.parameter] != 0) m_liveFlooding = true;
    m_changed.notify_all();
}

void HarbexPeer::takeLiveStop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::fill(std::begin(m_masks), std::end(m_masks), 0u);
}

void HarbexPeer::takeRelay(const HarbexRequest& r) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Relay 3 is 1 << 2 = 4. Setting or clearing that one bit leaves the other relays as they
    // were, and a repeated request changes nothing.
    const uint32_t bit = 1u << (r.parameter - 1);
    m_relays = r.command == hx::kRelayOn ? (m_relays | bit) : (m_relays & ~bit);
}

}  // namespace peer
