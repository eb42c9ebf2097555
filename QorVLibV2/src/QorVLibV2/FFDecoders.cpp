/*
 * Decodes H.264, JPEG and MPEG-4 pictures through the shared FFmpeg wrapper, with one class for
 * each codec over a common base. Init opens the codec into _data, Prepare finds the picture size
 * and from it sets the colour format and output capacity, and Decode hands both to the wrapper, so
 * the calls have to come in that order. Errors thrown inside a method are caught there, traced and
 * turned into a return code.
 */
#include "QorVLibV2/src/QorVLibV2/FFDecoders.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "QorVLibV2/src/QorVLibV2/ColorFormat.h"
#include "QorVLibV2/src/QorVLibV2/H264StreamParser.h"
#include "QorVLibV2/src/QorVLibV2/JpegHeaderProbe.h"
#include "QorVLibV2/src/QorVLibV2/Mpeg4HeaderParser.h"
#include "basekit/FormatableBuffer.h"
#include "basekit/logging/Log.h"

namespace {


// Last step shared by the three Prepare methods. A size of zero or less, or above
// kMaxPictureBytes, is refused before anything is written, so a failed call leaves the former
// colour format and capacity in place. outputSize may be null.
bool finishPrepare(int64_t bytes, int32_t colorFormat, sFFMpegData* data, int64_t* capacity, int32_t* outputSize) {
    if (bytes <= 0 || bytes > kMaxPictureBytes) return false;
    if (outputSize) *outputSize = static_cast<int32_t>(bytes);
    data->colorFormat = colorFormat;
    *capacity = bytes;
    return true;
}

}  // namespace

void CFFDecoderBase::Close() { CLibFFMpegWrapper::GetInstance()->Close(&_data); }

int32_t CFFDecoderBase::openCodec(int32_t codecId) {
    return CLibFFMpegWrapper::GetInstance()->Open(codecId, &_data) ? QORV_OK : QORV_FFMPEG_FAILURE;
}

int32_t CFFDecoderBase::decodeFrame(const uint8_t* data, int32_t size, uint8_t* output, FrameInfo* info,
                                    bool atOutputSize) {
    int32_t w = 0, h = 0;
    if (atOutputSize && _outputWidth >= 1 && _outputHeight >= 1) {
        w = _outputWidth;
        h = _outputHeight;
    }
    try {
        // Opening the codec is what sets the context, so a Decode without a successful Init ends
        // here.
        if (_data.context == nullptr) throw FormatableBuffer<256>("CodecData has not been initialized!!");
        if (!CLibFFMpegWrapper::GetInstance()->Decode(&_data, data, size, output, _outputCapacity, info, w, h,
                                                      _frameBuffer)) {
            throw FormatableBuffer<256>("avcodec_decode_video() failure!!");
        }
    } catch (const FormatableBuffer<256>& text) {
        debugTrace("%s - %s", "Decode", text.toString());
        return QORV_FFMPEG_FAILURE;
    }
    return QORV_OK;
}

int32_t CFFH264Decoder::Init() { return openCodec(AV_CODEC_ID_H264); }

int32_t CFFH264Decoder::Prepare(const uint8_t* data, int32_t size, int32_t colorFormat, int32_t* outputSize) {
    // The output size is dropped too, so one set before Prepare has no effect on Decode; it has to
    // be set again afterwards.
    _width = _height = _outputWidth = _outputHeight = 0;
    try {
        if (!isSupportedColorFormat(colorFormat)) throw FormatableBuffer<256>("Unsupported colour format!!");
        H264StreamParser parser;
        // Packets in mid-stream often carry no parameter set. The size then comes from the codec
        // context, which is non-zero once FFmpeg has learned it from the stream.
        if (parser.parseSPS(data, size)) {
            parser.getPictureSize(&_width, &_height);
        } else if (_data.context == nullptr) {
            throw FormatableBuffer<256>("CodecContext has not been initialized!!");
        } else if (_data.context->width != 0 && _data.context->height != 0) {
            _width = _data.context->width;
            _height = _data.context->height;
        } else {
            throw FormatableBuffer<256>("CodecContext resolution info. is invalid!!");
        }
        if (!finishPrepare(getOutputBufferSize(colorFormat, _width, _height), colorFormat, &_data, &_outputCapacity,
                           outputSize)) {
            throw FormatableBuffer<256>("Picture size is invalid!!");
        }
    } catch (const FormatableBuffer<256>& text) {
        debugTrace("%s - %s", "Prepare", text.toString());
        return QORV_FFMPEG_FAILURE;
    }
    return QORV_OK;
}

int32_t CFFH264Decoder::Decode(const uint8_t* data, int32_t size, uint8_t* output, FrameInfo* info) {
    return decodeFrame(data, size, output, info, true);
}

int32_t CFFJpegDecoder::Init() { return openCodec(AV_CODEC_ID_MJPEG); }

int32_t CFFJpegDecoder::Prepare(const uint8_t* data, int32_t size, int32_t colorFormat, int32_t* outputSize) {
    // The size stays in locals and does not reach _width or _height, since Decode below asks for
    // the decoded size in any case.
    int32_t w = 0, h = 0;
    if (!findJpegSOF0(data, size, 1024, &w, &h)) return QORV_NO_JPEG_FRAME_HEADER;
    if (!isSupportedColorFormat(colorFormat) ||
        !finishPrepare(getOutputBufferSize(colorFormat, w, h), colorFormat, &_data, &_outputCapacity, outputSize)) {
        return QORV_NO_JPEG_FRAME_HEADER;
    }
    return QORV_OK;
}

int32_t CFFJpegDecoder::Decode(const uint8_t* data, int32_t size, uint8_t* output, FrameInfo* info) {
    return decodeFrame(data, size, output, info, false);
}

int32_t CFFMpeg4Decoder::Init() {
    int32_t rc = openCodec(AV_CODEC_ID_MPEG4);
    // Prepare reuses these two when a packet has no header, so they are cleared here to keep the
    // size of an earlier stream out of a new one.
    if (rc == QORV_OK) _width = _height = 0;
    return rc;
}

int32_t CFFMpeg4Decoder::Prepare(const uint8_t* data, int32_t size, int32_t colorFormat, int32_t* outputSize) {
    _outputWidth = _outputHeight = 0;
    const int32_t probeSize = static_cast<uint32_t>(size) < 200 ? size : 200;
    // Without a VOL header in this packet, the size found by an earlier call stands. Prepare fails
    // below only if no size is known yet.
    if (data != nullptr && size > 0 && findMpeg4VOLStartCode(data, probeSize)) {
        CMpeg4HeaderParser parser(data, size);
        _width = parser.Width();
        _height = parser.Height();
    }
    if (_width == 0 || _height == 0 || !isSupportedColorFormat(colorFormat)) return QORV_NO_MPEG4_LAYER;
    if (!finishPrepare(getOutputBufferSize(colorFormat, _width, _height), colorFormat, &_data, &_outputCapacity,
                       outputSize)) {
        return QORV_NO_MPEG4_LAYER;
    }
    return QORV_OK;
}

int32_t CFFMpeg4Decoder::Decode(const uint8_t* data, int32_t size, uint8_t* output, FrameInfo* info) {
    return decodeFrame(data, size, output, info, true);
}
