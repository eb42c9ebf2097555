// What the tests make the simulated Pravik DVR do wrong (the scripts: no
// answer, another result, raw bytes, a dropped connection), and the faults
// it records of the client, each of which drops the connection.

#include "simulators/pravik/PravikPeer.h"
#include "simulators/pravik/PravikPeerConnection.h"

#include <chrono>

namespace peer {

namespace {

// Puts scripted errors on the wire and records the client's own. handleRequest offers each
// admitted request to applyScript, which takes a matching script and either settles the request or
// leaves it to the usual handler. fault notes a client error under mutex_, which also guards the
// scripts, and then drops the connection.
const char* kindName(PravikConnection kind) {
    switch (kind) {
        case PravikConnection::Command:
            return "command";
        case PravikConnection::Live:
            return "live";
        case PravikConnection::Playback:
            return "playback";
        case PravikConnection::Task:
            return "task";
        default:
            return "unknown";
    }
}

}  // namespace

void PravikPeer::fault(Conn& c, const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        faults_.push_back(std::string(kindName(c.kind)) + " connection " + std::to_string(c.index) + ": " + text);
    }
    drop(c);
}

void PravikPeer::waitOrStop(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Stopping ends the wait early, so a long scripted delay does not hold up shutdown.
    changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
}

std::optional<PravikScript> PravikPeer::takeScript(const PravikPeerRequest& r) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = scripts_.find(r.command);
    if (it == scripts_.end()) return std::nullopt;
    if (it->second.channel && r.field("ChannelNo") != std::to_string(*it->second.channel)) return std::nullopt;
    PravikScript s = it->second;
    // With times 2 the script serves two requests and is then erased; 0 or less never runs out.
    // The copy comes first because erase destroys the entry.
    if (it->second.times > 0 && --it->second.times == 0) scripts_.erase(it);
    return s;
}

bool PravikPeer::applyScript(Conn& c, const PravikPeerRequest& r, bool& dropCommandAfter) {
    auto s = takeScript(r);
    if (!s) return false;
    if (s->delayMs > 0) waitOrStop(s->delayMs);
    if (s->dropCommandBefore) dropConnection(PravikConnection::Command);
    dropCommandAfter = s->dropCommandAfter;
    if (s->mute) return true;
    if ((s->dropTaskAfterBlocks || s->endlessRecordData) && r.command == "NGetRecordData") {
        answer(c, r, 200, "");
        std::lock_guard<std::mutex> play(playMutex_);
        sendRecordData(r, s->dropTaskAfterBlocks.value_or(-1), s->endlessRecordData);
        return true;
    }
    if (s->raw) {
        // With closeAfter 10 the first ten bytes go out and the drop below cuts the message short.
        send(c, s->raw->substr(0, s->closeAfter.value_or(std::string::npos)));
    } else if (s->result && !s->closeInstead) {
        answer(c, r, *s->result, "");
        return true;
    }
    if (s->closeInstead || s->closeAfter) {
        drop(c);
        return true;
    }
    // A script with only a delay or a command drop gives false, so the usual handler still
    // answers.
    return s->raw.has_value();
}

}  // namespace peer
