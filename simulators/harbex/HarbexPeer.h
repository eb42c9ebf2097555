#pragma once

// A simulated Harbex DVR on 127.0.0.1 for tests. Written on plain POSIX
// sockets; it encodes and decodes every byte itself and shares no code with
// the client. It listens on three ports (command, live, search; the live and
// search ports travel in the login record), runs the start exchanges in the
// order a DVR expects them and refuses anything out of order or malformed
// (recorded as a fault, connection closed). On the search connection it
// answers each request before it takes the next: a request sent before the
// answer to the one before it went out is a fault too. Every decoded request
// is recorded. Replies and live messages may be split into pieces of any size.

#include "simulators/LoopbackServer.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace peer {

namespace hx {
// Command numbers.
constexpr uint16_t kHello = 245;
constexpr uint16_t kSiteChannel = 22;
constexpr uint16_t kScrambleQuery = 44;
constexpr uint16_t kUser = 13;
constexpr uint16_t kPassword = 14;
constexpr uint16_t kLiveProtocol = 310;
constexpr uint16_t kSiteInfo = 146;
constexpr uint16_t kCameraInfo = 101;
constexpr uint16_t kModelOption = 838;
constexpr uint16_t kExtraInfo = 811;
constexpr uint16_t kKeepAlive = 34;
constexpr uint16_t kLiveMask = 200;
constexpr uint16_t kLiveStop = 201;
constexpr uint16_t kRelayOn = 202;
constexpr uint16_t kRelayOff = 203;
constexpr uint16_t kPTZ = 204;
constexpr uint16_t kPresetGoto = 205;
constexpr uint16_t kPresetSet = 206;
constexpr uint16_t kRecordDay = 30;
constexpr uint16_t kSearchForward = 10;
constexpr uint16_t kSearchBackward = 11;
constexpr uint16_t kKeyFrame = 12;
constexpr uint16_t kRecordMinute = 43;

// Live event kinds.
constexpr uint16_t kEventOther = 0xFFFF;
constexpr uint16_t kEventSensor = 0xFFFE;
constexpr uint16_t kEventSensorInverted = 0xFFFD;
constexpr uint16_t kEventMotion = 0xFFFC;

// The login-text key every DVR of the family unscrambles with.
constexpr uint8_t kLoginKey = 0x5C;
}  // namespace hx

struct HarbexCamera {
    std::string name;
    bool exists = true;
    bool ptz = false;
};

// One live video message as the DVR sends it.
struct HarbexLiveFrame {
    bool cubic = false;
    uint8_t letter = 'M';           // codec letter of a tagged frame
    std::array<uint8_t, 32> idx{};  // IdxHeader; a tagged frame gets its tag and letter written in
    std::vector<uint8_t> extra;     // codec-extra bytes of a tagged frame
    std::vector<uint8_t> payload;   // frame data (the Cubic body for Cubic frames)

    static HarbexLiveFrame tagged(uint8_t letter, std::vector<uint8_t> payload, std::vector<uint8_t> extra = {});
    // A Cubic key frame: a whole JPEG picture of the given size (0: from the JPEG).
    static HarbexLiveFrame cubicKey(std::vector<uint8_t> jpeg, uint16_t width = 0, uint16_t height = 0);
    // A Cubic delta frame: the JPEG of a changed rectangle.
    static HarbexLiveFrame cubicDelta(std::vector<uint8_t> jpeg, uint16_t x, uint16_t y, uint16_t width,
                                      uint16_t height);
};

// One recorded frame of a channel. The DVR numbers the frames of a channel
// (reference (channel << 16) | (index + 1)); a frame that is not a key frame
// refers to the last key frame before it.
struct HarbexRecordedFrame {
    uint32_t utc = 0;  // seconds since 1970
    bool key = true;
    HarbexLiveFrame frame;
};

