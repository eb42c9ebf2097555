#include "FamilyDvrs.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <mutex>

#include <gtest/gtest.h>

#include "tests/DIRALibrary/DIRA_Legacy/LegacyPools.h"
#include "DIRALibrary/src/DIRAFramework/DIRA.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexLimits.h"
#include "DIRALibrary/src/DIRA_Legacy/util/LegacyLimits.h"
#include "DIRALibrary/src/DIRA_Pravik/MDSIPravik.h"
#include "DIRALibrary/src/DIRA_VeltroH/VeltroHLimits.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHConnection.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHCredential.h"
#include "TestSupport.h"
#include "simulators/harbex/HarbexPeer.h"
#include "simulators/legacy/LegacyPeer.h"
#include "simulators/pravik/PravikPeer.h"
#include "simulators/veltroh/VeltroHPeer.h"
#include "simulators/WireBytes.h"
#include "DIRALibrary/src/DIRAFamilies/FamilyList.h"

namespace familydvr {

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// A live channel's coded pictures: one picture for JPEG and Cubic (a key
// picture, with a changed rectangle of the same colour for the deltas), a
// stream with key pictures between others for H.264 and MPEG-4.
struct Coded {
    LiveChannel channel;
    std::vector<Bytes> pictures;
    Bytes patch;

