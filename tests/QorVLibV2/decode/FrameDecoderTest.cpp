#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "TestMedia.h"
#include "mediakit/decoder/DecodeManager.h"
#include "tests/support/Eventually.h"
#include "tests/support/Recorder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

constexpr auto kWait = 20s;  // bound for every wait on the decoder threads

struct Picture {
    int channel, width, height, size;
    bool hasTime;
    _DIRA_SYSTEMTIME time;
    std::thread::id thread;
    Bytes pixels;
};

// Records every delivered picture (copied, as a receiver must).
class RecordingListener : public IFrameDecoderListener {
public:
    void decodedFrameReceived(int channel, int width, int height, uint8_t* pixels, int size, bool hasTime,
                              _DIRA_SYSTEMTIME time) override {
        _pictures.add(Picture{channel, width, height, size, hasTime, time, std::this_thread::get_id(),
                              Bytes(pixels, pixels + size)});
        // Optionally hold the delivery until the test lets it go.
        const bool held = _gate.update([](Gate& gate) {
            if (!gate.holdDeliveries) return false;
            gate.inDelivery = true;
            return true;
        });
        if (held) {
            // Longer than any test holds a delivery: the test ends the hold.
            const bool released = _gate.waitFor([](const Gate& gate) { return !gate.holdDeliveries; }, 4 * kWait);
            _gate.update([released](Gate& gate) {
                gate.inDelivery = false;
                gate.holdRanOut = gate.holdRanOut || !released;
            });
        }
    }

    bool waitForCount(size_t n) { return _pictures.waitForCount(n, kWait); }
    bool waitInDelivery() {
        return _gate.waitFor([](const Gate& gate) { return gate.inDelivery; }, kWait);
    }
    void hold(bool on) {
        _gate.update([on](Gate& gate) { gate.holdDeliveries = on; });
    }
    std::vector<Picture> pictures() { return _pictures.all(); }
    // A held delivery went on before the test let it: what the test read
    // while it believed the decoding held may have moved meanwhile.
    bool holdRanOut() {
        return _gate.read([](const Gate& gate) { return gate.holdRanOut; });
    }

private:
    struct Gate {
        bool holdDeliveries = false;
        bool inDelivery = false;
        bool holdRanOut = false;
    };

    test_support::Recorder<Picture> _pictures;
    test_support::Watched<Gate> _gate;
};

Bytes fakeH264(bool key, size_t size) {
    Bytes b(size, 0x11);
    b[0] = 0;
    b[1] = 0;
    b[2] = 0;
    b[3] = 1;
    b[4] = key ? 0x67 : 0x41;
    return b;
}

// A Cubic frame: ImageInfo, IdxHeader with its frame kind (-1 for a key
// frame), then a body.
Bytes cubicFrame(bool key, size_t body) {
    Bytes b(8 + 32 + body, 0x33);
    std::fill(b.begin() + 24, b.begin() + 28, key ? 0xFF : 0x01);
    return b;
}

void pushBytes(FrameDecoder& d, eDIRACodecID codec, const Bytes& b) {
    d.push(codec, b.data(), static_cast<unsigned>(b.size()));
}

// Queue behaviour is checked on decoders whose thread is not started, so
// nothing is taken off the queue.
TEST(FrameDecoderQueueTest, JpegQueueIsCutBackToThirty) {
    FrameDecoder d;
    for (int i = 0; i < 31; ++i) pushBytes(d, DIRA_CODEC_JPEG, Bytes(100 + i, 0x22));
    std::vector<uint32_t> sizes = d.queuedSizes();
    ASSERT_EQ(sizes.size(), 30u);
    EXPECT_EQ(sizes.front(), 101u);  // the oldest is gone
    EXPECT_EQ(sizes.back(), 130u);
    EXPECT_FALSE(d.isWaitingForKey());
}

TEST(FrameDecoderQueueTest, H264QueueIsCutBackToItsSecondKeyFrame) {
    struct Case {
        const char* name;
        std::vector<int> keys;
        size_t left;
        size_t firstLeft;
        bool waiting;
    } cases[] = {
        {"keys at 0 and 20", {0, 20}, 11, 20, false},
        {"keys at 0, 10 and 20", {0, 10, 20}, 21, 10, false},
        {"key only at 0", {0}, 0, 0, true},
    };
    for (const Case& c : cases) {
        FrameDecoder d;
        for (int i = 0; i < 31; ++i) {
            bool key = std::find(c.keys.begin(), c.keys.end(), i) != c.keys.end();
            pushBytes(d, DIRA_CODEC_H264, fakeH264(key, 100 + i));
        }
        std::vector<uint32_t> sizes = d.queuedSizes();
        ASSERT_EQ(sizes.size(), c.left) << c.name;
        if (!sizes.empty()) {
            EXPECT_EQ(sizes.front(), 100 + c.firstLeft) << c.name;
        }
        EXPECT_EQ(d.isWaitingForKey(), c.waiting) << c.name;
    }
}

