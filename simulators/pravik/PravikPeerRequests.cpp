// The simulated Pravik DVR's answer to each command: the first request of a
// connection says what the connection is for, the script may answer instead,
// then one handler a command.

#include "simulators/pravik/PravikPeer.h"
#include "simulators/pravik/PravikPeerConnection.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace peer {

// Takes one parsed request through admission, recording, the scripts and finally its handler.
// admit fixes a connection's kind from its first request, and the handlers answer on the
// requesting connection while video and record data go out on the Live, Playback or Task
// connection. mutex_ guards the login flag and the request list, and playMutex_ the playback state
// that search commands share with the streaming threads. A scripted drop of the command connection
// waits until the request has been dealt with, so its answer goes out first.
void PravikPeer::handle(Conn& c, PravikPeerRequest& r) {
    bool dropCommandAfter = false;
    handleRequest(c, r, dropCommandAfter);
    if (dropCommandAfter) dropConnection(PravikConnection::Command);
}

void PravikPeer::handleRequest(Conn& c, PravikPeerRequest& r, bool& dropCommandAfter) {
    // A refused request has already been recorded as a fault and its connection dropped; it never
    // reaches requests_.
    if (!admit(c, r)) return;
    // Copied only after admit, which sets the kind on a connection's first request.
    r.kind = c.kind;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(r);
    }
    changed_.notify_all();
    if (applyScript(c, r, dropCommandAfter)) return;

    const auto& cmd = r.command;
    if (cmd == "Login") {
        answerLogin(c, r);
    } else if (cmd == "LoginSession") {
        answerLoginSession(c, r);
    } else if (cmd == "KeepAlive") {
        answer(c, r, 200, "");
    } else if (cmd == "NDeviceInfo") {
        answerDeviceInfo(c, r);
    } else if (cmd == "NCameraInfo" || cmd == "NCameraStatus") {
        answerCamera(c, r);
    } else if (cmd == "NStartVideo") {
        answerStartVideo(c, r);
    } else if (cmd == "NStartSearch" || cmd == "NStopSearch" || cmd == "NSearchCommand" || cmd == "NGetRecordData") {
        answerSearch(c, r);
    } else {
        // NStopVideo, NPTZCommand: taken without comment.
        answer(c, r, 200, "");
    }
}

// Decides whether the request may come on this connection in its present state, and faults the
// client if not. A stream connection gets exactly one request, its LoginSession; a command
// connection gets one Login and then needs it to have been accepted.
bool PravikPeer::admit(Conn& c, const PravikPeerRequest& r) {
    const PravikConnection before = c.kind;
    if (before == PravikConnection::Unknown) {
        // The first request tells what the connection is for.
        if (r.command == "Login") {
            c.kind = PravikConnection::Command;
        } else if (r.command == "LoginSession") {
            const std::string type = r.field("SessionType");
            bool known = true;
            {
                // loggedIn_ is set on the command connection and read here on others, hence the
                // lock, which c.authorized does without.
                std::lock_guard<std::mutex> lock(mutex_);
                known = loggedIn_;
            }
            if (!known || r.field("MasterSessionID") != config_.sessionId) {
                fault(c, "LoginSession with an unknown master session " + r.field("MasterSessionID"));
                return false;
            }
            if (type == "LiveSession") c.kind = PravikConnection::Live;
            else if (type == "PlayBackSession") c.kind = PravikConnection::Playback;
            else if (type == "Task") c.kind = PravikConnection::Task;
            else {
                fault(c, "LoginSession of unknown type " + type);
                return false;
            }
        } else {
            fault(c, r.command + " before any login");
            return false;
        }
    } else if (before != PravikConnection::Command) {
        fault(c, r.command + " on a stream connection");
        return false;
    } else if (r.command == "Login" || r.command == "LoginSession") {
        // This holds after a 401 too: the kind is already Command, so another attempt at logging
        // in needs a new connection.
        fault(c, r.command + " again on the command connection");
        return false;
    } else if (!c.authorized) {
        fault(c, r.command + " before an accepted login");
        return false;
    }
    return true;
}

