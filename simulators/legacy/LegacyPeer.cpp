/*
 * Runs three consecutive loopback listeners and gives each accepted connection its own copy of the
 * current script, while the tests watch and steer connections by index. To steer one, a method
 * fills its outbox or sets its close flag under _mutex, then wakes it once the lock is released.
 * Waits for logins, requests and late answers sleep on _changed, so code that alters what they
 * count has to notify it; waits for connections and closings go to the server. Stopping raises
 * _stopping first, so that delayed answers give up, and then stops the server.
 */
#include "simulators/legacy/LegacyPeer.h"

#include "simulators/legacy/LegacyPeerConnection.h"
#include "simulators/legacy/LegacyWire.h"

// What the tests see of the simulated Legacy DVR: its ports and script, what
// it recorded, and what they queue for a connection to send. The dialogue of
// a connection is in LegacyPeerSession.cpp, the answers by port in
// LegacyPeerLive.cpp and LegacyPeerPlayback.cpp, what it sends unasked in
// LegacyPeerStreaming.cpp, what its script breaks in LegacyPeerFaults.cpp.

namespace legacypeer {

LegacyPeer::LegacyPeer() {
    // Every connection the server holds is made by the first callback, which is what lets this
    // file cast them to Connection without a check.
    _server.startConsecutive(
        3,
        [this](int) {
            auto connection = std::make_shared<Connection>();
            std::lock_guard<std::mutex> lock(_mutex);
            connection->script = _script;
            return connection;
        },
        [this](const std::shared_ptr<simulators::ServerConnection>& connection) {
            serve(static_cast<Connection*>(connection.get()));
        },
        "lg-peer-conn");
    _port = _server.port(0);
}

LegacyPeer::~LegacyPeer() { stop(); }

void LegacyPeer::stop() {
    {
        // An answer waiting to go out late gives up.
        std::lock_guard<std::mutex> lock(_mutex);
        // Set under the lock, so a waiter that has just tested the flag and is about to sleep
        // cannot miss the notification.
        _stopping = true;
        _changed.notify_all();
    }
    // Called with _mutex released, because the threads being stopped take it themselves on their
    // way out.
    _server.stop();
}

// Callers count from 0, the server's lookup from 1. A null result stays null through the cast, so
// callers test for it.
std::shared_ptr<LegacyPeer::Connection> LegacyPeer::find(size_t connection) const {
    return std::static_pointer_cast<Connection>(_server.connection(static_cast<int>(connection) + 1));
}

void LegacyPeer::setScript(const Script& script) {
    std::lock_guard<std::mutex> lock(_mutex);
    _script = script;
}

// Takes _mutex itself, which is not recursive: calling this with the lock held would deadlock.
void LegacyPeer::violation(const std::string& text) {
    std::lock_guard<std::mutex> lock(_mutex);
    _violations.push_back(text);
    _changed.notify_all();
}

size_t LegacyPeer::connectionCount() { return _server.connections().size(); }

bool LegacyPeer::waitForConnections(size_t count, std::chrono::milliseconds timeout) {
    return _server.waitForConnections([&](const auto& connections) { return connections.size() >= count; }, timeout);
}

// Counts afresh at each wake-up, over all three ports together; a count of 0 succeeds at once.
bool LegacyPeer::waitForLogins(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, timeout, [&] {
        size_t n = 0;
        for (auto& c : _server.connections()) {
            n += static_cast<const Connection&>(*c).loggedIn ? 1 : 0;
        }
        return n >= count;
    });
}

int LegacyPeer::portIndexOf(size_t connection) {
    auto c = find(connection);
    return c ? c->listener : -1;
}

std::vector<Request> LegacyPeer::requests(size_t connection) {
    auto c = find(connection);
    std::lock_guard<std::mutex> lock(_mutex);
    // Copied under the lock, so the caller's list stays as it was while more requests arrive. An
    // unknown connection looks like one that has sent nothing.
    return c ? c->requests : std::vector<Request>();
}

// The count runs from the connection's start, so waiting for a second request of a type takes 2,
// not 1. The connection is looked up at each wake-up and need not exist when the wait begins.
bool LegacyPeer::waitForRequest(size_t connection, uint16_t type, size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, timeout, [&] {
        auto c = find(connection);
        if (!c) {
            return false;
        }
        size_t n = 0;
        for (const Request& r : c->requests) {
            n += r.type == type ? 1 : 0;
        }
        return n >= count;
    });
}

bool LegacyPeer::waitForClosed(size_t connection, std::chrono::milliseconds timeout) {
    return _server.waitForClosed(static_cast<int>(connection) + 1, timeout);
}

