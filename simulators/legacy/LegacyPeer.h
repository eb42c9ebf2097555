#pragma once

// A simulated Legacy DVR on 127.0.0.1, on plain POSIX sockets and FFmpeg's
// MD5, sharing no code with the client it tests. It listens on three
// consecutive ports P (live), P + 1 (playback) and P + 2 (setup) and on each
// connection does what a DVR does: waits for the client's sync (it never
// speaks first), checks it, answers with its own sync (the profile of the
// port, product, key, ...), checks the login digest over the password and
// the 4 key bytes, answers keep-alives and records every decoded request.
// Anything a real DVR would reject is recorded as a violation.

#include "simulators/LoopbackServer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <array>
#include <thread>
#include <vector>

namespace legacypeer {

enum class Refusal {
    None,
    WrongPassword,    // the DVR knows another password: login answered with code 2
    ChannelFull,      // answers the sync with message type 8
    BadProduct,       // its sync describes no product
    WrongDescriptor,  // its sync carries another protocol name
    NoKey,            // its sync carries no encryption key
};

enum class Fault {
    None,
    SilentAfterAccept,  // accepts and never answers
    ByteByByte,         // every byte of every frame in its own write
    RandomSplit,        // every frame cut into writes at pseudo-random bytes
    BadMagic,           // answers the sync with a frame of a wrong magic
    HugeSize,           // answers the sync with a header announcing 16 MB
};

struct Script {
    Refusal refusal = Refusal::None;
    Fault fault = Fault::None;
    // The request type it stalls on (0: none; 1 the sync, 2 the login
    // request, else a message of its port): it records the request, then
    // stays silent for good (answering not even keep-alives) or, with
    // closeOnStall, closes the connection instead of answering.
    uint16_t stallOn = 0;
    bool closeOnStall = false;
    bool newAliveCheck = true;  // option 13 in its sync
    std::string user = "admin";
    std::string password = "1234";
    uint8_t key[4] = {1, 2, 3, 4};
    uint32_t productCode = 1008;
    uint32_t splitSeed = 1;  // for RandomSplit
    // RandomSplit's pieces are 1 to splitMost bytes long (a flood of many
    // MiB goes out in larger ones, so that it costs no more than its bytes).
    uint32_t splitMost = 97;

    // Live port: the camera table sent right after login, then per channel
    // of each video mask received framesPerChannel frames (and one audio
    // frame per channel of each audio mask), with a codec option list when
    // asked.
    int cameraCount = 4;
    int framesPerChannel = 3;
    bool codecOptions = true;
    // How video payloads are wrapped: whole (HiSi 3531, no offset), after a
    // count and that many 32-bit words (no codec option list at all), or
    // behind the 20-byte IVNE header marked D1 (the client halves the
    // 480-line height).
    enum class Layout { Whole, CountPrefixed, Hr320 };
    Layout layout = Layout::Whole;
    std::string videoCodec = "h264";
    // When set: the video payload of a channel's n-th live or recorded
    // frame (whole layout), e.g. a real coded picture.
    std::function<std::string(int channel, int index)> videoPayload;
    // Live port sync: the live query types offered (option 19, none when
    // empty) and the audio parameters {codec word, sample rate, samples per
    // frame, channels << 16 | bits} (option 17 when the codec word is set).
    std::vector<uint32_t> liveQueries;
    bool answerQueries = true;  // false: live queries are recorded, never answered
    std::array<uint32_t, 4> remoteAudio = {0, 0, 0, 0};
    // Live port sync: the five remote system values (option 5, none when
    // empty); the fifth is the relay count.
    std::vector<uint8_t> remoteSystem;
    // Every port's sync: the disks' SMART texts (option 28, none when
    // empty), and raw tagged options appended after all the others.
    std::vector<std::string> diskTexts;
    std::string extraSyncOptions;