void PravikPeer::answerLogin(Conn& c, const PravikPeerRequest& r) {
    if (r.field("HostType") != "CMS") {
        fault(c, "HostType " + r.field("HostType"));
        return;
    }
    if (r.field("Name") != config_.user || r.field("Password") != config_.password) {
        answer(c, r, 401, "");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set before the answer goes out, because the client may open a session connection as soon
        // as it has the answer, and admit checks this flag there.
        loggedIn_ = true;
    }
    c.authorized = true;
    answer(c, r, 200, pravikwire::xml("LoginResult", {{"SessionID", config_.sessionId}}));
}

void PravikPeer::answerLoginSession(Conn& c, const PravikPeerRequest& r) {
    std::vector<std::pair<std::string, std::string>> children;
    // Only a playback session gets this id; answerSearch later turns away requests that do not
    // carry it.
    if (c.kind == PravikConnection::Playback) children.push_back({"StreamSessionID", config_.streamSessionId});
    answer(c, r, 200, pravikwire::xml("SessionResult", children));
}

void PravikPeer::answerDeviceInfo(Conn& c, const PravikPeerRequest& r) {
    TiXmlDocument doc;
    // LinkEndChild hands each node to its parent, so the document frees the whole tree and nothing
    // here is deleted by hand.
    doc.LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", ""));
    auto* root = new TiXmlElement("NDeviceInfo");
    doc.LinkEndChild(root);
    auto add = [](TiXmlElement* parent, const std::string& name, const std::string& text) {
        auto* e = new TiXmlElement(name.c_str());
        e->LinkEndChild(new TiXmlText(text.c_str()));
        parent->LinkEndChild(e);
    };
    add(root, "CameraCapacity", std::to_string(config_.cameras.size()));
    add(root, "AudioCapacity", std::to_string(config_.audioCapacity));
    add(root, "SensorCapacity", std::to_string(config_.sensorCapacity));
    add(root, "RelayCapacity", std::to_string(config_.relayCapacity));
    auto* zone = new TiXmlElement("TimeZone");
    root->LinkEndChild(zone);
    for (const auto& [name, text] : config_.timeZone) add(zone, name, text);
    TiXmlPrinter printer;
    // Prints without indentation or line breaks.
    printer.SetStreamPrinting();
    doc.Accept(&printer);
    answer(c, r, 200, printer.Str());
}

void PravikPeer::answerCamera(Conn& c, const PravikPeerRequest& r) {
    const int channel = std::stoi(r.field("ChannelNo"));
    // Channels count from 0: with four cameras, 0 to 3 are answered and 4 gets a 400.
    if (channel < 0 || channel >= static_cast<int>(config_.cameras.size())) {
        answer(c, r, 400, "");
        return;
    }
    const PravikPeerCamera& cam = config_.cameras[static_cast<size_t>(channel)];
    auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    if (r.command == "NCameraInfo") {
        answer(c, r, 200,
               pravikwire::xml("NCameraInfo", {{"ChannelNo", r.field("ChannelNo")},
                                               {"Assigned", flag(cam.assigned)},
                                               {"SupportPTZ", flag(cam.ptz)},
                                               {"SupportDualStream", flag(cam.dualStream)},
                                               {"CameraName", cam.name}}));
    } else {
        answer(c, r, 200,
               pravikwire::xml(
                   "NCameraStatus",
                   {{"ChannelNo", r.field("ChannelNo")}, {"Assigned", flag(cam.assigned)}, {"Signal", cam.signal}}));
    }
}

void PravikPeer::answerStartVideo(Conn& c, const PravikPeerRequest& r) {
    // Answered before any frame is sent, so the frames of this start follow the answer.
    answer(c, r, 200, "");
    if (config_.flood) {
        auto live = find(PravikConnection::Live);
        std::lock_guard<std::mutex> play(playMutex_);
        // A repeated start on the same live connection finds it in liveFlood_ and adds no second
        // thread; a new connection gets its own.
        if (live && live != liveFlood_) {
            liveFlood_ = live;
            server_.spawn([this, live] { floodLive(live); }, "pv-peer-flood");
        }
        return;
    }
    streamFrames(PravikConnection::Live, std::stoi(r.field("ChannelNo")));
}

