#pragma once

// Video the simulated DVRs, the tests and the demos send: pictures painted in
// YUV 4:2:0 and coded by one of FFmpeg's encoders (H.264 by libx264,
// MPEG-4 part 2 or JPEG), one packet per picture, no B-frames. H.264 comes as the
// DVRs send it: Annex B units without the encoder's SEI banner, so that a key
// frame starts with its sequence parameter set.
//
// One thread at a time: a user that encodes from several threads locks.

#include <cstdint>
#include <functional>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace peer {

struct Yuv {
    uint8_t y, u, v;
};

// A studio-range colour from RGB (BT.601).
constexpr Yuv YuvOfRgb(int r, int g, int b) {
    return {static_cast<uint8_t>(16 + ((66 * r + 129 * g + 25 * b + 128) >> 8)),
            static_cast<uint8_t>(128 + ((-38 * r - 74 * g + 112 * b + 128) >> 8)),
            static_cast<uint8_t>(128 + ((112 * r - 94 * g - 18 * b + 128) >> 8))};
}

// The picture being painted: three planes, chroma at half width and height.
struct YuvPicture {
    uint8_t* planes[3];
    int strides[3];
    int width;
    int height;

    // Fills a rectangle; with every coordinate even the chroma samples match
    // it exactly.
    void fill(int x, int y, int w, int h, Yuv c);
};

class VideoEncoder {
public:
    struct Settings {
        const char* encoder = "libx264";  // or "mpeg4", "mjpeg"
        int width = 0;
        int height = 0;
        int gop = 1;  // a key frame every gop pictures
        int framesPerSecond = 25;
    };

    // ok() is false when FFmpeg lacks the encoder or it will not open.
    explicit VideoEncoder(const Settings& settings);
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    bool ok() const { return m_context != nullptr; }

    // Codes the next picture, which paint draws; the packets the encoder gave
    // for it (none on failure).
    std::vector<std::vector<uint8_t>> encode(const std::function<void(YuvPicture&)>& paint);
    // The packets the encoder still holds, at the end of a clip.
    std::vector<std::vector<uint8_t>> finish();

private:
    std::vector<std::vector<uint8_t>> drain();

    bool m_h264 = false;
    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    int64_t m_pts = 0;
};

}  // namespace peer