// A channel recording without a break: perSecond key frames in every second
// from `from` to `to` (UTC seconds, end excluded), made when they are asked
// for, so that days of recording cost no memory. A frame's reference numbers
// it in the recording (16 bits of it); its time tells the second. With secondsApart
// above 1 only every secondsApart-th second from `from` holds frames (key
// frames only, as a recorder that keeps no others). With skewSeconds, the
// frame at place skewPlace of each second is stamped that many seconds (up
// to four) off its second, as by a camera whose stamps run out of order:
// it keeps its place in the recording, and a request carrying its header
// asks for the frame after it there. With keyPlace at or above 0 only the
// frame at that place of each second is a key frame; the others refer to the
// key frame before them (none for those before the recording's first), and
// with keyEvery above 1 only every keyEvery-th second's. With farAt, the
// frame at place farPlace of that second is stamped farSeconds off it (an
// hour ahead, say) and keeps its place. The seconds from holeFrom up to
// holeTo hold no frames (a hole in the recording).
struct HarbexContinuousRecording {
    uint32_t from = 0;
    uint32_t to = 0;
    unsigned perSecond = 1;
    std::function<HarbexLiveFrame(unsigned channel, uint32_t utc, unsigned place)> frame;
    unsigned secondsApart = 1;
    int skewSeconds = 0;
    unsigned skewPlace = 0;
    int keyPlace = -1;
    unsigned keyEvery = 1;
    uint32_t farAt = 0;
    unsigned farPlace = 0;
    int64_t farSeconds = 3600;
    uint32_t holeFrom = 0;
    uint32_t holeTo = 0;
};