    // Playback port: the calendar's dates {year, month, day}, the time
    // slices {section, hour from, hour to, mask} of the first date, and the
    // reason a pause is answered with.
    std::vector<std::array<int, 3>> calendar = {{2024, 3, 1}, {2024, 3, 15}, {2024, 4, 2}};
    std::vector<std::array<uint32_t, 4>> slices = {{2, 10, 11, 0x3}, {1, 12, 13, 0x1}, {1, 8, 9, 0x3}};
    uint32_t pauseReason = 4;
    // A jump (play request of type 3) is answered with one picture per
    // channel at the new position and then a pause with this reason.
    uint32_t jumpPauseReason = 2;
    // A play of the continuous recording from a jump's time outside it with
    // nothing recorded its way (past its end forward, before its start
    // backward) is answered at once with a pause of this reason ("no data").
    uint32_t nothingRecordedPauseReason = 3;
    // The whole answer to a jump, or to a pause request, goes out only once
    // the client's next playback request has arrived: it crosses that
    // request, as a busy DVR's answer does.
    bool jumpAnswerCrossesNextRequest = false;
    bool pauseAnswerCrossesNextRequest = false;
    // The pause requests of a playback connection are obeyed (the play stops
    // there), and of their answers the first pauseAnswersDropped are never
    // sent (a DVR that loses an answer), the next pauseAnswersLate go out
    // lateAnswerMs after the request was read while the connection serves on
    // (an answer held up), and the next pauseAnswersDoubled go out twice: at
    // once, and again once the client's next playback request has arrived,
    // ahead of that request's own answers. kEvery in one of them: every
    // answer from there on (a DVR that answers every pause late, by the same
    // delay).
    static constexpr unsigned kEvery = ~0u;
    unsigned pauseAnswersDropped = 0;
    unsigned pauseAnswersLate = 0;
    uint32_t lateAnswerMs = 25000;
    // A late answer holds back what comes after it: the DVR takes the time
    // over the pause before it reads its next request (answering in the
    // order it reads). Else the connection serves on meanwhile, and a later
    // request's answer overtakes the late one.
    bool lateAnswersInOrder = false;
    unsigned pauseAnswersDoubled = 0;
    // Recording time between a channel's frames; time stamps count
    // milliseconds (scale 1000) from the play hour.
    uint32_t frameSpacingMs = 1000;
    // false: the request is recorded and never answered.
    bool answerCalendar = true;
    bool answerTimeTables = true;

    // Set (perSecond above 0), the playback port holds instead a recording
    // without a break on the channels of `channels`, perSecond frames in
    // every second from `from` to `to` (seconds of the DVR's clock, its
    // calendar time read as UTC; end excluded), and answers from it: the
    // calendar and time tables show it (one section, 1), a jump shows the
    // picture at the time and pauses, a play streams frame after frame from
    // the position in its direction, as fast as the client reads, until a
    // pause, another play or the recording's end. A jump to a time outside
    // the recording names no section (0) and moves the position before or
    // past it without a picture; a jump naming another section is refused.
    // With secondsApart above 1 only every secondsApart-th second from
    // `from` holds frames: a recorder that keeps key frames only.
    //
    // With keyEvery above 0 the first frame of every keyEvery-th second from
    // `from` is a key frame (sync index 0) and the frames up to the next one
    // count on from it, as a recorder's groups of pictures do (0: every
    // frame is a key frame). Its seeks land on key frames: a jump reads from
    // the key frame at or before the time, sending the frames up to the
    // time unshown (display flag false) and the time's own picture shown,
    // and a play after a pause goes back to the paused picture, from the key
    // frame at or before it in the play's direction (backward: the last
    // frame of the first second at or after the paused one that opens with
    // a key frame), every frame shown. A play after a jump goes on after its
    // picture.
    //
    // What the protocol leaves a DVR free to choose is drawn from the seed:
    // the order of an instant's frames across channels, whether a seek sends
    // the frames from the key frame or decodes them unsent and starts at the
    // frame after the paused picture (a jump: at the time's picture), and
    // how long it takes over each play, pause and jump (up to 30 ms). Without
    // a seed the channels go in order, every seek sends from the key frame
    // and every answer goes at once.
    struct Continuous {
        int64_t from = 0;
        int64_t to = 0;
        unsigned perSecond = 0;
        uint32_t channels = 0x1;
        unsigned secondsApart = 1;
        unsigned keyEvery = 0;
        std::optional<uint32_t> seed = std::nullopt;
        // A play's stream is paced by the DVR itself (else sent as fast as
        // the client reads): the recording goes at kPacedSpeedUp times the
        // play's speed, gaps in it included.
        bool pacedSending = false;
        static constexpr int64_t kPacedSpeedUp = 2;

        int64_t apart() const { return secondsApart > 1 ? secondsApart : 1; }
        // The frames it holds, numbered from 0.
        int64_t frames() const { return (to - from + apart() - 1) / apart() * perSecond; }
        // The second of frame k.
        int64_t secondOf(int64_t k) const { return from + k / perSecond * apart(); }
        // The recording's time of frame k, in microseconds from its start.
        int64_t offsetUs(int64_t k) const {
            return (secondOf(k) - from) * 1000000 + k % perSecond * 1000000 / perSecond;
        }
        // The held second number s opens with a key frame.
        bool keySecond(int64_t s) const { return keyEvery == 0 || s * apart() % keyEvery == 0; }
        // The key frame at or before frame k, and k's sync index: the frames
        // since it (at most 65535).
        int64_t keyAtOrBefore(int64_t k) const;
        uint16_t syncIndex(int64_t k) const;
        // Where a backward play that goes back to frame k starts.
        int64_t backwardFrom(int64_t k) const;
    };
    Continuous continuous;