    const Bytes& at(uint32_t index) const { return pictures[index % pictures.size()]; }
};

Coded Code(const LiveChannel& live) {
    const Colour c = live.colour;
    Coded coded{live, {}, {}};
    switch (live.codec) {
        case Codec::Jpeg:
            coded.pictures = {testutil::MakeJpeg(live.width, live.height, c.r, c.g, c.b)};
            break;
        case Codec::Cubic:
            coded.pictures = {testutil::MakeJpeg(live.width, live.height, c.r, c.g, c.b)};
            coded.patch = testutil::MakeJpeg(16, 16, c.r, c.g, c.b);
            break;
        case Codec::H264:
            coded.pictures = testutil::MakeH264(live.width, live.height, 10, 5, c.r, c.g, c.b);
            break;
        case Codec::Mpeg4:
            coded.pictures = testutil::MakeMpeg4(live.width, live.height, 6, 3, c.r, c.g, c.b);
            break;
    }
    return coded;
}

// The coded pictures of every live channel, by channel.
std::map<unsigned, Coded> CodeAll(const std::vector<LiveChannel>& live) {
    std::map<unsigned, Coded> out;
    for (const LiveChannel& channel : live) out.emplace(channel.channel, Code(channel));
    return out;
}

std::string Hex(const std::string& bytes) {
    std::string out;
    char digits[3];
    for (unsigned char b : bytes) {
        std::snprintf(digits, sizeof(digits), "%02x", b);
        out += digits;
    }
    return out;
}

// Whether a simulated DVR paces its own sending at the play's speed or sends
// as fast as it is read, drawn from the recording's seed (apart from the
// DVR's other draws from it) where the recording allows it.
bool PacesItsSending(const Recording& recording) {
    std::mt19937 draw(recording.seed ^ 0x9e3779b9u);
    return recording.mayPace && draw() % 2 == 0;
}

// An adapter to a family's simulated DVR. Beside the running DVR it says,
// for the family's description, what the DVR shows live (Live), on how many
// ports it listens (kPorts, kConsecutivePorts) and which process-wide
// settings the family's client needs (SetUp, TearDown, ShortenLimits,
// LimitTo, SmallBuffers); most need none to set up.
class Adapter : public SimulatedDvr {
public:
    static constexpr size_t kPorts = 1;
    static constexpr bool kConsecutivePorts = false;
    static void SetUp() {}
    static void SmallBuffers(bool) {}
    std::vector<uint16_t> ports() const override { return {port()}; }
};

// An adapter that reaches its DVR through a peer object.
template <typename Peer>
class PeerDvr : public Adapter {
public:
    ~PeerDvr() override { m_peer->stop(); }
    void stop() override { m_peer->stop(); }
    uint16_t port() const override { return m_peer->port(); }
    std::vector<std::string> faults() const override { return m_peer->faults(); }

protected:
    std::unique_ptr<Peer> m_peer;
};

std::chrono::milliseconds Left(Clock::time_point deadline) {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// The requests whose id is one of the named PTZ and preset commands, each as
// that name and a text of its fields, in arrival order.
template <typename Request, typename Id, typename Fields>
void AddPtzTexts(std::vector<std::string>& out, const std::vector<Request>& requests,
                 const std::map<uint32_t, std::string>& names, Id id, Fields fields) {
    for (const Request& r : requests) {
        const auto name = names.find(id(r));
        if (name != names.end()) out.push_back(name->second + " " + fields(r));
    }
}

// ---- Harbex -------------------------------------------------------------------------------

// The DVR keeps UTC and tells its zone (nine hours east); every recorded
// frame is its own request.
class HarbexDvr : public PeerDvr<peer::HarbexPeer> {
public:
    static std::vector<LiveChannel> Live() {
        return {{0, Codec::Jpeg, 32, 16, {0, 200, 0}},
                {1, Codec::H264, 64, 48, {220, 0, 0}},
                {2, Codec::Cubic, 48, 32, {0, 0, 220}}};
    }
    static void TearDown() {
        Harbex::HarbexTiming::Reset();
        Harbex::HarbexBuffers::Reset();
    }
    static void ShortenLimits() { Harbex::HarbexTiming::Set({.replyTimeoutMs = 2000, .connectTimeoutMs = 2000}); }
    static void LimitTo(uint32_t ms) {
        Harbex::HarbexTiming::Set(
            {.keepAliveIntervalMs = ms / 3, .replyTimeoutMs = ms, .connectTimeoutMs = ms, .loginLimitMs = ms});
    }
    // Commands, live pictures and search, each on its own port.
    static constexpr size_t kPorts = 3;
    std::vector<uint16_t> ports() const override { return {port(), m_peer->livePort(), m_peer->searchPort()}; }
    // Below the protocol's largest frames, above the pictures these DVRs send.
    static void SmallBuffers(bool small) {
        if (small) {
            Harbex::HarbexBuffers::Set({.liveBytes = 256 * 1024, .searchBytes = 1024 * 1024});
        } else {
            Harbex::HarbexBuffers::Reset();
        }
    }

    explicit HarbexDvr(const DvrSetup& setup) {
        peer::HarbexPeerConfig config;
        config.channelCount = std::max(4u, setup.flood ? setup.floodChannels : 0u);
        config.cameras = {{"Door", true, true}, {"Yard", true, false}, {"Hall", true, false}, {"Gate", true, false}};
        config.timeZoneBias = -540;
        config.maxPiece = 13;
        const auto live = CodeAll(Live());
        config.framesPerChannel = 20;
        config.frameInterval = std::chrono::milliseconds(5);
        // A flood shows the pictures of the live channels on every channel.
        const bool flood = setup.flood;
        config.flood = flood;
        config.floodChannels = setup.floodChannels;
        config.frame = [live, flood](unsigned channel, uint32_t index) {
            const auto found = live.find(flood ? channel % static_cast<unsigned>(live.size()) : channel);
            if (found == live.end()) return peer::HarbexLiveFrame::tagged('H', {});
            const Coded& coded = found->second;
            switch (coded.channel.codec) {
                case Codec::H264:
                    return peer::HarbexLiveFrame::tagged('M', coded.at(index));
                case Codec::Cubic:
                    if (index % 2 == 1) return peer::HarbexLiveFrame::cubicDelta(coded.patch, 16, 8, 16, 16);
                    return peer::HarbexLiveFrame::cubicKey(coded.at(0), static_cast<uint16_t>(coded.channel.width),
                                                           static_cast<uint16_t>(coded.channel.height));
                default:
                    // With codec-extra bytes, which the picture does not need.
                    return peer::HarbexLiveFrame::tagged('H', coded.at(index), Bytes(12, 0xAB));
            }
        };
        if (setup.recording) {
            const Recording& recording = *setup.recording;
            const auto jpeg = testutil::MakeJpeg(32, 16, 0, 200, 0);
            const auto utc = [&](int64_t local) { return static_cast<uint32_t>(local + config.timeZoneBias * 60); };
            for (unsigned channel = recording.channel; channel < recording.channel + recording.channels; ++channel) {
                peer::HarbexContinuousRecording continuous{
                    utc(recording.from), utc(recording.to), recording.perSecond,
                    [jpeg](unsigned, uint32_t, unsigned) { return peer::HarbexLiveFrame::tagged('H', jpeg); },
                    recording.secondsApart};
                if (recording.keyEvery > 0) {
                    // Frames of JPEG pictures all, marked on the wire as the
                    // recording's groups: the first of every keyEvery-th
                    // second a key frame, the others built on it.
                    continuous.keyPlace = 0;
                    continuous.keyEvery = recording.keyEvery;
                }
                config.continuous[channel] = continuous;
            }
            config.channelCount = std::max(config.channelCount, recording.channel + recording.channels);
            config.seed = recording.seed;
        }
        if (setup.reachedAt.size() == kPorts) {
            config.advertisedPorts = std::array<uint16_t, 2>{setup.reachedAt[1], setup.reachedAt[2]};
        }
        m_peer = std::make_unique<peer::HarbexPeer>(config);
        // The first request of the start goes unanswered, and so everything after it.
        if (setup.silent) m_peer->script(peer::hx::kHello, peer::HarbexScript{.silent = true});
        m_peer->start();
    }
    bool waitForClosed(std::chrono::milliseconds timeout) const override {
        const auto deadline = Clock::now() + timeout;
        return m_peer->waitForClosed(peer::HarbexRequest::Connection::Command, m_peer->commandConnections(),
                                     Left(deadline)) &&
               m_peer->waitForClosed(peer::HarbexRequest::Connection::Live, m_peer->liveConnections(),
                                     Left(deadline)) &&
               m_peer->waitForClosed(peer::HarbexRequest::Connection::Search, m_peer->searchConnections(),
                                     Left(deadline));
    }

    std::vector<std::string> ptzRequests() const override {
        std::vector<std::string> out;
        AddPtzTexts(
            out, m_peer->requests(), {{peer::hx::kPTZ, "ptz"}, {peer::hx::kPresetGoto, "preset"}},
            [](const peer::HarbexRequest& r) { return r.command; },
            [](const peer::HarbexRequest& r) {
                return std::to_string(r.category) + "/" + std::to_string(r.parameter);
            });
        return out;
    }
    // The search requests carry a time, never a speed.
    std::vector<int64_t> playSpeeds() const override { return {}; }
};

// ---- VeltroH ------------------------------------------------------------------------------

// The DVR keeps its own wall clock; recordings are files of frames a fixed
// step apart, read one after the other.
VrH::CredentialKey VeltroHKey() {
    VrH::CredentialKey key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x3A + 11 * i);
    return key;
}

// The pictures of a recording in groups: an H.264 key frame, and a frame
// coded against it that stands for every other frame of a group. Each such
// frame needs the group's key frame alone, so that a play in either
// direction decodes every frame from the key frame it starts at.
const std::vector<Bytes>& VeltroHGroupOfPictures() {
    static const std::vector<Bytes> coded = testutil::MakeH264(64, 48, 2, 2, 0, 0, 220);
    return coded;
}

class VeltroHDvr : public PeerDvr<peer::VeltroHPeer> {
public:
    static std::vector<LiveChannel> Live() {
        return {{0, Codec::Jpeg, 32, 16, {0, 200, 0}}, {2, Codec::Jpeg, 32, 16, {0, 200, 0}}};
    }
    static void SetUp() {
        const VrH::CredentialKey key = VeltroHKey();
        VrH::SetCredentialKeyOverride(key.data(), key.size());
    }
    static void TearDown() {
        VrH::ClearCredentialKeyOverride();
        VrH::VeltroHTiming::Reset();
        SmallBuffers(false);
    }
    static void ShortenLimits() { VrH::VeltroHTiming::Set({.keepAliveIntervalMs = 100, .keepAliveTimeoutMs = 2000}); }
    static void LimitTo(uint32_t ms) {
        VrH::VeltroHTiming::Set({.keepAliveIntervalMs = ms / 3, .keepAliveTimeoutMs = ms, .loginLimitMs = ms});
    }
    // The recorded-frame buffering is the one buffer a flood fills.
    static void SmallBuffers(bool small) {
        if (small) {
            VrH::VeltroHBuffers::Set({.searchFrameBytes = 4u << 20});
        } else {
            VrH::VeltroHBuffers::Reset();
        }
    }

