// What the tests make the simulated VeltroH DVR do wrong: scripted answers
// (another result, body or id, a delay, none, a close, raw bytes), muted
// keep-alives, silence, and channels whose frames stall.

#include "simulators/veltroh/VeltroHPeer.h"
#include "simulators/veltroh/VeltroHPeerConnection.h"

#include <algorithm>

namespace peer {

// Keeps the faults a test has ordered and applies them to answers. A script is stored by request
// id, a newer one replacing the older; takeScript fetches it when it fits a request, and
// applyScript merges it with muting and silence into the Answer. The shared settings are read and
// changed under m_mutex, and changes to silence or frame limits also wake waiters on m_changed.
void VeltroHPeer::script(uint32_t requestId, VeltroHScript s) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts[requestId] = std::move(s);
}

void VeltroHPeer::muteKeepAlive(bool mute) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_muteKeepAlive = mute;
}

std::optional<VeltroHScript> VeltroHPeer::takeScript(const VeltroHRequest& r) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_scripts.find(r.id);
    // A script with fields fits only a request whose decoded fields are equal; one that does not
    // fit stays stored.
    if (it == m_scripts.end() || (it->second.fields && *it->second.fields != r.fields)) return std::nullopt;
    VeltroHScript s = it->second;
    // With times 2 the script serves twice and is then erased; with 0 it stays. The copy is taken
    // first because erasing destroys the entry.
    if (it->second.times > 0 && --it->second.times == 0) m_scripts.erase(it);
    return s;
}

bool VeltroHPeer::applyScript(Connection& c, uint32_t id, const std::optional<VeltroHScript>& s, Answer& answer) {
    bool closeAfter = false;
    bool keepAlive = (id == vh::kOSInfo || id == vh::kKeepAlive);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (keepAlive && m_muteKeepAlive) answer.none = true;
        if (keepAlive && m_config.streaming.ignoreKeepAliveWhileStreaming &&
            std::any_of(m_streams.begin(), m_streams.end(),
                        [&](const std::shared_ptr<Stream>& st) { return st->connection == c.index; })) {
            answer.none = true;
        }
        if (m_silent) answer.none = true;
    }
    if (s) {
        if (s->answerId) answer.id = *s->answerId;
        if (s->result) {
            // A scripted result drops the default body, as a refusal does. The scripted body is
            // applied afterwards, so a script can still send both.
            answer.result = *s->result;
            answer.body.clear();
        }
        if (s->body) answer.body = *s->body;
        if (s->mute || s->ignore || s->closeInstead) answer.none = true;
        closeAfter = s->closeAfter || s->closeInstead;
    }
    return closeAfter;
}

bool VeltroHPeer::interruptibleWait(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto deadline = std::chrono::steady_clock::now() + d;
    // Returns true after the full time and false once m_stop is set. Other notifications on
    // m_changed do not end the wait.
    return !m_changed.wait_until(lock, deadline, [this] { return m_stop.load(); });
}

void VeltroHPeer::goSilent() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_silent = true;
    m_changed.notify_all();
}

void VeltroHPeer::limitFrames(uint8_t channel, std::optional<uint32_t> maxFrames) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (maxFrames) {
        m_frameLimits[channel] = *maxFrames;
    } else {
        m_frameLimits.erase(channel);
    }
    m_changed.notify_all();
}

}  // namespace peer
