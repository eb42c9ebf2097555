#include <gtest/gtest.h>

#include <chrono>
#include <cmath>  // before spandsp's headers, whose math shims would hide its declarations
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

extern "C" {
#include <spandsp/telephony.h>
#include <spandsp/g726.h>
}

#include "mediakit/AudioDecoderThread.h"
#include "mediakit/codec/audio/G711.h"
#include "tests/support/Recorder.h"
#include "tests/support/ThreadWakeups.h"

namespace {

using namespace std::chrono_literals;

constexpr auto WaitLimit = 10s;

CodecInfo codecFor(uint32_t codec, uint32_t profile, uint32_t bitRate) {
    return CodecInfo(CodecInfo::CompanyKVRX, CodecInfo::ChipONVF, codec, profile, bitRate);
}

const CodecInfo ALaw = codecFor(CodecInfo::CodecG711, CodecInfo::ProfilePCMA, 0);
const CodecInfo MuLaw = codecFor(CodecInfo::CodecG711, CodecInfo::ProfilePCMU, 0);

struct Delivery {
    std::vector<int16_t> pcm;
    int byteCount;
    int sampleRate;
    int bitsPerSample;
    bool mono;
};

// Records every delivery; can hold the decoder thread inside a delivery until
// the test lets it go.
class RecordingListener : public IAudioDecoderThreadListener {
public:
    void decodedAudioReceived(const void* pcm, int byteCount, int sampleRate, int bitsPerSample, bool mono) override {
        Delivery delivery{std::vector<int16_t>(static_cast<size_t>(byteCount) / 2), byteCount, sampleRate,
                          bitsPerSample, mono};
        if (byteCount > 0) {
            memcpy(delivery.pcm.data(), pcm, static_cast<size_t>(byteCount));
        }
        _deliveries.add(std::move(delivery));
        const bool hold = _hold.update([](Hold& h) {
            if (!h.next) return false;
            h.next = false;
            h.held = true;
            return true;
        });
        if (hold) {
            _hold.waitFor([](const Hold& h) { return !h.held; }, WaitLimit);
        }
    }

    bool waitFor(const std::function<bool(const std::vector<Delivery>&)>& done) {
        return _deliveries.waitFor(done, WaitLimit);
    }

    bool waitForDeliveries(size_t count) { return _deliveries.waitForCount(count, WaitLimit); }

    void holdNextDelivery() {
        _hold.update([](Hold& h) { h.next = true; });
    }

    bool waitUntilHeld() {
        return _hold.waitFor([](const Hold& h) { return h.held; }, WaitLimit);
    }

    void release() {
        _hold.update([](Hold& h) { h.held = false; });
    }

    std::vector<Delivery> deliveries() { return _deliveries.all(); }

private:
    struct Hold {
        bool next = false;
        bool held = false;
    };

