#pragma once

#include "QorVLibV2/src/QorVLibV2/LibFFMpegWrapper.h"
#include "QorVLibV2/src/QorVLibV2/VideoDecoderSuperClass.h"

// Common part of the decoders over FFmpeg: the FFmpeg state, opening,
// closing and decoding through the wrapper.
class CFFDecoderBase : public CVideoDecoderSuperClass {
public:
    void Close() override;

protected:
    int32_t openCodec(int32_t codecId);
    // Decodes at the output size when both sides are set, else at the
    // decoded size.
    int32_t decodeFrame(const uint8_t* data, int32_t size, uint8_t* output, FrameInfo* info, bool atOutputSize);

    sFFMpegData _data;
};

class CFFH264Decoder : public CFFDecoderBase {
public:
    int32_t GetType() override { return QORV_DECODER_H264; }
    int32_t Init() override;
    int32_t Prepare(const uint8_t* data, int32_t size, int32_t colorFormat, int32_t* outputSize) override;
    int32_t Decode(const uint8_t* data, int32_t size, uint8_t* output, FrameInfo* info) override;
};

class CFFJpegDecoder : public CFFDecoderBase {
public:
    int32_t GetType() override { return QORV_DECODER_JPEG; }
    int32_t Init() override;
    int32_t Prepare(const uint8_t* data, int32_t size, int32_t colorFormat, int32_t* outputSize) override;
    int32_t Decode(const uint8_t* data, int32_t size, uint8_t* output, FrameInfo* info) override;
};

class CFFMpeg4Decoder : public CFFDecoderBase {
public:
    int32_t GetType() override { return QORV_DECODER_MPEG4; }
    int32_t Init() override;
    int32_t Prepare(const uint8_t* data, int32_t size, int32_t colorFormat, int32_t* outputSize) override;
    int32_t Decode(const uint8_t* data, int32_t size, uint8_t* output, FrameInfo* info) override;
};
