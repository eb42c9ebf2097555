#pragma once

#include <cstdint>

#include "QorVLibV2/src/QorVLibV2/QorVLibV2.h"

// Result codes of the decoder operations (the access library's number space).
enum {
    QORV_OK = 0,
    QORV_NOT_PROVIDED = 100,
    QORV_NO_DECODER = 200,
    QORV_NO_JPEG_FRAME_HEADER = 203,
    QORV_CUBIC_FAILURE = 204,
    QORV_FFMPEG_FAILURE = 301,
    QORV_NO_MPEG4_LAYER = 402,
};

// Abstract decoder. Prepare inspects a frame and says how many output bytes
// its picture needs; Decode then writes the picture (32-bit RGBA) into an
// output buffer of at least that size.
class CVideoDecoderSuperClass {
public:
    CVideoDecoderSuperClass() = default;
    virtual ~CVideoDecoderSuperClass() = default;

    virtual int32_t GetType() = 0;
    virtual int32_t Init() { return QORV_NOT_PROVIDED; }
    virtual void Close() {}
    virtual int32_t Prepare(const uint8_t* data, int32_t size, int32_t colorFormat, int32_t* outputSize);
    virtual int32_t Decode(const uint8_t* data, int32_t size, uint8_t* output, FrameInfo* info);

    // Scale-down fitting to D1 (not used by the client).
    void fitToD1(int32_t colorFormat, int32_t* outputSize);

    // Bytes the next Decode may write into its output. Prepare sets it to
    // the size it asked for; a caller that passes another buffer sets it.
    // A picture that would not fit fails the decode.
    void setOutputCapacity(int64_t bytes) { _outputCapacity = bytes < 0 ? 0 : bytes; }
    int64_t outputCapacity() const { return _outputCapacity; }

    int32_t _width = 0;
    int32_t _height = 0;
    int32_t _outputWidth = 0;
    int32_t _outputHeight = 0;
    // Set by the caller around one Decode: null, or the reference-counted
    // buffer (not owned) that holds the frame's bytes, which the FFmpeg
    // decoders then pass on by reference instead of copying.
    AVBufferRef* _frameBuffer = nullptr;

    CVideoDecoderSuperClass(const CVideoDecoderSuperClass&) = delete;
    CVideoDecoderSuperClass& operator=(const CVideoDecoderSuperClass&) = delete;

protected:
    int64_t _outputCapacity = 0;
};

// Creates the decoder of a type and calls its Init (whatever Init answers,
// the object is returned); null for an unknown type.
CVideoDecoderSuperClass* createVideoDecoder(int32_t type);
// Closes and deletes a decoder; nothing for null.
void destroyVideoDecoder(CVideoDecoderSuperClass* decoder);