    test_support::Recorder<Delivery> _deliveries;
    test_support::Watched<Hold> _hold;
};

// A packet whose every byte decodes to the given sample under the law.
std::vector<uint8_t> packetOf(size_t size, int16_t sample, bool alaw) {
    const uint8_t code = alaw ? g711::linearToAlaw(sample) : g711::linearToUlaw(sample);
    return std::vector<uint8_t>(size, code);
}

TEST(AudioDecoderThreadTest, MuLawPacketGivesEightKilohertzSixteenBitMonoPcm) {
    RecordingListener listener;
    AudioDecoderThread thread;
    thread.start(&listener);
    const std::vector<uint8_t> packet = packetOf(160, 1000, false);
    thread.push(packet.data(), static_cast<unsigned>(packet.size()), MuLaw);
    ASSERT_TRUE(listener.waitForDeliveries(1));
    thread.stop();

    const std::vector<Delivery> got = listener.deliveries();
    ASSERT_EQ(1U, got.size());
    EXPECT_EQ(320, got[0].byteCount);
    EXPECT_EQ(8000, got[0].sampleRate);
    EXPECT_EQ(16, got[0].bitsPerSample);
    EXPECT_TRUE(got[0].mono);
    EXPECT_EQ(g711::ulawToLinear(packet[0]), got[0].pcm[159]);
}

TEST(AudioDecoderThreadTest, G726AtSixteenKilobitsExpandsEightfold) {
    std::vector<int16_t> pcm(160);
    for (size_t i = 0; i < pcm.size(); ++i) {
        pcm[i] = static_cast<int16_t>((i % 20) * 300 - 3000);
    }
    g726_state_t* encoder = g726_init(nullptr, 16000, G726_ENCODING_LINEAR, G726_PACKING_LEFT);
    std::vector<uint8_t> coded(40);
    ASSERT_EQ(40, g726_encode(encoder, coded.data(), pcm.data(), 160));
    g726_free(encoder);

    RecordingListener listener;
    AudioDecoderThread thread;
    thread.start(&listener);
    thread.push(coded.data(), 40, codecFor(CodecInfo::CodecG726, 0, CodecInfo::BitRate16Kb));
    ASSERT_TRUE(listener.waitForDeliveries(1));
    thread.stop();
    EXPECT_EQ(320, listener.deliveries()[0].byteCount);
}

TEST(AudioDecoderThreadTest, AlternatingLawsDecodeEachPacketCorrectly) {
    RecordingListener listener;
    AudioDecoderThread thread;
    thread.start(&listener);
    for (int i = 0; i < 6; ++i) {
        const bool alaw = (i % 2) == 0;
        const std::vector<uint8_t> packet = packetOf(80, static_cast<int16_t>(500 * (i + 1)), alaw);
        thread.push(packet.data(), 80, alaw ? ALaw : MuLaw);
    }
    ASSERT_TRUE(listener.waitForDeliveries(6));
    thread.stop();
    const std::vector<Delivery> got = listener.deliveries();
    for (int i = 0; i < 6; ++i) {
        const bool alaw = (i % 2) == 0;
        const uint8_t code = packetOf(1, static_cast<int16_t>(500 * (i + 1)), alaw)[0];
        const int16_t expected = alaw ? g711::alawToLinear(code) : g711::ulawToLinear(code);
        ASSERT_EQ(160, got[static_cast<size_t>(i)].byteCount);
        EXPECT_EQ(expected, got[static_cast<size_t>(i)].pcm[0]) << i;
    }
}

TEST(AudioDecoderThreadTest, UndecodablePacketsAreDroppedAndTheNextIsDecoded) {
    RecordingListener listener;
    AudioDecoderThread thread;
    thread.start(&listener);
    const std::vector<uint8_t> packet = packetOf(40, -700, true);
    thread.push(packet.data(), 40, codecFor(CodecInfo::CodecAAC, 0, 0));
    thread.push(packet.data(), 0, ALaw);  // empty: the decoder reports failure
    // An IVNE packet without its marker is refused by its decoder.
    thread.push(packet.data(), 40, CodecInfo(CodecInfo::CompanyIVNE, 0, CodecInfo::CodecAPCM, 0, 0));
    // A packet no longer than its header decodes to zero bytes.
    thread.push(packet.data(), 4, codecFor(CodecInfo::CodecAPCM, CodecInfo::ProfileDVI4, 0));
    thread.push(packet.data(), 40, ALaw);
    ASSERT_TRUE(listener.waitForDeliveries(2));
    thread.stop();
    const std::vector<Delivery> got = listener.deliveries();
    ASSERT_EQ(2U, got.size());
    EXPECT_EQ(0, got[0].byteCount);
    EXPECT_EQ(80, got[1].byteCount);
}

TEST(AudioDecoderThreadTest, ClearDropsQueuedPacketsButNotTheOneBeingDecoded) {
    RecordingListener listener;
    AudioDecoderThread thread;
    thread.start(&listener);
    listener.holdNextDelivery();
    const std::vector<uint8_t> first = packetOf(8, 100, true);
    thread.push(first.data(), 8, ALaw);
    ASSERT_TRUE(listener.waitUntilHeld());
    // The thread is inside the first delivery; these wait in the queue.
    const std::vector<uint8_t> queued = packetOf(16, 200, true);
    thread.push(queued.data(), 16, ALaw);
    thread.push(queued.data(), 16, ALaw);
    thread.clear();
    const std::vector<uint8_t> last = packetOf(24, 300, true);
    thread.push(last.data(), 24, ALaw);
    listener.release();
    ASSERT_TRUE(listener.waitForDeliveries(2));
    thread.stop();
    const std::vector<Delivery> got = listener.deliveries();
    ASSERT_EQ(2U, got.size());
    EXPECT_EQ(16, got[0].byteCount);
    EXPECT_EQ(48, got[1].byteCount);
}

TEST(AudioDecoderThreadTest, PacketsPushedWhileStoppedWaitForTheNextStart) {
    RecordingListener listener;
    AudioDecoderThread thread;
    thread.start(&listener);
    thread.stop();
    const std::vector<uint8_t> packet = packetOf(32, 1234, false);
    thread.push(packet.data(), 32, MuLaw);
    thread.push(packet.data(), 32, MuLaw);
    EXPECT_TRUE(listener.deliveries().empty());
    thread.start(&listener);
    ASSERT_TRUE(listener.waitForDeliveries(2));
    thread.stop();
    EXPECT_EQ(2U, listener.deliveries().size());
}

TEST(AudioDecoderThreadTest, QueueKeepsAboutTwoSecondsDroppingTheOldest) {
    RecordingListener listener;
    AudioDecoderThread thread;
    // Three seconds of mu-law in 20 ms packets while nothing is decoding;
    // each packet's samples carry its number.
    constexpr int packets = 150;
    for (int i = 0; i < packets; ++i) {
        const std::vector<uint8_t> packet = packetOf(160, static_cast<int16_t>(i * 64), false);
        thread.push(packet.data(), 160, MuLaw);
    }
    thread.start(&listener);
    constexpr size_t kept = AudioDecoderThread::MaxQueuedSamples / 160;
    ASSERT_TRUE(listener.waitForDeliveries(kept));
    thread.stop();
    const std::vector<Delivery> got = listener.deliveries();
    ASSERT_EQ(kept, got.size());
    const uint8_t oldestKept = packetOf(1, static_cast<int16_t>((packets - kept) * 64), false)[0];
    EXPECT_EQ(g711::ulawToLinear(oldestKept), got.front().pcm[0]);
    const uint8_t newest = packetOf(1, static_cast<int16_t>((packets - 1) * 64), false)[0];
    EXPECT_EQ(g711::ulawToLinear(newest), got.back().pcm[0]);
}

// A DVR may send audio faster than it is decoded, in packets of any size:
// what the queue holds stays within its bound in bytes, the oldest audio
// going first, and a packet larger than any real one is not taken at all.
TEST(AudioDecoderThreadTest, QueuedBytesStayWithinTheBoundDroppingTheOldest) {
    RecordingListener listener;
    AudioDecoderThread thread;  // not started: nothing is decoded
    constexpr uint64_t bound = 32 * 1024;
    thread.heldBytes().setBound(bound);
    // Tiny packets, well within two seconds of audio but many bytes of items.
    constexpr int packets = 1500;
    for (int i = 0; i < packets; ++i) {
        const std::vector<uint8_t> packet = packetOf(8, static_cast<int16_t>(i * 16), false);
        thread.push(packet.data(), 8, MuLaw);
        ASSERT_LE(thread.heldBytes().held(), bound) << "packet " << i;
    }
    EXPECT_LE(thread.heldBytes().peak(), bound);
    EXPECT_TRUE(thread.heldBytes().dropping());
    // Larger than any real packet: not taken, and nothing is dropped for it.
    const uint64_t before = thread.heldBytes().held();
    const std::vector<uint8_t> huge(AudioDecoderThread::MaxPacketBytes + 1, 0xFF);
    thread.push(huge.data(), static_cast<unsigned>(huge.size()), MuLaw);
    EXPECT_EQ(thread.heldBytes().held(), before);

    // The newest packet, told apart by its size.
    const std::vector<uint8_t> last = packetOf(16, 4000, false);
    thread.push(last.data(), 16, MuLaw);
    ASSERT_LE(thread.heldBytes().held(), bound);

    thread.start(&listener);
    ASSERT_TRUE(
        listener.waitFor([](const std::vector<Delivery>& got) { return !got.empty() && got.back().byteCount == 32; }));
    thread.stop();
    const std::vector<Delivery> got = listener.deliveries();
    // The oldest went: the first kept is of the flood's second half.
    const uint8_t oldest = packetOf(1, static_cast<int16_t>(packets / 2 * 16), false)[0];
    EXPECT_GT(got.front().pcm[0], g711::ulawToLinear(oldest));
    EXPECT_EQ(thread.heldBytes().held(), 0u);
}

TEST(AudioDecoderThreadTest, IdleThreadSleepsUntilAPacketArrives) {
    RecordingListener listener;
    AudioDecoderThread thread;
    thread.start(&listener);
    // Polling with a 10 ms wait would wake it about a hundred times in this
    // second; sleeping until a packet arrives, not at all. The bound leaves
    // room for the thread still settling after its start.
    const auto before = testutil::SampleThreads();
    std::this_thread::sleep_for(1s);
    const auto woken = testutil::WakeupsByName(before, testutil::SampleThreads());
    const auto it = woken.find("audio decoder");
    ASSERT_NE(woken.end(), it);
    EXPECT_LE(it->second, 3);

    const std::vector<uint8_t> packet = packetOf(160, 1000, false);
    thread.push(packet.data(), 160, MuLaw);
    ASSERT_TRUE(listener.waitForDeliveries(1));
    thread.stop();
}

TEST(AudioDecoderThreadTest, DestructionStopsARunningThread) {
    RecordingListener listener;
    {
        AudioDecoderThread thread;
        thread.start(&listener);
        const std::vector<uint8_t> packet = packetOf(8, 1, true);
        thread.push(packet.data(), 8, ALaw);
        ASSERT_TRUE(listener.waitForDeliveries(1));
    }
    EXPECT_EQ(1U, listener.deliveries().size());
}

}  // namespace
