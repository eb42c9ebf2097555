// The simulated Harbex DVR's wire: the frames, events and replies it writes
// (little-endian, as the DVR lays them out), its login record, and the
// requests it reads, written whole, split or dripped.

#include "simulators/WireBytes.h"
#include "simulators/harbex/HarbexPeer.h"
#include "simulators/harbex/HarbexPeerConnection.h"
#include "simulators/harbex/HarbexPeerWire.h"

#include <algorithm>

namespace peer {

// The letter and the extra bytes reach the wire only through liveMessage's branch for frames that
// are not cubic; idx keeps its default here.
HarbexLiveFrame HarbexLiveFrame::tagged(uint8_t letter, std::vector<uint8_t> payload, std::vector<uint8_t> extra) {
    HarbexLiveFrame frame;
    frame.letter = letter;
    frame.payload = std::move(payload);
    frame.extra = std::move(extra);
    return frame;
}

// The size goes low byte first into the last four index bytes: a width of 1920 (0x0780) puts 0x80
// at 28 and 0x07 at 29.
HarbexLiveFrame HarbexLiveFrame::cubicKey(std::vector<uint8_t> jpeg, uint16_t width, uint16_t height) {
    HarbexLiveFrame frame;
    frame.cubic = true;
    frame.idx[3] = 75;  // quality
    // Four 0xFF bytes read as 0xFFFFFFFF, the value of hxpeer::kKeyMarker. cubicDelta leaves them
    // alone, which is what tells the two kinds apart.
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
    // Each field takes two bytes from 24 on, so width and height land at 28 and 30, where cubicKey
    // puts them too.
    for (int i = 0; i < 4; ++i) {
        frame.idx[24 + 2 * i] = static_cast<uint8_t>(fields[i]);
        frame.idx[25 + 2 * i] = static_cast<uint8_t>(fields[i] >> 8);
    }
    frame.payload = std::move(jpeg);
    return frame;
}

std::vector<uint8_t> HarbexPeer::liveMessage(unsigned channel, const HarbexLiveFrame& frame) {
    // The bytes after the 8-byte header and the 32-byte index. With 4 extra and 100 payload bytes,
    // rest is 112, the length field says 144 and the whole message is 152 bytes.
    const size_t rest = frame.cubic ? frame.payload.size() : 8 + frame.extra.size() + frame.payload.size();
    std::vector<uint8_t> out(8 + 32 + rest, 0);
    wire::putLE<uint16_t>(out, 0, static_cast<uint16_t>(channel));
    wire::putLE<uint32_t>(out, 4, static_cast<uint32_t>(32 + rest));
    std::copy(frame.idx.begin(), frame.idx.end(), out.begin() + 8);
    size_t at = 40;
    if (!frame.cubic) {
        // Must follow the copy of idx: the tag and the letter overwrite index bytes 24 to 28 of
        // the frame.
        wire::putLE<uint32_t>(out, 8 + 24, 0x45444F43u);  // "CODE"
        out[8 + 28] = frame.letter;
        // Second half of an 8-byte sub-header whose first four bytes stay zero; the extra bytes
        // come right after it, then the payload.
        wire::putLE<uint32_t>(out, at + 4, static_cast<uint32_t>(frame.extra.size()));
        at += 8;
        std::copy(frame.extra.begin(), frame.extra.end(), out.begin() + static_cast<long>(at));
        at += frame.extra.size();
    }
    std::copy(frame.payload.begin(), frame.payload.end(), out.begin() + static_cast<long>(at));
    return out;
}

// The value takes the place where replyBytes writes a body length, and bytes 2 and 3 stay zero.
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
    // Counts the body alone, not the 8 header bytes, just as readRequest takes the length of a
    // request.
    wire::putLE<uint32_t>(out, 4, static_cast<uint32_t>(body.size()));
    std::copy(body.begin(), body.end(), out.begin() + 8);
    return out;
}

std::vector<uint8_t> HarbexPeer::loginRecord() const {
    const unsigned ch = m_config.channelCount;
    // One mask word covers 32 channels, but the count goes 1, 2, 4 and never 3: 64 channels make a
    // record of 192 bytes, 65 make one of 200.
    const size_t words = ch <= 32 ? 1 : ch <= 64 ? 2 : 4;
    std::vector<uint8_t> out(176 + 4 * words + 8, 0);
    wire::putLE<uint32_t>(out, 0, static_cast<uint32_t>(m_config.timeZoneBias));
    wire::putLE<uint16_t>(out, 172, m_config.sessionId);
    for (size_t w = 0; w < words; ++w) {
        // Masks the configuration lacks go out as 0, and surplus ones are left out, so the
        // record's size depends on the channel count alone.
        wire::putLE<uint32_t>(out, 176 + 4 * w, w < m_config.hiddenMasks.size() ? m_config.hiddenMasks[w] : 0);
    }
    const size_t after = 176 + 4 * words;
    wire::putLE<uint16_t>(out, after, m_config.permissions);
    wire::putLE<uint16_t>(out, after + 4, m_config.advertisedPorts ? (*m_config.advertisedPorts)[0] : livePort());
    wire::putLE<uint16_t>(out, after + 6, m_config.advertisedPorts ? (*m_config.advertisedPorts)[1] : searchPort());
    return out;
}

// Pieces count across every connection, as one DVR's sending does.
bool HarbexPeer::sendBytes(Connection& c, const std::vector<uint8_t>& bytes) {
    // Dripping waits before every byte, the first included, and takes precedence over maxPiece.
    // Ten bytes at 5 ms take at least 50 ms.
    if (m_config.drip.count() > 0 && c.kind == HarbexRequest::Connection::Command) {
        for (const uint8_t byte : bytes) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                // True only when the peer stops; other notifications do not cut the pause short.
                // The lock is released before the write.
                if (m_changed.wait_for(lock, m_config.drip, [this] { return m_stop; })) return false;
            }
            if (!m_server.write(c, &byte, 1, 0)) return false;
        }
        return true;
    }
    simulators::LoopbackServer::Piece piece;
    // Zero means no splitting, and this test also keeps the modulo below from dividing by zero.
    if (m_config.maxPiece != 0) {
        piece = [this](size_t) {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Sizes run in a cycle whatever remains to be sent: a maxPiece of 3 gives 1, 2, 3, 1
            // and so on.
            return 1 + static_cast<size_t>(m_pieceCounter++ % m_config.maxPiece);
        };
    }
    return m_server.write(c, bytes.data(), bytes.size(), piece);
}

bool HarbexPeer::readRequest(Connection& conn, HarbexRequest::Connection kind, HarbexRequest& r) {
    uint8_t header[8];
    // An end of the connection here, even inside the header, is no fault; one inside the body is.
    if (!m_server.readExact(conn, header, 8)) return false;
    r.connection = kind;
    r.command = static_cast<uint16_t>(header[0] | (header[1] << 8));
    r.category = header[2];
    r.parameter = header[3];
    const uint32_t length = wire::getLE<uint32_t>(header + 4);
    // Checked before the resize, so a wild length allocates nothing. Exactly 4096 bytes still
    // pass.
    if (length > hxpeer::kMaxRequestBody) {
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

}  // namespace peer
