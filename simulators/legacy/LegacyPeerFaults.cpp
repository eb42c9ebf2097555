// What the simulated Legacy DVR's script breaks: every write split byte by
// byte or at pseudo-random bytes, the request it stalls on, and a sync
// answered with a frame of a wrong magic or an impossible size.

#include "simulators/legacy/LegacyPeer.h"
#include "simulators/legacy/LegacyPeerConnection.h"
#include "simulators/legacy/LegacyWire.h"

#include <algorithm>

namespace legacypeer {

void LegacyPeer::send(Connection* c, const std::string& bytes) {
    const Script& script = c->script;
    if (script.fault == Fault::ByteByByte || script.fault == Fault::RandomSplit) {
        simulators::LoopbackServer::noDelay(*c);
    }
    if (script.fault == Fault::ByteByByte) {
        _server.write(*c, bytes.data(), bytes.size(), 1);
        return;
    }
    simulators::LoopbackServer::Piece piece;
    if (script.fault == Fault::RandomSplit) {
        piece = [seed = script.splitSeed, most = std::max(script.splitMost, 1u)](size_t) mutable {
            seed = seed * 1103515245u + 12345u;
            return static_cast<size_t>(1 + (seed >> 16) % most);
        };
    }
    _server.write(*c, bytes.data(), bytes.size(), piece);
}

// At the request the script stalls on: silent from then on (requests are
// still recorded) or the connection closed instead of an answer.
bool LegacyPeer::stalls(Connection* c, const Request& r) {
    const Script& script = c->script;
    if (script.stallOn == 0 || r.type != script.stallOn) {
        return false;
    }
    if (!script.closeOnStall) {
        Request ignored;
        while (readRequest(c, ignored)) {
        }
    }
    return true;
}

bool LegacyPeer::sendBrokenSync(Connection* c) {
    switch (c->script.fault) {
        case Fault::BadMagic:
            send(c, frame(1, "VEVO\x01\x00\x01\x01", 0x0618));
            return true;
        case Fault::HugeSize:
            send(c, be16(kMagic) + be16(1) + be32(16u << 20));
            return true;
        default:
            return false;
    }
}

}  // namespace legacypeer
