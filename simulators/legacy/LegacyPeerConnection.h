#pragma once

// One connection of the simulated Legacy DVR, as the files of the peer share
// it: what the test queued for it and what it recorded (under the peer's
// mutex), and the serving thread's own play and flood state.

#include <chrono>

#include "simulators/legacy/LegacyPeer.h"

namespace legacypeer {

// The port it came to is its listener: 0 live, 1 playback, 2 setup.
struct LegacyPeer::Connection : simulators::ServerConnection {
    Script script;
    std::deque<std::string> outbox;  // guarded by the peer's mutex
    bool closeRequested = false;     // guarded by the peer's mutex
    std::vector<Request> requests;   // guarded by the peer's mutex
    bool loggedIn = false;           // guarded by the peer's mutex
    uint32_t playMask = 0;           // serving thread only: channels of the last play
    int playHour = -1;               // serving thread only: the position's hour, -1 before any
    int nextFrame = 0;               // serving thread only: the frame after the last one sent
    unsigned pausesRead = 0;         // serving thread only: pause requests read so far
    // Serving thread only: answers that go out again after the next request.
    std::vector<std::string> answerAgain;
    // Serving thread only, for a continuous recording: the frame number last
    // shown (-1: none yet) and the stream a play runs.
    int64_t shown = -1;
    // A jump has set the position: a play goes on from shown (-1: before the
    // recording's first frame).
    bool placed = false;
    // That jump was to a time outside the recording.
    bool placedOutside = false;
    // A pause has put the position back to the picture the client showed: a
    // play seeks it.
    bool seekOnPlay = false;
    // The choices drawn so far from the script's seed.
    uint64_t drawn = 0;
    bool streaming = false;
    bool streamBackward = false;
    uint32_t streamMask = 0;
    // A paced stream: when it began, its first frame and its speed factor.
    std::chrono::steady_clock::time_point streamBegun;
    int64_t streamFirst = 0;
    int64_t streamFactor = 1;
    // Serving thread only: the flood runs, from which second, and the frame
    // number of its next round.
    bool flooding = false;
    int64_t floodBase = 0;
    uint32_t floodNext = 0;
};

}  // namespace legacypeer
