// Cost of the frame decoder pipeline (queue -> decode -> RGBA -> listener)
// against bare libavcodec and libswscale on the same pre-encoded streams,
// and the idle cost of the whole client. Every ratio is against a baseline
// measured in the same run.
//
// Sections (all by default; pick some with --sections a,b,...):
//   throughput  as fast as possible, set-up inside the timed region on the
//               bare side (the original measurement)
//   fair        as fast as possible, threads started and codecs opened on
//               both sides before a common start; repeated, min/median/max,
//               CPU time per frame
//   realtime    16 and 64 channels of D1 H.264 at 25 fps each: cores used,
//               CPU time per frame, frames dropped
//   latency     push -> listener per frame at 16 x D1 at 25 fps, beside the
//               bare decode time per frame
//   idle        the whole client after OpenApi_Create: CPU, wake-ups, threads

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "TestMedia.h"
#include "tests/support/ThreadWakeups.h"
#include "mediakit/decoder/DecodeManager.h"
#include "OpenApiSDK/APIObject/OpenApi.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr int kMaxChannels = DecodeManager::kChannelCount;
constexpr auto kFrameInterval = std::chrono::microseconds(40000);  // 25 fps

struct Stream {
    const char* name;
    eDIRACodecID codec;
    AVCodecID avCodec;
    int width, height;
    testmedia::Packets packets;  // payloads as a back-end delivers them
    std::vector<Bytes> padded;   // the same with FFmpeg's input padding

    void pad() {
        padded.clear();
        for (const Bytes& p : packets) {
            Bytes copy(p);
            copy.resize(p.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
            padded.push_back(std::move(copy));
        }
    }
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t i = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(i, values.size() - 1)];
}

struct Spread {
    double min = 0, median = 0, max = 0;
};

Spread spreadOf(const std::vector<double>& values) {
    if (values.empty()) return {};
    return {*std::min_element(values.begin(), values.end()), percentile(values, 0.5),
            *std::max_element(values.begin(), values.end())};
}

