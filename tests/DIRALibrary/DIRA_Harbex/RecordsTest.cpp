// Login records, camera tables, scrambling, live messages and operation
// requests: the protocol logic that needs no socket.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRA_Harbex/HarbexLive.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexLogin.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexRequests.h"
#include "simulators/WireBytes.h"

using namespace Harbex;

namespace {

std::vector<uint8_t> Wire(const DvrPacket& packet) {
    std::vector<uint8_t> out(8);
    packet.header.Encode(out.data());
    out.insert(out.end(), packet.body.begin(), packet.body.end());
    return out;
}


// ---- login -------------------------------------------------------------------------------

TEST(Login, ScramblingCombinesEachByteWithARotatedKey) {
    uint8_t text[] = {'a', 'b', 'c'};
    scrambleLoginText(text, 3);
    EXPECT_EQ(text[0], 0xa7);
    EXPECT_EQ(text[1], 0x1f);
    EXPECT_EQ(text[2], 0xed);
}

TEST(Login, DescramblingUndoesScramblingForAnyKeyAndLength) {
    // Every byte value, over lengths that cross the key's cycle of eight.
    std::vector<uint8_t> all(256);
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);
    for (const uint8_t key : {uint8_t{0x00}, kLoginScrambleKey, uint8_t{0x81}, uint8_t{0xFF}}) {
        for (const size_t n : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{256}}) {
            std::vector<uint8_t> bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
            scrambleBytes(bytes.data(), n, key);
            descrambleBytes(bytes.data(), n, key);
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), all.begin())) << int(key) << " " << n;
        }
    }
    uint8_t text[] = {0xa7, 0x1f, 0xed};  // "abc" scrambled with the login key
    descrambleLoginText(text, 3);
    EXPECT_EQ(std::string(text, text + 3), "abc");
}