TEST(FrameDecoderQueueTest, KeyOnlyAtFiveEmptiesTheQueueAndClosesTheGate) {
    FrameDecoder d;
    // A fresh channel drops H.264 frames until a sequence parameter set.
    for (int i = 0; i < 5; ++i) pushBytes(d, DIRA_CODEC_H264, fakeH264(false, 50));
    EXPECT_EQ(d.queueLength(), 0u);
    EXPECT_TRUE(d.isWaitingForKey());
    for (int i = 5; i < 36; ++i) pushBytes(d, DIRA_CODEC_H264, fakeH264(i == 5, 100 + i));
    EXPECT_EQ(d.queueLength(), 0u);
    EXPECT_TRUE(d.isWaitingForKey());
    pushBytes(d, DIRA_CODEC_H264, fakeH264(false, 77));
    EXPECT_EQ(d.queueLength(), 0u);
    pushBytes(d, DIRA_CODEC_H264, fakeH264(true, 78));
    ASSERT_EQ(d.queueLength(), 1u);
    EXPECT_EQ(d.queuedSizes().front(), 78u);
}

TEST(FrameDecoderQueueTest, GateByCodec) {
    struct Case {
        const char* name;
        eDIRACodecID codec;
        Bytes first;
        bool accepted;
    } cases[] = {
        {"JPEG from its first frame", DIRA_CODEC_JPEG, Bytes(20, 1), true},
        {"Cubic from its first key frame", DIRA_CODEC_CUBIC, cubicFrame(true, 20), true},
        {"Cubic delta frame", DIRA_CODEC_CUBIC, cubicFrame(false, 20), false},
        {"H.264 slice", DIRA_CODEC_H264, fakeH264(false, 20), false},
        {"H.264 too short for a NAL type", DIRA_CODEC_H264, Bytes{0, 0, 0, 1}, false},
        {"H.264 SPS after a three-byte start code", DIRA_CODEC_H264, Bytes{0, 0, 1, 0x67, 0x42, 0}, true},
        {"H.264 SEI before an IDR slice", DIRA_CODEC_H264, Bytes{0, 0, 0, 1, 0x06, 5, 0, 0, 0, 1, 0x65, 0x88}, true},
        {"MPEG-4 I-VOP", DIRA_CODEC_MPEG4, Bytes{0, 0, 1, 0xB6, 0x10, 0}, true},
        {"MPEG-4 I-VOP without its leading zeros", DIRA_CODEC_MPEG4, Bytes{1, 0xB6, 0x10, 0}, true},
        {"MPEG-4 VOP start code cut before its type", DIRA_CODEC_MPEG4, Bytes{0, 0, 1, 0xB6}, false},
        {"MPEG-4 P-VOP", DIRA_CODEC_MPEG4, Bytes{0, 0, 1, 0xB6, 0x50, 0}, false},
        {"MPEG-4 headers then I-VOP", DIRA_CODEC_MPEG4,
         Bytes{0, 0, 1, 0xB0, 1, 0, 0, 1, 0xB5, 9, 0, 0, 1, 0x20, 8, 0, 0, 1, 0xB6, 0x10, 0}, true},
        {"MPEG-4 headers then P-VOP", DIRA_CODEC_MPEG4, Bytes{0, 0, 1, 0xB0, 1, 0, 0, 1, 0xB6, 0x50, 0}, false},
        {"unknown codec 0", DIRA_CODEC_NONE, Bytes(20, 1), true},
    };
    for (const Case& c : cases) {
        FrameDecoder d;
        pushBytes(d, c.codec, c.first);
        EXPECT_EQ(d.queueLength(), c.accepted ? 1u : 0u) << c.name;
    }
}

