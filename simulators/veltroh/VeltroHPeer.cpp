/*
 * Accepts client connections through a loopback server, each handed to connectionLoop, while one
 * more thread sends video. Requests, faults, streams and frame counts are shared under m_mutex;
 * the queries copy them out under that lock, and the waits sleep on m_changed until a predicate
 * over them holds. Pushes look up a connection by number and then write without m_mutex held here.
 * start() comes before any use of the port, and stop() ends both server and stream thread.
 */
#include "simulators/veltroh/VeltroHPeer.h"

#include <pthread.h>

#include <algorithm>

#include "simulators/veltroh/VeltroHPeerConnection.h"
#include "simulators/veltroh/VeltroHWire.h"

// What the tests see of the simulated VeltroH DVR: starting and stopping it,
// what it recorded, and what they push on a connection. A connection's
// requests are read and answered in VeltroHPeerSession.cpp, each kind by its
// handler in VeltroHPeerRequests.cpp; what it sends on its own is in
// VeltroHPeerStreaming.cpp, what a test makes it do wrong in
// VeltroHPeerFaults.cpp, the bytes it writes in VeltroHPeerBodies.cpp.

namespace peer {

namespace {

// Linux takes at most 15 characters here and refuses a longer name; the result is dropped, so such
// a thread would merely keep its old name.
void nameThread(std::thread& t, const char* name) { pthread_setname_np(t.native_handle(), name); }

}  // namespace

// m_config is declared before m_draws, so the seed is already in place when the generator reads
// it. Without a seed the generator starts from 0 but is never used, as draw() returns first.
VeltroHPeer::VeltroHPeer(VeltroHPeerConfig config) : m_config(std::move(config)), m_draws(m_config.seed.value_or(0)) {
    m_backwardFromAskedFrame = draw(2) == 1;
    // Drawn even when the configuration settles the pacing, so that a seed gives the same later
    // draws either way.
    const bool paced = draw(2) == 1;
    m_pacedSending = m_config.streaming.pacedSending.value_or(paced);
}

uint32_t VeltroHPeer::draw(uint32_t below) {
    // Also keeps below - 1 from wrapping when below is 0. The distribution includes both ends:
    // below = 3 gives 0, 1 or 2.
    if (!m_config.seed || below <= 1) return 0;
    std::lock_guard<std::mutex> lock(m_drawMutex);
    return std::uniform_int_distribution<uint32_t>(0, below - 1)(m_draws);
}

VeltroHPeer::~VeltroHPeer() { stop(); }

// Call once: assigning to m_streamThread while it is joinable would terminate the process.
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
        // A later call, such as the destructor's after an explicit stop(), finds the flag set and
        // does nothing.
        if (m_stop.exchange(true)) return;
    }
    m_changed.notify_all();
    m_server.stop();
    // Not joinable when start() was never called.
    if (m_streamThread.joinable()) m_streamThread.join();
}

std::optional<std::chrono::steady_clock::time_point> VeltroHPeer::lastSend(int connection) const {
    auto c = find(connection);
    if (!c) return std::nullopt;
    std::lock_guard<std::mutex> lock(c->sendMutex);
    return c->lastSend;
}

// Paused streams are included. Sorting makes the result independent of the order in which the
// streams were opened.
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
    // The predicate runs with m_mutex held, so it gathers the channels itself: streamingChannels()
    // would lock the mutex again. The match is exact: {0, 2} fails while 0, 1 and 2 stream, and an
    // empty list waits until none does.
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
    // An unknown connection reads as 0, like one without frames.
    return it == m_framesSent.end() ? 0 : it->second;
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
    vhwire::BodyWriter w;
    // The fixed part is 1 + 1 + 2 + 2 + 12 + 11 = 29 bytes, so the picture starts at offset 29.
    w.u8(channel).u8(0).u16(0).u16(0).u32(0).u32(0).u32(0).zeros(11);
    w.b.insert(w.b.end(), jpeg.begin(), jpeg.end());
    return push(connection, 0xAB020001u, vh::kSuccess, w.b);
}

bool VeltroHPeer::pushStreamHeader(int connection, uint8_t channel, const VeltroHStreamDate& date) {
    return push(connection, 0xAA020101u, vh::kSuccess, ssf::answerBody(channel, 0, ssf::headerData(date)));
}

// timeStamp counts from the date of the header pushed before: after a header of 10:20:30, 2000
// means 10:20:32.
bool VeltroHPeer::pushStreamFrame(int connection, uint8_t channel, uint32_t timeStamp,
                                  const std::vector<uint8_t>& frame) {
    return push(connection, 0xAA020101u, vh::kSuccess, ssf::answerBody(channel, 1, ssf::dataUnit(timeStamp, frame)));
}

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

// pred runs under m_mutex, at first and after each wake-up, so it must not call requests(),
// faults() or another method that takes the lock. On time-out the result is pred's last answer.
bool VeltroHPeer::waitFor(const std::function<bool(const std::vector<VeltroHRequest>&)>& pred,
                          std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_until(lock, std::chrono::steady_clock::now() + timeout, [&] { return pred(m_requests); });
}

bool VeltroHPeer::waitForRequestCount(size_t n, std::chrono::milliseconds timeout) const {
    // At least n, over all connections together, since several requests may arrive between two
    // tests.
    return waitFor([n](const std::vector<VeltroHRequest>& r) { return r.size() >= n; }, timeout);
}

bool VeltroHPeer::waitForClosed(int connection, std::chrono::milliseconds timeout) const {
    return m_server.waitForClosed(connection, timeout);
}

}  // namespace peer
