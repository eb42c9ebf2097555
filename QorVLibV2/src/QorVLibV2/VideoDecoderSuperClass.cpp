/*
 * Maps type numbers to concrete decoders and supplies the base class's shared behaviour: default
 * answers for operations a decoder does not override, and the shrinking of large pictures. A
 * decoder from createVideoDecoder has already had its Init called and goes back through
 * destroyVideoDecoder.
 */
#include "QorVLibV2/src/QorVLibV2/VideoDecoderSuperClass.h"

#include "QorVLibV2/src/QorVLibV2/ColorFormat.h"
#include "QorVLibV2/src/QorVLibV2/FFDecoders.h"
#include "QorVLibV2/src/QorVLibV2/KvrCubicDecoder.h"

int32_t CVideoDecoderSuperClass::Prepare(const uint8_t*, int32_t, int32_t, int32_t*) { return QORV_NOT_PROVIDED; }

int32_t CVideoDecoderSuperClass::Decode(const uint8_t*, int32_t, uint8_t*, FrameInfo*) { return QORV_NOT_PROVIDED; }

// Fixes the longer side and scales the other by the same ratio, rounding down: 1920 x 1080 gives
// 720 and 1080 * 720 / 1920 = 405. A square takes the second branch. Pictures of at most 345600
// pixels leave the output fields and *outputSize untouched.
void CVideoDecoderSuperClass::fitToD1(int32_t colorFormat, int32_t* outputSize) {
    if (_width == 0 || _height == 0) return;
    if (int64_t{_width} * _height <= 720 * 480) return;
    if (_height < _width) {
        _outputWidth = 720;
        _outputHeight = static_cast<int32_t>(int64_t{_height} * 720 / _width);
    } else {
        _outputHeight = 480;
        _outputWidth = static_cast<int32_t>(int64_t{_width} * 480 / _height);
    }
    if (outputSize) {
        *outputSize = static_cast<int32_t>(getOutputBufferSize(colorFormat, _outputWidth, _outputHeight));
    }
}

CVideoDecoderSuperClass* createVideoDecoder(int32_t type) {
    CVideoDecoderSuperClass* decoder = nullptr;
    switch (type) {
        case QORV_DECODER_CUBIC:
            decoder = new CKvrCubicDecoder();
            break;
        case QORV_DECODER_JPEG:
            decoder = new CFFJpegDecoder();
            break;
        case QORV_DECODER_H264:
            decoder = new CFFH264Decoder();
            break;
        case QORV_DECODER_MPEG4:
            decoder = new CFFMpeg4Decoder();
            break;
        default:
            return nullptr;
    }
    decoder->Init();
    return decoder;
}

void destroyVideoDecoder(CVideoDecoderSuperClass* decoder) {
    if (decoder == nullptr) return;
    // Close is virtual and must run before the delete: called from the base destructor, it would
    // no longer reach the derived class.
    decoder->Close();
    delete decoder;
}