// The queue is cut back judging each frame's payload alone: the zeros the
// decoder puts after it must not complete a VOP cut before its coding type.
TEST(FrameDecoderQueueTest, ThinningJudgesThePayloadNotTheZerosAfterIt) {
    FrameDecoder d;
    pushBytes(d, DIRA_CODEC_MPEG4, Bytes{0, 0, 1, 0xB6, 0x10, 0x20});
    for (int i = 1; i < 31; ++i) pushBytes(d, DIRA_CODEC_MPEG4, Bytes{0, 0, 1, 0xB6});
    // One key frame among 31: all of it goes, and the channel waits for the next.
    EXPECT_EQ(d.queueLength(), 0u);
    EXPECT_TRUE(d.isWaitingForKey());
}

Bytes asSent(const Bytes& packet) { return packet; }

// H.264 with start codes of three bytes.
Bytes threeByteStartCodes(const Bytes& packet) {
    Bytes out;
    for (size_t i = 0; i < packet.size(); ++i) {
        const bool four = i + 4 <= packet.size() && packet[i] == 0 && packet[i + 1] == 0 && packet[i + 2] == 0 &&
                          packet[i + 3] == 1;
        if (!four) out.push_back(packet[i]);
    }
    return out;
}

// H.264 whose first unit comes without its start code.
Bytes withoutFirstStartCode(const Bytes& packet) {
    size_t at = 0;
    while (at < packet.size() && packet[at] == 0) ++at;
    return at < packet.size() && packet[at] == 1 ? Bytes(packet.begin() + static_cast<long>(at) + 1, packet.end())
                                                 : packet;
}

// MPEG-4 whose first start code comes without its leading zeros.
Bytes withoutLeadingZeros(const Bytes& packet) {
    return packet.size() > 3 && packet[0] == 0 && packet[1] == 0 && packet[2] == 1
               ? Bytes(packet.begin() + 2, packet.end())
               : packet;
}

// The key frames of real encoders' streams, in the forms DVRs send them,
// are the frames the encoder made key.
TEST(FrameDecoderQueueTest, EncodersKeyFramesInEveryForm) {
    constexpr int kGop = 3;
    struct Case {
        const char* name;
        const char* encoder;
        eDIRACodecID codec;
        Bytes (*form)(const Bytes&);
        int gop;
    } cases[] = {
        {"H.264", "libx264", DIRA_CODEC_H264, asSent, kGop},
        {"H.264, three-byte start codes", "libx264", DIRA_CODEC_H264, threeByteStartCodes, kGop},
        {"H.264, first unit without its start code", "libx264", DIRA_CODEC_H264, withoutFirstStartCode, kGop},
        {"MPEG-4 (stream headers before each intra VOP)", "mpeg4", DIRA_CODEC_MPEG4, asSent, kGop},
        {"MPEG-4 without the leading zeros", "mpeg4", DIRA_CODEC_MPEG4, withoutLeadingZeros, kGop},
        {"Motion JPEG", "mjpeg", DIRA_CODEC_JPEG, asSent, 1},
    };
    for (const Case& c : cases) {
        const testmedia::Packets packets = testmedia::encode(c.encoder, 176, 144, 3 * kGop, kGop);
        ASSERT_EQ(packets.size(), static_cast<size_t>(3 * kGop)) << c.name;
        for (size_t i = 0; i < packets.size(); ++i) {
            const Bytes frame = c.form(packets[i]);
            EXPECT_EQ(FrameDecoder::isKeyFrame(c.codec, frame.data(), static_cast<uint32_t>(frame.size())),
                      i % static_cast<size_t>(c.gop) == 0)
                << c.name << ", frame " << i;
        }
    }
}

TEST(FrameDecoderQueueTest, RefusesEmptyAndAbsurdSizes) {
    DecodeManager manager;  // not initialised: nothing to push to
    Bytes b(10, 1);
    manager.push(0, DIRA_CODEC_JPEG, b.data(), 10);
    FrameDecoder d;
    d.push(DIRA_CODEC_JPEG, b.data(), 0);
    d.push(DIRA_CODEC_JPEG, nullptr, 10);
    d.push(DIRA_CODEC_JPEG, b.data(), FrameDecoder::kMaxPayload + 1);  // never read
    EXPECT_EQ(d.queueLength(), 0u);
    d.push(DIRA_CODEC_JPEG, b.data(), 10);
    EXPECT_EQ(d.queueLength(), 1u);
    d.reset();
    EXPECT_EQ(d.queueLength(), 0u);
    EXPECT_TRUE(d.isWaitingForKey());
}

