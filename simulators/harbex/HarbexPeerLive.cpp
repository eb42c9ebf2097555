// The simulated Harbex DVR's live connection: admitted by its session id,
// then live frames of the masked channels at their interval (or the flood),
// and raw bytes and events the test pushes.

#include "simulators/WireBytes.h"
#include "simulators/harbex/HarbexPeer.h"
#include "simulators/harbex/HarbexPeerConnection.h"

namespace peer {

// Closed and Refused are told apart for the callers: serveSearch goes on serving after a refusal,
// while serveLive ends on either.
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
    // The id arrives low byte first, so the bytes 0x34 0x12 read as 0x1234. Even the right id is
    // refused until the last start request has been taken.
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
        // Blocks until a byte or the end comes; either way the client counts as gone, set under
        // the lock so that the waiting sender cannot miss it.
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
            channel = dueLiveChannel(lock, due, next, clientGone);
            // dueLiveChannel returns -1 for a stop, a gone client and pushed bytes alike, so the
            // three are told apart here while the lock is still held.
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
            // Made and sent without the lock, so a slow client does not hold up threads that need
            // it. Without a flood a channel is chosen only when m_config.frame is set, so the call
            // has a target.
            message = liveMessage(c, flooding ? floodFrame(c, static_cast<uint32_t>(index))
                                              : m_config.frame(c, static_cast<uint32_t>(index)));
            next = c + 1;
            // Counted from now, not from the missed due time, so a late frame is not followed by a
            // burst.
            due[c] = Clock::now() + m_config.frameInterval;
        }
        if (!sendBytes(conn, message)) break;
        if (channel >= 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_framesSent[static_cast<unsigned>(channel)];
            m_changed.notify_all();
        }
    }
    // The drop is there to end the reader's blocking read; without it join could wait on a client
    // that stays silent. The join has to come before returning, since the reader holds references
    // to conn and clientGone.
    m_server.drop(conn);
    reader.join();
    endConnection(conn);
}

// Under m_mutex.
int HarbexPeer::dueLiveChannel(std::unique_lock<std::mutex>& lock, const std::vector<Clock::time_point>& due,
                               unsigned next, const bool& clientGone) {
    for (;;) {
        if (m_stop || clientGone) return -1;
        if (!m_liveOut.empty()) return -1;
        int channel = -1;
        // The flood ignores masks, due times and the frame limit.
        if (m_liveFlooding) return static_cast<int>(next % floodChannels());
        std::optional<Clock::time_point> earliest;
        if (m_config.frame) {
            const auto now = Clock::now();
            // Starting at next gives the channels their turns: with four channels and next 3 the
            // order is 3, 0, 1, 2.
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
        if (channel >= 0) return channel;
        if (earliest) {
            // A changed mask, pushed bytes or the client's end wake this early, and the loop then
            // decides anew.
            m_changed.wait_until(lock, *earliest);
        } else {
            m_changed.wait(lock);
        }
    }
}

}  // namespace peer
