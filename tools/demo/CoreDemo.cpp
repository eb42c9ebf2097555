// Runs the client core end to end against the simulated VeltroH DVR on
// 127.0.0.1: connect, live pictures per channel, the recording calendar of a
// month and a day, a few seconds of playback, then disconnect.
//   dvr_core_demo [--seconds N]   (N: seconds of live pictures, 1-60, default 5)
// The DVR's user, password and credential key are made up at random for the
// run and handed to both sides in-process.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRA_VeltroH/VrHCredential.h"
#include "OpenApiSDK/APIObject/OpenApi.h"
#include "basekit/logging/Log.h"
#include "simulators/veltroh/VeltroHPeer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kWait = std::chrono::seconds(10);

struct Picture {
    int width = 0;
    int height = 0;
    uint64_t count = 0;
};

struct Stamp {
    _DVR_SYSTEMTIME time{};
    bool set = false;
};

// What the client's callback has delivered; filled on the client's threads.
class Collector {
public:
    static void Callback(_APICallbackItem* item, void* context) { static_cast<Collector*>(context)->take(item); }

    // Waits until pred holds (called under the lock) or the time-out passes.
    bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_until(lock, Clock::now() + timeout, pred);
    }
    bool waitForEvent(int code) {
        return waitFor([&] { return std::count(events.begin(), events.end(), code) > 0; }, kWait);
    }
    void resetPictures() {
        std::lock_guard<std::mutex> lock(m_mutex);
        live.clear();
        recorded.clear();
        first = {};
        last = {};
    }
    std::mutex& mutex() { return m_mutex; }

    // Guarded by mutex().
    std::vector<int> events;
    std::vector<_CallbackItem_SiteInfo> sites;
    std::vector<_CallbackItem_SearchStateDay> dayRecords;
    std::vector<_CallbackItem_SearchStateMin> minuteRecords;
    std::vector<int> pauseReasons;
    std::map<int, Picture> live;
    std::map<int, Picture> recorded;
    Stamp first, last;

private:
    void take(_APICallbackItem* item) {
        std::lock_guard<std::mutex> lock(m_mutex);
        switch (item->_resType) {
            case API_CALLBACK_NETWORK_EVENT:
                events.push_back(static_cast<_CallbackItem_NetworkEvent*>(item)->nEventCode);
                break;
            case API_CALLBACK_SITE_INFO:
                sites.push_back(*static_cast<_CallbackItem_SiteInfo*>(item));
                break;
            case API_CALLBACK_SEARCH_STATE_DAY:
                dayRecords.push_back(*static_cast<_CallbackItem_SearchStateDay*>(item));
                break;
            case API_CALLBACK_SEARCH_STATE_MIN:
                minuteRecords.push_back(*static_cast<_CallbackItem_SearchStateMin*>(item));
                break;
            case API_CALLBACK_SEARCH_PAUSE_REASON:
                pauseReasons.push_back(static_cast<_CallbackItem_SearchPauseReason*>(item)->nReason);
                break;
            case API_CALLBACK_VIDEO_FRAME: {
                const auto* frame = static_cast<_CallbackItem_VideoFrame*>(item);
                const bool isRecorded = frame->stTime.wYear != 0;  // live pictures carry no time
                Picture& p = (isRecorded ? recorded : live)[frame->nChannel];
                p.width = frame->nWidth;
                p.height = frame->nHeight;
                ++p.count;
                if (isRecorded) {
                    if (!first.set) first = {frame->stTime, true};
                    last = {frame->stTime, true};
                }
                break;
            }
            default:
                break;  // relay lists and the like are not shown here
        }
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// Drops SEI units (the encoder's banner) so that a key frame starts with its
// sequence parameter set.
std::vector<uint8_t> withoutSei(const uint8_t* data, size_t size) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 0 && data[i + 3] == 1) starts.push_back(i);
    }
    std::vector<uint8_t> out;
    for (size_t n = 0; n < starts.size(); ++n) {
        const size_t begin = starts[n];
        const size_t end = n + 1 < starts.size() ? starts[n + 1] : size;
        if ((data[begin + 4] & 0x1F) != 6) out.insert(out.end(), data + begin, data + end);
    }
    return out;
}