    explicit VeltroHDvr(const DvrSetup& setup, peer::VeltroHDialect dialect = peer::VeltroHDialect::Model6) {
        const auto jpeg = testutil::MakeJpeg(32, 16, 0, 200, 0);
        const auto packets = testutil::MakeH264(64, 48, 1, 1, 0, 0, 220);
        peer::VeltroHPeerConfig config;
        const VrH::CredentialKey key = VeltroHKey();
        std::copy(key.begin(), key.end(), config.credentialKey.begin());
        config.dialect = dialect;
        config.channels = {{"Door", true}, {"Yard", false}, {"Hall", false}, {"Gate", false}};
        config.maxPiece = 13;
        if (setup.flood) {
            // The DVR has every channel it floods, so that a play may ask for them all.
            config.streaming.floodChannels = setup.floodChannels;
            for (size_t n = config.channels.size(); n < std::min(setup.floodChannels, 32u); ++n) {
                config.channels.push_back({"Cam" + std::to_string(n + 1), false});
            }
        }
        // Live: green JPEG pictures on every open channel; recorded: blue H.264.
        config.streaming.live = peer::VeltroHLiveVideo::Jpeg;
        config.streaming.frame = [jpeg, packets](uint8_t, uint32_t index, bool live) {
            return live ? jpeg : packets[index % packets.size()];
        };
        if (setup.recording) {
            const Recording& recording = *setup.recording;
            // A minute per file (or one frame, when frames lie further
            // apart); a play moves through as many files as the recording holds.
            const uint32_t stepMs = std::max(recording.secondsApart, 1u) * 1000 / recording.perSecond;
            config.seed = recording.seed;
            const uint32_t first = std::min(recording.channel, 31u);
            const uint32_t last = std::min(recording.channel + std::max(recording.channels, 1u) - 1, 31u);
            config.streaming.recordedChannels = static_cast<uint32_t>((uint64_t{2} << last) - (uint64_t{1} << first));
            // Groups of pictures: a key frame opening every keyEvery-th
            // second, the frames up to the next one coded against it (data
            // units mark no key frame, the bytes tell it).
            const int64_t fromMs = recording.from * 1000;
            const uint32_t groupFrames = recording.keyEvery > 0 ? std::max(recording.keyEvery * 1000 / stepMs, 1u) : 1;
            config.streaming.keyOriginMs = fromMs;
            config.streaming.keyEveryMs = recording.keyEvery > 0 ? int64_t{groupFrames} * stepMs : 0;
            const std::vector<Bytes>& group = VeltroHGroupOfPictures();
            config.streaming.recordedFrame = [packets, &group, fromMs, stepMs, groupFrames](uint8_t, int64_t ms) {
                if (groupFrames == 1 || group.size() < 2) return packets.empty() ? Bytes{} : packets[0];
                return (ms - fromMs) / stepMs % groupFrames == 0 ? group[0] : group[1];
            };
            config.streaming.timeStampStep = stepMs;
            config.streaming.framesPerFile = std::max(60000 / stepMs, 1u);
            config.streaming.files = static_cast<uint32_t>((recording.to - recording.from) * 1000 /
                                                           (int64_t{config.streaming.framesPerFile} * stepMs));
            // The disk holds the recording and nothing around it, so a play
            // meets its end and its start where they are.
            config.streaming.recorded = {{recording.from * 1000, recording.to * 1000}};
            for (int64_t day = recording.from - recording.from % 86400; day < recording.to; day += 86400) {
                const time_t seconds = static_cast<time_t>(day);
                std::tm tm{};
                gmtime_r(&seconds, &tm);
                const uint32_t month = static_cast<uint32_t>((tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100);
                config.monthDayMasks[month] |= 1u << (tm.tm_mday - 1);
                peer::VeltroHDayTable table;
                for (int minute = 0; minute < 1440; ++minute) {
                    const int64_t at = day + minute * 60;
                    table.minutes[static_cast<size_t>(minute)] = at >= recording.from && at < recording.to ? 1 : 0;
                }
                std::vector<peer::VeltroHDayTable>& tables =
                    config.dayTables[month + static_cast<uint32_t>(tm.tm_mday)];
                for (uint32_t channel = first; channel <= last; ++channel) {
                    table.channel = static_cast<uint8_t>(channel);
                    tables.push_back(table);
                }
            }
        }
        m_peer = std::make_unique<peer::VeltroHPeer>(config);
        m_peer->start();
        if (setup.silent) m_peer->goSilent();
    }
    bool waitForClosed(std::chrono::milliseconds timeout) const override {
        const auto deadline = Clock::now() + timeout;
        for (int connection = 1; connection <= m_peer->connectionCount(); ++connection) {
            if (!m_peer->waitForClosed(connection, Left(deadline))) return false;
        }
        return true;
    }

    std::vector<std::string> ptzRequests() const override {
        std::vector<std::string> out;
        AddPtzTexts(
            out, m_peer->requests(), {{peer::vh::kControlPTZ, "ptz"}, {peer::vh::kGotoPreset, "preset"}},
            [](const peer::VeltroHRequest& r) { return r.id; },
            [](const peer::VeltroHRequest& r) { return Hex(std::string(r.body.begin(), r.body.end())); });
        return out;
    }
    // A play asks for I-frame play or not, and a direction: no speed.
    std::vector<int64_t> playSpeeds() const override { return {}; }
};

// The same DVR in the VeltroT dialect.
class VeltroTDvr : public VeltroHDvr {
public:
    explicit VeltroTDvr(const DvrSetup& setup) : VeltroHDvr(setup, peer::VeltroHDialect::VeltroT) {}
};

// ---- Pravik -------------------------------------------------------------------------------

// The DVR keeps UTC and tells its zone (nine hours east); a play streams
// second after second until the next command, a second's frames across the
// channels in an order drawn from the recording's seed. Recordings with
// groups of pictures are MPEG-4 part 2: one group coded once, its intra
// picture first, sent again for every group (a play going backward meets a
// group's pictures in reverse order, and MPEG-4 pictures are still decoded
// then, though not as recorded).
uint8_t PravikFrameType(Codec codec) {
    switch (codec) {
        case Codec::H264:
            return 0x4D;
        case Codec::Mpeg4:
            return 0x4E;
        default:
            return 0x48;
    }
}

// A group of pictures of that many frames, coded once for every DVR that
// records with it.
std::shared_ptr<const std::vector<Bytes>> PravikGroupOfPictures(unsigned frames) {
    static std::mutex mutex;
    static std::map<unsigned, std::shared_ptr<const std::vector<Bytes>>> coded;
    std::lock_guard<std::mutex> lock(mutex);
    auto& group = coded[frames];
    if (!group) {
        const int count = static_cast<int>(frames);
        group = std::make_shared<const std::vector<Bytes>>(testutil::MakeMpeg4(64, 48, count, count, 0, 0, 220));
    }
    return group;
}

class PravikDvr : public PeerDvr<peer::PravikPeer> {
public:
    static void TearDown() {
        Pravik::PravikTiming::Reset();
        Pravik::PravikBuffers::Reset();
    }
    // About half a MiB a session, two MiB for the client: a quarter of the
    // frame bound, and answers a little above the simulated DVR's.
    static void SmallBuffers(bool small) {
        if (small) {
            Pravik::PravikBuffers::Set({.frameBytes = Pravik::kFrameBoundBytes / 4, .answerBytes = 16 * 1024});
        } else {
            Pravik::PravikBuffers::Reset();
        }
    }
    static void ShortenLimits() {
        Pravik::PravikTiming::Set({.answerLimitMs = 1000,
                                   .siteDescriptionLimitMs = 2000,
                                   .recordQueryLimitMs = 2000,
                                   .silentPlayLimitMs = 2000,
                                   .silentPlayCheckMs = 4000});
    }
    static void LimitTo(uint32_t ms) {
        Pravik::PravikTiming::Set({.answerLimitMs = ms / 2,
                                   .siteDescriptionLimitMs = ms,
                                   .recordQueryLimitMs = ms,
                                   .keepAliveIntervalMs = ms / 2,
                                   .silenceLimitMs = ms,
                                   .silentPlayLimitMs = ms,
                                   .silentPlayCheckMs = ms});
    }
    // Three codecs, one picture size.
    static std::vector<LiveChannel> Live() {
        return {{0, Codec::H264, 64, 48, {220, 0, 0}},
                {1, Codec::Jpeg, 64, 48, {0, 200, 0}},
                {2, Codec::Mpeg4, 64, 48, {0, 0, 220}}};
    }

