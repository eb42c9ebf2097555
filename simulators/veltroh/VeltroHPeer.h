#pragma once

// A simulated VeltroH / VeltroT DVR on 127.0.0.1 for tests. It is written on
// plain POSIX sockets and encodes and decodes every byte itself; it never
// uses the client's code. Live and search connections arrive on the one port
// and each logs in by itself. Every decoded request is recorded; anything a
// real DVR would refuse is refused and also recorded as a fault.

#include "simulators/LoopbackServer.h"

#include <array>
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
#include <string>
#include <thread>
#include <vector>

#include "simulators/veltroh/PeerCrypto.h"

namespace peer {

// Which login the DVR speaks.
enum class VeltroHDialect {
    Model6,   // ReqLogin with Base64 of ARIA credentials
    Model3,   // ReqJpegLogin with plain credentials
    VeltroT,  // ReqLogin with plain credentials, ReqDVRInfo with the plain user
};

namespace vh {
// Request ids.
constexpr uint32_t kBypass = 0x0AF00000u;
constexpr uint32_t kLogin = 0x0A000001u;
constexpr uint32_t kJpegLogin = 0x0B010001u;
constexpr uint32_t kHwInfo = 0x0B000001u;
constexpr uint32_t kOSInfo = 0x0B000002u;
constexpr uint32_t kProtoVersion = 0x0B000003u;
constexpr uint32_t kDVRInfo = 0x0A07000Fu;
constexpr uint32_t kControlPTZ = 0x0A030201u;
constexpr uint32_t kSetPreset = 0x0B030005u;
constexpr uint32_t kGotoPreset = 0x0A030207u;
constexpr uint32_t kControlRelay = 0x0A031001u;
constexpr uint32_t kOpenVODChannel = 0x0A000002u;
constexpr uint32_t kPauseVODChannel = 0x0A020008u;
constexpr uint32_t kCloseSite = 0x0A090000u;
constexpr uint32_t kMonthlyRecord = 0x0A040006u;
constexpr uint32_t kDailyRecord = 0x0A040004u;
constexpr uint32_t kNextVODFile = 0x0A060008u;
constexpr uint32_t kOpenVODIPlayChannel = 0x0A060005u;
constexpr uint32_t kKeepAlive = 0x0A7F0001u;
// Result codes.
constexpr uint32_t kSuccess = 1;
constexpr uint32_t kNotRegisteredUser = 0xF0010001u;
constexpr uint32_t kWrongPassword = 0xF0010003u;
constexpr uint32_t kNotPermitted = 0xF0020001u;
constexpr uint32_t kUnknownPid = 0xF00F0001u;
constexpr uint32_t kInvalidParam = 0xF00F0003u;
constexpr uint32_t kBeyondChannel = 0xF00B0003u;
constexpr uint32_t kVodNoFile = 0xF00A0001u;
constexpr uint32_t kVodEndOfFrames = 0xF00A0006u;
constexpr uint32_t answerOf(uint32_t requestId) { return requestId | 0xA0000000u; }
}  // namespace vh

struct VeltroHChannel {
    std::string name;
    bool ptz = false;
};

// One channel's minute flags of a day (byte m = minute m, non-zero = recorded).
struct VeltroHDayTable {
    uint8_t channel = 0;
    std::vector<uint8_t> minutes = std::vector<uint8_t>(1440, 0);
};

// Start of a recorded stream: the date-time its data units count from.
struct VeltroHStreamDate {
    uint16_t year = 2015;
    uint8_t month = 3, day = 14, hour = 10, minute = 20, second = 30;
};

// Recorded-stream (SSF) encoding, little-endian, as the DVR writes it into AnsSSF bodies.
namespace ssf {
constexpr uint32_t kGlobal = 0xFFFF0000u;
constexpr uint32_t kFileProperties = 0xFFF10000u;
constexpr uint32_t kVideoProperties = 0xFFF20000u;
constexpr uint32_t kIFrameIndex = 0xFFFA0000u;
// A header packet's data: the 40-byte stream header, a file-properties block
// carrying the stream date and a video-properties block.
// With zeroSizeBlock, the block list starts with a block whose size field is
// 0 (a DVR fault seen in the field), followed by the normal blocks.
std::vector<uint8_t> headerData(const VeltroHStreamDate& date, bool zeroSizeBlock = false);
// One data unit: length, flags, time stamp (ms from the stream date), no parameter, the frame.
std::vector<uint8_t> dataUnit(uint32_t timeStamp, const std::vector<uint8_t>& frame, uint8_t flags = 0);
// The AnsSSF body: channel, kind (0 header, 1 data unit), the SSF data.
std::vector<uint8_t> answerBody(uint8_t channel, uint8_t kind, const std::vector<uint8_t>& data);
}  // namespace ssf

// How the DVR tells that a recorded stream has no (further) file to play.
enum class VeltroHRecordingEnd {
    // The stream is refused: AnsSSF with VG_ERR_VOD_NOFILE.
    RefusedStream,
    // The current file ends (AnsSSF with VG_ERR_VOD_EOFRAME; with nothing to
    // play from the start, an empty one), and the request for the next file
    // is refused: AnsNextVODFile with VG_ERR_VOD_NOFILE, as DVRs answer at
    // the end of their recordings.
    RefusedNextFile,
};

enum class VeltroHLiveVideo {
    None,  // live channels are opened but nothing is sent on its own
    Jpeg,  // AnsTransportedVideo pictures
    H264,  // recorded-stream header, then data units
};

// Video the DVR sends on its own once channels are open.
struct VeltroHStreaming {
    VeltroHLiveVideo live = VeltroHLiveVideo::None;
    std::chrono::milliseconds frameInterval{10};  // wall-clock time between two live frames of a channel
    // Recorded frames go out as fast as the client reads them (socket
    // back-pressure and pause requests are the only brakes), as a real DVR
    // sends them. Set, a recorded channel sends one frame per interval instead
    // (timeStampStep ms is the recording's own pace).
    std::optional<std::chrono::milliseconds> recordedFrameInterval;
    // Whether the DVR paces its recorded streams itself, at twice the
    // recording's own rate and at most 50 frames a second (one frame each
    // timeStampStep / 2 ms, kPacedIntervalMs at most), as some DVRs do for a
    // play at 1X; a stream the client asked I-frame play of (a fast play, or
    // a backward one) goes as fast as it is read. Unset: drawn from the seed
    // (without one, not paced). recordedFrameInterval, when set, goes before it.
    std::optional<bool> pacedSending;
    static constexpr uint32_t kPacedIntervalMs = 20;
    // Every header packet starts its block list with a block of size 0.
    bool zeroSizeHeaderBlock = false;
    // Keep-alive requests get no answer while the connection streams video.
    bool ignoreKeepAliveWhileStreaming = false;
    uint32_t timeStampStep = 40;  // recording time between two frames, in ms
    uint32_t framesPerFile = 50;  // data units of a recording file before its end
    uint32_t files = 1;           // recording files a playback can move through
    // Set, what the disk holds: stretches [from, to) of recording time (ms
    // since 1970 of the DVR's wall clock, read as UTC), in time order. A file
    // then lies within one stretch (it is cut short at the stretch's end), a
    // play that meets a gap goes on at the next stretch in its direction,
    // and the recording ends past the last one. Empty: the recording has no
    // gap, and ends only after `files` files.
    std::vector<std::pair<int64_t, int64_t>> recorded;
    // Above 0, the recording is a run of groups of pictures: a key frame
    // every keyEveryMs of recording from keyOriginMs (ms since 1970, as
    // `recorded`), the frames between depending on the key frame before them.
    // A play starts at a key frame: forward the one at or before the asked
    // time, backward the one at or after it. 0: every frame is a key frame.
    int64_t keyEveryMs = 0;
    int64_t keyOriginMs = 0;
    // Set, the channels (bit n: channel n) that hold the recording; a play of
    // another channel finds nothing to play.
    std::optional<uint32_t> recordedChannels;
    VeltroHRecordingEnd recordingEnd = VeltroHRecordingEnd::RefusedStream;
    // The frame bytes; the default is a small H.264 (or JPEG for live JPEG) stand-in.
    std::function<std::vector<uint8_t>(uint8_t channel, uint32_t index, bool live)> frame;
    // Set, a recorded frame's bytes by its recording time instead (ms since
    // 1970 of the DVR's wall clock, read as UTC): pictures that show their time.
    std::function<std::vector<uint8_t>(uint8_t channel, int64_t recordingMs)> recordedFrame;
    // A DVR that floods: once live pictures or a play are asked for on a
    // connection, it sends frames on channels 0 .. floodChannels - 1 as fast as
    // the client reads, answering every request but heeding no pause, close or
    // open, until the connection closes or stopFlood(). Recorded frames go
    // forward (or backward) from the first play's position, in files of
    // framesPerFile frames, each file opened by its header packet. 0: no flood.
    unsigned floodChannels = 0;
};

struct VeltroHRequest;

struct VeltroHPeerConfig {
    VeltroHDialect dialect = VeltroHDialect::Model6;
    std::string user = "admin";
    std::string password = "1234";
    Block16 credentialKey{};  // the key the DVR shares with its clients (tests pick one)

