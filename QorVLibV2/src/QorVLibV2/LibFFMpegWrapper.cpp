/*
 * Turns compressed frames into RGBA pictures through libavcodec and libswscale. A shared instance
 * routes FFmpeg's log to the application's handler, while the state of a stream lives in a
 * sFFMpegData that Open fills, Decode uses and Close releases. Decode sends one packet, takes one
 * picture and scales it straight into the caller's buffer, keeping the scaler between frames. Open
 * and Close hold the instance lock but Decode doesn't, so one sFFMpegData must not be in use on
 * two threads at once.
 */
#include "QorVLibV2/src/QorVLibV2/LibFFMpegWrapper.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include "basekit/FormatableBuffer.h"
#include "basekit/logging/Log.h"

namespace {

// Never destroyed: the singletons' teardown at exit may still reach the
// accessor after the other statics are gone.
Mutex& wrapperMutex() {
    static Mutex* mutex = new Mutex();
    return *mutex;
}
CLibFFMpegWrapper* g_wrapper GUARDED_BY(wrapperMutex()) = nullptr;

// FFmpeg's numbers fall as severity rises, so the tests run from the most severe to the least.
int toLogLevel(int avLevel) {
    // The system's fatal level aborts; nothing FFmpeg says is worth that.
    if (avLevel <= AV_LOG_ERROR) return 1;
    if (avLevel <= AV_LOG_WARNING) return 2;
    if (avLevel <= AV_LOG_INFO) return 3;
    return 4;
}

void logCallback(void* avcl, int level, const char* fmt, va_list args) {
    // FFmpeg leaves filtering by level to the callback.
    if (level > av_log_get_level()) return;
    // Remembers between calls whether the next text starts a new line, so a message sent in pieces
    // gets one prefix; it is per thread so that threads don't disturb each other's.
    thread_local int printPrefix = 1;
    char line[1024];
    av_log_format_line2(avcl, level, fmt, args, line, sizeof(line), &printPrefix);
    size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
    if (n == 0) return;
    ILogHandler::instance()->log(toLogLevel(level), line, "FFmpeg");
}

// Swaps the full-range J formats for their plain twins and reports the range apart, as the scaler
// is told it separately. For other formats fullRange keeps the caller's value.
AVPixelFormat plainFormat(AVPixelFormat format, bool* fullRange) {
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
            *fullRange = true;
            return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P:
            *fullRange = true;
            return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P:
            *fullRange = true;
            return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P:
            *fullRange = true;
            return AV_PIX_FMT_YUV440P;
        default:
            return format;
    }
}

}  // namespace

CLibFFMpegWrapper* CLibFFMpegWrapper::GetInstance() {
    LocalMutex lock(wrapperMutex());
    if (g_wrapper == nullptr) g_wrapper = new CLibFFMpegWrapper();
    return g_wrapper;
}

CLibFFMpegWrapper::CLibFFMpegWrapper() {
    LocalMutex lock(_mutex);
    // FFmpeg registers its codecs itself since release 4; only the log
    // routing is left to set up once.
    av_log_set_callback(logCallback);
}

CLibFFMpegWrapper::~CLibFFMpegWrapper() { av_log_set_callback(av_log_default_callback); }

// Copes with a half-filled set, as a failed Open leaves in its local copy. The reset to defaults
// lets Close be called again. The codec is not freed, as it points to FFmpeg's own static
// description.
void CLibFFMpegWrapper::freeData(sFFMpegData* data) {
    if (data->context != nullptr) avcodec_free_context(&data->context);
    if (data->decodedFrame != nullptr) av_frame_free(&data->decodedFrame);
    if (data->outputFrame != nullptr) av_frame_free(&data->outputFrame);
    if (data->packet != nullptr) av_packet_free(&data->packet);
    if (data->scaleContext != nullptr) sws_freeContext(data->scaleContext);
    *data = sFFMpegData{};
}

// Builds everything in a local set and hands it over only on success, so a failed Open leaves data
// as it was. On success the old contents are overwritten without being released, colorFormat
// included, so close a used set first and set its colour format afterwards.
bool CLibFFMpegWrapper::Open(int32_t codecId, sFFMpegData* data) {
    LocalMutex lock(_mutex);
    sFFMpegData opened;
    try {
        opened.decodedFrame = av_frame_alloc();
        if (opened.decodedFrame == nullptr) throw FormatableBuffer<256>("avcodec_alloc_frame() pFrame failure!!");
        opened.outputFrame = av_frame_alloc();
        if (opened.outputFrame == nullptr) throw FormatableBuffer<256>("avcodec_alloc_frame() pFrameRGB failure!!");
        opened.packet = av_packet_alloc();
        if (opened.packet == nullptr) throw FormatableBuffer<256>("av_packet_alloc() failure!!");
        opened.codec = avcodec_find_decoder(static_cast<AVCodecID>(codecId));
        if (opened.codec == nullptr) {
            throw FormatableBuffer<256>("avcodec_find_decoder() failure!![codecID %d is not supported]", codecId);
        }
        opened.context = avcodec_alloc_context3(opened.codec);
        if (opened.context == nullptr) throw FormatableBuffer<256>("avcodec_alloc_context() failure!!");
        int rc = avcodec_open2(opened.context, opened.codec, nullptr);
        if (rc < 0) throw FormatableBuffer<256>("avcodec_open() failure!![ErrCode=%d]", rc);
    } catch (const FormatableBuffer<256>& text) {
        debugTrace("%s - %s", "Open", text.toString());
        freeData(&opened);
        return false;
    }
    *data = opened;
    return true;
}