    explicit PravikDvr(const DvrSetup& setup) {
        const auto recorded = testutil::MakeJpeg(32, 16, 0, 0, 220);
        const auto live = CodeAll(Live());
        peer::PravikPeerConfig config;
        config.framesPerStart = 6;
        config.frames = [recorded, live](uint8_t channel, uint32_t index, bool playback) {
            const auto found = live.find(channel);
            if (playback || found == live.end()) return peer::PravikPeerFrame{0x01, recorded};
            return peer::PravikPeerFrame{PravikFrameType(found->second.channel.codec), found->second.at(index)};
        };
        if (setup.recording) {
            const Recording& recording = *setup.recording;
            const auto utc = [](int64_t local) { return static_cast<uint32_t>(local - 9 * 3600); };
            for (unsigned c = 0; c < std::max(recording.channels, 1u); ++c) {
                config.recordings.push_back(
                    {static_cast<int>(recording.channel + c), utc(recording.from), utc(recording.to)});
            }
            config.streamFramesPerSecond = static_cast<int>(recording.perSecond);
            config.streamSecondsApart = static_cast<int>(recording.secondsApart);
            config.keyEvery = static_cast<int>(recording.keyEvery);
            config.seed = recording.seed;
            config.pacedSending = PacesItsSending(recording);
            const auto group = recording.keyEvery > 0 && recording.perSecond > 0
                                   ? PravikGroupOfPictures(recording.keyEvery * recording.perSecond)
                                   : nullptr;
            if (group && !group->empty()) {
                const int64_t start = utc(recording.from);
                const int64_t every = recording.keyEvery;
                const int64_t perSecond = recording.perSecond;
                config.recordedFrame = [group, start, every, perSecond](uint8_t, int64_t second, int k) {
                    const int64_t into = ((second - start) % every + every) % every;
                    const size_t at = static_cast<size_t>(into * perSecond + k) % group->size();
                    return peer::PravikPeerFrame{PravikFrameType(Codec::Mpeg4), (*group)[at]};
                };
            }
        }
        config.splitWrites = true;
        config.flood = setup.flood;
        config.floodChannels = static_cast<int>(setup.floodChannels);
        m_peer = std::make_unique<peer::PravikPeer>(config);
        if (setup.silent) m_peer->script("Login", {.mute = true});
        m_peer->start();
    }
    bool waitForClosed(std::chrono::milliseconds timeout) const override {
        const auto deadline = Clock::now() + timeout;
        for (const auto kind : {peer::PravikConnection::Command, peer::PravikConnection::Live,
                                peer::PravikConnection::Playback, peer::PravikConnection::Task}) {
            if (!m_peer->waitForClosed(kind, Left(deadline))) return false;
        }
        return true;
    }