struct HarbexPeerConfig {
    int model = 1;  // 2 expects the extra request after login
    unsigned channelCount = 16;
    std::vector<HarbexCamera> cameras;  // missing entries: "CAM<n>", exists, no PTZ
    bool oldCameraRecords = false;      // 20-byte camera records (reply parameter 0)
    uint8_t relayCount = 4;
    uint16_t permissions = 0x1A;        // search, PTZ and the third flag
    std::vector<uint32_t> hiddenMasks;  // missing words are 0
    std::string user = "admin";
    std::string password = "1234";
    bool wantScramble = true;  // ack command 44
    uint16_t sessionId = 0x4D21;
    std::array<uint8_t, 4> versions{0x35, 2, 3, 4};
    int32_t timeZoneBias = -540;
    // Answers a keep-alive with category 0 (the client must accept it).
    bool keepAliveCategoryZero = false;
    // Live video: the frame of a channel by index; unset: no video.
    std::function<HarbexLiveFrame(unsigned channel, uint32_t index)> frame;
    int framesPerChannel = -1;                   // -1: no limit
    std::chrono::milliseconds frameInterval{0};  // 0: as fast as the client reads
    // Recordings per channel, each in time order. Search requests are answered
    // from them: a frame, a move-on when the next frame lies beyond the
    // requested ten-minute slot, the end when there is none.
    std::map<unsigned, std::vector<HarbexRecordedFrame>> recordings;
    // Channels recorded without a break; a search over them sees none of the
    // recordings above.
    std::map<unsigned, HarbexContinuousRecording> continuous;
    // Writes are split into pieces of 1 .. maxPiece bytes (0: whole messages).
    size_t maxPiece = 0;
    // Above 0: the command connection's replies go out a byte at a time, this
    // long apart (a DVR that drips its answers).
    std::chrono::milliseconds drip{0};
    // Above 0: the DVR paces its recorded frames itself at this many times the
    // recording's pace (each answer waits until its frame is due, the frames
    // of one channel's second spread evenly over it, however far apart they
    // lie; a request that does not go on from the frame sent last starts the
    // pace anew and is answered at once). 0: every answer at once, as a DVR
    // reading its disk answers.
    double selfPace = 0;
    // How the DVR reads a backward request that carries a frame's own header:
    // as the frame before it (Before), or as "from this frame on", answered
    // with that very frame, and, asked again with it at once, with the frame
    // before it (FromItThenOn), or with that frame however often it is asked
    // (FromItAlways).
    enum class BackwardAsk { Before, FromItThenOn, FromItAlways };
    BackwardAsk backwardAsk = BackwardAsk::Before;
    // A forward request that carries a frame's own header answered with that
    // very frame however often it is asked ("from this frame on"), not with
    // the frame after it; continuous recordings only.
    bool forwardFromIt = false;
    // Above 0: every askedEvery-th search request that carries a frame's own
    // header (either way) is answered with that very frame, the others as
    // they would be; continuous recordings only.
    unsigned askedEvery = 0;
    // Above 0: every olderEvery-th such request is answered with the frame
    // of the same channel and place one second behind the asked one (two
    // seconds, every other time), as a DVR that now and then sends an older
    // frame; continuous recordings only.
    unsigned olderEvery = 0;
    // Above 0: every offEvery-th such request (the last of each offEvery) is
    // answered with the frame it asks for stamped a second late; continuous
    // recordings only.
    unsigned offEvery = 0;
    // A forward play's request (a frame's own header with byte 1 set to
    // 0xFF) answered with the key frame at or before that frame, as a DVR
    // that seeks for every play; continuous recordings only.
    bool playSeeksKey = false;
    // The order of one second's frames across channels (each channel's own
    // frames in their order): channel by channel, in turn (the first of each
    // channel, then the second of each...), or mixed anew every second.
    enum class FrameOrder { ByChannel, InTurn, Mixed };
    FrameOrder order = FrameOrder::ByChannel;
    // Not 0: what the protocol leaves a DVR free to choose is drawn from it
    // when the DVR is made, where the fields above are left as they are by
    // default: the order of a second's frames across channels, whether a
    // forward seek (a time, or a play's first request) answers with the key
    // frame at or before its frame, whether a backward request carrying a
    // frame's own header is answered with that frame first, which frame of
    // its second a backward time is answered with, and which answers the DVR
    // sends late (a few milliseconds, now and then).
    uint32_t seed = 0;
    // A search record that names no frame (a time) answered with the key
    // frame at or before the frame it would find (a DVR whose seeks land on
    // key frames); continuous recordings only.
    bool seekToKey = false;
    // A backward time answered with the first frame of its second in the
    // DVR's order, not the last; none: drawn from the seed (else the last).
    std::optional<bool> backwardSeeksFirst;
    // At or above 0: once this many recorded frames have been sent, search
    // requests are read and never answered (the command connection serves on).
    int silentAfterFrames = -1;
    // Set, the login record names these live and search ports instead of the
    // DVR's own (a relay between client and DVR listens on them).
    std::optional<std::array<uint16_t, 2>> advertisedPorts;
    // A DVR that ignores flow control. Live: once a mask request names a
    // channel, frames of channels 0 .. floodChannels - 1 (made by `frame`,
    // small ones without it) as fast as the client reads, whatever masks or
    // stop follow. Search: once a play is asked for, recorded frames of those
    // channels (made by `frame` as well, floodPerSecond in each channel's
    // second, from the asked time on in the asked direction) one after the
    // other without waiting for the next request; what the client sends
    // afterwards is read and recorded, and nothing is answered. Either goes
    // on until the connection closes.
    bool flood = false;
    unsigned floodChannels = 4;
    unsigned floodPerSecond = 25;
    // Every floodKeyEvery-th recorded frame of a channel in a flood is a key
    // frame (its index divisible by it), the others refer to the last one.
    unsigned floodKeyEvery = 1;
    // The first this many ends of the search (the answer after the last
    // recording) go out twice, back to back in one write: a DVR that answers
    // one request with two ends.
    unsigned endsSentTwice = 0;
    // The first this many ends of the search are each followed by one more,
    // sent once the next request on that connection has come in and before
    // its own answer: an extra end that crosses the client's next request.
    unsigned endsCrossingNextRequest = 0;
    // Every this many-th recorded frame answered goes out twice, back to back
    // in one write (0: none).
    unsigned framesSentTwiceEvery = 0;
    // The first this many recorded frames answered are each sent again once
    // the next request has come in, before that request's own answer: in one
    // write with it, or (framesCrossingLateMs) alone.
    unsigned framesCrossingNextRequest = 0;
    // Above 0: each such copy goes out alone as soon as the next request has
    // come in, and that request's own answer this many milliseconds later.
    unsigned framesCrossingLateMs = 0;
    // The first this many move-ons are each followed by one more, sent alone
    // once the next request has come in, that request's own answer
    // framesCrossingLateMs later.
    unsigned moveOnsCrossingNextRequest = 0;
};

