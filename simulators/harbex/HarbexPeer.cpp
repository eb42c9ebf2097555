/*
 * Runs a simulated DVR's three-port loopback server and gives tests a locked view of what it has
 * done. The constructor settles the seeded choices; start() then opens the listeners and hands
 * each accepted connection to the serving routine of its kind. Serving threads change the shared
 * record under m_mutex and notify m_changed. Test threads take copies under the same lock, or
 * block until a count in that record is reached. Waiting for closed connections goes through the
 * server's own list instead.
 */
#include "simulators/harbex/HarbexPeer.h"

#include <algorithm>

#include "simulators/harbex/HarbexPeerConnection.h"

// What the tests see of the simulated Harbex DVR: its life cycle, its ports,
// what it recorded. The bytes it writes and reads are in HarbexPeerWire.cpp;
// each connection is served in HarbexPeerCommand.cpp, HarbexPeerLive.cpp and
// HarbexPeerSearch.cpp; the flood is in HarbexPeerFlood.cpp, what a test
// makes it do wrong in HarbexPeerFaults.cpp.

namespace peer {

// The draws are taken in a fixed sequence, but some are skipped when the configuration already
// settles the choice, so a seed repeats its behaviour only with the same other settings. With
// order left at ByChannel, the first draw picks the order and the second m_forwardSeeksKey; with
// InTurn set, the first draw already goes to m_forwardSeeksKey. Adding or moving a draw changes
// what existing seeds produce.
HarbexPeer::HarbexPeer(HarbexPeerConfig config) : m_config(std::move(config)) {
    if (m_config.seed == 0) return;
    std::mt19937 draw(m_config.seed);
    if (m_config.order == HarbexPeerConfig::FrameOrder::ByChannel) {
        // The remainders 0, 1 and 2 are ByChannel, InTurn and Mixed, so the divisor must follow
        // the number of enumerators. ByChannel is also the default, so setting it explicitly does
        // not shield it from the seed.
        m_config.order = static_cast<HarbexPeerConfig::FrameOrder>(draw() % 3);
    }
    m_forwardSeeksKey = draw() % 2 == 0;
    m_config.playSeeksKey = m_config.playSeeksKey || draw() % 2 == 0;
    if (m_config.backwardAsk == HarbexPeerConfig::BackwardAsk::Before && draw() % 2 == 0) {
        m_config.backwardAsk = HarbexPeerConfig::BackwardAsk::FromItThenOn;
    }
    // A DVR whose seeks land on key frames seeks back from the second's last.
    const bool seeksFirst = draw() % 2 == 0 && !m_config.seekToKey;
    // Being optional, an explicit false survives the seed; only an unset value takes the draw.
    if (!m_config.backwardSeeksFirst) m_config.backwardSeeksFirst = seeksFirst;
}

HarbexPeer::~HarbexPeer() { stop(); }

void HarbexPeer::start() {
    m_server.start(
        {0, 0, 0},
        [this](int listener) {
            auto c = std::make_shared<Connection>();
            // The listener's position in the port list is cast straight to the enum, so list,
            // enumerators and the indexes in port(), livePort() and searchPort() must keep one
            // order: 0 command, 1 live, 2 search.
            c->kind = static_cast<HarbexRequest::Connection>(listener);
            if (c->kind == HarbexRequest::Connection::Command) {
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_commandConnections;
                m_changed.notify_all();
            }
            return c;
        },
        [this](const std::shared_ptr<simulators::ServerConnection>& connection) {
            // The cast holds because the factory above creates nothing but Connection objects.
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
    // Makes a second call harmless, as when a test stops the peer and the destructor then does so
    // again.
    if (!m_started) return;
    m_started = false;
    {
        // Set under the lock so that a thread between testing its condition and going to sleep
        // cannot miss the wake-up. The notification comes before the server's stop, which joins
        // threads that may still be waiting on m_changed.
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
    // No field changes here; holding the lock keeps the notification from falling between a
    // waiter's check and its sleep.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_changed.notify_all();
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

std::vector<HarbexRequest> HarbexPeer::requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::vector<HarbexRequest> HarbexPeer::requests(uint16_t command) const {
    std::vector<HarbexRequest> out;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& r : m_requests) {
        // The kind is compared too, because the record holds requests of other connections as
        // well.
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
    // Counts everything recorded so far, not just what arrives after the call: a test that has
    // seen two such requests and wants another passes 3. On timeout the result is the condition's
    // last value.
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

std::map<std::pair<unsigned, uint32_t>, size_t> HarbexPeer::keyFrameRequests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_keyFrameAsks;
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
    // The range test comes first because shifting a 32-bit value by 32 or more is undefined. With
    // m_relays at 0x5, relays 0 and 2 are on and relay 1 is off.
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
    // Looks the channel up without inserting it; one with no entry counts as 0 frames.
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
    // Does not take m_mutex, since the open flags are judged under the server's own wait. With two
    // command connections ended and one open, a count of 2 is met and 3 keeps waiting.
    return m_server.waitForConnections(
        [&](const std::vector<std::shared_ptr<simulators::ServerConnection>>& connections) {
            return static_cast<size_t>(std::count_if(connections.begin(), connections.end(), [&](const auto& c) {
                       return static_cast<const Connection&>(*c).kind == kind && !c->open;
                   })) >= count;
        },
        timeout);
}

}  // namespace peer