// All parties arrive, then one opener lets them go together.
class Gate {
public:
    void arriveAndWait() {
        std::unique_lock<std::mutex> lock(_mutex);
        ++_arrived;
        _changed.notify_all();
        _changed.wait(lock, [&] { return _open; });
    }
    void waitForArrivals(int count) {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait(lock, [&] { return _arrived >= count; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(_mutex);
        _open = true;
        _changed.notify_all();
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    int _arrived = 0;
    bool _open = false;
};

// One channel of bare decoding: a codec context and a scaler to RGBA.
class BareChannel {
public:
    explicit BareChannel(const Stream& s) : _width(s.width), _height(s.height) {
        const AVCodec* codec = avcodec_find_decoder(s.avCodec);
        _context = avcodec_alloc_context3(codec);
        avcodec_open2(_context, codec, nullptr);
        _frame = av_frame_alloc();
        _packet = av_packet_alloc();
        _rgba.resize(static_cast<size_t>(s.width) * s.height * 4);
        av_image_fill_arrays(_dst, _dstStride, _rgba.data(), AV_PIX_FMT_RGBA, s.width, s.height, 1);
    }
    ~BareChannel() {
        sws_freeContext(_scaler);
        av_packet_free(&_packet);
        av_frame_free(&_frame);
        avcodec_free_context(&_context);
    }
    BareChannel(const BareChannel&) = delete;
    BareChannel& operator=(const BareChannel&) = delete;

    // Pictures produced by one padded packet.
    int decode(const Bytes& padded) {
        _packet->data = const_cast<uint8_t*>(padded.data());
        _packet->size = static_cast<int>(padded.size() - AV_INPUT_BUFFER_PADDING_SIZE);
        if (avcodec_send_packet(_context, _packet) < 0) return 0;
        int pictures = 0;
        while (avcodec_receive_frame(_context, _frame) >= 0) {
            _scaler = sws_getCachedContext(_scaler, _frame->width, _frame->height,
                                           static_cast<AVPixelFormat>(_frame->format), _width, _height, AV_PIX_FMT_RGBA,
                                           SWS_BICUBIC, nullptr, nullptr, nullptr);
            sws_scale(_scaler, _frame->data, _frame->linesize, 0, _frame->height, _dst, _dstStride);
            ++pictures;
        }
        return pictures;
    }

private:
    int _width, _height;
    AVCodecContext* _context = nullptr;
    AVFrame* _frame = nullptr;
    AVPacket* _packet = nullptr;
    SwsContext* _scaler = nullptr;
    Bytes _rgba;
    uint8_t* _dst[4] = {};
    int _dstStride[4] = {};
};

// Counts deliveries per channel, and the frames the decoders dropped, wakes
// flow-controlled feeders and records push -> delivery latency. Push times
// are written by the feeder before the push; the queue's mutex orders them
// before the decoder thread reads them. A frame the pipeline drops (thinned,
// or at a bound of the held bytes) is never delivered: it counts as done.
class PipelineListener : public IFrameDecoderListener {
public:
    // Frames in flight per channel kept by the flow-controlled feeders; well
    // below the thinning limit (fewer where large frames would not fit the
    // decoders' bounds, windowFor).
    static constexpr long kWindow = 16;
    // A drop wakes no one: waits look again this often.
    static constexpr auto kDropPoll = std::chrono::milliseconds(5);

    explicit PipelineListener(DecodeManager& manager) : _manager(manager) {}

    void prepare(long target, size_t framesPerChannel, bool recordLatency, long window = kWindow) {
        _window = window;
        for (int c = 0; c < kMaxChannels; ++c) {
            _pushed[c] = 0;
            _delivered[c] = 0;
            _droppedBefore[c] = droppedSoFar(c);
            _pushTimes[c].assign(recordLatency ? framesPerChannel : 0, Clock::time_point{});
            _latencies[c].clear();
            _latencies[c].reserve(recordLatency ? framesPerChannel : 0);
        }
        _total = 0;
        _target = target;
        _lastDelivery = Clock::now().time_since_epoch().count();
    }

    // Called by a feeder just before it pushes frame `seq` of `channel`.
    void pushing(int channel, size_t seq) {
        if (seq < _pushTimes[channel].size()) _pushTimes[channel][seq] = Clock::now();
        _pushed[channel].fetch_add(1);
    }

    void decodedFrameReceived(int channel, int, int, uint8_t* pixels, int size, bool, _DIRA_SYSTEMTIME) override {
        const auto now = Clock::now();
        // Touch the picture as a receiver would.
        if (size > 0) _checksum.fetch_add(pixels[size / 2], std::memory_order_relaxed);
        const long seq = _delivered[channel].fetch_add(1);
        if (static_cast<size_t>(seq) < _pushTimes[channel].size()) {
            _latencies[channel].push_back(millis(now - _pushTimes[channel][static_cast<size_t>(seq)]));
        }
        _lastDelivery.store(now.time_since_epoch().count());
        if (_pushed[channel].load() - (seq + 1) == _window.load() / 2) {
            std::lock_guard<std::mutex> lock(_mutex);
            _changed.notify_all();
        }
        if (_total.fetch_add(1) + 1 == _target.load()) {
            std::lock_guard<std::mutex> lock(_mutex);
            _changed.notify_all();
        }
    }

    bool hasRoom(int channel) const {
        return _pushed[channel].load() - _delivered[channel].load() - dropped(channel) < _window.load();
    }

    template <typename Predicate>
    bool waitUntil(Predicate predicate, Clock::duration limit) {
        const auto end = Clock::now() + limit;
        std::unique_lock<std::mutex> lock(_mutex);
        while (!predicate()) {
            const auto now = Clock::now();
            if (now >= end) return false;
            _changed.wait_for(lock, std::min<Clock::duration>(end - now, kDropPoll));
        }
        return true;
    }

    // Every frame pushed since prepare delivered or dropped.
    bool waitForAll(Clock::duration limit) {
        return waitUntil([&] { return _total.load() + dropped() >= _target.load(); }, limit);
    }

    long total() const { return _total.load(); }
    long dropped(int channel) const { return droppedSoFar(channel) - _droppedBefore[channel]; }
    long dropped() const {
        long sum = 0;
        for (int c = 0; c < kMaxChannels; ++c) sum += dropped(c);
        return sum;
    }
    long pushed() const {
        long sum = 0;
        for (const auto& p : _pushed) sum += p.load();
        return sum;
    }
    Clock::time_point lastDelivery() const { return Clock::time_point(Clock::duration(_lastDelivery.load())); }
    std::vector<double> latencies() const {
        std::vector<double> all;
        for (const auto& l : _latencies) all.insert(all.end(), l.begin(), l.end());
        return all;
    }

private:
    long droppedSoFar(int channel) const { return static_cast<long>(_manager.decoder(channel)->droppedFrames()); }

    DecodeManager& _manager;
    std::array<long, kMaxChannels> _droppedBefore{};
    std::array<std::atomic<long>, kMaxChannels> _pushed{};
    std::array<std::atomic<long>, kMaxChannels> _delivered{};
    std::array<std::vector<Clock::time_point>, kMaxChannels> _pushTimes;
    std::array<std::vector<double>, kMaxChannels> _latencies;
    std::atomic<long> _total{0};
    std::atomic<long> _target{0};
    std::atomic<long> _window{kWindow};
    std::atomic<Clock::rep> _lastDelivery{0};
    std::atomic<unsigned> _checksum{0};
    std::mutex _mutex;
    std::condition_variable _changed;
};

struct Measured {
    double fps = 0;
    double cpuPerFrameMs = 0;
    long frames = 0;
    long dropped = 0;  // pipeline: pushed, never delivered
};

void reportIncomplete(const PipelineListener& listener) {
    std::printf("  (pipeline delivered %ld and dropped %ld of %ld pictures)\n", listener.total(), listener.dropped(),
                listener.pushed());
}

// ---- throughput: the original measurement ----

// Bare decoding: one thread, one codec context and one scaler per channel,
// set up inside the timed region.
double bareFps(const Stream& s, int channels, int rounds) {
    std::vector<std::thread> threads;
    std::atomic<long> frames{0};
    const auto start = Clock::now();
    for (int c = 0; c < channels; ++c) {
        threads.emplace_back([&] {
            BareChannel channel(s);
            long n = 0;
            for (int r = 0; r < rounds; ++r) {
                for (const Bytes& p : s.padded) n += channel.decode(p);
            }
            frames.fetch_add(n);
        });
    }
    for (std::thread& t : threads) t.join();
    return static_cast<double>(frames.load()) / seconds(Clock::now() - start);
}

// Decodes packet 0 on every channel and waits for the pictures, so that the
// library's decoders are open before anything is timed.
bool warmUp(DecodeManager& manager, PipelineListener& listener, const Stream& s, int channels) {
    manager.resetAll();
    listener.prepare(channels, 0, false);
    for (int c = 0; c < channels; ++c) {
        listener.pushing(c, 0);
        manager.push(c, s.codec, s.packets[0].data(), static_cast<int>(s.packets[0].size()));
    }
    return listener.waitForAll(std::chrono::seconds(60));
}

size_t largestFrame(const Stream& s) {
    size_t largest = 0;
    for (const Bytes& p : s.packets) largest = std::max(largest, p.size());
    return largest;
}

// Frames in flight per channel: the listener's window, or fewer where that
// many of the stream's largest frame on every channel would not fit the
// decoders' bounds (1080p at 64 channels), so that the pipeline is measured
// decoding rather than dropping at a bound.
long windowFor(const Stream& s, int channels) {
    const uint64_t item = sizeof(FrameDecoder::FrameItem) +
                          FrameDecoder::FrameItem::capacityFor(static_cast<uint32_t>(largestFrame(s)));
    const uint64_t share = std::min<uint64_t>(FrameDecoder::kChannelBoundBytes,
                                              DecodeManager::kAllChannelsBoundBytes / static_cast<uint64_t>(channels));
    return std::clamp<long>(static_cast<long>(share / item), 1, PipelineListener::kWindow);
}

// Feeds packets first..first+perChannel-1 (cyclically) to each channel as
// fast as the flow-control window allows; a few feeder threads stand for
// the back-ends' receiving threads.
void feedFlowControlled(DecodeManager& manager, PipelineListener& listener, const Stream& s, int channels, size_t first,
                        size_t perChannel) {
    const int feeders = std::min(channels, 4);
    std::vector<std::thread> threads;
    for (int f = 0; f < feeders; ++f) {
        threads.emplace_back([&, f] {
            std::vector<size_t> next(kMaxChannels, 0);
            auto pending = [&] {
                for (int c = f; c < channels; c += feeders) {
                    if (next[c] < perChannel) return true;
                }
                return false;
            };
            auto room = [&] {
                for (int c = f; c < channels; c += feeders) {
                    if (next[c] < perChannel && listener.hasRoom(c)) return true;
                }
                return false;
            };
            while (pending()) {
                if (!listener.waitUntil(room, std::chrono::seconds(30))) {
                    std::printf("  (feeder %d: no room for 30 s, giving up)\n", f);
                    return;
                }
                for (int c = f; c < channels; c += feeders) {
                    while (next[c] < perChannel && listener.hasRoom(c)) {
                        const Bytes& p = s.packets[(first + next[c]) % s.packets.size()];
                        listener.pushing(c, next[c]);
                        manager.push(c, s.codec, p.data(), static_cast<int>(p.size()));
                        ++next[c];
                    }
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
}

// The same streams through DecodeManager into a listener, with the timed
// region starting at the first push (the decoders' threads already run).
Measured pipelineFps(DecodeManager& manager, PipelineListener& listener, const Stream& s, int channels, int rounds) {
    const size_t perChannel = static_cast<size_t>(rounds) * s.packets.size();
    manager.resetAll();
    listener.prepare(static_cast<long>(channels) * static_cast<long>(perChannel), 0, false, windowFor(s, channels));
    const auto start = Clock::now();
    feedFlowControlled(manager, listener, s, channels, 0, perChannel);
    if (!listener.waitForAll(std::chrono::seconds(600))) reportIncomplete(listener);
    Measured m;
    m.frames = listener.total();
    m.dropped = listener.dropped();
    m.fps = static_cast<double>(m.frames) / seconds(Clock::now() - start);
    return m;
}

int roundsFor(int channels) { return channels == 1 ? 8 : (channels == 16 ? 2 : 1); }

void runThroughput(DecodeManager& manager, PipelineListener& listener, const std::vector<Stream>& streams) {
    std::printf("\n== throughput (bare side times its own set-up) ==\n");
    std::printf("%-12s %8s %14s %14s %8s %8s\n", "stream", "channels", "bare fps", "pipeline fps", "ratio", "dropped");
    for (const Stream& s : streams) {
        for (int channels : {1, 16, 64}) {
            // Alternate the two and keep the best of each, so that a burst of
            // other load on the machine does not decide the ratio; frames
            // dropped are those of both pipeline runs.
            double bare = 0, pipeline = 0;
            long dropped = 0;
            for (int attempt = 0; attempt < 2; ++attempt) {
                bare = std::max(bare, bareFps(s, channels, roundsFor(channels)));
                const Measured p = pipelineFps(manager, listener, s, channels, roundsFor(channels));
                pipeline = std::max(pipeline, p.fps);
                dropped += p.dropped;
            }
            std::printf("%-12s %8d %14.1f %14.1f %8.3f %8ld\n", s.name, channels, bare, pipeline, pipeline / bare,
                        dropped);
        }
    }
}

// ---- fair throughput ----

// Every thread opens its codec and decodes packet 0 before the common start;
// the region ends when the last thread is done, before anything is freed.
Measured bareFair(const Stream& s, int channels, size_t perChannel) {
    Gate start, finish;
    std::atomic<long> frames{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < channels; ++c) {
        threads.emplace_back([&] {
            BareChannel channel(s);
            channel.decode(s.padded[0]);
            start.arriveAndWait();
            long n = 0;
            for (size_t i = 1; i <= perChannel; ++i) n += channel.decode(s.padded[i % s.padded.size()]);
            frames.fetch_add(n);
            finish.arriveAndWait();
        });
    }
    start.waitForArrivals(channels);
    const double cpu0 = processCpuSeconds();
    const auto t0 = Clock::now();
    start.open();
    finish.waitForArrivals(channels);
    const auto t1 = Clock::now();
    const double cpu1 = processCpuSeconds();
    finish.open();
    for (std::thread& t : threads) t.join();
    Measured m;
    m.frames = frames.load();
    m.fps = static_cast<double>(m.frames) / seconds(t1 - t0);
    m.cpuPerFrameMs = m.frames > 0 ? 1000.0 * (cpu1 - cpu0) / static_cast<double>(m.frames) : 0;
    return m;
}

Measured pipelineFair(DecodeManager& manager, PipelineListener& listener, const Stream& s, int channels,
                      size_t perChannel) {
    if (!warmUp(manager, listener, s, channels)) std::printf("  (warm-up incomplete)\n");
    listener.prepare(static_cast<long>(channels) * static_cast<long>(perChannel), 0, false, windowFor(s, channels));
    const double cpu0 = processCpuSeconds();
    const auto t0 = Clock::now();
    feedFlowControlled(manager, listener, s, channels, 1, perChannel);
    if (!listener.waitForAll(std::chrono::seconds(600))) reportIncomplete(listener);
    const auto t1 = Clock::now();
    const double cpu1 = processCpuSeconds();
    Measured m;
    m.frames = listener.total();
    m.dropped = listener.dropped();
    m.fps = static_cast<double>(m.frames) / seconds(t1 - t0);
    m.cpuPerFrameMs = m.frames > 0 ? 1000.0 * (cpu1 - cpu0) / static_cast<double>(m.frames) : 0;
    return m;
}

void runFair(DecodeManager& manager, PipelineListener& listener, const std::vector<Stream>& streams, int repeat) {
    std::printf("\n== fair throughput (set-up outside the timed region on both sides, %d runs each) ==\n", repeat);
    std::printf("%-12s %3s %26s %26s %21s %17s %8s\n", "stream", "ch", "bare fps min/med/max",
                "pipeline fps min/med/max", "ratio min/med/max", "CPU ms/frame b/p", "dropped");
    for (const Stream& s : streams) {
        for (int channels : {1, 16, 64}) {
            const size_t perChannel = static_cast<size_t>(roundsFor(channels)) * s.packets.size() - 1;
            std::vector<double> bare, pipeline, ratio, bareCpu, pipeCpu;
            long dropped = 0;  // over all pipeline runs
            for (int r = 0; r < repeat; ++r) {
                // Alternated, each side first in every other run, so that both
                // see the same background load.
                Measured b, p;
                if (r % 2 == 0) {
                    b = bareFair(s, channels, perChannel);
                    p = pipelineFair(manager, listener, s, channels, perChannel);
                } else {
                    p = pipelineFair(manager, listener, s, channels, perChannel);
                    b = bareFair(s, channels, perChannel);
                }
                bare.push_back(b.fps);
                pipeline.push_back(p.fps);
                ratio.push_back(p.fps / b.fps);
                bareCpu.push_back(b.cpuPerFrameMs);
                pipeCpu.push_back(p.cpuPerFrameMs);
                dropped += p.dropped;
            }
            const Spread b = spreadOf(bare), p = spreadOf(pipeline), q = spreadOf(ratio);
            std::printf("%-12s %3d %8.0f/%8.0f/%8.0f %8.0f/%8.0f/%8.0f %6.3f/%6.3f/%6.3f %8.2f/%8.2f %8ld%s\n", s.name,
                        channels, b.min, b.median, b.max, p.min, p.median, p.max, q.min, q.median, q.max,
                        percentile(bareCpu, 0.5), percentile(pipeCpu, 0.5), dropped,
                        channels > 1 ? "  (target: median ratio >= 0.95)" : "");
        }
    }
}

// ---- real time ----

struct RealTime {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    long frames = 0;
    long dropped = 0;                  // pipeline: pushed but never delivered; bare: decoded over a frame late
    std::vector<double> latencies;     // pipeline: push -> listener, ms
    std::vector<double> decodeTimes;   // bare: decode + conversion, ms
    std::vector<double> dueToPicture;  // bare: frame due -> picture, ms (includes the wake-up)
    double cores() const { return wallSeconds > 0 ? cpuSeconds / wallSeconds : 0; }
    void add(const RealTime& other) {
        wallSeconds += other.wallSeconds;
        cpuSeconds += other.cpuSeconds;
        frames += other.frames;
        dropped += other.dropped;
        latencies.insert(latencies.end(), other.latencies.begin(), other.latencies.end());
        decodeTimes.insert(decodeTimes.end(), other.decodeTimes.begin(), other.decodeTimes.end());
        dueToPicture.insert(dueToPicture.end(), other.dueToPicture.begin(), other.dueToPicture.end());
    }
    double cpuPerFrameMs() const { return frames > 0 ? 1000.0 * cpuSeconds / static_cast<double>(frames) : 0; }
};

// Frame k of channel c is due at start + c/channels of a frame interval +
// k frame intervals, so the channels' frames are spread evenly.
Clock::time_point dueAt(Clock::time_point start, int channel, int channels, size_t k) {
    return start + kFrameInterval * channel / channels + kFrameInterval * static_cast<long>(k);
}

RealTime bareRealTime(const Stream& s, int channels, size_t framesPerChannel) {
    Gate start, finish;
    std::mutex mutex;
    RealTime result;
    Clock::time_point t0;
    std::vector<std::thread> threads;
    for (int c = 0; c < channels; ++c) {
        threads.emplace_back([&, c] {
            BareChannel channel(s);
            channel.decode(s.padded[0]);
            std::vector<double> times, sinceDue;
            times.reserve(framesPerChannel);
            sinceDue.reserve(framesPerChannel);
            start.arriveAndWait();
            long frames = 0, late = 0;
            for (size_t k = 0; k < framesPerChannel; ++k) {
                const auto due = dueAt(t0, c, channels, k);
                std::this_thread::sleep_until(due);
                const auto begin = Clock::now();
                frames += channel.decode(s.padded[(k + 1) % s.padded.size()]);
                const auto end = Clock::now();
                times.push_back(millis(end - begin));
                sinceDue.push_back(millis(end - due));
                if (end > due + kFrameInterval) ++late;
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                result.frames += frames;
                result.dropped += late;
                result.decodeTimes.insert(result.decodeTimes.end(), times.begin(), times.end());
                result.dueToPicture.insert(result.dueToPicture.end(), sinceDue.begin(), sinceDue.end());
            }
            finish.arriveAndWait();
        });
    }
    start.waitForArrivals(channels);
    const double cpu0 = processCpuSeconds();
    t0 = Clock::now();
    start.open();
    finish.waitForArrivals(channels);
    result.wallSeconds = seconds(Clock::now() - t0);
    result.cpuSeconds = processCpuSeconds() - cpu0;
    finish.open();
    for (std::thread& t : threads) t.join();
    return result;
}

RealTime pipelineRealTime(DecodeManager& manager, PipelineListener& listener, const Stream& s, int channels,
                          size_t framesPerChannel) {
    if (!warmUp(manager, listener, s, channels)) std::printf("  (warm-up incomplete)\n");
    listener.prepare(static_cast<long>(channels) * static_cast<long>(framesPerChannel), framesPerChannel, true);
    const int feeders = std::min(channels, 4);
    const double cpu0 = processCpuSeconds();
    const auto t0 = Clock::now();
    std::vector<std::thread> threads;
    for (int f = 0; f < feeders; ++f) {
        threads.emplace_back([&, f] {
            for (size_t k = 0; k < framesPerChannel; ++k) {
                for (int c = f; c < channels; c += feeders) {
                    std::this_thread::sleep_until(dueAt(t0, c, channels, k));
                    const Bytes& p = s.packets[(k + 1) % s.packets.size()];
                    listener.pushing(c, k);
                    manager.push(c, s.codec, p.data(), static_cast<int>(p.size()));
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    const auto fedUntil = Clock::now();
    // Dropped frames count as done, so the wait is for the frames in flight.
    listener.waitForAll(std::chrono::seconds(2));
    RealTime result;
    result.cpuSeconds = processCpuSeconds() - cpu0;
    result.wallSeconds = seconds(std::max(fedUntil, listener.lastDelivery()) - t0);
    result.frames = listener.total();
    result.dropped = listener.pushed() - listener.total();
    result.latencies = listener.latencies();
    return result;
}

struct RealTimePair {
    int channels;
    RealTime bare, pipeline;
};

std::vector<RealTimePair> runRealTimeRuns(DecodeManager& manager, PipelineListener& listener, const Stream& d1,
                                          const std::vector<int>& channelCounts, double secondsEach) {
    // Each side runs twice for half the time, in the order bare, pipeline,
    // pipeline, bare, so that a drift of the machine's load falls on both.
    const size_t frames = std::max<size_t>(1, static_cast<size_t>(secondsEach * 25 / 2));
    std::vector<RealTimePair> runs;
    for (int channels : channelCounts) {
        RealTimePair run{channels, {}, {}};
        run.bare.add(bareRealTime(d1, channels, frames));
        run.pipeline.add(pipelineRealTime(manager, listener, d1, channels, frames));
        run.pipeline.add(pipelineRealTime(manager, listener, d1, channels, frames));
        run.bare.add(bareRealTime(d1, channels, frames));
        runs.push_back(std::move(run));
    }
    return runs;
}

void printRealTime(const std::vector<RealTimePair>& runs, double secondsEach) {
    std::printf("\n== real time: D1 H.264 at 25 fps per channel for %.0f s ==\n", secondsEach);
    std::printf("%3s %-9s %11s %13s %10s %18s\n", "ch", "side", "cores used", "CPU ms/frame", "frames", "dropped/late");
    for (const RealTimePair& r : runs) {
        std::printf("%3d %-9s %11.2f %13.3f %10ld %18ld\n", r.channels, "bare", r.bare.cores(), r.bare.cpuPerFrameMs(),
                    r.bare.frames, r.bare.dropped);
        std::printf("%3d %-9s %11.2f %13.3f %10ld %18ld\n", r.channels, "pipeline", r.pipeline.cores(),
                    r.pipeline.cpuPerFrameMs(), r.pipeline.frames, r.pipeline.dropped);
        std::printf("%3d CPU per frame, pipeline / bare: %.3f (target <= 1.10; no frame dropped)\n", r.channels,
                    r.bare.cpuPerFrameMs() > 0 ? r.pipeline.cpuPerFrameMs() / r.bare.cpuPerFrameMs() : 0);
    }
}

void printLatency(const std::vector<RealTimePair>& runs) {
    std::printf("\n== latency: push -> listener per frame, D1 H.264 at 25 fps per channel ==\n");
    std::printf("%3s %-30s %8s %8s %8s\n", "ch", "ms", "p50", "p99", "max");
    const auto row = [](int channels, const char* what, const std::vector<double>& v) {
        std::printf("%3d %-30s %8.2f %8.2f %8.2f\n", channels, what, percentile(v, 0.5), percentile(v, 0.99),
                    v.empty() ? 0 : *std::max_element(v.begin(), v.end()));
    };
    for (const RealTimePair& r : runs) {
        const auto& l = r.pipeline.latencies;
        const auto& d = r.bare.decodeTimes;
        row(r.channels, "pipeline push -> listener", l);
        row(r.channels, "bare decode + RGBA", d);
        row(r.channels, "bare frame due -> picture", r.bare.dueToPicture);
        std::printf("%3d target p99 <= bare decode + 5 ms: %.2f <= %.2f (bare p50) / %.2f (bare p99)\n", r.channels,
                    percentile(l, 0.99), percentile(d, 0.5) + 5, percentile(d, 0.99) + 5);
    }
}

// ---- idle ----

void runIdle(double idleSeconds) {
    std::printf("\n== idle: the whole client after OpenApi_Create, no site, %.0f s ==\n", idleSeconds);
    const double cpuBefore = processCpuSeconds();
    const auto created = Clock::now();
    OpenApi_Create();
    std::printf("OpenApi_Create: %.1f ms wall, %.1f ms CPU\n", millis(Clock::now() - created),
                1000 * (processCpuSeconds() - cpuBefore));
    // Let the threads reach their first wait.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto before = testutil::SampleThreads();
    const double cpu0 = processCpuSeconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
    const double wall = seconds(Clock::now() - t0);
    const double cpu = processCpuSeconds() - cpu0;
    const auto after = testutil::SampleThreads();
    long wakeups = 0;
    const auto byName = testutil::WakeupsByName(before, after);
    for (const auto& [name, count] : byName) wakeups += count;
    std::printf("threads: %zu (the client's and this program's main thread)\n", after.size());
    std::printf("CPU: %.4f %% of one core (target <= 0.1 %%)\n", 100.0 * cpu / wall);
    std::printf("wake-ups: %.2f per second in total (target < 5), including the benchmark's own sleeping thread\n",
                static_cast<double>(wakeups) / wall);
    for (const auto& [name, count] : byName) {
        if (count > 0) std::printf("  %-16s %ld wake-ups\n", name.c_str(), count);
    }
    OpenApi_Destroy();
}

struct Options {
    std::set<std::string> sections{"throughput", "fair", "realtime", "latency", "idle"};
    double realtimeSeconds = 10;
    double idleSeconds = 20;
    int repeat = 3;
    std::set<std::string> streams{"d1", "1080p", "mjpeg"};
};

std::set<std::string> splitList(const char* text) {
    std::set<std::string> names;
    std::stringstream list(text);
    std::string name;
    while (std::getline(list, name, ',')) names.insert(name);
    return names;
}

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--sections" && hasValue) {
            options.sections = splitList(argv[++i]);
        } else if (arg == "--realtime-seconds" && hasValue) {
            options.realtimeSeconds = std::max(1.0, std::atof(argv[++i]));
        } else if (arg == "--idle-seconds" && hasValue) {
            options.idleSeconds = std::max(1.0, std::atof(argv[++i]));
        } else if (arg == "--streams" && hasValue) {
            options.streams = splitList(argv[++i]);
        } else if (arg == "--repeat" && hasValue) {
            options.repeat = std::max(1, std::atoi(argv[++i]));
        } else {
            std::printf(
                "usage: decode_bench [--sections throughput,fair,realtime,latency,idle]\n"
                "                    [--streams d1,1080p,mjpeg] [--repeat N (3)]\n"
                "                    [--realtime-seconds S (10)] [--idle-seconds S (20)]\n"
                "--streams picks the streams of the throughput sections; real time and\n"
                "latency always use D1 H.264.\n");
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) return 2;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // progress shows when the output goes to a file
    av_log_set_level(AV_LOG_ERROR);
    const auto wants = [&](const char* section) { return options.sections.count(section) > 0; };

    // First, in a process that has decoded nothing yet: the client owns the
    // decode library's channel slots while it runs.
    if (wants("idle")) runIdle(options.idleSeconds);

    const bool throughput = wants("throughput") || wants("fair");
    const bool realtime = wants("realtime") || wants("latency");
    if (!throughput && !realtime) return 0;

    std::printf("\nEncoding test streams...\n");
    Stream d1{"D1 H.264",
              DIRA_CODEC_H264,
              AV_CODEC_ID_H264,
              704,
              480,
              testmedia::encode("libx264", 704, 480, 50, 25, testmedia::kBars, true),
              {}};
    d1.pad();
    std::vector<Stream> streams;
    if (throughput && options.streams.count("d1")) streams.push_back(d1);
    if (throughput && options.streams.count("1080p")) {
        streams.push_back({"1080p H.264",
                           DIRA_CODEC_H264,
                           AV_CODEC_ID_H264,
                           1920,
                           1080,
                           testmedia::encode("libx264", 1920, 1080, 25, 25, testmedia::kBars, true),
                           {}});
    }
    if (throughput && options.streams.count("mjpeg")) {
        streams.push_back({"D1 MJPEG",
                           DIRA_CODEC_JPEG,
                           AV_CODEC_ID_MJPEG,
                           704,
                           480,
                           testmedia::encode("mjpeg", 704, 480, 50, 1, testmedia::kBars, true),
                           {}});
    }
    for (Stream& s : streams) s.pad();
    size_t d1Bytes = 0;
    for (const Bytes& p : d1.packets) d1Bytes += p.size();
    std::printf("D1 H.264 stream: %zu frames, key frame every 25, %.1f Mbit/s at 25 fps\n", d1.packets.size(),
                static_cast<double>(d1Bytes) * 8 * 25 / static_cast<double>(d1.packets.size()) / 1e6);
    for (const Stream& s : streams) {
        std::printf("%s: largest frame %zu bytes; frames in flight per channel at 1, 16, 64 channels: %ld, %ld, %ld\n",
                    s.name, largestFrame(s), windowFor(s, 1), windowFor(s, 16), windowFor(s, 64));
    }

    DecodeManager manager;
    PipelineListener listener(manager);
    manager.init(&listener);

    if (wants("throughput")) runThroughput(manager, listener, streams);
    if (wants("fair")) runFair(manager, listener, streams, options.repeat);
    if (realtime) {
        std::vector<int> counts;
        if (wants("realtime")) counts = {16, 64};
        else counts = {16};
        const auto runs = runRealTimeRuns(manager, listener, d1, counts, options.realtimeSeconds);
        if (wants("realtime")) printRealTime(runs, options.realtimeSeconds);
        if (wants("latency")) {
            std::vector<RealTimePair> at16;
            for (const RealTimePair& r : runs) {
                if (r.channels == 16) at16.push_back(r);
            }
            printLatency(at16);
        }
    }
    manager.release();
    return 0;
}