// The counter covers all connections and is never reset, so count is a running total.
bool LegacyPeer::waitForLateAnswers(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, timeout, [&] { return _lateAnswersDue >= count; });
}

// Looks up the shared pointer behind c so that the connection outlives the delay. If the server no
// longer lists it, the answer is dropped and never counted as due.
void LegacyPeer::sendLate(Connection* c, std::string bytes, std::chrono::milliseconds after) {
    std::shared_ptr<Connection> connection;
    for (const auto& candidate : _server.connections()) {
        if (candidate.get() == c) {
            connection = std::static_pointer_cast<Connection>(candidate);
        }
    }
    if (!connection) {
        return;
    }
    // Fixed before the thread starts, so a slow start does not lengthen the delay.
    const auto due = std::chrono::steady_clock::now() + after;
    _server.spawn(
        [this, connection, bytes = std::move(bytes), due] {
            {
                std::unique_lock<std::mutex> lock(_mutex);
                if (_changed.wait_until(lock, due, [&] { return _stopping; })) {
                    return;
                }
                // Queued rather than written here, so the late bytes do not cut into a frame the
                // serving thread is sending.
                connection->outbox.push_back(bytes);
                ++_lateAnswersDue;
                _changed.notify_all();
            }
            simulators::LoopbackServer::wake(*connection);
        },
        "lg-peer-late");
}

void LegacyPeer::holdLate(std::chrono::milliseconds after) {
    // Must come before the lock below, since hold() takes _mutex itself. The answer counts as due
    // even when a stop ended the wait early.
    hold(after);
    std::lock_guard<std::mutex> lock(_mutex);
    ++_lateAnswersDue;
    _changed.notify_all();
}

void LegacyPeer::hold(std::chrono::milliseconds after) {
    const auto due = std::chrono::steady_clock::now() + after;
    std::unique_lock<std::mutex> lock(_mutex);
    // Other notifications on _changed only recheck the flag, so just the due time or a stop ends
    // the wait.
    _changed.wait_until(lock, due, [&] { return _stopping; });
}

std::vector<std::string> LegacyPeer::violations() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _violations;
}

void LegacyPeer::queueFrame(size_t connection, const std::string& bytes) {
    auto c = find(connection);
    if (!c) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        c->outbox.push_back(bytes);
    }
    simulators::LoopbackServer::wake(*c);
}

// The body is the code as one byte (-1 becomes 0xFF), then the text, then the value.
void LegacyPeer::sendFin(size_t connection, int8_t code, const std::string& text, uint16_t value) {
    queueFrame(connection, frame(6, std::string(1, static_cast<char>(code)) + wireString(text) + be16(value)));
}

void LegacyPeer::sendUnknownType(size_t connection, uint16_t type) { queueFrame(connection, frame(type, "data")); }

void LegacyPeer::sendAliveRequest(size_t connection) { queueFrame(connection, frame(7, std::string(1, '\0'))); }

void LegacyPeer::sendFrame(size_t connection, uint16_t type, const std::string& body) {
    queueFrame(connection, frame(type, body));
}

void LegacyPeer::sendRaw(size_t connection, const std::string& bytes) { queueFrame(connection, bytes); }

// The change is dated with the same fixed time in every report, so tests can compare against it.
void LegacyPeer::sendEvent(size_t connection, int kind, uint32_t mask) {
    // Four bytes, the state's channel mask and the time of the change.
    auto part = [&](int partKind) {
        return u8s(partKind) + std::string(4, '\0') + be32(mask) + wireDateTime(2024, 3, 1, 10, 20, 30);
    };
    std::string body;
    // Kind 1 strings together parts 2, 3 and 4 with the same mask, then a part 5 with eight zero
    // bytes where the others have four zeros and the mask. Other kinds are not checked: the number
    // becomes the part's tag.
    if (kind == 1) {
        body = u8s(1) + part(2) + part(3) + part(4) + u8s(5) + std::string(8, '\0') +
               wireDateTime(2024, 3, 1, 10, 20, 30);
    } else {
        body = part(kind);
    }
    queueFrame(connection, frame(0x106, body));
}

void LegacyPeer::stopFlood() {
    // Stored before the wakes, so a connection woken by them already finds the flood stopped.
    _floodStopped.store(true);
    for (const auto& c : _server.connections()) {
        simulators::LoopbackServer::wake(*c);
    }
}

// Only asks: the serving thread ends the connection after this returns, so a test that needs it
// gone calls waitForClosed next.
void LegacyPeer::close(size_t connection) {
    auto c = find(connection);
    if (!c) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        c->closeRequested = true;
    }
    simulators::LoopbackServer::wake(*c);
}

}  // namespace legacypeer
