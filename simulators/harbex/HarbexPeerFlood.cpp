// The simulated Harbex DVR's flood: recorded frames on its channels as fast
// as the client reads them, whatever it asks, held back only by the socket.

#include "simulators/WireBytes.h"
#include "simulators/harbex/HarbexPeer.h"
#include "simulators/harbex/HarbexPeerConnection.h"
#include "simulators/harbex/HarbexPeerWire.h"

#include <algorithm>
#include <climits>

namespace peer {

using hxpeer::kKeyMarker;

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

}  // namespace peer