    std::vector<std::string> ptzRequests() const override {
        std::vector<std::string> out;
        for (const peer::PravikPeerRequest& r : m_peer->requests("NPTZCommand")) {
            std::string text = r.field("CommandType");
            for (const char* name : {"Command", "Speed"}) {
                if (!r.has(name)) continue;
                text += ' ';
                text += name;
                text += '=';
                text += r.field(name);
            }
            out.push_back(text);
        }
        return out;
    }
    // The Speed of each play command (the simulated DVR checks it is a number).
    std::vector<int64_t> playSpeeds() const override {
        std::vector<int64_t> out;
        for (const peer::PravikPeerRequest& r : m_peer->requests("NSearchCommand")) {
            const std::string command = r.field("SearchCommand");
            if ((command == "PlayFWD" || command == "PlayBWD") && r.has("Speed")) {
                out.push_back(std::stoll(r.field("Speed")));
            }
        }
        return out;
    }
};

// ---- Legacy -------------------------------------------------------------------------------

// The DVR keeps its own wall clock; a play streams until a pause.
class LegacyDvr : public Adapter {
public:
    static std::vector<LiveChannel> Live() { return {{0, Codec::H264, 64, 48, {220, 0, 0}}}; }
    static void SetUp() {
#if defined(__SANITIZE_THREAD__)
        // A pause's answer comes behind all the DVR sent before it read the
        // pause, seconds of pictures from a DVR sending as fast as it is read.
        // Under the thread sanitizer on a loaded machine the client takes
        // seconds to read them: the first bound it gives an answer is a
        // real client's, and past it the connection would start afresh.
        Legacy::LegacyTiming::Set({.pauseAnswerMs = 5000});
#endif
    }
    static void TearDown() {
        Legacy::LegacyTiming::Reset();
        Legacy::LegacyBuffers::Reset();
    }
    static void ShortenLimits() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // A sanitized client on two loaded cores took over 2 s to read a
        // login's refusal and judged the DVR silent: 3 s a step keeps a
        // silent DVR within the rows' bound all the same.
        Legacy::LegacyTiming::Set({.connectMs = 3000, .callMs = 3000});
#else
        Legacy::LegacyTiming::Set({.connectMs = 2000, .callMs = 2000});
#endif
    }
    // The keep-alive's limits a third and two thirds of limitMs, as 10 and 20
    // of the protocol's 30 s; the checker looks ten times a silence.
    static void LimitTo(uint32_t ms) {
        Legacy::LegacyTiming::Set({.connectMs = ms,
                                   .callMs = ms,
                                   .aliveCheck = {.passPeriodMs = ms / 30,
                                                  .silenceMs = ms / 3,
                                                  .requestSpacingMs = ms / 3,
                                                  .silenceLimitMs = 2 * ms / 3,
                                                  .olderPeerIntervalMs = 2 * ms / 3,
                                                  .loginTimeoutMs = 2 * ms / 3}});
    }
    // Live pictures, playback and setup on three ports one after the other.
    static constexpr size_t kPorts = 3;
    static constexpr bool kConsecutivePorts = true;
    std::vector<uint16_t> ports() const override {
        const uint16_t base = port();
        return {base, static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 2)};
    }
    // The media queue is the one buffer of the family that a bound in bytes
    // may lower; the receive buffers must hold the largest frame.
    static void SmallBuffers(bool small) {
        if (small) {
            Legacy::LegacyBuffers::Set({.mediaQueueBytes = 256 * 1024});
        } else {
            Legacy::LegacyBuffers::Reset();
        }
    }