// A DVR may send huge frames faster than they are decoded. What a channel
// holds stays within its bound: at the bound the spares go first, then the
// queue is cut back to its latest key frame, and a frame that still does not
// fit is dropped with every frame after it up to the next key frame.
constexpr size_t kMiB = 1024 * 1024;
// A flood's frame: large against the bounds the flood tests set, small
// enough that a flood of hundreds costs the test little.
constexpr size_t kFloodFrame = 64 * 1024;

// Frame sizes tell key frames (odd) from the others (even) in queuedSizes.
Bytes floodFrame(bool key) { return fakeH264(key, key ? kFloodFrame + 1 : kFloodFrame); }

TEST(FrameDecoderBoundTest, AFloodOfLargeFramesStaysWithinTheChannelsBound) {
    struct Case {
        const char* name;
        eDIRACodecID codec;
        int keyEvery;  // 1: every frame is a key frame
    } cases[] = {
        {"H.264, a key frame every 10", DIRA_CODEC_H264, 10},
        {"H.264, a key frame every 3", DIRA_CODEC_H264, 3},
        {"JPEG", DIRA_CODEC_JPEG, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameDecoder d;  // not started: nothing is decoded
        const uint64_t bound = 5 * kFloodFrame;
        d.heldBytes().setBound(bound);
        for (int i = 0; i < 100; ++i) {
            pushBytes(d, c.codec, floodFrame(i % c.keyEvery == 0));
            ASSERT_LE(d.heldBytes().held(), bound) << "frame " << i;
        }
        EXPECT_LE(d.heldBytes().peak(), bound);
        // What is queued is decodable: it starts at a key frame, or the
        // channel waits for the next one.
        const std::vector<uint32_t> sizes = d.queuedSizes();
        if (sizes.empty()) {
            EXPECT_TRUE(d.isWaitingForKey());
        } else {
            EXPECT_EQ(sizes.front(), kFloodFrame + 1);
        }
        // Everything a channel holds is counted, and handed back by a reset.
        d.reset();
        EXPECT_EQ(d.heldBytes().held(), 0u);
    }
}

TEST(FrameDecoderBoundTest, AFrameThatDoesNotFitDropsItsDependantsUpToTheNextKeyFrame) {
    FrameDecoder d;
    d.heldBytes().setBound(4 * kFloodFrame);  // room for three flood frames
    pushBytes(d, DIRA_CODEC_H264, floodFrame(true));
    pushBytes(d, DIRA_CODEC_H264, floodFrame(false));
    pushBytes(d, DIRA_CODEC_H264, floodFrame(false));
    ASSERT_EQ(d.queueLength(), 3u);
    EXPECT_FALSE(d.heldBytes().dropping());
    EXPECT_EQ(d.droppedFrames(), 0u);
    // The fourth does not fit; the queue holds one key frame and its
    // dependants, so it is all dropped, and the frame with it.
    pushBytes(d, DIRA_CODEC_H264, floodFrame(false));
    EXPECT_EQ(d.queueLength(), 0u);
    EXPECT_TRUE(d.isWaitingForKey());
    EXPECT_TRUE(d.heldBytes().dropping());
    EXPECT_EQ(d.droppedFrames(), 4u);
    pushBytes(d, DIRA_CODEC_H264, floodFrame(false));
    EXPECT_EQ(d.queueLength(), 0u);
    // A small dependant of the lost frame is no use either.
    pushBytes(d, DIRA_CODEC_H264, fakeH264(false, 100));
    EXPECT_EQ(d.queueLength(), 0u);
    EXPECT_EQ(d.droppedFrames(), 6u);
    // The next key frame is taken, and the channel goes on from there.
    pushBytes(d, DIRA_CODEC_H264, floodFrame(true));
    pushBytes(d, DIRA_CODEC_H264, fakeH264(false, 100));
    EXPECT_EQ(d.queuedSizes(), (std::vector<uint32_t>{kFloodFrame + 1, 100}));
    EXPECT_FALSE(d.heldBytes().dropping());
    // Every frame pushed is decoded or counted: a reset drops what waits.
    d.reset();
    EXPECT_EQ(d.droppedFrames(), 8u);
}

uint64_t Footprint(uint32_t payload) {
    return sizeof(FrameDecoder::FrameItem) + FrameDecoder::FrameItem::capacityFor(payload);
}

TEST(FrameDecoderBoundTest, AtTheBoundSparesAndTheOldestFramesMakeRoomForANewOne) {
    FrameDecoder d;
    const uint64_t bound = 4 * kMiB;
    d.heldBytes().setBound(bound);
    // Small frames, thinned: the items of those cut off are kept as spares.
    for (int i = 0; i < 40; ++i) pushBytes(d, DIRA_CODEC_JPEG, Bytes(1000 + i, 0x22));
    ASSERT_EQ(d.queueLength(), 30u);
    ASSERT_GT(d.spareCount(), 0u);
    // A frame that fits once the spares and ten of the queued frames are gone.
    const uint64_t small = Footprint(1000);
    uint32_t large = static_cast<uint32_t>((bound - 20 * small) * 4 / 5);
    while (Footprint(large) > bound - 20 * Footprint(1039)) large -= 16;
    ASSERT_GT(Footprint(large), bound - 30 * small);
    pushBytes(d, DIRA_CODEC_JPEG, Bytes(large, 0x22));
    const std::vector<uint32_t> sizes = d.queuedSizes();
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.back(), large);
    // The newest small frames stay, in order.
    EXPECT_EQ(sizes.size(), 21u);
    EXPECT_EQ(sizes.front(), 1020u);
    EXPECT_EQ(d.spareCount(), 0u);
    EXPECT_LE(d.heldBytes().peak(), bound);
    EXPECT_FALSE(d.heldBytes().dropping());
}