    // What the DVR tells about itself.
    std::vector<VeltroHChannel> channels = {{"CAM1", true}, {"CAM2", false}, {"CAM3", false}, {"CAM4", false}};
    uint8_t relayCount = 2;
    uint8_t permission = 0x06;  // bit 1 search, bit 2 PTZ
    uint16_t visibleMask = 0xFFFF;
    std::string modelName = "VH16";  // model answer: "DVR_INFO_REQUEST = <model>-<n>-<capacity>"
    std::string modelMiddle = "16";
    std::string capacity = "480";
    std::string firmware = "1.0.1.80";
    std::string timeZone = "B_H=9,B_M=0,DST=0";
    bool refuseExtraConnection = false;  // "CONNECTION_INCREASE = FAIL\n"
    // The DVR information request's user form the DVR expects: enciphered, or
    // doubled bytes. Unset: what DVRs of this firmware, capacity and model expect
    // (doubled for 1.0.1.x up to 71 at 240, 1.0.0.x up to 26 at 480, and "ZQ" models).
    std::optional<bool> dvrInfoEnciphered;
    // A refused login closes the connection (otherwise it stays, refusing everything).
    bool closeOnLoginRefusal = false;
    // Answer texts that replace the built-in ones, by bypass text.
    std::map<std::string, std::string> bypassAnswers;
    // Recording calendar: day masks by yyyymm00 and day tables by yyyymmdd
    // (a date without an entry has no recordings).
    std::map<uint32_t, uint32_t> monthDayMasks;
    std::map<uint32_t, std::vector<VeltroHDayTable>> dayTables;
    VeltroHStreaming streaming;
    // Writes are split into pieces of 1 .. maxPiece bytes (0: whole packets).
    size_t maxPiece = 0;
    // Told of every request once it is recorded, before it is answered, on
    // the thread of its connection (no lock of the DVR held).
    std::function<void(const VeltroHRequest&)> onRequest;
    // Set, what the protocol leaves the DVR free to choose is drawn from it:
    // the order in which its streams' frames go out on a connection (each
    // turn a stream sends one to kMostFramesATurn), whether its backward
    // plays of a recording of key frames alone start at the asked frame or
    // the one before it (its habit, drawn once), whether it paces its
    // recorded streams itself (drawn once, unless the streaming says), and a wait of up to
    // kLongestDrawnWaitMs before each answer after the login. Unset: streams
    // in turn, a frame each; a backward play starts before the asked frame;
    // answers go at once.
    std::optional<uint32_t> seed;
    static constexpr uint32_t kMostFramesATurn = 3;
    static constexpr uint32_t kLongestDrawnWaitMs = 15;
};

// How the DVR treats a request id; an empty field keeps the default behaviour.
struct VeltroHScript {
    std::optional<uint32_t> result{};            // answer with this result code (empty body unless body is set)
    std::optional<std::vector<uint8_t>> body{};  // answer with this body
    std::optional<uint32_t> answerId{};          // answer under this id
    std::chrono::milliseconds delay{0};          // wait before answering
    bool mute = false;                           // no answer
    bool ignore = false;                         // no answer, and the request changes nothing
    bool closeInstead = false;                   // close the connection instead of answering
    bool closeAfter = false;                     // close the connection after answering
    std::optional<std::vector<uint8_t>> raw{};   // send these bytes instead of the answer
    int times = -1;                              // requests it applies to; -1 every one
    // Set, only requests of the id with these decoded fields are scripted
    // (a resume of channel 0 alone: {0, 1}); the others are answered as usual.
    std::optional<std::vector<uint32_t>> fields{};
};

struct VeltroHRequest {
    int connection = 0;  // 1 for the first accepted connection, and so on
    uint32_t id = 0;
    uint32_t headerResult = 0;
    std::vector<uint8_t> body;
    // Decoded fields, where the request has them.
    std::string text;            // bypass text without its zero byte; user name of a login or DVR information request
    std::string credentialForm;  // "aria-base64", "plain", "doubled"
    bool credentialsAccepted = false;  // login: user and password matched
    uint8_t oemCode = 0;
    std::vector<uint32_t> fields;  // numeric fields in wire order
    // What the DVR answered (answerId 0: nothing).
    uint32_t answerId = 0;
    uint32_t answerResult = 0;
};

class VeltroHPeer {
public:
    explicit VeltroHPeer(VeltroHPeerConfig config = {});
    ~VeltroHPeer();
    VeltroHPeer(const VeltroHPeer&) = delete;
    VeltroHPeer& operator=(const VeltroHPeer&) = delete;