// A short H.264 clip of moving grey bars; empty when no encoder is available.
std::vector<std::vector<uint8_t>> makeClip(int width, int height, int frames) {
    std::vector<std::vector<uint8_t>> packets;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) return packets;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    if (context == nullptr || frame == nullptr || packet == nullptr) {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
        return packets;
    }
    context->width = width;
    context->height = height;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->time_base = AVRational{1, 25};
    context->gop_size = 10;
    context->max_b_frames = 0;
    av_opt_set(context->priv_data, "preset", "ultrafast", 0);
    av_opt_set(context->priv_data, "tune", "zerolatency", 0);
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    if (avcodec_open2(context, codec, nullptr) == 0 && av_frame_get_buffer(frame, 0) == 0) {
        auto drain = [&] {
            while (avcodec_receive_packet(context, packet) == 0) {
                packets.push_back(withoutSei(packet->data, static_cast<size_t>(packet->size)));
                av_packet_unref(packet);
            }
        };
        for (int i = 0; i < frames; ++i) {
            if (av_frame_make_writable(frame) < 0) break;
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>(((x + 4 * i) / 8) % 2 ? 200 : 60);
                }
            }
            for (int y = 0; y < height / 2; ++y) {
                std::memset(frame->data[1] + y * frame->linesize[1], 128, static_cast<size_t>(width / 2));
                std::memset(frame->data[2] + y * frame->linesize[2], 128, static_cast<size_t>(width / 2));
            }
            frame->pts = i;
            avcodec_send_frame(context, frame);
            drain();
        }
        avcodec_send_frame(context, nullptr);
        drain();
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return packets;
}

std::string randomHex(std::random_device& rd, size_t bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < bytes; ++i) {
        const unsigned b = rd() & 0xFF;
        text += digits[b >> 4];
        text += digits[b & 0xF];
    }
    return text;
}

std::string timeText(const _DVR_SYSTEMTIME& t) {
    char text[64];
    std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond, t.wMilliseconds);
    return text;
}

// Recorded minutes of one channel as "hh:mm-hh:mm" ranges.
std::string minuteRanges(const uint8_t* minutes) {
    constexpr int kMinutes = static_cast<int>(DIRA_MINUTES_PER_DAY);
    std::string text;
    for (int m = 0; m < kMinutes;) {
        if (minutes[m] == 0) {
            ++m;
            continue;
        }
        const int begin = m;
        while (m < kMinutes && minutes[m] != 0) ++m;
        char range[32];
        std::snprintf(range, sizeof(range), "%s%02d:%02d-%02d:%02d", text.empty() ? "" : " ", begin / 60, begin % 60,
                      (m - 1) / 60, (m - 1) % 60);
        text += range;
    }
    return text;
}

int fail(const char* what) {
    std::printf("FAILED: %s\n", what);
    return 1;
}

// Stops the client and the DVR however the run ends.
struct Teardown {
    peer::VeltroHPeer* dvr = nullptr;
    bool clientUp = false;
    ~Teardown() {
        if (clientUp) OpenApi_Destroy();
        if (dvr != nullptr) dvr->stop();
        VrH::ClearCredentialKeyOverride();
    }
};

