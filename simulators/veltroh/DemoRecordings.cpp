#include "simulators/veltroh/DemoRecordings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace peer {

namespace {

constexpr int kMinutesPerDay = 24 * 60;

// The date of the day `back` days before now's, in local time.
uint32_t LocalDate(std::time_t now, int back) {
    std::tm tm{};
    localtime_r(&now, &tm);
    tm.tm_mday -= back;
    tm.tm_hour = 12;  // noon: a daylight-saving change cannot move it to another day
    tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    std::time_t day = std::mktime(&tm);
    localtime_r(&day, &tm);
    return static_cast<uint32_t>((tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday);
}

struct Yuv {
    uint8_t y, u, v;
};

constexpr Yuv FromRgb(int r, int g, int b) {
    return {static_cast<uint8_t>(16 + ((66 * r + 129 * g + 25 * b + 128) >> 8)),
            static_cast<uint8_t>(128 + ((-38 * r - 74 * g + 112 * b + 128) >> 8)),
            static_cast<uint8_t>(128 + ((112 * r - 94 * g - 18 * b + 128) >> 8))};
}

constexpr Yuv kWhite = FromRgb(255, 255, 255);
// Per channel: the background and the unlit cells of the tenths row.
constexpr std::array<std::array<Yuv, 2>, 4> kChannelColours = {{
    {FromRgb(30, 70, 150), FromRgb(20, 40, 90)},
    {FromRgb(30, 120, 60), FromRgb(20, 70, 35)},
    {FromRgb(140, 40, 40), FromRgb(85, 25, 25)},
    {FromRgb(140, 110, 20), FromRgb(85, 65, 10)},
}};

// Fills a rectangle of the picture; every coordinate is even, so the chroma
// samples match the rectangle exactly.
void Fill(AVFrame& f, int x, int y, int w, int h, Yuv c) {
    for (int row = y; row < y + h; ++row) std::memset(f.data[0] + row * f.linesize[0] + x, c.y, size_t(w));
    for (int row = y / 2; row < (y + h) / 2; ++row) {
        std::memset(f.data[1] + row * f.linesize[1] + x / 2, c.u, size_t(w / 2));
        std::memset(f.data[2] + row * f.linesize[2] + x / 2, c.v, size_t(w / 2));
    }
}

void Text(AVFrame& f, const std::string& text, int x, int y, int scale) {
    using namespace demo_picture;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto glyph = Glyph(text[i]);
        const int left = x + static_cast<int>(i) * (kGlyphColumns + 1) * scale;
        for (int r = 0; r < kGlyphRows; ++r) {
            for (int c = 0; c < kGlyphColumns; ++c) {
                if ((glyph[size_t(r)] >> (kGlyphColumns - 1 - c)) & 1) {
                    Fill(f, left + c * scale, y + r * scale, scale, scale, kWhite);
                }
            }
        }
    }
}

// The units of an Annex B stream without its SEI units (the encoder's
// banner), so that each picture starts with its sequence parameter set.
std::vector<uint8_t> WithoutSeiUnits(const uint8_t* data, size_t size) {
    std::vector<size_t> starts;  // where each unit's start code begins
    for (size_t i = 0; i + 2 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            starts.push_back(i > 0 && data[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    }
    std::vector<uint8_t> out;
    for (size_t n = 0; n < starts.size(); ++n) {
        const size_t end = n + 1 < starts.size() ? starts[n + 1] : size;
        size_t header = starts[n] + (data[starts[n] + 2] == 1 ? 3 : 4);
        if (header < end && (data[header] & 0x1F) == 6) continue;
        out.insert(out.end(), data + starts[n], data + end);
    }
    return out;
}

}  // namespace

std::vector<DemoRecording> DemoRecordingPlan(std::time_t now) {
    std::tm tm{};
    localtime_r(&now, &tm);
    const int minute = tm.tm_hour * 60 + tm.tm_min;
    return {
        {LocalDate(now, 3), 6 * 60 + 30, 9 * 60},   {LocalDate(now, 3), 18 * 60, 20 * 60 + 30},
        {LocalDate(now, 2), 9 * 60, 12 * 60},       {LocalDate(now, 1), 8 * 60, 11 * 60 + 30},
        {LocalDate(now, 1), 13 * 60 + 30, 16 * 60}, {LocalDate(now, 0), std::max(0, minute - 3 * 60), minute + 1},
    };
}

namespace demo_picture {

std::array<uint8_t, kGlyphRows> Glyph(char c) {
    switch (c) {
        case '0':
            return {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E};
        case '1':
            return {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E};
        case '2':
            return {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F};
        case '3':
            return {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E};
        case '4':
            return {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02};
        case '5':
            return {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E};
        case '6':
            return {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E};
        case '7':
            return {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08};
        case '8':
            return {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E};
        case '9':
            return {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C};
        case ':':
            return {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00};
        case '-':
            return {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00};
        case 'C':
            return {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E};
        case 'H':
            return {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11};
        default:
            return {};
    }
}

}  // namespace demo_picture

DemoPictures::DemoPictures() {
    using namespace demo_picture;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) return;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (context == nullptr || m_frame == nullptr || m_packet == nullptr) {
        avcodec_free_context(&context);
        return;
    }
    context->width = kWidth;
    context->height = kHeight;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->time_base = AVRational{1, kFramesPerSecond};
    context->gop_size = 1;  // every picture a key frame: playback may start anywhere and run backward
    context->max_b_frames = 0;
    context->thread_count = 1;  // no threads of the encoder's own
    av_opt_set(context->priv_data, "preset", "ultrafast", 0);
    av_opt_set(context->priv_data, "tune", "zerolatency", 0);
    av_opt_set(context->priv_data, "x264-params", "log=-1", 0);
    m_frame->format = AV_PIX_FMT_YUV420P;
    m_frame->width = kWidth;
    m_frame->height = kHeight;
    if (avcodec_open2(context, codec, nullptr) < 0 || av_frame_get_buffer(m_frame, 0) < 0) {
        avcodec_free_context(&context);
        return;
    }
    m_context = context;
}

DemoPictures::~DemoPictures() {
    avcodec_free_context(&m_context);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
}

std::vector<uint8_t> DemoPictures::picture(uint8_t channel, int64_t recordingMs) {
    using namespace demo_picture;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_context == nullptr || av_frame_make_writable(m_frame) < 0) return {};
    const std::time_t seconds = static_cast<std::time_t>(recordingMs >= 0 ? recordingMs / 1000 : 0);
    const int part = static_cast<int>((recordingMs >= 0 ? recordingMs % 1000 : 0) * kFramesPerSecond / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char date[16], clock[16], label[8];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::snprintf(label, sizeof label, "CH%d", channel + 1);

    const auto& colours = kChannelColours[channel % kChannelColours.size()];
    AVFrame& f = *m_frame;
    Fill(f, 0, 0, kWidth, kHeight, colours[0]);
    Text(f, label, 16, 14, 4);
    Text(f, date, kWidth - 16 - 10 * (kGlyphColumns + 1) * 2 + 2, 22, 2);
    Text(f, clock, kClockX, kClockY, kClockScale);
    // The parts of the second, one per picture: one cell lit, moving on with every picture.
    constexpr int kCell = (kWidth - 32) / kFramesPerSecond / 2 * 2;
    constexpr int kRowX = (kWidth - kFramesPerSecond * kCell) / 4 * 2;
    for (int k = 0; k < kFramesPerSecond; ++k) {
        Fill(f, kRowX + k * kCell, 190, kCell - 2, 24, k == part ? kWhite : colours[1]);
    }

    f.pts = m_pts++;
    if (avcodec_send_frame(m_context, &f) < 0) return {};
    std::vector<uint8_t> out;
    while (avcodec_receive_packet(m_context, m_packet) == 0) {
        auto units = WithoutSeiUnits(m_packet->data, static_cast<size_t>(m_packet->size));
        out.insert(out.end(), units.begin(), units.end());
        av_packet_unref(m_packet);
    }
    return out;
}

void UseDemoRecordings(VeltroHPeerConfig& config, const std::vector<DemoRecording>& plan,
                       std::shared_ptr<DemoPictures> pictures) {
    for (const DemoRecording& r : plan) {
        config.monthDayMasks[r.date / 100 * 100] |= 1u << (r.date % 100 - 1);
        auto& tables = config.dayTables[r.date];
        for (uint8_t c = 0; c < config.channels.size(); ++c) {
            if (tables.size() <= c) tables.push_back(VeltroHDayTable{c});
            auto& minutes = tables[c].minutes;
            std::fill(minutes.begin() + std::clamp(r.firstMinute, 0, kMinutesPerDay),
                      minutes.begin() + std::clamp(r.endMinute, 0, kMinutesPerDay), 1);
        }
    }
    auto& streaming = config.streaming;
    streaming.timeStampStep = 1000 / demo_picture::kFramesPerSecond;
    streaming.framesPerFile = 60 * demo_picture::kFramesPerSecond;  // a minute per recording file
    streaming.files = UINT32_MAX;
    // A play moves through what the calendar shows, and nothing else.
    streaming.recorded.clear();
    for (const DemoRecording& r : plan) {
        std::tm tm{};
        tm.tm_year = static_cast<int>(r.date / 10000) - 1900;
        tm.tm_mon = static_cast<int>(r.date / 100 % 100) - 1;
        tm.tm_mday = static_cast<int>(r.date % 100);
        const int64_t day = static_cast<int64_t>(timegm(&tm)) * 1000;
        const int first = std::clamp(r.firstMinute, 0, kMinutesPerDay);
        const int end = std::clamp(r.endMinute, 0, kMinutesPerDay);
        if (first < end) streaming.recorded.emplace_back(day + first * 60000LL, day + end * 60000LL);
    }
    std::sort(streaming.recorded.begin(), streaming.recorded.end());
    streaming.recordedFrameInterval.reset();
    streaming.recordedFrame = [pictures](uint8_t channel, int64_t recordingMs) {
        return pictures->picture(channel, recordingMs);
    };
}

}  // namespace peer