    // Listens on 127.0.0.1 with a port of the system's choice.
    void start();
    void stop();
    uint16_t port() const { return m_port; }

    void script(uint32_t requestId, VeltroHScript script);
    // Keep-alive requests (ReqOSInfo, ReqKeepAlive) get no answer while muted.
    void muteKeepAlive(bool mute);
    // A DVR that goes silent: from now on nothing is sent on any connection
    // (no answer, no frame); the connections stay open.
    void goSilent();
    // When the last byte went out on a connection (nothing sent: nullopt).
    std::optional<std::chrono::steady_clock::time_point> lastSend(int connection) const;

    // Sends a packet on an open connection (pushes, unasked answers).
    bool push(int connection, uint32_t id, uint32_t result, const std::vector<uint8_t>& body);
    bool sendRaw(int connection, const std::vector<uint8_t>& bytes);
    // Live video pushes: a JPEG picture (AnsTransportedVideo), or the recorded-stream
    // header and data units that carry H.264 and MPEG-4 frames (AnsSSF).
    bool pushJpeg(int connection, uint8_t channel, const std::vector<uint8_t>& jpeg);
    bool pushStreamHeader(int connection, uint8_t channel, const VeltroHStreamDate& date);
    bool pushStreamFrame(int connection, uint8_t channel, uint32_t timeStamp, const std::vector<uint8_t>& frame);
    void closeConnection(int connection);
    // A recorded or live channel whose frames stall (a slow disk or camera):
    // streams of the channel send at most maxFrames frames until the limit is
    // lifted (std::nullopt). Applies to streams open now and opened later.
    void limitFrames(uint8_t channel, std::optional<uint32_t> maxFrames);

