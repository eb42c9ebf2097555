#pragma once

// The simulated VeltroH DVR's connection, stream and request-in-decision, as
// the peer's files share them. Which lock guards what is written on each.

#include "simulators/veltroh/VeltroHPeer.h"
#include "simulators/veltroh/VeltroHWire.h"

namespace peer {

struct VeltroHPeer::Connection : simulators::ServerConnection {
    std::atomic<bool> loggedIn{false};
    std::optional<std::chrono::steady_clock::time_point> lastSend;  // under sendMutex
    std::atomic<bool> flooding{false};
    // Answers waiting to be written: a flood lets them go before its next
    // frame, as a DVR interleaves its answers with what it streams.
    std::mutex answerMutex;
    std::condition_variable answerSent;
    int answersWaiting = 0;  // under answerMutex
};

// One channel the DVR sends on its own: a live channel, or a recorded stream
// moving through its files forward or backward.
struct VeltroHPeer::Stream {
    std::weak_ptr<Connection> conn;
    int connection = 0;
    uint8_t channel = 0;
    bool live = false;
    bool backward = false;
    int64_t positionMs = 0;  // the requested play position (or the live start), ms since the epoch
    uint32_t file = 0;
    // Recorded: where the next file begins (forward) or ends (backward), and
    // the current file's start and frame count.
    int64_t cursorMs = 0;
    int64_t fileStartMs = 0;
    uint32_t fileFrames = 0;
    uint32_t index = 0;  // frames sent of the current file
    uint32_t sent = 0;   // frames sent since the stream opened
    bool headerSent = false;
    bool paused = false;
    bool iFramePlay = false;  // the client asked I-frame play of it: not paced
    bool waitingNextFile = false;
    bool ended = false;
    std::chrono::steady_clock::time_point due;
    // Closed (or replaced by a new open of its channel): nothing of it goes
    // out any more. Read under the connection's send mutex, so that no frame
    // built before the close follows the close's answer.
    std::atomic<bool> closed{false};
};

struct VeltroHPeer::Decision {
    Decision(VeltroHPeer& peer, Connection& connection, VeltroHRequest& request)
        : peer(peer),
          c(connection),
          r(request),
          in(request.body),
          where("connection " + std::to_string(connection.index) + ": request " + vhwire::hexId(request.id)) {
        a.id = vh::answerOf(request.id);
    }

    // The request is refused: a fault, and the code with no body.
    Answer refuse(const std::string& why, uint32_t code) {
        peer.fault(where + ": " + why);
        a.result = code;
        a.body.clear();
        return a;
    }
    bool checkEnd() const { return in.done(); }

    VeltroHPeer& peer;
    Connection& c;
    VeltroHRequest& r;
    Answer a;
    vhwire::BodyReader in;
    const std::string where;
};

}  // namespace peer
