/*
 * Paints pictures straight into an FFmpeg frame and codes them one at a time into byte packets.
 * The constructor opens the encoder, encode() lends the frame's planes to the paint function and
 * sends the result, and finish() flushes; both collect their output through drain(), which takes
 * SEI units out of H.264. The context pointer doubles as the success flag: while it is null,
 * encode() and finish() return nothing.
 */
#include "simulators/VideoEncoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace peer {

namespace {

// The units of an Annex B stream without its SEI units.
std::vector<uint8_t> WithoutSeiUnits(const uint8_t* data, size_t size) {
    std::vector<size_t> starts;  // where each unit's start code begins
    for (size_t i = 0; i + 2 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            // A zero before 00 00 01 belongs to the start code: in 00 00 00 01 67 the match is at
            // 1 and the unit starts at 0.
            starts.push_back(i > 0 && data[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    }
    std::vector<uint8_t> out;
    for (size_t n = 0; n < starts.size(); ++n) {
        const size_t end = n + 1 < starts.size() ? starts[n + 1] : size;
        // The third byte tells the two start code lengths apart: 00 00 01 65 has its header at 3,
        // 00 00 00 01 06 at 4. The low five bits of the header are the unit type, and 6 is SEI.
        const size_t header = starts[n] + (data[starts[n] + 2] == 1 ? 3 : 4);
        if (header < end && (data[header] & 0x1F) == 6) continue;
        out.insert(out.end(), data + starts[n], data + end);
    }
    return out;
}

}  // namespace

void YuvPicture::fill(int x, int y, int w, int h, Yuv c) {
    // Nothing is clipped, so the rectangle must lie inside the picture. A fill at x 10, 20 wide,
    // sets chroma columns 5 to 14.
    for (int row = y; row < y + h; ++row) std::memset(planes[0] + row * strides[0] + x, c.y, size_t(w));
    for (int row = y / 2; row < (y + h) / 2; ++row) {
        std::memset(planes[1] + row * strides[1] + x / 2, c.u, size_t(w / 2));
        std::memset(planes[2] + row * strides[2] + x / 2, c.v, size_t(w / 2));
    }
}

VideoEncoder::VideoEncoder(const Settings& settings) {
    const AVCodec* codec = avcodec_find_encoder_by_name(settings.encoder);
    if (codec == nullptr) return;
    m_h264 = codec->id == AV_CODEC_ID_H264;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (context == nullptr || m_frame == nullptr || m_packet == nullptr) {
        avcodec_free_context(&context);
        return;
    }
    context->width = settings.width;
    context->height = settings.height;
    // FFmpeg's JPEG encoder takes full-range 4:2:0 only; the planes are laid out alike.
    const AVPixelFormat format = codec->id == AV_CODEC_ID_MJPEG ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    context->pix_fmt = format;
    context->time_base = AVRational{1, settings.framesPerSecond};
    context->gop_size = settings.gop;
    context->max_b_frames = 0;
    context->thread_count = 1;  // no threads of the encoder's own
    if (format == AV_PIX_FMT_YUVJ420P) {
        // A steady quality, not a bit rate: pictures coded one at a time
        // come out alike.
        context->flags |= AV_CODEC_FLAG_QSCALE;
        context->global_quality = 3 * FF_QP2LAMBDA;
    }
    if (m_h264) {
        av_opt_set(context->priv_data, "preset", "ultrafast", 0);
        av_opt_set(context->priv_data, "tune", "zerolatency", 0);
        av_opt_set(context->priv_data, "x264-params", "log=-1", 0);  // no statistics on the terminal
    }
    m_frame->format = format;
    m_frame->width = settings.width;
    m_frame->height = settings.height;
    // On failure only the local context is freed here; the destructor releases the frame and the
    // packet.
    if (avcodec_open2(context, codec, nullptr) < 0 || av_frame_get_buffer(m_frame, 0) < 0) {
        avcodec_free_context(&context);
        return;
    }
    m_context = context;
}

VideoEncoder::~VideoEncoder() {
    avcodec_free_context(&m_context);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
}

std::vector<std::vector<uint8_t>> VideoEncoder::encode(const std::function<void(YuvPicture&)>& paint) {
    // The encoder may still refer to the buffers of an earlier picture; this gives the frame its
    // own copy before paint writes to it.
    if (m_context == nullptr || av_frame_make_writable(m_frame) < 0) return {};
    YuvPicture picture{{m_frame->data[0], m_frame->data[1], m_frame->data[2]},
                       {m_frame->linesize[0], m_frame->linesize[1], m_frame->linesize[2]},
                       m_frame->width,
                       m_frame->height};
    paint(picture);
    m_frame->pts = m_pts++;
    m_frame->quality = m_context->global_quality;
    if (avcodec_send_frame(m_context, m_frame) < 0) return {};
    return drain();
}

std::vector<std::vector<uint8_t>> VideoEncoder::finish() {
    // A null frame starts the flush; after it the encoder takes no more pictures, so encode() then
    // returns nothing.
    if (m_context == nullptr || avcodec_send_frame(m_context, nullptr) < 0) return {};
    return drain();
}

std::vector<std::vector<uint8_t>> VideoEncoder::drain() {
    std::vector<std::vector<uint8_t>> packets;
    // Runs until the encoder wants more input, is flushed or fails; emptying it here lets it
    // accept the next frame.
    while (avcodec_receive_packet(m_context, m_packet) == 0) {
        packets.push_back(m_h264 ? WithoutSeiUnits(m_packet->data, static_cast<size_t>(m_packet->size))
                                 : std::vector<uint8_t>(m_packet->data, m_packet->data + m_packet->size));
        av_packet_unref(m_packet);
    }
    return packets;
}

}  // namespace peer