// How the DVR treats one command; the first matching script of a command
// applies `times` times (-1: always).
struct HarbexScript {
    bool refuse = false;                        // reply category 0
    bool silent = false;                        // no reply; the connection stays open
    bool closeInstead = false;                  // close the connection instead of replying
    std::optional<std::vector<uint8_t>> raw{};  // these bytes instead of the reply
    bool closeAfterRaw = false;
    std::optional<std::vector<uint8_t>> body{};  // reply body in place of the built one
    std::optional<uint8_t> parameter{};          // reply parameter
    std::optional<uint16_t> command{};           // reply command
    int times = -1;
    // Search connection: the answer (or what the script puts in its place)
    // goes out this long after the request, a DVR that answers late.
    std::chrono::milliseconds late{0};
};

struct HarbexRequest {
    enum class Connection { Command, Live, Search };
    Connection connection = Connection::Command;
    uint16_t command = 0;
    uint8_t category = 0;
    uint8_t parameter = 0;
    std::vector<uint8_t> body;
    std::string text;        // user name or password as the DVR understood it
    bool scrambled = false;  // the text came scrambled
    // The search connection it came on, counted from 1 as they were admitted
    // (0: another kind). Connections are served each on a thread of its own,
    // so a request on an older connection may be recorded after a newer one's.
    size_t searchConnection = 0;
};

class HarbexPeer {
public:
    explicit HarbexPeer(HarbexPeerConfig config);
    ~HarbexPeer();
    HarbexPeer(const HarbexPeer&) = delete;
    HarbexPeer& operator=(const HarbexPeer&) = delete;

    // Binds the three ports on 127.0.0.1 and serves; throws std::runtime_error.
    void start();
    // Closes every socket and joins every thread; the destructor calls it.
    void stop();

    uint16_t port() const;
    uint16_t livePort() const;
    uint16_t searchPort() const;

    void script(uint16_t command, HarbexScript script);
    // Bytes sent on the live connection as they are (faults).
    void pushLiveRaw(std::vector<uint8_t> bytes);
    void pushEvent(uint16_t kind, uint32_t value);
    // The DVR drops a connection.
    void closeCommand();
    void closeLive();

    std::vector<HarbexRequest> requests() const;
    std::vector<HarbexRequest> requests(uint16_t command) const;
    std::vector<std::string> faults() const;
    std::vector<HarbexRequest> searchRequests(uint16_t command) const;
    bool waitForSearchRequest(uint16_t command, size_t count = 1,
                              std::chrono::milliseconds timeout = kDefaultWait) const;
    size_t searchConnections() const;
    // Recorded frames sent in answer to search requests (or in a flood).
    uint64_t searchFramesSent() const;
    bool waitForSearchFrames(uint64_t count, std::chrono::milliseconds timeout = kDefaultWait) const;
    // The key-frame requests answered, by channel and the key frame asked for
    // (the key marker of the delta they carry).
    std::map<std::pair<unsigned, uint32_t>, size_t> keyFrameRequests() const;
    // The wire reference and key marker of a recorded frame.
    static uint32_t reference(unsigned channel, size_t index);
    uint32_t keyMarker(unsigned channel, size_t index) const;
    // Local day start of the DVR for UTC seconds.
    uint32_t localDayStart(uint32_t utc) const;
    uint32_t liveMask(unsigned group) const;
    bool relayOn(unsigned relay) const;
    size_t liveConnections() const;
    size_t commandConnections() const;
    uint64_t framesSent(unsigned channel) const;

    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kDefaultWait{10000};
    bool waitForRequest(uint16_t command, size_t count = 1, std::chrono::milliseconds timeout = kDefaultWait) const;
    bool waitForLiveConnection(size_t count = 1, std::chrono::milliseconds timeout = kDefaultWait) const;
    bool waitForFrames(unsigned channel, uint64_t count, std::chrono::milliseconds timeout = kDefaultWait) const;
    // Waits until count connections of the kind have ended (the client closed them, or the DVR).
    bool waitForClosed(HarbexRequest::Connection kind, size_t count = 1,
                       std::chrono::milliseconds timeout = kDefaultWait) const;