    explicit LegacyDvr(const DvrSetup& setup) {
        std::vector<std::string> pictures;
        for (const auto& p : Code(Live().front()).pictures) pictures.emplace_back(p.begin(), p.end());
        legacypeer::Script script;
        script.fault = setup.silent ? legacypeer::Fault::SilentAfterAccept : legacypeer::Fault::RandomSplit;
        if (setup.refuseLogin) script.refusal = legacypeer::Refusal::WrongPassword;
        script.remoteSystem = {0, 0, 0, 0, 4};
        script.framesPerChannel = 10;
        script.flood = setup.flood;
        script.floodChannels = setup.floodChannels;
        // The H.264 pictures have a key picture every fifth.
        script.floodKeyInterval = 5;
        if (setup.recording) script.floodPerSecond = setup.recording->perSecond;
        if (setup.recording) {
            const Recording& recording = *setup.recording;
            const uint32_t channels = recording.channels >= 32 ? ~0u : (1u << recording.channels) - 1u;
            script.continuous = {
                recording.from,         recording.to,       recording.perSecond, channels << recording.channel,
                recording.secondsApart, recording.keyEvery, recording.seed};
            script.continuous.pacedSending = PacesItsSending(recording);
            // The DVR marks its groups of pictures by the sync index; the
            // pictures are each a key picture, so the display decodes any of
            // them.
            script.videoPayload = [pictures](int, int) { return pictures.front(); };
        } else {
            script.videoPayload = [pictures](int, int index) {
                return pictures[static_cast<size_t>(index) % pictures.size()];
            };
        }
        m_peer.setScript(script);
    }
    ~LegacyDvr() override { m_peer.stop(); }
    void stop() override { m_peer.stop(); }
    uint16_t port() const override { return m_peer.port(); }
    std::vector<std::string> faults() const override { return m_peer.violations(); }