    std::vector<VeltroHRequest> requests() const;
    std::vector<VeltroHRequest> requests(int connection) const;
    std::vector<std::string> faults() const;
    int connectionCount() const;
    bool loggedIn(int connection) const;
    bool connectionOpen(int connection) const;
    // Channels the DVR is sending on (live or recorded) on a connection, and which of them are paused.
    std::vector<uint8_t> streamingChannels(int connection) const;
    std::vector<uint8_t> pausedChannels(int connection) const;
    // Waits until exactly these channels (sorted) stream on the connection.
    bool waitForStreamingChannels(int connection, const std::vector<uint8_t>& channels,
                                  std::chrono::milliseconds timeout) const;
    // Frames (data units and pictures) sent on a connection so far.
    uint64_t framesSent(int connection) const;
    // Every flood ends after the packet it is writing; the DVR then sends
    // nothing more on its own on those connections.
    void stopFlood();
    // Whether a flood runs on the connection.
    bool flooding(int connection) const;
    // Whether the DVR paces its recorded streams itself (VeltroHStreaming::pacedSending).
    bool pacesSending() const { return m_pacedSending; }

    // Waits until pred holds for the recorded requests, or the time-out passes.
    bool waitFor(const std::function<bool(const std::vector<VeltroHRequest>&)>& pred,
                 std::chrono::milliseconds timeout) const;
    bool waitForRequestCount(size_t n, std::chrono::milliseconds timeout) const;
    bool waitForClosed(int connection, std::chrono::milliseconds timeout) const;

    // Bodies the DVR sends, built by its own encoder (also usable by tests as expected bytes).
    std::vector<uint8_t> loginAnswerBody() const;
    std::vector<uint8_t> jpegLoginAnswerBody() const;
    std::vector<uint8_t> dvrInfoAnswerBody() const;
    std::vector<uint8_t> dailyAnswerBody(uint32_t date) const;
    uint32_t cameraMask() const;
    uint32_t ptzMask() const;
    std::string bypassAnswer(const std::string& text) const;
    bool expectsEncipheredDvrInfo() const;

private:
    struct Connection;
    // A channel the DVR sends on its own, and one packet of it to send.
    struct Stream;
    struct StreamSend;
    struct Answer {
        std::function<void()> effect;  // what the request changes when it is answered with success
        uint32_t id = 0;
        uint32_t result = vh::kSuccess;
        std::vector<uint8_t> body;
        bool none = false;
    };
    // One request being decided: its answer so far and its body's reader.
    struct Decision;