// NStartSearch, NStopSearch, NSearchCommand, NGetRecordData: on the playback
// session the DVR gave.
void PravikPeer::answerSearch(Conn& c, const PravikPeerRequest& r) {
    const auto& cmd = r.command;
    if (r.field("StreamSessionID") != config_.streamSessionId) {
        answer(c, r, 401, "");
        return;
    }
    // A search command's answer may come a moment later, and after its
    // stream has begun, as the seed draws.
    bool streamFirst = false;
    int delayMs = 0;
    if (cmd == "NSearchCommand" && config_.seed) {
        // draw_ is shared with startStream, which also runs under playMutex_.
        std::lock_guard<std::mutex> play(playMutex_);
        constexpr int kLatestMs = 5;
        // The remainder by 6 gives 0 to 5 ms: a draw of 17 waits 5 ms, one of 18 does not wait.
        delayMs = static_cast<int>(draw_() % (kLatestMs + 1));
        streamFirst = draw_() % 2 == 0;
    }
    // Waits before taking playMutex_ again, so a running stream is not held up.
    if (delayMs > 0) waitOrStop(delayMs);
    if (!streamFirst) answer(c, r, 200, "");
    {
        // Held across the calls below: searchCommand and sendRecordData use the playback state
        // without locking, and taking this mutex again inside them would deadlock.
        std::lock_guard<std::mutex> play(playMutex_);
        if (cmd == "NStartSearch") {
            playbackChannels_.insert(r.channels.begin(), r.channels.end());
        } else if (cmd == "NStopSearch") {
            for (int channel : r.channels) playbackChannels_.erase(channel);
        } else if (cmd == "NSearchCommand") {
            searchCommand(r);
        } else if (cmd == "NGetRecordData") {
            sendRecordData(r);
        }
    }
    if (streamFirst) answer(c, r, 200, "");
}

void PravikPeer::searchCommand(const PravikPeerRequest& r) {
    const std::string command = r.field("SearchCommand");
    // Retires the running stream whatever the command is: its thread compares its own number with
    // this one before each second and each frame, and stops once they differ. startStream below
    // reads the new number, so this must come first.
    ++streamNumber_;
    const bool play = command == "PlayFWD" || command == "PlayBWD";
    if (command == "SeekTime") {
        const int64_t asked = std::stoll(r.field("SeekTime"));
        const std::vector<int> channels(playbackChannels_.begin(), playbackChannels_.end());
        // Moves forward to the nearest recorded second. With one recording from 100 to 200, asking
        // for 50 gives 100, 150 stays, and 250 finds nothing and is kept as asked.
        playbackPosition_ = nearestRecorded(channels, asked, false).value_or(asked);
        seeked_ = true;
        // streamingBackward_ is set only while a paced-by-second stream was the last thing played,
        // so a seek after a pause waits for the next play.
        if (config_.seekKeepsPlaying && streamingBackward_) {
            // With a key frame every 10 seconds from 100, position 115 lands on 110 forward and on
            // 120 backward, if the recording reaches that far.
            playbackPosition_ = keyLanding(playbackPosition_, *streamingBackward_);
            // The landing is done, so the next play must not repeat it.
            seeked_ = false;
            startStream(*streamingBackward_);
        }
        return;
    }
    streamingBackward_.reset();
    if (play) {
        // The Speed field is the play value plus 50; 0 and 1 both play at 1X.
        constexpr int kOffset = 50;
        constexpr int kFastest = 64;
        const std::string speed = r.field("Speed");
        const long value = speed.empty() ? kOffset : std::strtol(speed.c_str(), nullptr, 10) - kOffset;
        // A Speed of 54 plays at 4X, 200 is held to 64X, and an empty or non-numeric field plays
        // at 1X.
        playFactor_ = static_cast<int>(std::clamp<long>(value, 1, kFastest));
    }
    // A play after a seek starts at a key frame.
    if (play && std::exchange(seeked_, false)) playbackPosition_ = keyLanding(playbackPosition_, command == "PlayBWD");
    if (config_.flood) {
        // A flood already running reads this at each new second, so a play command turns it round
        // without a new thread.
        if (play) floodBackward_ = command == "PlayBWD";
        auto playback = find(PravikConnection::Playback);
        if (play && playback && playback != playbackFlood_) {
            playbackFlood_ = playback;
            server_.spawn([this, playback] { floodPlayback(playback); }, "pv-peer-flood");
        }
    } else if (play && config_.streamFramesPerSecond > 0) {
        streamingBackward_ = command == "PlayBWD";
        // Returns at once and sends from its own thread, whereas playFrames below sends its few
        // frames before this request is finished.
        startStream(command == "PlayBWD");
    } else if (play) {
        playFrames(command == "PlayBWD");
    }
}

}  // namespace peer