    bool waitForClosed(std::chrono::milliseconds timeout) const override {
        const auto deadline = Clock::now() + timeout;
        for (size_t connection = 0; connection < m_peer.connectionCount(); ++connection) {
            if (!m_peer.waitForClosed(connection, Left(deadline))) return false;
        }
        return true;
    }

    std::vector<std::string> ptzRequests() const override {
        std::vector<std::string> out;
        for (size_t connection = 0; connection < m_peer.connectionCount(); ++connection) {
            AddPtzTexts(
                out, m_peer.requests(connection), {{0x104, "ptz"}}, [](const legacypeer::Request& r) { return r.type; },
                [](const legacypeer::Request& r) { return Hex(r.payload); });
        }
        return out;
    }
    // The parameter of each play request (type 1) on the playback connections.
    std::vector<int64_t> playSpeeds() const override {
        std::vector<int64_t> out;
        for (size_t connection = 0; connection < m_peer.connectionCount(); ++connection) {
            for (const legacypeer::Request& r : m_peer.requests(connection)) {
                if (r.type == kPlayRequest && r.payload.size() == kPlayRequestBytes &&
                    wire::getBE<uint32_t>(r.payload, 0) == 1) {
                    out.push_back(wire::getBE<uint32_t>(r.payload, kPlayParameterAt));
                }
            }
        }
        return out;
    }

private:
    // The play request: type (u32), interval (16 bytes), channel mask, direction, parameter, audio mask.
    static constexpr uint16_t kPlayRequest = 0x206;
    static constexpr size_t kPlayRequestBytes = 36;
    static constexpr size_t kPlayParameterAt = 28;

