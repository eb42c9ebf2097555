#pragma once

// A simulated Pravik DVR on 127.0.0.1 for tests, written on plain POSIX
// sockets and TinyXML; it uses none of the client's code. One port serves the
// command, live, playback and task connections, each recognised by its first
// request. Requests are checked byte for byte (start line, header order and
// values, content length, XML frame) and recorded; anything a real DVR would
// refuse closes the connection and is recorded as a fault.

#include "simulators/LoopbackServer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

class TiXmlElement;

namespace peer {

enum class PravikConnection { Unknown, Command, Live, Playback, Task };

// Units the DVR writes, built by its own encoder (tests use them as expected bytes).
namespace pravikwire {
// An answer: start line, result line, the four headers, then the content.
std::string answer(int result, const std::string& command, uint32_t messageId, const std::string& content);
// The answer with one header's value replaced (a garbled answer for fault scripts).
std::string withHeader(std::string answer, const std::string& name, const std::string& value);
std::vector<uint8_t> streamFrame(uint8_t channel, uint8_t frameType, uint32_t time,
                                 const std::vector<uint8_t>& payload);
std::vector<uint8_t> recordStatus(uint32_t time, uint8_t kind, const std::vector<uint8_t>& status);
std::vector<uint8_t> eventFrame();
// The XML content of an answer: a declaration and a root with text children.
std::string xml(const std::string& root, const std::vector<std::pair<std::string, std::string>>& children);
}  // namespace pravikwire

struct PravikPeerCamera {
    std::string name;
    bool assigned = true;
    bool ptz = false;
    bool dualStream = false;
    std::string signal = "OK";
};

// One stream frame's type byte and payload.
struct PravikPeerFrame {
    uint8_t type = 0x4D;
    std::vector<uint8_t> payload;
};

// A recorded span of one channel, seconds since 1970 (UTC), end excluded.
struct PravikRecording {
    int channel = 0;
    uint32_t start = 0;
    uint32_t end = 0;
};

struct PravikRecordBlock {
    uint32_t time = 0;
    uint8_t kind = 0;
    std::vector<uint8_t> status;
};

struct PravikPeerConfig {
    std::string user = "admin";
    std::string password = "1234";
    std::string sessionId = "5F3A-0001";
    std::string streamSessionId = "PB-77";
    std::vector<PravikPeerCamera> cameras = {{"Gate", true, true, true}, {"Hall"}, {"Yard"}, {"Store"}};
    int audioCapacity = 1;
    int sensorCapacity = 4;
    int relayCapacity = 2;
    // TimeZone children, as the DVR writes them.
    std::vector<std::pair<std::string, std::string>> timeZone = {
        {"B", "-540"}, {"S_B", "0"}, {"D_B", "-60"}, {"S_D", "100200"}, {"S_T", "230"}};
    // Stream frames sent on the live connection per started channel, and on
    // the playback connection per selected channel and play command.
    int framesPerStart = 3;
    uint8_t frameType = 0x4D;  // H.264
    uint32_t frameTime = 86400;
    std::vector<uint8_t> framePayload = std::vector<uint8_t>(48, 0xA5);
    // When set, the frames' types and payloads (index counts the frames sent
    // for one start or play command, or of the channel in a flood); else
    // frameType and framePayload.
    std::function<PravikPeerFrame(uint8_t channel, uint32_t index, bool playback)> frames;
    // Above 0: a play command streams recorded frames on the playback
    // connection from the position on, this many for each selected channel in
    // each second of recording (a second's frames share its time stamp), as
    // fast as the client reads them, until Stop, SeekTime, the next play
    // command or the connection's end. 0: framesPerStart frames for each play
    // command, sent at once.
    int streamFramesPerSecond = 0;
    // Above 1: a recorder that keeps key frames only, in the seconds (since
    // 1970) that are multiples of it; the other seconds a stream passes send
    // nothing.
    int streamSecondsApart = 1;
    // Record-status blocks sent on the task connection for NGetRecordData;
    // when empty, blocks are made from the recordings for the asked channel,
    // span and resolution.
    std::vector<PravikRecordBlock> recordBlocks;
    // Set, what the disk holds: a seek (its option "ForwardNearstTime") lands
    // on the first recorded second of the selected channels at or after its
    // time, when there is one, and a play streams over the gaps between them.
    std::vector<PravikRecording> recordings;
    // Above 0: the recordings' first frame of every keyEvery-th second from
    // each one's start is a key frame, and the frames up to the next one
    // depend on it; a play after a seek starts at the key frame at or before
    // the position going forward, at or after it (within its recording)
    // going backward. 0: every frame is a key frame.
    int keyEvery = 0;
    // When set, the type and payload of the kth frame of a recorded second
    // of a channel in a play streamed second after second (else frames).
    std::function<PravikPeerFrame(uint8_t channel, int64_t second, int k)> recordedFrame;
    // Set, what the protocol leaves the DVR free to choose is drawn from it:
    // the order of a second's frames across channels (each channel's in
    // their order), and when a search command is answered (a moment later,
    // before or after its stream starts). Unset: the channels in turn, in
    // their order, and every answer at once, before the stream.
    std::optional<uint32_t> seed;
    // A play streamed second after second is paced by the DVR itself (else
    // sent as fast as the client reads): the recording goes at kPacedSpeedUp
    // times the play's speed, gaps in it included.
    bool pacedSending = false;
    static constexpr int kPacedSpeedUp = 2;
    // A play streaming when a seek comes goes on from where the seek lands,
    // in its direction, until a command other than a seek.
    bool seekKeepsPlaying = false;
    // Worst-case delivery: every byte its own write, and an event frame
    // before every answer. A play streamed second after second and the record
    // data (a status byte per second) are split in pieces of 1 to
    // kStreamPiece bytes in turn: still split at every kind of place, without
    // a write for each byte of hours of recording.
    bool splitWrites = false;
    bool interleaveEvents = false;
    // A DVR that ignores pause and flow control: the first started live
    // channel makes it send frames of channels 0 to floodChannels - 1 on the
    // live connection, and the first play command recorded frames of those
    // channels on the playback connection (streamFramesPerSecond of each
    // channel in each second of recording, or kFloodFramesPerSecond, from the
    // position on), as fast as the client reads, until the connection ends.
    // NStopVideo, NStopSearch, Stop, SetSpeed and later play commands change
    // nothing (a seek moves the position, a play command the direction).
    // Flooded writes are split in pieces of up to kFloodPiece bytes when
    // splitWrites is set (one byte each would hardly be a flood).
    bool flood = false;
    int floodChannels = 4;
    static constexpr int kFloodFramesPerSecond = 25;
    static constexpr size_t kFloodPiece = 1500;
    static constexpr size_t kStreamPiece = 13;
};

// How the DVR treats one command; empty fields keep the default.
struct PravikScript {
    std::optional<int> result = {};         // answer with this result and no content
    bool mute = false;                      // no answer at all
    bool closeInstead = false;              // drop the connection instead of answering
    int times = -1;                         // requests it applies to; -1 every one
    std::optional<int> channel = {};        // only requests whose ChannelNo is this one
    std::optional<std::string> raw = {};    // these bytes in place of the answer (a garbled one)
    std::optional<size_t> closeAfter = {};  // raw cut after this many bytes, then the connection dropped
    // NGetRecordData: accepted, this many record-status blocks sent, then the
    // task connection dropped before the final block.
    std::optional<int> dropTaskAfterBlocks = {};
    // The request waits this long before it is answered (or scripted).
    int delayMs = 0;
    // NGetRecordData: accepted and its record-status blocks sent, but never
    // the final block that ends them.
    bool endlessRecordData = false;
    // The command connection dropped before the request is answered (or left
    // unanswered), or right after its answer: the site ends while the request
    // is under way.
    bool dropCommandBefore = false;
    bool dropCommandAfter = false;
};

struct PravikPeerRequest {
    int connection = 0;  // 1 for the first accepted connection, and so on
    PravikConnection kind = PravikConnection::Unknown;
    std::string command;
    uint32_t messageId = 0;
    std::string content;
    std::string root;
    std::string declaredEncoding;
    // Text children of the root in order ("Channels" lists its ChannelNo values).
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<int> channels;
    std::string field(const std::string& name) const;
    bool has(const std::string& name) const;
};

class PravikPeer {
public:
    explicit PravikPeer(PravikPeerConfig config = {});
    ~PravikPeer();
    PravikPeer(const PravikPeer&) = delete;
    PravikPeer& operator=(const PravikPeer&) = delete;

