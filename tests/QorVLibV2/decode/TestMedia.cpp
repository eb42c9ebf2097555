/*
 * Paints eight vertical colour bars as RGB24, compresses them, and checks decoded RGBA pixels
 * against the same colours. For video, the picture from makeBars goes through swscale into a
 * libavcodec encoder, whose packets are copied out after each frame and again after a flush. The
 * JPEG path takes the caller's own pixels instead. Nothing is kept between calls except
 * libavcodec's log level, which encode sets for the whole process.
 */
#include "TestMedia.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

extern "C" {
#include <jpeglib.h>
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace testmedia {

// kOtherBars holds these colours in reverse, so bar i here is bar 7 - i there and no position
// shares a colour.
const Rgb kBars[8] = {{224, 224, 224}, {200, 200, 40}, {40, 200, 200}, {40, 200, 40},
                      {200, 40, 200},  {200, 40, 40},  {40, 40, 200},  {32, 32, 32}};
const Rgb kOtherBars[8] = {{32, 32, 32},  {40, 40, 200},  {200, 40, 40},  {200, 40, 200},
                           {40, 200, 40}, {40, 200, 200}, {200, 200, 40}, {224, 224, 224}};

std::vector<uint8_t> makeBars(int width, int height, const Rgb* bars) {
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // With width 64 each bar is 8 pixels wide: x = 7 gives bar 0, x = 8 gives bar 1. As x
            // < width, the index stays below 8.
            const Rgb& c = bars[x * 8 / width];
            uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
    }
    return rgb;
}

namespace {

// Takes out the packets that are ready; a negative result ends the loop, whether the encoder wants
// another frame, is drained or has failed. The bytes are copied because the unref gives up the
// packet's data.
void collect(AVCodecContext* ctx, Packets& out) {
    AVPacket* pkt = av_packet_alloc();
    while (avcodec_receive_packet(ctx, pkt) >= 0) {
        out.emplace_back(pkt->data, pkt->data + pkt->size);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
}

}  // namespace

// gop must not be 0, since the frame index is taken modulo gop.
Packets encode(const char* encoder, int width, int height, int frames, int gop, const Rgb* bars, bool moving) {
    av_log_set_level(AV_LOG_ERROR);  // keep the encoders' statistics out of the test output
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
    if (codec == nullptr) throw std::runtime_error(std::string("no encoder ") + encoder);
    const bool mjpeg = std::string(encoder) == "mjpeg";
    const bool x264 = std::string(encoder) == "libx264";
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = width;
    ctx->height = height;
    ctx->time_base = AVRational{1, 25};
    ctx->framerate = AVRational{25, 1};
    ctx->gop_size = gop;
    ctx->max_b_frames = 0;
    ctx->thread_count = 1;
    ctx->pix_fmt = mjpeg ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    if (x264) {
        av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
        av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
        av_opt_set(ctx->priv_data, "crf", "12", 0);
        av_opt_set(ctx->priv_data, "x264-params", "bframes=0", 0);
    } else {
        ctx->flags |= AV_CODEC_FLAG_QSCALE;
        // global_quality is in lambda units, so quantiser 2 is scaled by FF_QP2LAMBDA; the flag
        // above asks for a fixed quantiser.
        ctx->global_quality = FF_QP2LAMBDA * 2;
        if (mjpeg) ctx->color_range = AVCOL_RANGE_JPEG;
    }
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        throw std::runtime_error(std::string("cannot open encoder ") + encoder);
    }

    std::vector<uint8_t> rgb = makeBars(width, height, bars);
    AVFrame* frame = av_frame_alloc();
    frame->format = ctx->pix_fmt;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame, 0);
    SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, ctx->pix_fmt, SWS_BICUBIC, nullptr,
                                     nullptr, nullptr);
    const int srcStride[1] = {width * 3};
    std::vector<uint8_t> moved(rgb.size());
    uint32_t seed = 12345;

    Packets out;
    for (int i = 0; i < frames; ++i) {
        // The encoder may still hold a reference to the buffer sent last time, so the frame gets a
        // private one before it is overwritten.
        av_frame_make_writable(frame);
        const uint8_t* src[1] = {rgb.data()};
        if (moving) {
            const int shift = (i * 8) % width;
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    const uint8_t* from = &rgb[(static_cast<size_t>(y) * width + (x + shift) % width) * 3];
                    uint8_t* to = &moved[(static_cast<size_t>(y) * width + x) * 3];
                    for (int c = 0; c < 3; ++c) {
                        seed = seed * 1664525u + 1013904223u;
                        // The high byte modulo 13, less 6, gives noise of -6 to 6: 224 becomes 218
                        // to 230. The fixed seed repeats the same noise on each run.
                        int v = from[c] + static_cast<int>((seed >> 24) % 13) - 6;
                        to[c] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
                    }
                }
            }
            src[0] = moved.data();
        }
        sws_scale(sws, src, srcStride, 0, height, frame->data, frame->linesize);
        frame->pts = i;
        frame->pict_type = (i % gop == 0) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        avcodec_send_frame(ctx, frame);
        collect(ctx, out);
    }
    // A null frame starts the flush; without it, packets the encoder still holds back would be
    // lost.
    avcodec_send_frame(ctx, nullptr);
    collect(ctx, out);

    sws_freeContext(sws);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return out;
}

std::vector<uint8_t> encodeJpeg(const uint8_t* rgb, int width, int height, int quality, int lumaH, int lumaV) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    // The standard handler ends the process on a fatal libjpeg error, so no failure is returned to
    // the caller.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    // Must follow jpeg_set_defaults, which resets the sampling factors.
    cinfo.comp_info[0].h_samp_factor = lumaH;
    cinfo.comp_info[0].v_samp_factor = lumaV;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb + static_cast<size_t>(cinfo.next_scanline) * width * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // The size is final only after jpeg_finish_compress. Destroying the compressor does not
    // release the memory destination's buffer, hence the separate free.
    std::vector<uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

::testing::AssertionResult barsMatch(const uint8_t* rgba, int width, int height, int tolerance, const Rgb* bars) {
    if (rgba == nullptr) return ::testing::AssertionFailure() << "no picture";
    for (int i = 0; i < 8; ++i) {
        // Odd sixteenths of the width are the bar centres: at width 64, bar 0 is read at x = 4 and
        // bar 7 at x = 60, away from blurred bar edges.
        const int x = (2 * i + 1) * width / 16;
        const int y = height / 2;
        const uint8_t* p = rgba + (static_cast<size_t>(y) * width + x) * 4;
        const int got[3] = {p[0], p[1], p[2]};
        const int want[3] = {bars[i].r, bars[i].g, bars[i].b};
        for (int c = 0; c < 3; ++c) {
            if (std::abs(got[c] - want[c]) > tolerance) {
                return ::testing::AssertionFailure()
                       << "bar " << i << " at (" << x << "," << y << "): got " << got[0] << "," << got[1] << ","
                       << got[2] << " want " << want[0] << "," << want[1] << "," << want[2];
            }
        }
    }
    return ::testing::AssertionSuccess();
}

std::vector<uint8_t> padded(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out(payload);
    out.resize(payload.size() + 16, 0);
    return out;
}

}  // namespace testmedia