class DecodeManagerTest : public ::testing::Test {
protected:
    void SetUp() override { manager.init(&listener); }
    void TearDown() override { manager.release(); }

    void pushPacket(int channel, eDIRACodecID codec, const Bytes& b) {
        manager.push(channel, codec, b.data(), static_cast<int>(b.size()));
    }

    RecordingListener listener;
    DecodeManager manager;
};

TEST_F(DecodeManagerTest, StreamsOfSeveralChannelsDecodeInOrder) {
    testmedia::Packets h264 = testmedia::encode("libx264", 352, 288, 6, 3);
    testmedia::Packets mp4 = testmedia::encode("mpeg4", 704, 480, 4, 2);
    testmedia::Packets mjpeg = testmedia::encode("mjpeg", 1366, 768, 3, 1, testmedia::kOtherBars);
    // A P-frame before the first key frame is dropped at the gate.
    pushPacket(3, DIRA_CODEC_H264, h264[1]);
    for (const Bytes& p : h264) pushPacket(3, DIRA_CODEC_H264, p);
    for (const Bytes& p : mp4) pushPacket(9, DIRA_CODEC_MPEG4, p);
    for (const Bytes& p : mjpeg) pushPacket(63, DIRA_CODEC_JPEG, p);
    ASSERT_TRUE(listener.waitForCount(6 + 4 + 3));
    std::map<int, int> perChannel;
    for (const Picture& p : listener.pictures()) {
        ++perChannel[p.channel];
        EXPECT_FALSE(p.hasTime);
        EXPECT_EQ(p.size, p.width * p.height * 4);
        if (p.channel == 3) {
            EXPECT_EQ(p.width, 352);
            EXPECT_TRUE(testmedia::barsMatch(p.pixels.data(), p.width, p.height, 10));
        } else if (p.channel == 9) {
            EXPECT_EQ(p.width, 704);
            EXPECT_TRUE(testmedia::barsMatch(p.pixels.data(), p.width, p.height, 10));
        } else {
            EXPECT_EQ(p.channel, 63);
            EXPECT_EQ(p.width, 1366);
            EXPECT_EQ(p.height, 768);
            EXPECT_TRUE(testmedia::barsMatch(p.pixels.data(), p.width, p.height, 8, testmedia::kOtherBars));
        }
    }
    EXPECT_EQ(perChannel[3], 6);
    EXPECT_EQ(perChannel[9], 4);
    EXPECT_EQ(perChannel[63], 3);
}

TEST_F(DecodeManagerTest, FramesPushedOneAtATimeReuseBuffersAndDecodeRight) {
    // Each frame is pushed after the previous picture, so it is copied into
    // the item of an earlier frame of another size and, below, of another
    // codec: nothing of the earlier frame may stick to the item.
    testmedia::Packets h264 = testmedia::encode("libx264", 352, 288, 8, 4);
    testmedia::Packets mjpeg = testmedia::encode("mjpeg", 176, 144, 2, 1, testmedia::kOtherBars);
    size_t expected = 0;
    for (const Bytes& p : h264) {
        pushPacket(4, DIRA_CODEC_H264, p);
        ASSERT_TRUE(listener.waitForCount(++expected));
    }
    for (const Bytes& p : mjpeg) {
        pushPacket(4, DIRA_CODEC_JPEG, p);
        ASSERT_TRUE(listener.waitForCount(++expected));
    }
    std::vector<Picture> pictures = listener.pictures();
    ASSERT_EQ(pictures.size(), h264.size() + mjpeg.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        const Picture& p = pictures[i];
        if (i < h264.size()) {
            ASSERT_EQ(p.width, 352) << i;
            EXPECT_TRUE(testmedia::barsMatch(p.pixels.data(), p.width, p.height, 10)) << i;
        } else {
            ASSERT_EQ(p.width, 176) << i;
            EXPECT_TRUE(testmedia::barsMatch(p.pixels.data(), p.width, p.height, 8, testmedia::kOtherBars)) << i;
        }
    }
}