    void start();
    void stop();
    uint16_t port() const { return port_; }

    void script(const std::string& command, PravikScript script);
    // Drops the connection of that kind (the most recent one).
    bool dropConnection(PravikConnection kind);
    bool sendRaw(PravikConnection kind, const std::vector<uint8_t>& bytes);

    std::vector<PravikPeerRequest> requests() const;
    std::vector<PravikPeerRequest> requests(const std::string& command) const;
    std::vector<std::string> faults() const;
    bool connected(PravikConnection kind) const;
    // Frames a flood has sent so far on live or playback connections.
    uint64_t flooded(PravikConnection kind) const;

    bool waitFor(const std::function<bool(const std::vector<PravikPeerRequest>&)>& pred,
                 std::chrono::milliseconds timeout) const;
    bool waitForCommand(const std::string& command, size_t count, std::chrono::milliseconds timeout) const;
    bool waitForClosed(PravikConnection kind, std::chrono::milliseconds timeout) const;

private:
    struct Conn;
    void connectionLoop(std::shared_ptr<Conn> c);
    // Drops the connection; its thread ends.
    void drop(Conn& c);
    std::shared_ptr<Conn> find(PravikConnection kind) const;

    // The wire (PravikPeerWire.cpp): a request read strictly, header by
    // header, then its XML content against the command's shape; answers.
    bool readLine(Conn& c, std::string& line);
    bool readRequest(Conn& c, PravikPeerRequest& r);
    bool readContent(Conn& c, PravikPeerRequest& r);
    bool readFields(Conn& c, PravikPeerRequest& r, const TiXmlElement& root);
    bool send(Conn& c, const std::string& bytes);
    bool send(Conn& c, const std::vector<uint8_t>& bytes);
    bool answer(Conn& c, const PravikPeerRequest& r, int result, const std::string& content);

