/*
 * Runs a loop for each accepted connection and gives the test's threads a view of what those loops
 * do. A loop reads a request, hands it to handle and repeats until a read fails, the DVR stops or
 * the connection is dropped. Requests, faults and scripts are guarded by mutex_, and changed_
 * wakes those waiting for news; the connections themselves are kept by server_. start has to come
 * first, as port() is 0 until then.
 */
#include "simulators/pravik/PravikPeer.h"

#include <algorithm>

#include "simulators/pravik/PravikPeerConnection.h"

// What the tests see of the simulated Pravik DVR: starting and stopping it,
// its connections, what it recorded. A request is read in PravikPeerWire.cpp
// and answered by its command's handler in PravikPeerRequests.cpp; what it
// sends on its own is in PravikPeerStreaming.cpp, what a test makes it do
// wrong in PravikPeerFaults.cpp.

namespace peer {

// Reads the seed from config_, as the parameter has been moved from; this needs config_ declared
// ahead of draw_.
PravikPeer::PravikPeer(PravikPeerConfig config) : config_(std::move(config)), draw_(config_.seed.value_or(0)) {}

PravikPeer::~PravikPeer() { stop(); }

void PravikPeer::start() {
    server_.startFor<Conn>(
        {0}, [this](std::shared_ptr<Conn> c) { connectionLoop(std::move(c)); }, "pv-peer-conn");
    port_ = server_.port();
}

void PravikPeer::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Setting the flag under mutex_ keeps a thread about to wait on changed_ from missing the
        // wake-up. A second call returns at once.
        if (stop_.exchange(true)) return;
    }
    changed_.notify_all();
    // Called without mutex_, which each connection thread takes in drop on its way out.
    server_.stop();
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

std::shared_ptr<PravikPeer::Conn> PravikPeer::find(PravikConnection kind) const {
    const auto conns = server_.connections();
    // Newest first, so a reconnected client is found before its older connection. The shared
    // pointer keeps the object valid if the connection is dropped meanwhile.
    for (auto it = conns.rbegin(); it != conns.rend(); ++it) {
        auto c = std::static_pointer_cast<Conn>(*it);
        if (c->kind == kind && c->active) return c;
    }
    return nullptr;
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
    // pred runs with mutex_ held, so it must keep to the list it is given; calling requests() from
    // it would lock mutex_ a second time.
    return changed_.wait_for(lock, timeout, [&] { return pred(requests_); });
}

bool PravikPeer::waitForCommand(const std::string& command, size_t count, std::chrono::milliseconds timeout) const {
    return waitFor(
        [&](const std::vector<PravikPeerRequest>& rs) {
            // Counts everything recorded so far, not just what follows this call: with one such
            // command already there, waiting for another takes a count of 2.
            return static_cast<size_t>(std::count_if(rs.begin(), rs.end(), [&](const PravikPeerRequest& r) {
                       return r.command == command;
                   })) >= count;
        },
        timeout);
}

bool PravikPeer::waitForClosed(PravikConnection kind, std::chrono::milliseconds timeout) const {
    return server_.waitForConnections(
        [&](const std::vector<std::shared_ptr<simulators::ServerConnection>>& conns) {
            // Also true when no connection of that kind was ever made.
            return std::none_of(conns.begin(), conns.end(), [&](const auto& c) {
                const auto& conn = static_cast<const Conn&>(*c);
                return conn.kind == kind && conn.active;
            });
        },
        timeout);
}

}  // namespace peer