    mutable legacypeer::LegacyPeer m_peer;
};

// The Legacy client's pools outlive a test; they are shut down once every
// test is done.
const auto* const poolShutdown = ::testing::AddGlobalTestEnvironment(new legacytest::PoolShutdown);

// The family's row in the family list: its name and model.
template <typename Dvr>
FamilyDvr Describe(const char* name) {
    const auto row = std::find_if(std::begin(dirafamilies::kFamilies), std::end(dirafamilies::kFamilies),
                                  [name](const dirafamilies::Family& f) { return std::strcmp(f.name, name) == 0; });
    if (row == std::end(dirafamilies::kFamilies)) {
        std::fprintf(stderr, "FamilyDvrs: no family %s in DIRALibrary/src/DIRAFamilies/FamilyList.h\n", name);
        std::abort();
    }
    return {.name = row->name,
            .model = row->model,
            .ports = Dvr::kPorts,
            .consecutivePorts = Dvr::kConsecutivePorts,
            .live = Dvr::Live(),
            .start = [](const DvrSetup& setup) { return std::make_unique<Dvr>(setup); },
            .setUp = Dvr::SetUp,
            .tearDown = Dvr::TearDown,
            .shortenLimits = Dvr::ShortenLimits,
            .limitTo = Dvr::LimitTo,
            .smallBuffers = Dvr::SmallBuffers};
}

}  // namespace

FamilyDvr Harbex() { return Describe<HarbexDvr>("Harbex"); }
FamilyDvr VeltroH() { return Describe<VeltroHDvr>("VeltroH"); }
FamilyDvr VeltroT() { return Describe<VeltroTDvr>("VeltroT"); }
FamilyDvr Pravik() { return Describe<PravikDvr>("Pravik"); }
FamilyDvr Legacy() { return Describe<LegacyDvr>("Legacy"); }

uint32_t DrawSeed() {
    // The run's seed and the test's name, so that one test run alone with the
    // seed a run printed draws what it drew there; a count for the seeds one
    // test draws.
    static std::mutex mutex;
    static std::string test;
    static uint32_t drawn = 0;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name()
                                             : std::string();
    std::lock_guard<std::mutex> lock(mutex);
    if (name != test) {
        test = name;
        drawn = 0;
    }
    uint32_t hash = 2166136261u;
    for (const char c : name) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    const uint32_t run = static_cast<uint32_t>(::testing::UnitTest::GetInstance()->random_seed());
    return hash ^ (run * 2654435761u) ^ (++drawn * 40503u);
}

std::optional<FamilyDvr> Named(const std::string& name) {
    for (FamilyDvr (*adapter)() : {Harbex, VeltroH, VeltroT, Pravik, Legacy}) {
        FamilyDvr family = adapter();
        if (name == family.name) return family;
    }
    return std::nullopt;
}

std::string BackEndsMissingFrom(const std::vector<std::string>& families) {
    const auto backEndOf = [](const std::string& name) -> std::string {
        for (const dirafamilies::Family& f : dirafamilies::kFamilies) {
            if (name == f.name) return f.backEnd;
        }
        return "";
    };
    std::vector<std::string> missing;
    for (const dirafamilies::Family& listed : dirafamilies::kFamilies) {
        const bool served = std::any_of(families.begin(), families.end(),
                                        [&](const std::string& name) { return backEndOf(name) == listed.backEnd; });
        if (!served && std::find(missing.begin(), missing.end(), listed.backEnd) == missing.end()) {
            missing.push_back(listed.backEnd);
        }
    }
    std::string text;
    for (const std::string& backEnd : missing) text += (text.empty() ? "" : ",") + backEnd;
    return text;
}

}  // namespace familydvr