    // A DVR that ignores pause and flow control. Once live pictures (a
    // video mask on the live port) or a play (a play request of type 1 on
    // the playback port) are asked for, the connection sends video frames on
    // floodChannels channels (0 up), round after round, as fast as the
    // client reads them, whatever it asks afterwards, until the connection
    // closes or stopFlood(). Other requests are still answered (a pause
    // request with a pause). Frame n of a channel is floodPerSecond frames a
    // second from the play's position (the live port's from 0), a key frame
    // when n is a multiple of floodKeyInterval, with videoPayload(channel,
    // n) or floodFrameBytes bytes as its payload.
    bool flood = false;
    unsigned floodChannels = 4;
    unsigned floodPerSecond = 25;
    unsigned floodKeyInterval = 25;
    size_t floodFrameBytes = 4096;

    // Setup port: the OSD size and picture pushed after login and on each
    // request. Input records (0x306) are recorded as requests; a record of
    // an unknown kind or size is a violation, and so is any setup message
    // before the login. Refuse the login with Refusal::WrongPassword, end
    // the connection with close().
    uint32_t osdWidth = 320;
    uint32_t osdHeight = 240;
    std::string osdPicture = std::string(64, '\x5A');
};

struct Request {
    uint16_t type;
    std::string payload;
};

class LegacyPeer {
public:
    LegacyPeer();
    ~LegacyPeer();
    LegacyPeer(const LegacyPeer&) = delete;
    LegacyPeer& operator=(const LegacyPeer&) = delete;

    uint16_t port() const { return _port; }  // live; playback +1, setup +2
    // The script of connections accepted from now on.
    void setScript(const Script& script);

    size_t connectionCount();
    bool waitForConnections(size_t count, std::chrono::milliseconds timeout);
    bool waitForLogins(size_t count, std::chrono::milliseconds timeout);
    // The listener index (0 live, 1 playback, 2 setup) a connection came to.
    int portIndexOf(size_t connection);
    // Decoded frames the client sent on a connection, in order.
    std::vector<Request> requests(size_t connection);
    bool waitForRequest(size_t connection, uint16_t type, size_t count, std::chrono::milliseconds timeout);
    bool waitForClosed(size_t connection, std::chrono::milliseconds timeout);
    // What the client did that a DVR would refuse.
    std::vector<std::string> violations();

    // On a logged-in connection.
    void sendFin(size_t connection, int8_t code, const std::string& text, uint16_t value);
    void sendUnknownType(size_t connection, uint16_t type);
    void sendAliveRequest(size_t connection);
    // Any frame, body padded to a multiple of 4 as a DVR pads it.
    void sendFrame(size_t connection, uint16_t type, const std::string& body);
    // A live event report: kind 1 (all four parts) or 2 to 4 (motion,
    // sensor, text-in) with the state's channel mask.
    void sendEvent(size_t connection, int kind, uint32_t mask);
    // Any bytes as they are, framing included.
    void sendRaw(size_t connection, const std::string& bytes);
    void close(size_t connection);
    // Every flood ends: the connections send nothing more of it.
    void stopFlood();
    // Flood frames sent on all connections so far.
    uint64_t floodFramesSent() const { return _floodFramesSent.load(); }
    // Pictures (frame numbers of the continuous recording) that plays'
    // streams sent on all connections so far.
    uint64_t streamedPictures() const { return _streamedPictures.load(); }
    // Until count late answers have come due (sent, unless their connection
    // has closed meanwhile).
    bool waitForLateAnswers(size_t count, std::chrono::milliseconds timeout);

    void stop();

private:
    struct Connection;
    // By index from 0; null if there is none.
    std::shared_ptr<Connection> find(size_t connection) const;
    void violation(const std::string& text);
    void queueFrame(size_t connection, const std::string& bytes);

    // One connection's dialogue, on its serving thread (LegacyPeerSession.cpp):
    // the client's sync, the DVR's, the login, then request after request.
    void serve(Connection* c);
    // The next whole frame from the client, recorded; false when the
    // connection ended, the peer stops or the client broke the framing.
    // While it waits, a play's stream or the flood goes on.
    bool readRequest(Connection* c, Request& request);
    // Sends what the test queued; false once the test asked for a close.
    bool runCommands(Connection* c);
    bool takeSync(Connection* c);
    void answerSync(Connection* c);
    std::string syncBody(Connection* c);
    bool takeLogin(Connection* c);
    void serveRequests(Connection* c);
    // The answers of a logged-in connection to one request, by port.
    std::vector<std::string> answer(Connection* c, const Request& request);