TEST_F(DecodeManagerTest, UnknownCodecsAreQueuedButNeverDelivered) {
    testmedia::Packets mjpeg = testmedia::encode("mjpeg", 176, 144, 1);
    pushPacket(5, DIRA_CODEC_NONE, mjpeg[0]);
    pushPacket(5, DIRA_CODEC_IMA_ADPCM, mjpeg[0]);
    pushPacket(5, DIRA_CODEC_JPEG, mjpeg[0]);
    ASSERT_TRUE(listener.waitForCount(1));
    // The queue is first-in first-out: the JPEG came after the other two.
    manager.release();
    std::vector<Picture> pictures = listener.pictures();
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].channel, 5);
}

TEST_F(DecodeManagerTest, OutOfRangeChannelsAndSizesAreRefused) {
    testmedia::Packets mjpeg = testmedia::encode("mjpeg", 176, 144, 1);
    const Bytes& p = mjpeg[0];
    manager.push(-1, DIRA_CODEC_JPEG, p.data(), static_cast<int>(p.size()));
    manager.push(64, DIRA_CODEC_JPEG, p.data(), static_cast<int>(p.size()));
    manager.push(2, DIRA_CODEC_JPEG, p.data(), 0);
    manager.push(2, DIRA_CODEC_JPEG, p.data(), -7);
    manager.decodeNow(64, DIRA_CODEC_JPEG, p.data(), static_cast<int>(p.size()), _DIRA_SYSTEMTIME{});
    EXPECT_EQ(manager.decoder(64), nullptr);
    EXPECT_EQ(manager.decoder(2)->queueLength(), 0u);
    pushPacket(2, DIRA_CODEC_JPEG, p);
    ASSERT_TRUE(listener.waitForCount(1));
    EXPECT_EQ(listener.pictures().size(), 1u);
}

TEST_F(DecodeManagerTest, SearchFramesAreDecodedOnTheCallersThreadWithTheirTime) {
    testmedia::Packets h264 = testmedia::encode("libx264", 352, 288, 2, 10);
    // The channel still waits for a live key frame; search frames ignore it.
    pushPacket(7, DIRA_CODEC_H264, h264[1]);
    ASSERT_TRUE(manager.decoder(7)->isWaitingForKey());
    const _DIRA_SYSTEMTIME t{2026, 12, 6, 12, 14, 30, 15, 250};
    manager.decodeNow(7, DIRA_CODEC_H264, h264[0].data(), static_cast<int>(h264[0].size()), t);
    std::vector<Picture> pictures = listener.pictures();
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].thread, std::this_thread::get_id());
    EXPECT_TRUE(pictures[0].hasTime);
    EXPECT_EQ(std::memcmp(&pictures[0].time, &t, sizeof(t)), 0);
    EXPECT_EQ(pictures[0].width, 352);
    EXPECT_TRUE(manager.decoder(7)->isWaitingForKey());
}

// A reference frame (the key frame a recorded delta needs) is decoded on the
// caller's thread and kept by the channel's decoder, never delivered: the
// frame after it decodes on it and is the one picture.
TEST_F(DecodeManagerTest, AReferenceFrameIsDecodedAndNotDelivered) {
    testmedia::Packets h264 = testmedia::encode("libx264", 352, 288, 2, 10);
    manager.decodeReference(9, DIRA_CODEC_H264, h264[0].data(), static_cast<int>(h264[0].size()));
    EXPECT_TRUE(listener.pictures().empty()) << "a reference frame was delivered";
    const _DIRA_SYSTEMTIME t{2026, 12, 6, 12, 14, 31, 15, 250};
    manager.decodeNow(9, DIRA_CODEC_H264, h264[1].data(), static_cast<int>(h264[1].size()), t);
    std::vector<Picture> pictures = listener.pictures();
    ASSERT_EQ(pictures.size(), 1u) << "the frame after the reference did not decode on it";
    EXPECT_EQ(std::memcmp(&pictures[0].time, &t, sizeof(t)), 0);
    EXPECT_EQ(pictures[0].width, 352);
    manager.decodeReference(64, DIRA_CODEC_H264, h264[0].data(), static_cast<int>(h264[0].size()));
    manager.decodeReference(9, DIRA_CODEC_H264, h264[0].data(), 0);
    EXPECT_EQ(listener.pictures().size(), 1u);
}