int run(int liveSeconds) {
    constexpr uint8_t kDay = 14;
    constexpr int kYear = 2015, kMonth = 3;
    constexpr int kLiveChannels[] = {0, 1, 3};

    // Clips per channel, of different sizes so the lines can be told apart.
    const std::array<std::pair<int, int>, 4> sizes = {{{176, 144}, {160, 96}, {128, 96}, {96, 64}}};
    std::array<std::vector<std::vector<uint8_t>>, 4> clips;
    av_log_set_level(AV_LOG_ERROR);  // the encoder's statistics are noise here
    for (size_t c = 0; c < clips.size(); ++c) {
        clips[c] = makeClip(sizes[c].first, sizes[c].second, 20);
        if (clips[c].empty()) return fail("no H.264 encoder (libx264) in libavcodec to make the DVR's video");
    }

    std::random_device rd;
    VrH::CredentialKey key{};
    for (auto& b : key) b = static_cast<uint8_t>(rd() & 0xFF);
    const std::string user = "demo";
    const std::string password = randomHex(rd, 8);

    peer::VeltroHPeerConfig config;
    config.dialect = peer::VeltroHDialect::Model6;
    config.user = user;
    config.password = password;
    std::copy(key.begin(), key.end(), config.credentialKey.begin());
    config.channels = {{"Door", true}, {"Yard", false}, {"Hall", false}, {"Gate", false}};
    config.monthDayMasks[kYear * 10000 + kMonth * 100] = (1u << (12 - 1)) | (1u << (kDay - 1));
    for (uint8_t channel : {0, 1}) {
        peer::VeltroHDayTable table;
        table.channel = channel;
        std::fill(table.minutes.begin() + 10 * 60, table.minutes.begin() + 11 * 60, 1);
        if (channel == 0) std::fill(table.minutes.begin() + 14 * 60, table.minutes.begin() + 14 * 60 + 30, 1);
        config.dayTables[kYear * 10000 + kMonth * 100 + kDay].push_back(table);
    }
    config.streaming.live = peer::VeltroHLiveVideo::H264;
    config.streaming.frameInterval = std::chrono::milliseconds(40);
    config.streaming.framesPerFile = 1500;
    config.streaming.files = 2;
    config.streaming.frame = [&clips](uint8_t channel, uint32_t index, bool) {
        const auto& clip = clips[channel % clips.size()];
        return clip[index % clip.size()];
    };

    if (!VrH::SetCredentialKeyOverride(key.data(), key.size())) return fail("credential key not accepted");
    peer::VeltroHPeer dvr(config);
    Collector seen;     // outlives the client, whose threads call into it
    Teardown teardown;  // runs before dvr and seen go
    teardown.dvr = &dvr;
    dvr.start();
    std::printf("simulated DVR on 127.0.0.1:%u, user %s\n", dvr.port(), user.c_str());

    OpenApi_Create();
    teardown.clientUp = true;
    std::printf("client %s\n", OpenApi_GetVersion());
    OpenApi_SetCallback(&Collector::Callback, &seen);
    OpenApi_Connect(DIRA_MODEL_VELTROH_ENC, "127.0.0.1", dvr.port(), user.c_str(), password.c_str());
    if (!seen.waitForEvent(API_EVENT_MAIN_CONNECTED)) return fail("no connected event within 10 s");
    std::printf("connected\n");

    // Live session.
    OpenApi_OpenLive(1);
    if (!seen.waitFor([&] { return !seen.sites.empty(); }, kWait)) return fail("no live site description within 10 s");
    {
        std::lock_guard<std::mutex> lock(seen.mutex());
        const auto& site = seen.sites.back();
        std::printf("site: %d channels, %d relays, search %s, PTZ %s\n", site.dwChannelCount, site.dwRelayCount,
                    site.bSearchAuth ? "yes" : "no", site.bPTZAuth ? "yes" : "no");
        for (int c = 0; c < std::min(site.dwChannelCount, 128); ++c) {
            std::printf("  channel %d: %.*s%s\n", c, static_cast<int>(sizeof(site.Channels[c].szName)),
                        site.Channels[c].szName, site.Channels[c].bPTZ ? " (PTZ)" : "");
        }
    }
    unsigned mask = 0;
    for (int c : kLiveChannels) mask |= 1u << c;
    OpenApi_SetChannelMask(0, mask, 1);
    std::printf("live: channels 0, 1, 3 for %d s\n", liveSeconds);
    seen.waitFor([] { return false; }, std::chrono::seconds(liveSeconds));
    // On a loaded machine the first picture may come later than that: it is
    // waited for, within the limit.
    seen.waitFor([&] { return !seen.live.empty(); }, kWait);
    OpenApi_CloseLive();
    {
        std::lock_guard<std::mutex> lock(seen.mutex());
        for (int c : kLiveChannels) {
            const Picture p = seen.live.count(c) ? seen.live.at(c) : Picture{};
            std::printf("  channel %d: %dx%d, %llu pictures\n", c, p.width, p.height,
                        static_cast<unsigned long long>(p.count));
        }
        if (seen.live.empty()) return fail("no live pictures");
    }

    // Search session: calendar, then playback.
    const size_t sitesBefore = seen.sites.size();
    OpenApi_OpenSearch();
    if (!seen.waitFor([&] { return seen.sites.size() > sitesBefore; }, kWait)) {
        return fail("no search site description within 10 s");
    }
    OpenApi_RequestRecordDay(kYear, kMonth);
    if (!seen.waitFor([&] { return !seen.dayRecords.empty(); }, kWait)) return fail("no record days within 10 s");
    {
        std::lock_guard<std::mutex> lock(seen.mutex());
        const auto& days = seen.dayRecords.back();
        std::string list;
        for (int d = 1; d <= 31; ++d) {
            if (days.dwDayMask & (1u << (d - 1))) list += " " + std::to_string(d);
        }
        std::printf("record days of %04u-%02u:%s\n", days.wYear, days.byMonth, list.empty() ? " none" : list.c_str());
    }
    OpenApi_RequestRecordMinute(kYear, kMonth, kDay);
    if (!seen.waitFor([&] { return !seen.minuteRecords.empty(); }, kWait)) return fail("no record minutes within 10 s");
    {
        std::lock_guard<std::mutex> lock(seen.mutex());
        const auto& day = seen.minuteRecords.back();
        std::printf("recorded minutes of %04u-%02u-%02u:\n", day.wYear, day.byMonth, day.byDay);
        for (int c = 0; c < _CallbackItem_SearchStateMin::kChannels; ++c) {
            const std::string ranges = minuteRanges(day.byMinutes + static_cast<size_t>(c) * DIRA_MINUTES_PER_DAY);
            if (!ranges.empty()) std::printf("  channel %d: %s\n", c, ranges.c_str());
        }
    }

    seen.resetPictures();
    OpenApi_SetSearchMask(0, 0x1);
    OpenApi_SearchJump(kYear, kMonth, kDay, 10, 20, 30);
    if (!seen.waitFor([&] { return !seen.pauseReasons.empty(); }, kWait)) return fail("jump not confirmed within 10 s");
    OpenApi_PlayCommand(1, nullptr);
    seen.waitFor([] { return false; }, std::chrono::seconds(3));
    seen.waitFor([&] { return !seen.recorded.empty(); }, kWait);
    OpenApi_PlayCommand(0, nullptr);
    {
        std::lock_guard<std::mutex> lock(seen.mutex());
        uint64_t total = 0;
        for (const auto& [channel, p] : seen.recorded) total += p.count;
        std::printf("playback 3 s from 10:20:30: %llu pictures\n", static_cast<unsigned long long>(total));
        if (total == 0) return fail("no recorded pictures");
        std::printf("  first %s, last %s\n", timeText(seen.first.time).c_str(), timeText(seen.last.time).c_str());
    }

    OpenApi_Disconnect();
    if (!seen.waitForEvent(API_EVENT_MAIN_DISCONNECTED)) return fail("no disconnected event within 10 s");
    std::printf("disconnected\n");
    OpenApi_Destroy();
    teardown.clientUp = false;
    dvr.stop();
    const auto faults = dvr.faults();
    std::printf("DVR stopped, %zu faults\n", faults.size());
    for (const auto& text : faults) std::printf("  fault: %s\n", text.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || value < 1 || value > 60) {
                std::fprintf(stderr, "--seconds takes 1 to 60\n");
                return 2;
            }
            seconds = static_cast<int>(value);
        } else {
            std::fprintf(stderr, "usage: %s [--seconds N]\n", argv[0]);
            return 2;
        }
    }
    // The core's own console lines (protocol chatter) stay out of the report.
    setConsoleSink(&discardConsoleLine);
    return run(seconds);
}