    // What the script breaks (LegacyPeerFaults.cpp): writes split as the
    // fault says, the request it stalls on, a sync answered with a broken
    // frame (true when it was).
    void send(Connection* c, const std::string& bytes);
    bool stalls(Connection* c, const Request& r);
    bool sendBrokenSync(Connection* c);

    // The live port (LegacyPeerLive.cpp), one answer a request kind, and
    // the setup port's.
    std::vector<std::string> greeting(Connection* c);
    std::vector<std::string> answerLive(Connection* c, const Request& request);
    std::vector<std::string> answerLiveMedia(Connection* c, const Request& request);
    std::vector<std::string> answerPtz(const std::string& p);
    std::vector<std::string> answerRelay(const std::string& p);
    std::vector<std::string> answerQuery(Connection* c, const std::string& p);
    std::vector<std::string> answerSetup(Connection* c, const Request& request);

    // The playback port (LegacyPeerPlayback.cpp), one answer a request kind:
    // from the script's calendar and frames, or from its continuous recording.
    std::vector<std::string> answerPlayback(Connection* c, const Request& request);
    std::vector<std::string> answerCalendar(Connection* c, const std::string& p);
    std::vector<std::string> answerTimeTable(Connection* c, const std::string& p);
    std::vector<std::string> answerEventList(const std::string& p);
    std::vector<std::string> answerPlay(Connection* c, const std::string& p);
    std::vector<std::string> answerPause(Connection* c, const std::string& p);
    std::vector<std::string> answerJump(Connection* c, const std::string& p);
    std::vector<std::string> answerEventCalendar(Connection* c, const std::string& p);
    // Recorded frames of the masked channels, the script's spacing apart, in
    // time order from frame `first` after the given hour of the calendar's
    // first date; backward, the same frames latest first.
    std::vector<std::string> recordedFrames(const Script& script, uint32_t mask, int hour, int first, int count,
                                            bool backward = false);
    std::vector<std::string> answerContinuous(Connection* c, const Request& request);
    std::vector<std::string> answerContinuousCalendar(Connection* c, const std::string& p);
    std::vector<std::string> answerContinuousTimeTable(Connection* c, const std::string& p);
    std::vector<std::string> answerContinuousPlay(Connection* c, const std::string& p);
    std::vector<std::string> answerContinuousPause(Connection* c, const std::string& p);
    // The answer to a pause request, or nothing when the script drops it or
    // sends it late.
    std::vector<std::string> pauseAnswer(Connection* c);
    // Sends the bytes on the connection once the moment has come.
    void sendLate(Connection* c, std::string bytes, std::chrono::milliseconds after);
    // The serving thread waits until the moment has come (or the peer
    // stops); the late answer it then sends counts as come due.
    void holdLate(std::chrono::milliseconds after);
    // The serving thread waits that long, or until the peer stops.
    void hold(std::chrono::milliseconds after);

    // What the DVR sends unasked (LegacyPeerStreaming.cpp): a play's next
    // frame when the client made room, and the flood.
    void streamNext(Connection* c);
    // How long until a play's next frame is due (0: now, or unpaced).
    int streamDueInMs(const Connection* c) const;
    // The recorded frames of frame number k (from the recording's start) on
    // the masked channels, in the instant's order of channels; display:
    // the display flag they carry.
    std::string continuousFrames(const Script& script, uint32_t mask, int64_t k, bool display = true);
    // A choice the script leaves the DVR, drawn on the connection: a number
    // below n (0 without a seed).
    uint32_t draw(Connection* c, uint32_t n);
    // The DVR takes its drawn time over a play, pause or jump before it
    // answers (none without a seed).
    void takeTime(Connection* c);
    // Starts the flood at a play or live pictures, which it answers instead.
    void floodInstead(Connection* c, const Request& request, std::vector<std::string>& answers);
    // The flood's next round of frames on a connection, one per channel.
    std::string floodRound(Connection* c);

    simulators::LoopbackServer _server;
    uint16_t _port = 0;

    std::mutex _mutex;
    std::condition_variable _changed;
    Script _script;
    std::vector<std::string> _violations;
    bool _stopping = false;
    size_t _lateAnswersDue = 0;
    std::atomic<bool> _floodStopped{false};
    std::atomic<uint64_t> _floodFramesSent{0};
    std::atomic<uint64_t> _streamedPictures{0};
};

}  // namespace legacypeer
