// Decoding throughput of the frame decoder pipeline against bare libavcodec
// and libswscale on the same pre-encoded streams, at 1, 16 and 64 channels,
// and the CPU cost of the idle media threads. Prints ratios against the
// baseline measured in the same run.

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "TestMedia.h"
#include "mediakit/decoder/DecodeManager.h"
#if DVR_BENCH_AUDIO
#include "mediakit/AudioDecoderThread.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

struct Stream {
    const char* name;
    eDIRACodecID codec;
    AVCodecID avCodec;
    int width, height;
    testmedia::Packets packets;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Bare decoding: one thread, one codec context and one scaler per channel.
double bareFps(const Stream& s, int channels, int rounds) {
    std::vector<std::thread> threads;
    std::atomic<long> frames{0};
    const auto start = Clock::now();
    for (int c = 0; c < channels; ++c) {
        threads.emplace_back([&] {
            const AVCodec* codec = avcodec_find_decoder(s.avCodec);
            AVCodecContext* ctx = avcodec_alloc_context3(codec);
            avcodec_open2(ctx, codec, nullptr);
            AVFrame* frame = av_frame_alloc();
            AVPacket* packet = av_packet_alloc();
            SwsContext* sws = nullptr;
            Bytes rgba(static_cast<size_t>(s.width) * s.height * 4);
            uint8_t* dst[4];
            int dstStride[4];
            av_image_fill_arrays(dst, dstStride, rgba.data(), AV_PIX_FMT_RGBA, s.width, s.height, 1);
            for (int r = 0; r < rounds; ++r) {
                for (const Bytes& p : s.packets) {
                    packet->data = const_cast<uint8_t*>(p.data());
                    packet->size = static_cast<int>(p.size());
                    if (avcodec_send_packet(ctx, packet) < 0) continue;
                    while (avcodec_receive_frame(ctx, frame) >= 0) {
                        sws = sws_getCachedContext(sws, frame->width, frame->height,
                                                   static_cast<AVPixelFormat>(frame->format), s.width, s.height,
                                                   AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr);
                        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
                        frames.fetch_add(1, std::memory_order_relaxed);
                    }
                }
            }
            sws_freeContext(sws);
            av_packet_free(&packet);
            av_frame_free(&frame);
            avcodec_free_context(&ctx);
        });
    }
    for (std::thread& t : threads) t.join();
    return static_cast<double>(frames.load()) / seconds(Clock::now() - start);
}

class CountingListener : public IFrameDecoderListener {
public:
    void decodedFrameReceived(int, int, int, uint8_t* pixels, int size, bool, _DIRA_SYSTEMTIME) override {
        // Touch the picture as a receiver would.
        if (size > 0) _checksum.fetch_add(pixels[size / 2], std::memory_order_relaxed);
        if (_count.fetch_add(1) + 1 == _target) {
            std::lock_guard<std::mutex> lock(_mutex);
            _done.notify_all();
        }
    }
    void expect(long target) {
        _count = 0;
        _target = target;
    }
    bool wait(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _done.wait_for(lock, limit, [&] { return _count.load() >= _target; });
    }
    long count() const { return _count.load(); }

private:
    std::atomic<long> _count{0};
    std::atomic<long> _target{0};
    std::atomic<unsigned> _checksum{0};
    std::mutex _mutex;
    std::condition_variable _done;
};

// The same streams through DecodeManager into a listener. Feeder threads
// (a few, like the receiving threads of the back-ends) keep some frames
// queued per channel, below the thinning limit so that no frame is dropped.
double pipelineFps(DecodeManager& manager, CountingListener& listener, const Stream& s, int channels, int rounds) {
    const long total = static_cast<long>(channels) * rounds * static_cast<long>(s.packets.size());
    manager.resetAll();
    listener.expect(total);
    const int feeders = std::min(channels, 4);
    const size_t perChannel = static_cast<size_t>(rounds) * s.packets.size();
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int f = 0; f < feeders; ++f) {
        threads.emplace_back([&, f] {
            std::vector<size_t> next(channels, 0);
            bool pending = true;
            while (pending) {
                pending = false;
                bool pushed = false;
                for (int c = f; c < channels; c += feeders) {
                    if (next[c] >= perChannel) continue;
                    pending = true;
                    if (manager.decoder(c)->queueLength() >= 16) continue;
                    const Bytes& p = s.packets[next[c] % s.packets.size()];
                    manager.push(c, s.codec, p.data(), static_cast<int>(p.size()));
                    ++next[c];
                    pushed = true;
                }
                if (pending && !pushed) std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    for (std::thread& t : threads) t.join();
    if (!listener.wait(std::chrono::seconds(600))) {
        std::printf("  (pipeline delivered %ld of %ld pictures)\n", listener.count(), total);
    }
    return static_cast<double>(listener.count()) / seconds(Clock::now() - start);
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

#if DVR_BENCH_AUDIO
class NullAudioListener : public IAudioDecoderThreadListener {
public:
    void decodedAudioReceived(const void*, int, int, int, bool) override {}
};
#endif

}  // namespace

int main() {
    av_log_set_level(AV_LOG_ERROR);
    std::printf("Encoding test streams...\n");
    std::vector<Stream> streams;
    streams.push_back({"D1 H.264", DIRA_CODEC_H264, AV_CODEC_ID_H264, 704, 480,
                       testmedia::encode("libx264", 704, 480, 50, 25, testmedia::kBars, true)});
    streams.push_back({"1080p H.264", DIRA_CODEC_H264, AV_CODEC_ID_H264, 1920, 1080,
                       testmedia::encode("libx264", 1920, 1080, 25, 25, testmedia::kBars, true)});
    streams.push_back({"D1 MJPEG", DIRA_CODEC_JPEG, AV_CODEC_ID_MJPEG, 704, 480,
                       testmedia::encode("mjpeg", 704, 480, 50, 1, testmedia::kBars, true)});

    CountingListener listener;
    DecodeManager manager;
    manager.init(&listener);

    std::printf("%-12s %8s %14s %14s %8s\n", "stream", "channels", "bare fps", "pipeline fps", "ratio");
    for (const Stream& s : streams) {
        for (int channels : {1, 16, 64}) {
            const int rounds = channels == 1 ? 8 : (channels == 16 ? 2 : 1);
            // Alternate the two and keep the best of each, so that a burst of
            // other load on the machine does not decide the ratio.
            double bare = 0, pipeline = 0;
            for (int attempt = 0; attempt < 2; ++attempt) {
                bare = std::max(bare, bareFps(s, channels, rounds));
                pipeline = std::max(pipeline, pipelineFps(manager, listener, s, channels, rounds));
            }
            std::printf("%-12s %8d %14.1f %14.1f %8.3f%s\n", s.name, channels, bare, pipeline, pipeline / bare,
                        channels > 1 ? "  (target >= 0.95)" : "");
        }
    }
    manager.release();

    // Idle cost: the 64 decoder threads (and the audio decoder thread) with
    // nothing to do, against the same process without them.
    const auto idleCpu = [] {
        const double seconds = 3.0;
        const double start = processCpuSeconds();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        return (processCpuSeconds() - start) / seconds;
    };
    const double baseline = idleCpu();
    manager.init(&listener);
    const double decoders = idleCpu() - baseline;
    std::printf("idle: %d decoder threads use %.3f %% of one core\n", DecodeManager::kChannelCount,
                100.0 * std::max(decoders, 0.0));
#if DVR_BENCH_AUDIO
    NullAudioListener audioListener;
    AudioDecoderThread audio;
    audio.start(&audioListener);
    const double all = idleCpu() - baseline;
    audio.stop();
    std::printf("idle: %d media threads (decoders and audio) use %.3f %% of one core (target <= 1 %%)\n",
                DecodeManager::kChannelCount + 1, 100.0 * std::max(all, 0.0));
#endif
    manager.release();
    return 0;
}