    // Wire forms, for tests that script raw bytes.
    static std::vector<uint8_t> replyBytes(uint16_t command, uint8_t category, uint8_t parameter,
                                           const std::vector<uint8_t>& body);
    static std::vector<uint8_t> liveMessage(unsigned channel, const HarbexLiveFrame& frame);
    static std::vector<uint8_t> eventMessage(uint16_t kind, uint32_t value);
    // The login record the DVR sends for its configuration.
    std::vector<uint8_t> loginRecord() const;

private:
    struct Connection;

    // The wire (HarbexPeerWire.cpp).
    bool sendBytes(Connection& conn, const std::vector<uint8_t>& bytes);
    // One request header and body; false (a fault recorded for a bad length)
    // ends the connection.
    bool readRequest(Connection& conn, HarbexRequest::Connection kind, HarbexRequest& request);

    // The command connection (HarbexPeerCommand.cpp): the start in its
    // order, then one reply a request.
    void serveCommand(Connection& conn);
    // A reply before the script has its say.
    struct Reply {
        uint16_t command = 0;
        uint8_t category = 1;
        uint8_t parameter = 0;
        std::vector<uint8_t> body;
    };
    // The reply to one request; false closes the connection.
    bool answer(Connection& conn, const HarbexRequest& request, size_t& step, bool& scrambling);
    Reply defaultReply(const HarbexRequest& request);
    void cameraInfoReply(Reply& reply) const;
    void takeLiveMask(const HarbexRequest& request);
    void takeLiveStop();
    void takeRelay(const HarbexRequest& request);
    bool checkRequest(const HarbexRequest& request, size_t step, std::string& why) const;
    bool checkStartRequest(const HarbexRequest& request, std::string& why) const;
    bool checkOperation(const HarbexRequest& request, std::string& why) const;
    std::vector<uint16_t> startSequence() const;

    // The live connection (HarbexPeerLive.cpp).
    // The session id a live or search connection opens with, recorded and
    // checked against the login; a wrong one is a fault.
    enum class Admission { Closed, Refused, Admitted };
    Admission admit(Connection& conn, HarbexRequest::Connection kind, const char* name);
    void serveLive(Connection& conn);
    // Under m_mutex: waits for what the live connection sends next, the
    // channel whose frame is due (the flood's next); -1 when raw bytes wait,
    // on stop, or once the client is gone.
    int dueLiveChannel(std::unique_lock<std::mutex>& lock, const std::vector<Clock::time_point>& due, unsigned next,
                       const bool& clientGone);