    // Reading requests and sending packets (VeltroHPeerSession.cpp).
    void connectionLoop(std::shared_ptr<Connection> c);
    // With a stream: nothing goes out once the stream is closed.
    bool sendAll(Connection& c, const uint8_t* p, size_t n, const Stream* stream = nullptr);
    bool sendPacket(Connection& c, uint32_t id, uint32_t result, const std::vector<uint8_t>& body,
                    const Stream* stream = nullptr);
    void handle(Connection& c, uint32_t id, uint32_t result, std::vector<uint8_t> body);
    void fault(const std::string& text);
    std::shared_ptr<Connection> find(int connection) const;

    // What the tests make the DVR do wrong (VeltroHPeerFaults.cpp): the
    // scripts, muted keep-alives, silence.
    std::optional<VeltroHScript> takeScript(const VeltroHRequest& r);
    // Changes the answer as the DVR's state and the script say; true when
    // the connection closes after it.
    bool applyScript(Connection& c, uint32_t id, const std::optional<VeltroHScript>& s, Answer& answer);
    bool interruptibleWait(std::chrono::milliseconds d);

    // The default answer to each request kind (VeltroHPeerRequests.cpp).
    Answer decideDefault(Connection& c, VeltroHRequest& r);
    Answer answerLogin(Decision& d);
    Answer answerBypass(Decision& d);
    Answer answerDvrInfo(Decision& d);
    Answer answerInfo(Decision& d);
    Answer answerPtz(Decision& d);
    Answer answerSetPreset(Decision& d);
    Answer answerGotoPreset(Decision& d);
    Answer answerRelay(Decision& d);
    Answer answerOpenChannel(Decision& d);
    Answer answerPause(Decision& d);
    Answer answerCloseOrNextFile(Decision& d);
    Answer answerRecordTable(Decision& d);
    Answer answerIFramePlay(Decision& d);

    // What the DVR sends on its own (VeltroHPeerStreaming.cpp).
    void streamLoop();
    // Under m_mutex: queues the stream's next packet when it is due, and
    // brings `next` forward to the stream's next due time.
    void queueDue(const std::shared_ptr<Stream>& stream, const std::shared_ptr<Connection>& conn,
                  std::chrono::steady_clock::time_point now, std::optional<std::chrono::steady_clock::time_point>& next,
                  std::vector<StreamSend>& sends);
    // Without m_mutex: builds the frames' bodies and writes the packets.
    void writeSends(std::vector<StreamSend>& sends);
    // A flooding connection's own thread: the client's reading alone paces it.
    void floodLoop(const std::shared_ptr<Connection>& c, bool live, int64_t positionMs, bool backward);
    void openStream(Connection& c, uint8_t channel, bool live, uint32_t date, uint32_t time, bool backward);
    std::vector<uint8_t> frameFor(uint8_t channel, uint32_t index, bool live) const;
    std::chrono::milliseconds IntervalOf(const Stream& st) const;
    // Places the stream's next recording file from its cursor; false when
    // the recording has ended.
    bool placeFile(Stream& st) const;
    // Whether a file follows the stream's current one (the stream unchanged).
    bool hasNextFile(const Stream& st) const;
    // Where a recorded stream asked for at askedMs begins: forward its first
    // frame, backward the time its first frame lies just before.
    int64_t playStartMs(int64_t askedMs, bool backward);
    // A number below `below` drawn from the seed; 0 without one.
    uint32_t draw(uint32_t below);

    VeltroHPeerConfig m_config;
    simulators::LoopbackServer m_server;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_streamThread;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<VeltroHRequest> m_requests;
    std::vector<std::string> m_faults;
    std::map<uint32_t, VeltroHScript> m_scripts;
    bool m_muteKeepAlive = false;
    std::atomic<bool> m_silent{false};
    std::atomic<bool> m_floodStop{false};
    std::vector<std::shared_ptr<Stream>> m_streams;
    std::map<int, uint64_t> m_framesSent;
    std::map<uint8_t, uint32_t> m_frameLimits;
    std::mutex m_drawMutex;
    std::mt19937 m_draws;  // under m_drawMutex
    bool m_backwardFromAskedFrame = false;
    bool m_pacedSending = false;
};

}  // namespace peer