    // One handler a command (PravikPeerRequests.cpp).
    void handle(Conn& c, PravikPeerRequest& r);
    // dropCommandAfter: set when the command connection is to go once the request is handled.
    void handleRequest(Conn& c, PravikPeerRequest& r, bool& dropCommandAfter);
    // What the connection is for, from its first request; false (after a
    // fault) when the request does not belong on it.
    bool admit(Conn& c, const PravikPeerRequest& r);
    void answerLogin(Conn& c, const PravikPeerRequest& r);
    void answerLoginSession(Conn& c, const PravikPeerRequest& r);
    void answerDeviceInfo(Conn& c, const PravikPeerRequest& r);
    void answerCamera(Conn& c, const PravikPeerRequest& r);
    void answerStartVideo(Conn& c, const PravikPeerRequest& r);
    void answerSearch(Conn& c, const PravikPeerRequest& r);
    // Under playMutex_.
    void searchCommand(const PravikPeerRequest& r);

    // What the tests make the DVR do wrong (PravikPeerFaults.cpp).
    void fault(Conn& c, const std::string& text);
    // Waits that long, or until the DVR stops.
    void waitOrStop(int ms);
    std::optional<PravikScript> takeScript(const PravikPeerRequest& r);
    // Acts on the request's script; true when the script has answered (or
    // silenced) the request.
    bool applyScript(Conn& c, const PravikPeerRequest& r, bool& dropCommandAfter);

    // What the DVR sends on its own (PravikPeerStreaming.cpp).
    void streamFrames(PravikConnection kind, int channel);
    void playFrames(bool backward);
    // blockLimit: blocks sent before the task connection is dropped; -1 all,
    // then the final block unless endless.
    void sendRecordData(const PravikPeerRequest& r, int blockLimit = -1, bool endless = false);
    // Under playMutex_: a stream of the play begins on its own thread.
    void startStream(bool backward);
    // The flood of one connection, on a thread of its own until the connection ends.
    void floodLive(std::shared_ptr<Conn> target);
    void floodPlayback(std::shared_ptr<Conn> target);
    bool sendStreamed(Conn& c, const std::vector<uint8_t>& bytes);
    bool sendOfStream(Conn& c, uint64_t stream, const std::vector<uint8_t>& bytes);
    bool sendFlooded(Conn& c, const std::vector<uint8_t>& bytes);
    void streamFramesFrom(uint64_t stream, bool backward, uint32_t streamSeed);
    // The nearest second from `second` on in the direction that one of the
    // channels has recorded; none past the last. Without recordings: second.
    std::optional<int64_t> nearestRecorded(const std::vector<int>& channels, int64_t second, bool backward) const;
    // Under playMutex_: where a play after a seek starts, from the position
    // (a key frame of a recording of the selected channels holding it).
    int64_t keyLanding(int64_t position, bool backward) const;
    // The order of a second's frames of the channels (each channel perSecond
    // of them, in their order), as the stream's draw has it.
    static std::vector<std::pair<int, int>> frameOrder(const std::vector<int>& channels, int perSecond, int mode,
                                                       std::mt19937& draw);
    PravikPeerFrame frameFor(uint8_t channel, uint32_t index, bool playback) const;

    PravikPeerConfig config_;
    simulators::LoopbackServer server_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<PravikPeerRequest> requests_;
    std::vector<std::string> faults_;
    std::map<std::string, PravikScript> scripts_;
    bool loggedIn_ = false;
    // Playback state: selected channels and the position (seconds since
    // 1970, UTC), under playMutex_.
    std::mutex playMutex_;
    std::set<int> playbackChannels_;
    int64_t playbackPosition_ = 0;
    // The direction of the play streaming (none: no play since the last
    // other command), under playMutex_.
    std::optional<bool> streamingBackward_;
    // A seek has come since the last play command, and the draws from the
    // seed, under playMutex_.
    bool seeked_ = false;
    std::mt19937 draw_;
    // Counts the search commands: a stream ends when the next one comes.
    std::atomic<uint64_t> streamNumber_{0};
    // The speed factor of the last play command, under playMutex_.
    int playFactor_ = 1;
    // Waits until a paced stream's next frame is due; false once the stream
    // has ended.
    bool waitForStreamDue(uint64_t stream, std::chrono::steady_clock::time_point due);
    // The connections a flood runs on (at most one each), and the direction
    // of the last play command, under playMutex_.
    std::shared_ptr<Conn> liveFlood_;
    std::shared_ptr<Conn> playbackFlood_;
    bool floodBackward_ = false;
    std::atomic<uint64_t> liveFlooded_{0};
    std::atomic<uint64_t> playbackFlooded_{0};
};

}  // namespace peer