TEST_F(DecodeManagerTest, ResetWaitsForTheDeliveryInProgress) {
    testmedia::Packets mjpeg = testmedia::encode("mjpeg", 176, 144, 2);
    listener.hold(true);
    pushPacket(12, DIRA_CODEC_JPEG, mjpeg[0]);
    ASSERT_TRUE(listener.waitInDelivery());

    test_support::Watched<bool> resetDone{false};
    std::thread resetter([&] {
        manager.resetAll();
        resetDone.set(true);
    });
    const auto done = [](bool value) { return value; };
    // While the picture is being delivered, the reset cannot finish.
    EXPECT_FALSE(resetDone.waitFor(done, 300ms));
    listener.hold(false);
    EXPECT_TRUE(resetDone.waitFor(done, kWait));
    resetter.join();
    EXPECT_TRUE(manager.decoder(12)->isWaitingForKey());
    // After the reset the channel decodes again from its next frame.
    pushPacket(12, DIRA_CODEC_JPEG, mjpeg[1]);
    ASSERT_TRUE(listener.waitForCount(2));
}

TEST_F(DecodeManagerTest, ResetsWhilePushingAndSearching) {
    testmedia::Packets h264 = testmedia::encode("libx264", 176, 144, 10, 5);
    std::atomic<bool> done{false};
    std::thread pusher([&] {
        for (int round = 0; round < 20; ++round) {
            for (const Bytes& p : h264) pushPacket(round % 4, DIRA_CODEC_H264, p);
        }
        done = true;
    });
    std::thread searcher([&] {
        for (int round = 0; round < 10; ++round) {
            for (const Bytes& p : h264) {
                manager.decodeNow(1, DIRA_CODEC_H264, p.data(), static_cast<int>(p.size()), _DIRA_SYSTEMTIME{});
            }
        }
    });
    int resets = 0;
    while (!done.load() || resets < 5) {
        manager.resetAll();
        ++resets;
        std::this_thread::yield();
    }
    pusher.join();
    searcher.join();
    // Every picture that did arrive is whole.
    for (const Picture& p : listener.pictures()) {
        EXPECT_EQ(p.width, 176);
        EXPECT_EQ(p.size, 176 * 144 * 4);
    }
}

// Every channel flooded with large frames while its decoding is held back:
// all channels together stay within their bound, each channel's queue starts
// at a key frame, and once decoding goes on, a channel shows pictures again
// from its next key frame.
TEST_F(DecodeManagerTest, AFloodOnEveryChannelStaysWithinTheBoundOfAll) {
    constexpr int kChannels = 8;
    const uint64_t bound = 12 * kFloodFrame;
    manager.heldBytes().setBound(bound);
    testmedia::Packets mjpeg = testmedia::encode("mjpeg", 176, 144, 1);
    listener.hold(true);
    for (int c = 0; c < kChannels; ++c) pushPacket(c, DIRA_CODEC_JPEG, mjpeg[0]);
    // Each channel's thread is now held in the delivery of its picture.
    ASSERT_TRUE(listener.waitForCount(kChannels));
    for (int i = 0; i < 30; ++i) {
        for (int c = 0; c < kChannels; ++c) pushPacket(c, DIRA_CODEC_H264, floodFrame(i % 5 == 0));
        ASSERT_LE(manager.heldBytes().held(), bound) << "round " << i;
    }
    EXPECT_LE(manager.heldBytes().peak(), bound);
    uint64_t channels = 0;
    for (int c = 0; c < kChannels; ++c) {
        FrameDecoder* d = manager.decoder(c);
        channels += d->heldBytes().held();
        const std::vector<uint32_t> sizes = d->queuedSizes();
        if (sizes.empty()) {
            EXPECT_TRUE(d->isWaitingForKey()) << "channel " << c;
        } else {
            EXPECT_EQ(sizes.front(), kFloodFrame + 1) << "channel " << c;
        }
    }
    EXPECT_EQ(channels, manager.heldBytes().held());
    ASSERT_FALSE(listener.holdRanOut()) << "the decoding went on while the queues were read";
    listener.hold(false);
    // The flood's frames are not pictures; a real stream decodes again from
    // its key frame on, whatever the flood left queued.
    testmedia::Packets h264 = testmedia::encode("libx264", 176, 144, 3, 3);
    for (const Bytes& p : h264) pushPacket(5, DIRA_CODEC_H264, p);
    ASSERT_TRUE(listener.waitForCount(kChannels + h264.size()));
    // Whatever the channels still hold is handed back when they go.
    manager.release();
    EXPECT_EQ(manager.heldBytes().held(), 0u);
}

