// What the tests make the simulated Harbex DVR do wrong: scripted answers
// (none, a close, raw bytes, a refusal, another body, parameter or command,
// late), raw bytes on the live connection, and connections it drops.

#include "simulators/harbex/HarbexPeer.h"
#include "simulators/harbex/HarbexPeerConnection.h"

namespace peer {

void HarbexPeer::script(uint16_t command, HarbexScript script) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts[command].push_back(std::move(script));
}

std::optional<HarbexScript> HarbexPeer::takeScript(uint16_t command) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // One optional, returned from every path: the script is copied once, into it.
    std::optional<HarbexScript> script;
    auto it = m_scripts.find(command);
    if (it == m_scripts.end() || it->second.empty()) return script;
    script = it->second.front();
    // A script with times 2 answers two requests and is then removed; with times 0 it is never
    // used up and keeps the scripts queued behind it from their turn.
    if (it->second.front().times > 0 && --it->second.front().times == 0) it->second.pop_front();
    return script;
}

// No value means the caller sends the reply as it now stands. Close, silence and raw bytes are
// tried in that order and the first one set settles the answer; the changes after them can be
// combined, so a refusal with a body keeps category 0 and gets that body.
std::optional<bool> HarbexPeer::applyScript(Connection& conn, const std::optional<HarbexScript>& script, Reply& reply) {
    if (!script) return std::nullopt;
    if (script->closeInstead) return false;
    if (script->silent) return true;
    if (script->raw) {
        const bool sent = sendBytes(conn, *script->raw);
        return sent && !script->closeAfterRaw;
    }
    if (script->refuse) {
        reply.category = 0;
        reply.body.clear();
    }
    if (script->body) reply.body = *script->body;
    if (script->parameter) reply.parameter = *script->parameter;
    if (script->command) reply.command = *script->command;
    return std::nullopt;
}

std::optional<bool> HarbexPeer::applySearchScript(Connection& conn, const HarbexRequest& r, SearchTurns& turns) {
    const std::optional<HarbexScript> script = takeScript(r.command);
    if (!script) return std::nullopt;
    if (script->late.count() > 0) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Other wake-ups do not cut the delay short: only a stop does, and then the connection
        // ends. A script that sets just the delay falls through to the usual answer.
        if (m_changed.wait_for(lock, script->late, [this] { return m_stop; })) return false;
    }
    if (script->closeInstead) return false;
    // Nothing goes through sendSearchAnswer, so answerOwed stays set and serveSearch faults the
    // next request.
    if (script->silent) return true;
    if (script->raw) return sendSearchAnswer(conn, *script->raw, turns) && !script->closeAfterRaw;
    if (script->refuse) return sendSearchAnswer(conn, replyBytes(r.command, 0, 0, {}), turns);
    return std::nullopt;
}

// Bytes pushed before a live connection exists wait in the queue until serveLive takes them.
void HarbexPeer::pushLiveRaw(std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_liveOut.push_back(std::move(bytes));
    m_changed.notify_all();
}

void HarbexPeer::pushEvent(uint16_t kind, uint32_t value) { pushLiveRaw(eventMessage(kind, value)); }

void HarbexPeer::closeCommand() { drop(HarbexRequest::Connection::Command); }

void HarbexPeer::closeLive() { drop(HarbexRequest::Connection::Live); }

void HarbexPeer::drop(HarbexRequest::Connection kind) {
    for (auto& c : m_server.connections()) {
        if (static_cast<Connection&>(*c).kind == kind) m_server.drop(*c);
    }
}

}  // namespace peer