void CLibFFMpegWrapper::Close(sFFMpegData* data) {
    if (data == nullptr) return;
    LocalMutex lock(_mutex);
    freeData(data);
}

bool CLibFFMpegWrapper::Decode(sFFMpegData* data, const uint8_t* frame, int32_t size, uint8_t* output,
                               int64_t outputCapacity, FrameInfo* info, int32_t outputWidth, int32_t outputHeight,
                               AVBufferRef* frameBuffer) {
    if (data == nullptr || data->context == nullptr || frame == nullptr || size <= 0 || output == nullptr) {
        return false;
    }
    AVFrame* picture = data->decodedFrame;
    AVPacket* packet = data->packet;
    // A packet that only points at the caller's bytes is copied by FFmpeg,
    // with its own input padding; one that holds a reference to the buffer
    // around them is not.
    packet->data = const_cast<uint8_t*>(frame);
    packet->size = size;
    // FFmpeg may read AV_INPUT_BUFFER_PADDING_SIZE bytes past the packet, so the buffer is shared
    // only if it has them: with a padding of 64, 1000 bytes at offset 40 need a buffer of at least
    // 1104.
    if (frameBuffer != nullptr && frame >= frameBuffer->data &&
        static_cast<size_t>(frame - frameBuffer->data) + static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE <=
            frameBuffer->size) {
        packet->buf = av_buffer_ref(frameBuffer);  // null when out of memory: copied then
    }
    int rc = avcodec_send_packet(data->context, packet);
    if (rc == AVERROR(EAGAIN)) {
        // A picture of an earlier packet is still waiting: drop it and retry.
        while (avcodec_receive_frame(data->context, picture) >= 0) av_frame_unref(picture);
        rc = avcodec_send_packet(data->context, packet);
    }
    // Drops the packet's own buffer reference, if it has one, whether or not sending worked; the
    // caller's bytes aren't freed.
    av_packet_unref(packet);
    if (rc < 0) return false;
    av_frame_unref(picture);
    rc = avcodec_receive_frame(data->context, picture);
    // A decoder that holds its picture back until more input comes also ends here.
    if (rc < 0) return false;

    // Scale what was decoded, at the frame's own geometry.
    const int srcWidth = picture->width;
    const int srcHeight = picture->height;
    if (srcWidth <= 0 || srcHeight <= 0 || picture->format < 0) return false;
    int dstWidth = srcWidth;
    int dstHeight = srcHeight;
    // Both must be given; with either at 0 the picture keeps its decoded size.
    if (outputWidth != 0 && outputHeight != 0) {
        dstWidth = outputWidth;
        dstHeight = outputHeight;
    }
    if (dstWidth <= 0 || dstHeight <= 0 || dstWidth > 0xFFFF || dstHeight > 0xFFFF) return false;
    // RGBA takes 4 bytes a pixel, so 1920x1080 needs 8294400. The product is widened first, as
    // 65535 * 65535 * 4 overflows 32 bits.
    if (int64_t{dstWidth} * dstHeight * 4 > outputCapacity) return false;

    bool fullRange = picture->color_range == AVCOL_RANGE_JPEG;
    const AVPixelFormat srcFormat = plainFormat(static_cast<AVPixelFormat>(picture->format), &fullRange);

    const int range = fullRange ? 1 : 0;
    if (data->scaleContext == nullptr || data->scaleSrcWidth != srcWidth || data->scaleSrcHeight != srcHeight ||
        data->scaleSrcFormat != srcFormat || data->scaleDstWidth != dstWidth || data->scaleDstHeight != dstHeight ||
        data->scaleFullRange != range) {
        // Cleared before the new scaler is made, so a failure below leaves null rather than a
        // freed pointer, and the next frame tries again.
        sws_freeContext(data->scaleContext);
        data->scaleContext = nullptr;
        SwsContext* scaler = sws_getContext(srcWidth, srcHeight, srcFormat, dstWidth, dstHeight, AV_PIX_FMT_RGBA,
                                            SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (scaler == nullptr) return false;
        const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
        // The source range follows the picture and the output is full range. The 0 leaves
        // brightness alone; 1 << 16 is 1.0 in fixed point for contrast and saturation.
        if (sws_setColorspaceDetails(scaler, coefficients, range, coefficients, 1, 0, 1 << 16, 1 << 16) < 0) {
            sws_freeContext(scaler);
            return false;
        }
        data->scaleContext = scaler;
        data->scaleSrcWidth = srcWidth;
        data->scaleSrcHeight = srcHeight;
        data->scaleSrcFormat = srcFormat;
        data->scaleDstWidth = dstWidth;
        data->scaleDstHeight = dstHeight;
        data->scaleFullRange = range;
    }

    AVFrame* out = data->outputFrame;
    // Only points the planes of out at the caller's memory, with rows packed at dstWidth * 4
    // bytes; freeing outputFrame later doesn't free that memory.
    if (av_image_fill_arrays(out->data, out->linesize, output, AV_PIX_FMT_RGBA, dstWidth, dstHeight, 1) < 0) {
        return false;
    }
    sws_scale(data->scaleContext, picture->data, picture->linesize, 0, srcHeight, out->data, out->linesize);

    if (info != nullptr) {
        info->colorFormat = data->colorFormat;
        info->width = static_cast<uint16_t>(dstWidth);
        info->height = static_cast<uint16_t>(dstHeight);
    }
    return true;
}