// Spares are memory kept idle, not frames: a channel that fills while other
// channels keep spares takes their room before it drops a frame of its own.
TEST_F(DecodeManagerTest, IdleChannelsGiveTheirSparesBackBeforeAChannelDropsFrames) {
    const uint64_t frame = Footprint(kFloodFrame + 1);
    const uint64_t bound = 40 * frame;
    manager.heldBytes().setBound(bound);
    // Idle channels: a burst each, decoded (flood frames make no picture),
    // its items kept as spares while all channels are down to their low mark.
    constexpr int kIdle = 4;
    const auto idleChannelsHoldSparesOnly = [&] {
        for (int c = 1; c <= kIdle; ++c) {
            FrameDecoder* d = manager.decoder(c);
            if (d->queueLength() != 0 || d->heldBytes().held() != d->spareCount() * frame) return false;
        }
        return true;
    };
    // A channel keeps as many spares as it had frames at once: a decoder
    // that keeps up with a burst has fewer, so bursts come until each idle
    // channel keeps four.
    const auto idleChannelsKeepFourSpares = [&] {
        for (int c = 1; c <= kIdle; ++c) {
            if (manager.decoder(c)->spareCount() < 4) return false;
        }
        return true;
    };
    for (int burst = 0; burst < 100 && !idleChannelsKeepFourSpares(); ++burst) {
        for (int c = 1; c <= kIdle; ++c) {
            for (int i = 0; i < 6; ++i) pushPacket(c, DIRA_CODEC_H264, floodFrame(true));
        }
        ASSERT_TRUE(test_support::Eventually(idleChannelsHoldSparesOnly));
    }
    ASSERT_GE(manager.heldBytes().held(), 16 * frame) << "the spares hold much of the bound";

    // Channel 0's decoding is held; frames wait in its queue: more than the
    // spares leave room for, fewer than the queue keeps.
    testmedia::Packets mjpeg = testmedia::encode("mjpeg", 176, 144, 1);
    listener.hold(true);
    pushPacket(0, DIRA_CODEC_JPEG, mjpeg[0]);
    ASSERT_TRUE(listener.waitInDelivery());
    constexpr size_t kWaiting = 28;
    for (size_t i = 0; i < kWaiting; ++i) pushPacket(0, DIRA_CODEC_H264, floodFrame(i == 0));
    FrameDecoder* full = manager.decoder(0);
    EXPECT_EQ(full->queueLength(), kWaiting);
    EXPECT_EQ(full->droppedFrames(), 0u);
    EXPECT_FALSE(full->heldBytes().dropping());
    EXPECT_FALSE(full->isWaitingForKey());
    for (int c = 1; c <= kIdle; ++c) EXPECT_EQ(manager.decoder(c)->spareCount(), 0u) << "channel " << c;
    EXPECT_LE(manager.heldBytes().peak(), bound);
    ASSERT_FALSE(listener.holdRanOut()) << "the decoding went on while the queue was read";
    listener.hold(false);
}

TEST(DecodeManagerLifecycleTest, ReleaseJoinsEveryThreadAndInitWorksAgain) {
    RecordingListener listener;
    DecodeManager manager;
    for (int round = 0; round < 2; ++round) {
        manager.init(&listener);
        ASSERT_NE(manager.decoder(0), nullptr);
        testmedia::Packets mjpeg = testmedia::encode("mjpeg", 176, 144, 1);
        manager.push(0, DIRA_CODEC_JPEG, mjpeg[0].data(), static_cast<int>(mjpeg[0].size()));
        ASSERT_TRUE(listener.waitForCount(static_cast<size_t>(round) + 1));
        manager.release();
        EXPECT_EQ(manager.decoder(0), nullptr);
    }
}

}  // namespace