TEST(Login, HexDigitsAndBytes) {
    EXPECT_EQ(HexCharToByte('0'), 0);
    EXPECT_EQ(HexCharToByte('9'), 9);
    EXPECT_EQ(HexCharToByte('a'), 10);
    EXPECT_EQ(HexCharToByte('F'), 15);
    for (const char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0'}) EXPECT_EQ(HexCharToByte(c), -1) << int(c);

    const uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(toHexString(bytes, 4), "000fa0ff");
    std::vector<uint8_t> out;
    ASSERT_TRUE(toByteA("000FA0ff", out));  // either case reads
    EXPECT_EQ(out, std::vector<uint8_t>(bytes, bytes + 4));

    struct Bad {
        const char* hex;
        const char* failure;
    };
    const Bad bad[] = {
        {"0g", "0g[1] is not hexa value!!"},
        {"x0", "x0[0] is not hexa value!!"},
        {"00 1", "00 1[2] is not hexa value!!"},
        {"abc", "abc[3] is not hexa value!!"},  // an odd text lacks its last digit
    };
    for (const Bad& b : bad) {
        std::string failure;
        out = {1, 2};
        EXPECT_FALSE(toByteA(b.hex, out, &failure)) << b.hex;
        EXPECT_TRUE(out.empty()) << b.hex;
        EXPECT_EQ(failure, b.failure);
    }
}

TEST(Login, ScrambledHexFormRoundTrips) {
    std::string every;
    for (int i = 0; i < 256; ++i) every.push_back(static_cast<char>(i));
    const std::string texts[] = {"", "a", std::string(1, '\0'), "\xff", "admin", "Harbex login", every};
    for (const std::string& text : texts) {
        const std::string hex = scrambleTextToHex(text);
        EXPECT_EQ(hex.size(), 2 * text.size());
        EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(descrambleHexToText(hex), text) << hex;
    }
    // Worked by hand from the rule: 'H' (0x48) turns to 0x24, the key rotated
    // right by 11 % 8 = 3 bits is 0x8b, and 0x24 ^ 0x8b = 0xaf; the last byte
    // 'n' (0x6e) turns to 0x37 and meets the key itself: 0x37 ^ 0x5c = 0x6b.
    EXPECT_EQ(scrambleTextToHex("Harbex login"), "afa7176d0a4df2f33ca49a6b");
    EXPECT_EQ(descrambleHexToText("AFA7176D0A4DF2F33CA49A6B"), "Harbex login");

    // Not valid hexadecimal: odd lengths and other characters give an empty text.
    for (const char* hex : {"a", "afa", "zz", "af a7", "0x41", "af\n"}) {
        EXPECT_EQ(descrambleHexToText(hex), "") << hex;
    }
}

TEST(Login, SiteChannelRecordBoundsTheChannelCount) {
    SiteChannelRecord record;
    EXPECT_TRUE(ParseSiteChannelRecord({0, 128, 0, 0, 0xF5, 1, 2, 3}, record));
    EXPECT_EQ(record.ChannelCount(), 128u);
    EXPECT_EQ(record.bytes[4], 0x05);  // the first version keeps its low four bits
    EXPECT_FALSE(ParseSiteChannelRecord({0, 129, 0, 0, 0, 0, 0, 0}, record));
    EXPECT_FALSE(ParseSiteChannelRecord({0, 16, 0, 0}, record));  // shorter than the record
}

struct LayoutCase {
    unsigned channels;
    size_t size;
    size_t words;
};

TEST(Login, LoginRecordLayoutFollowsTheChannelCount) {
    const LayoutCase cases[] = {{1, 188, 1}, {32, 188, 1}, {33, 192, 2}, {64, 192, 2}, {65, 200, 4}, {128, 200, 4}};
    for (const LayoutCase& c : cases) {
        EXPECT_EQ(LoginRecordSize(c.channels), c.size) << c.channels;
        std::vector<uint8_t> record(c.size, 0);
        wire::putLE<uint32_t>(record, 0, static_cast<uint32_t>(-540));
        wire::putLE<uint16_t>(record, 172, 0xBEEF);
        for (size_t w = 0; w < c.words; ++w) wire::putLE<uint32_t>(record, 176 + 4 * w, 1u << w);
        const size_t after = 176 + 4 * c.words;
        wire::putLE<uint16_t>(record, after, 0x1A);
        wire::putLE<uint16_t>(record, after + 4, 40001);
        wire::putLE<uint16_t>(record, after + 6, 40002);
        ConnectInfo info;
        ASSERT_TRUE(ParseConnectInfo(c.channels, record.data(), record.size(), info)) << c.channels;
        EXPECT_EQ(info.timeZone.Bias, -540);
        EXPECT_EQ(info.sessionId, 0xBEEF);
        ASSERT_EQ(info.hiddenMasks.size(), c.words);
        EXPECT_TRUE(info.Hidden(32 * (c.words - 1) + c.words - 1));
        EXPECT_EQ(info.permissions, 0x1A);
        EXPECT_EQ(info.livePort, 40001);
        EXPECT_EQ(info.searchPort, 40002);
        // Any other length fails the login.
        EXPECT_FALSE(ParseConnectInfo(c.channels, record.data(), record.size() - 1, info));
        record.push_back(0);
        EXPECT_FALSE(ParseConnectInfo(c.channels, record.data(), record.size(), info));
    }
    EXPECT_EQ(LoginRecordSize(129), 0u);
}

TEST(Login, CameraTables) {
    CameraTable table;
    std::vector<uint8_t> old(60, 0);
    old[0] = 0x11;
    std::memcpy(old.data() + 1, "Gate", 4);
    wire::putLE<uint32_t>(old, 16, 0xAABBCCDD);
    old[40] = 0x01;
    ASSERT_TRUE(ParseCameraTable(0, old, table));
    EXPECT_EQ(table[0][0], 0x11);
    EXPECT_EQ(CameraName(table[0]), "Gate");
    EXPECT_EQ(table[0][52], 0xDD);
    EXPECT_EQ(table[0][55], 0xAA);
    EXPECT_EQ(table[2][0], 0x01);
    EXPECT_EQ(table[3][0], 0x00);

    EXPECT_FALSE(ParseCameraTable(0, std::vector<uint8_t>(50), table));
    EXPECT_FALSE(ParseCameraTable(1, std::vector<uint8_t>(57), table));
    EXPECT_FALSE(ParseCameraTable(1, std::vector<uint8_t>(56 * 129), table));
    EXPECT_TRUE(ParseCameraTable(1, std::vector<uint8_t>(56 * 128), table));

    // A name without a terminator stops at the end of its area.
    std::vector<uint8_t> full(56, 'x');
    ASSERT_TRUE(ParseCameraTable(1, full, table));
    EXPECT_EQ(CameraName(table[0]).size(), 51u);
}

// ---- live messages ---------------------------------------------------------------------------

class Bytes final : public LiveByteSource {
public:
    explicit Bytes(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    int Read(void* out, int count) override {
        const size_t n = std::min(static_cast<size_t>(count), m_bytes.size() - m_at);
        if (n != 0) std::memcpy(out, m_bytes.data() + m_at, n);
        m_at += n;
        return static_cast<int>(n);
    }
    size_t left() const { return m_bytes.size() - m_at; }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_at = 0;
};

struct Seen {
    std::string what;
    eDIRACodecID codec = DIRA_CODEC_NONE;
    unsigned channel = 0;
    std::vector<uint8_t> data;
    uint32_t value = 0;
};

class Sink final : public LiveSink {
public:
    void onVideo(eDIRACodecID codec, unsigned channel, const uint8_t* data, unsigned size) override {
        seen.push_back({"video", codec, channel, std::vector<uint8_t>(data, data + size), 0});
    }
    void onEvent(uint32_t value) override { seen.push_back({"event", DIRA_CODEC_NONE, 0, {}, value}); }
    void onSensor(uint32_t state) override { seen.push_back({"sensor", DIRA_CODEC_NONE, 0, {}, state}); }
    std::vector<Seen> seen;
};

std::vector<uint8_t> Header(uint16_t kind, uint32_t size) {
    std::vector<uint8_t> out(8, 0);
    wire::putLE<uint16_t>(out, 0, kind);
    wire::putLE<uint16_t>(out, 2, 0x7777);
    wire::putLE<uint32_t>(out, 4, size);
    return out;
}

// A video message of the given size; letter 0 makes a Cubic frame.
std::vector<uint8_t> Video(uint16_t kind, uint32_t size, uint8_t letter, uint32_t extra = 0) {
    std::vector<uint8_t> out = Header(kind, size);
    std::vector<uint8_t> idx(32, 0x5A);
    if (letter != 0) {
        wire::putLE<uint32_t>(idx, 24, 0x45444F43u);
        idx[28] = letter;
    }
    out.insert(out.end(), idx.begin(), idx.end());
    std::vector<uint8_t> rest(size - 32);
    for (size_t i = 0; i < rest.size(); ++i) rest[i] = static_cast<uint8_t>(i * 7);
    if (letter != 0 && rest.size() >= 8) {
        wire::putLE<uint32_t>(rest, 0, 0);
        wire::putLE<uint32_t>(rest, 4, extra);
    }
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

struct LiveCase {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
    size_t reports;
};

TEST(Live, HeaderBounds) {
    const LiveCase cases[] = {
        {"largest", Video(0, 830061, 0), true, 1},
        {"one above the largest", Header(0, 830062), false, 0},
        {"below the IdxHeader", Header(0, 31), false, 0},
        {"channel 128", Header(128, 100), false, 0},
        {"IdxHeader only", Video(5, 32, 'M'), true, 0},
        {"extra beyond the message", Video(1, 60, 'M', 21), false, 0},
        {"no room for the codec header", Video(1, 36, 'M'), false, 0},
        {"lower-case letter", Video(1, 100, 'h'), false, 0},
        {"cut short", Cut(Video(2, 100, 0), 60), false, 0},
        {"nothing", {}, false, 0},
    };
    for (const LiveCase& c : cases) {
        LiveReader reader;
        Sink sink;
        Bytes source(c.bytes);
        EXPECT_EQ(reader.ReadMessage(source, &sink), c.ok) << c.name;
        EXPECT_EQ(sink.seen.size(), c.reports) << c.name;
    }
}

TEST(Live, CubicFramesKeepTheirHeaders) {
    const std::vector<uint8_t> message = Video(3, 1000, 0);
    LiveReader reader;
    Sink sink;
    Bytes source(message);
    ASSERT_TRUE(reader.ReadMessage(source, &sink));
    ASSERT_EQ(sink.seen.size(), 1u);
    EXPECT_EQ(sink.seen[0].codec, DIRA_CODEC_CUBIC);
    EXPECT_EQ(sink.seen[0].channel, 3u);
    EXPECT_EQ(sink.seen[0].data, message);  // 1,008 bytes from the ImageInfo on
    EXPECT_EQ(sink.seen[0].data.size(), 1008u);
}

TEST(Live, TaggedFramesHandOnThePayloadAlone) {
    const std::vector<uint8_t> message = Video(7, 1000, 'M', 20);
    LiveReader reader;
    Sink sink;
    Bytes source(message);
    ASSERT_TRUE(reader.ReadMessage(source, &sink));
    ASSERT_EQ(sink.seen.size(), 1u);
    EXPECT_EQ(sink.seen[0].codec, DIRA_CODEC_H264);
    EXPECT_EQ(sink.seen[0].channel, 7u);
    const std::vector<uint8_t> payload(message.end() - 940, message.end());
    EXPECT_EQ(sink.seen[0].data, payload);
}

// One message of a sequence read by one reader: whether the session goes on
// and how many reports it makes.
struct LiveStep {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
    size_t reports;
    bool reset = false;  // a new session first
};

// Reads the message; the stream is left in step.
void ExpectRead(LiveReader& reader, const LiveStep& step) {
    SCOPED_TRACE(step.name);
    if (step.reset) {
        reader.Release();
        reader.Reset();
    }
    Sink sink;
    Bytes source(step.bytes);
    EXPECT_EQ(reader.ReadMessage(source, &sink), step.ok);
    EXPECT_EQ(sink.seen.size(), step.reports);
    EXPECT_EQ(source.left(), 0u);
}

// A frame the reader's bound has no room for is read through and dropped
// whole, and the session goes on; codec-extra bytes, which are not handed on,
// are never held. The buffer grows only as the frames need, and goes on
// Release.
TEST(Live, FramesAboveTheBoundAreDroppedWhole) {
    constexpr uint32_t kBoundBytes = 64 * 1024;
    const LiveStep steps[] = {
        {"Cubic within the bound", Video(1, 40000, 0), true, 1},
        {"Cubic above it", Video(1, 70000, 0), true, 0},
        {"tagged, its extra alone above it", Video(2, 32 + 8 + 100000 + 30000, 'M', 100000), true, 1},
        {"tagged above it", Video(2, 32 + 8 + 80000, 'M'), true, 0},
        {"Cubic of the bound exactly", Video(3, kBoundBytes - 8, 0), true, 1},
        {"unknown codec above it", Video(4, 32 + 8 + 80000, 'h'), false, 0},
    };
    LiveReader reader(kBoundBytes);
    for (const LiveStep& step : steps) {
        ExpectRead(reader, step);
        EXPECT_LE(reader.heldBytes().held(), kBoundBytes);
    }
    EXPECT_EQ(reader.heldBytes().peak(), kBoundBytes);
    reader.Release();
    EXPECT_EQ(reader.heldBytes().held(), 0u);

    // Nothing is held before a frame needs it.
    const LiveReader idle;
    EXPECT_EQ(idle.heldBytes().held(), 0u);
}

// The same message marked a key frame in its IdxHeader.
std::vector<uint8_t> Key(std::vector<uint8_t> message) {
    std::fill(message.begin() + 8 + 16, message.begin() + 8 + 20, 0xFF);
    return message;
}

// After a frame it had no room for, a channel's frames are dropped up to its
// next key frame (marked in the IdxHeader; a JPEG picture stands alone), as
// they may build on the one missing; other channels go on, and a new session
// waits for no key frame.
TEST(Live, AfterADropItsChannelWaitsForItsNextKeyFrame) {
    constexpr uint32_t kBoundBytes = 64 * 1024;
    const LiveStep steps[] = {
        {"key frame", Key(Video(1, 1000, 'M')), true, 1},
        {"delta above the bound", Video(1, 32 + 8 + 80000, 'M'), true, 0},
        {"delta within it", Video(1, 1000, 'M'), true, 0},
        {"another channel's delta", Video(2, 1000, 'M'), true, 1},
        {"key frame again", Key(Video(1, 1000, 'M')), true, 1},
        {"delta after it", Video(1, 1000, 'M'), true, 1},
        {"Cubic delta above the bound", Video(3, 70000, 0), true, 0},
        {"Cubic delta within it", Video(3, 1000, 0), true, 0},
        {"Cubic key frame", Key(Video(3, 1000, 0)), true, 1},
        {"JPEG above the bound", Video(4, 32 + 8 + 80000, 'H'), true, 0},
        {"JPEG within it", Video(4, 1000, 'H'), true, 1},
        {"delta above the bound, again", Video(5, 32 + 8 + 80000, 'M'), true, 0},
        {"delta of the next session", Video(5, 1000, 'M'), true, 1, true},
    };
    LiveReader reader(kBoundBytes);
    for (const LiveStep& step : steps) {
        ExpectRead(reader, step);
    }
}

// A tagged video message whose payload is the given bytes.
std::vector<uint8_t> Tagged(uint16_t kind, uint8_t letter, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> message = Video(kind, static_cast<uint32_t>(32 + 8 + payload.size()), letter);
    std::copy(payload.begin(), payload.end(), message.end() - static_cast<long>(payload.size()));
    return message;
}

// The live messages' key marker is the Cubic frame kind: a DVR of the codec
// families may leave it out. After a drop such a channel goes on at the next
// frame whose payload is a key frame, in whatever form the DVR sends it, and
// a payload that only looks like one does not open it.
TEST(Live, AfterADropAnUnmarkedKeyFrameIsKnownByItsPayload) {
    constexpr uint32_t kBoundBytes = 64 * 1024;
    struct Form {
        const char* name;
        uint8_t letter;
        std::vector<uint8_t> key, delta, lookalike;
    };
    const Form forms[] = {
        {"H.264 IDR slice", 'M', {0, 0, 0, 1, 0x65, 0x88}, {0, 0, 0, 1, 0x41, 0x9A}, {0, 0, 0, 1, 0x68, 0xCE}},
        {"H.264 parameter sets before the IDR slice, three-byte start codes",
         'P',
         {0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x65, 0x88},
         {0, 0, 1, 0x41, 0x9A},
         {0, 0, 1, 0x06, 0x05, 0, 0, 1, 0x41, 0x9A}},
        {"H.264 without a start code", 'Z', {0x65, 0x88, 0x84}, {0x41, 0x9A, 0x22}, {0x06, 0x05, 0x01}},
        {"MPEG-4 VOP without its leading zeros", 'F', {0x01, 0xB6, 0x10}, {0x01, 0xB6, 0x50}, {0x01, 0xB6}},
        {"MPEG-4 object layer before the VOP",
         'I',
         {0, 0, 1, 0x20, 0x08, 0, 0, 1, 0xB6, 0x10},
         {0, 0, 1, 0xB6, 0x50},
         {0, 0, 1, 0x20, 0x08, 0, 0, 1, 0xB6, 0x50}},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.name);
        std::vector<uint8_t> above = f.delta;
        above.resize(80000, 0x11);
        const LiveStep steps[] = {
            {"marked key frame", Key(Tagged(1, f.letter, f.delta)), true, 1},
            {"delta above the bound", Tagged(1, f.letter, above), true, 0},
            {"delta within it", Tagged(1, f.letter, f.delta), true, 0},
            {"a look-alike", Tagged(1, f.letter, f.lookalike), true, 0},
            {"unmarked key frame", Tagged(1, f.letter, f.key), true, 1},
            {"delta after it", Tagged(1, f.letter, f.delta), true, 1},
        };
        LiveReader reader(kBoundBytes);
        for (const LiveStep& step : steps) {
            ExpectRead(reader, step);
        }
    }
}

TEST(Live, Events) {
    struct EventCase {
        uint16_t kind;
        uint32_t value;
        const char* report;  // nullptr: nothing
        uint32_t reported;
    };
    const EventCase cases[] = {
        {0xFFFE, 0x00050000, "sensor", 5}, {0xFFFD, 0x00000001, "sensor", 0x8000},
        {0xFFFF, 7, "event", 7},           {0xFF12, 1, nullptr, 0},
        {0xFFFC, 3, nullptr, 0},  // motion: not reported
    };
    for (const EventCase& c : cases) {
        LiveReader reader;
        Sink sink;
        Bytes source(Header(c.kind, c.value));
        EXPECT_TRUE(reader.ReadMessage(source, &sink)) << std::hex << c.kind;
        if (c.report == nullptr) {
            EXPECT_TRUE(sink.seen.empty()) << std::hex << c.kind;
        } else {
            ASSERT_EQ(sink.seen.size(), 1u) << std::hex << c.kind;
            EXPECT_EQ(sink.seen[0].what, c.report);
            EXPECT_EQ(sink.seen[0].value, c.reported);
        }
    }
    // An event with nobody to tell ends the session.
    LiveReader reader;
    Bytes source(Header(0xFFFF, 1));
    EXPECT_FALSE(reader.ReadMessage(source, nullptr));
}

TEST(Live, CodecClasses) {
    const std::pair<uint8_t, eDIRACodecID> cases[] = {
        {1, DIRA_CODEC_JPEG},    {2, DIRA_CODEC_JPEG},   {'H', DIRA_CODEC_JPEG}, {'T', DIRA_CODEC_JPEG},
        {'M', DIRA_CODEC_H264},  {'Z', DIRA_CODEC_H264}, {8, DIRA_CODEC_MPEG4},  {'F', DIRA_CODEC_MPEG4},
        {'[', DIRA_CODEC_MPEG4}, {'B', DIRA_CODEC_NONE}, {'m', DIRA_CODEC_NONE}, {0, DIRA_CODEC_NONE},
    };
    for (const auto& [letter, codec] : cases) {
        EXPECT_EQ(harbexCodecClass(letter), codec) << int(letter);
    }
    EXPECT_EQ(BitInverse<uint16_t>(0x0001), 0x8000);
    EXPECT_EQ(BitInverse<uint16_t>(0x00F0), 0x0F00);
}

// ---- operation requests --------------------------------------------------------------------------

TEST(Requests, PTZ) {
    EXPECT_EQ(Wire(PTZRequest(0, PTZCode(MDSI_PTZ_UP_RIGHT), 0.5f)),
              (std::vector<uint8_t>{0xCC, 0x00, 0x01, 0x17, 0x04, 0, 0, 0, 0x04, 0, 0, 0}));
    EXPECT_EQ(PTZSpeedValue(1.0f), 7);
    EXPECT_EQ(PTZSpeedValue(0.0f), 1);
    EXPECT_EQ(PTZSpeedValue(-3.0f), 1);
    EXPECT_EQ(PTZSpeedValue(9.0f), 7);
    const std::pair<eMDSIPTZ, uint8_t> codes[] = {
        {MDSI_PTZ_STOP, 0},      {MDSI_PTZ_LEFT, 3},       {MDSI_PTZ_DOWN_LEFT, 26}, {MDSI_PTZ_ZOOM_IN, 5},
        {MDSI_PTZ_FOCUS_OUT, 8}, {MDSI_PTZ_NO_ACTION, 20}, {MDSI_PTZ_IRIS_OPEN, 22}, {static_cast<eMDSIPTZ>(16), 0},
    };
    for (const auto& [action, code] : codes) {
        EXPECT_EQ(PTZCode(action), code) << action;
    }
}

TEST(Requests, ZoomPresetRelayAndMask) {
    EXPECT_EQ(Wire(ZoomRequest(2, false, 0.0f)),
              (std::vector<uint8_t>{0xCC, 0x00, 0x03, 0x06, 0x04, 0, 0, 0, 0x01, 0, 0, 0}));
    EXPECT_FALSE(PresetRequest(0, static_cast<eDIRAPreset>(2), 4).has_value());
    EXPECT_EQ(Wire(*PresetRequest(0, DIRA_PRESET_GOTO, 4)), (std::vector<uint8_t>{0xCD, 0x00, 0x01, 0x04, 0, 0, 0, 0}));
    EXPECT_EQ(Wire(*PresetRequest(1, DIRA_PRESET_SET, 260)),
              (std::vector<uint8_t>{0xCE, 0x00, 0x02, 0x04, 0, 0, 0, 0}));
    EXPECT_EQ(Wire(RelayRequest(0, true)), (std::vector<uint8_t>{0xCA, 0x00, 0x00, 0x01, 0, 0, 0, 0}));
    EXPECT_EQ(Wire(RelayRequest(2, false)), (std::vector<uint8_t>{0xCB, 0x00, 0x00, 0x03, 0, 0, 0, 0}));
    EXPECT_EQ(Wire(LiveMaskRequest(1, 0x80000001u)),
              (std::vector<uint8_t>{0xC8, 0x00, 0x14, 0x01, 4, 0, 0, 0, 0x01, 0, 0, 0x80}));
}

}  // namespace
