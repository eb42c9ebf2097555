#pragma once

#include <cstdint>

struct AVBufferRef;

// Flat interface of the video decode library. A decode names a decoder type
// and a slot (the channel number, 0-127); each slot keeps its own decoder
// and picture buffer.

// Decoder types.
enum {
    QORV_DECODER_CUBIC = 1,
    QORV_DECODER_JPEG = 2,
    QORV_DECODER_H264 = 3,
    QORV_DECODER_MPEG4 = 4,
};

// The only colour format the decoders can write: 32-bit R, G, B, A, top row
// first.
constexpr int32_t QORV_COLOR_RGBA32 = 0x20000002;

// Picture record filled by a decode; the caller owns it. The picture lies in
// the slot's output buffer and stays valid until that slot's next decode or
// release.
struct FrameInfo {
    int32_t colorFormat = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t reserved1 = 0;
    uint16_t reserved2 = 0;
    uint8_t* picture = nullptr;
    int32_t size = 0;
};

// Decodes one frame in the slot; true when a picture was produced.
bool QorVLibV2_Decode(int32_t type, int32_t slot, const uint8_t* data, int32_t size, int32_t colorFormat,
                      FrameInfo* info);

// As QorVLibV2_Decode, for bytes that lie in a reference-counted FFmpeg
// buffer with FFmpeg's input padding after them: the FFmpeg decoders take a
// reference to the buffer instead of copying the bytes. The buffer may only
// be written again once it is writable (av_buffer_is_writable).
bool QorVLibV2_DecodeBuffer(int32_t type, int32_t slot, AVBufferRef* buffer, const uint8_t* data, int32_t size,
                            int32_t colorFormat, FrameInfo* info);

// Destroys the slot's decoder and frees its picture buffer.
void QorVLibV2_Release(int32_t slot);

// Fits pictures wider or taller than D1 to D1 (not used by the client).
void QorVLibV2_SetScaleDown(bool on);