    // The search connection (HarbexPeerSearch.cpp).
    // The DVR's own pace on one search connection.
    struct SearchPace {
        bool anchored = false;
        std::chrono::steady_clock::time_point wall{};
        double anchor = 0;                   // recording time of the anchor frame, seconds
        std::array<uint8_t, 32> lastSent{};  // the IdxHeader of the frame sent last
    };
    // What one search connection keeps between requests.
    struct SearchTurns {
        SearchPace pace;
        // The timing of the answers, drawn from the seed.
        std::mt19937 timing;
        // The record the last search request carried and the IdxHeader of
        // the frame that answered it (none: no frame).
        std::vector<uint8_t> lastAsked;
        std::vector<uint8_t> lastAnswered;
        bool answerOwed = false;        // a request has not been answered yet
        uint64_t searchAsks = 0;        // forward and backward requests read
        std::vector<uint8_t> crossing;  // an extra answer for after the next request
        // An extra frame answer for the next request, in one write with that
        // request's own answer, before it.
        std::vector<uint8_t> crossingFrame;
    };
    void serveSearch(Connection& conn);
    bool answerSearch(Connection& conn, const HarbexRequest& request, SearchTurns& turns);
    // Sends the answer owed; a request that has come in before it is a fault.
    bool sendSearchAnswer(Connection& conn, const std::vector<uint8_t>& answer, SearchTurns& turns);
    bool checkSearchRequest(const HarbexRequest& request, std::string& why) const;
    // The answer; frameTime gets the recording time of a frame answered, in
    // seconds with its place in its second. fromAsked: a backward request
    // that carries a frame's own header is answered with that frame; olderBy
    // above 0: one that carries a frame's own header of a continuous
    // recording with the frame that many seconds behind it.
    std::vector<uint8_t> searchAnswer(const HarbexRequest& request, std::optional<double>& frameTime, bool fromAsked,
                                      unsigned olderBy = 0, bool offStamp = false) const;
    // A recorded frame's answer with its header filled in.
    static std::vector<uint8_t> recordedFrameReply(uint16_t command, unsigned channel, uint32_t reference, uint32_t utc,
                                                   uint32_t keyMarker, HarbexLiveFrame frame);
    std::vector<uint8_t> continuousAnswer(const HarbexRequest& request, std::optional<double>& frameTime,
                                          bool fromAsked, unsigned olderBy, bool offStamp) const;
    // Waits until the frame answering the request is due at the DVR's own
    // pace; false on stop.
    bool waitUntilDue(SearchPace& pace, const HarbexRequest& request, const std::vector<uint8_t>& answer,
                      double frameTime);
    std::vector<uint8_t> minuteTable(uint32_t dayStart) const;
    uint32_t dayMask(uint32_t monthStart) const;

    // The flood (HarbexPeerFlood.cpp).
    // Recorded frames from the play request on, until the connection closes;
    // a second thread reads and records what the client sends meanwhile.
    void floodSearch(Connection& conn, const HarbexRequest& play);
    // How many channels a flood sends on.
    unsigned floodChannels() const;
    // One frame of a flood on a channel; index counts the channel's frames.
    HarbexLiveFrame floodFrame(unsigned channel, uint32_t index) const;

    // What the tests make the DVR do wrong (HarbexPeerFaults.cpp).
    std::optional<HarbexScript> takeScript(uint16_t command);
    // The script's answer instead of the reply, or its changes to the reply:
    // a value when the script has ended the answer (false: close).
    std::optional<bool> applyScript(Connection& conn, const std::optional<HarbexScript>& script, Reply& reply);
    std::optional<bool> applySearchScript(Connection& conn, const HarbexRequest& request, SearchTurns& turns);

    void fault(const std::string& text);
    void record(HarbexRequest request);
    // The serving thread's end of a connection.
    void endConnection(Connection& conn);
    // The DVR drops every connection of the kind.
    void drop(HarbexRequest::Connection kind);

    HarbexPeerConfig m_config;
    // Drawn from the seed: forward time requests answered from the key frame
    // at or before their frame.
    bool m_forwardSeeksKey = false;
    simulators::LoopbackServer m_server;
    bool m_started = false;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stop = false;
    std::vector<HarbexRequest> m_requests;
    std::vector<std::string> m_faults;
    std::map<uint16_t, std::deque<HarbexScript>> m_scripts;
    std::deque<std::vector<uint8_t>> m_liveOut;  // raw bytes and events waiting for the live connection
    uint32_t m_masks[4] = {0, 0, 0, 0};
    uint32_t m_relays = 0;
    bool m_loggedIn = false;
    size_t m_liveConnections = 0;
    size_t m_commandConnections = 0;
    size_t m_searchConnections = 0;
    uint64_t m_searchFrames = 0;
    unsigned m_endsDoubled = 0;
    unsigned m_framesCrossing = 0;
    unsigned m_endsCrossing = 0;
    unsigned m_moveOnsCrossing = 0;
    std::map<unsigned, uint64_t> m_framesSent;
    std::map<std::pair<unsigned, uint32_t>, size_t> m_keyFrameAsks;
    bool m_liveFlooding = false;  // a mask request has named a channel of a flooding DVR
    uint64_t m_pieceCounter = 0;
};

}  // namespace peer
