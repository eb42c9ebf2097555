#pragma once

#include <cstdint>

#include "QorVLibV2/src/QorVLibV2/DynamicMem.h"
#include "QorVLibV2/src/QorVLibV2/VideoDecoderSuperClass.h"

// Splits a Cubic frame: 8-byte ImageInfo, 32-byte IdxHeader, JPEG body.
class CKvrCubicHeaderParser {
public:
    CKvrCubicHeaderParser(const uint8_t* frame, int32_t size) : _frame(frame), _size(frame ? size : 0) {}
    const uint8_t* GetImageInfo() const { return _size >= 8 ? _frame : nullptr; }
    const uint8_t* GetIndexHeader() const { return int64_t{_size} - 8 >= 32 ? _frame + 8 : nullptr; }
    const uint8_t* GetBodyData() const { return GetIndexHeader() && _size != 40 ? _frame + 40 : nullptr; }
    int32_t GetBodyDataSize() const { return GetBodyData() ? _size - 40 : 0; }

private:
    const uint8_t* _frame;
    int32_t _size;
};

// Stored JPEG table headers for bodies sent without their tables.
constexpr int kStoredJpegHeaderSize = 622;
struct sStoredJpegHeader {
    int32_t quality;
    uint8_t header[kStoredJpegHeaderSize];
    uint8_t padding[2];
};
// The stored header for a quality byte.
const sStoredJpegHeader& getStoredJpegHeader(int quality);
// The seven stored headers, by quality 10, 25, 50, 65, 75, 90, 100.
const sStoredJpegHeader* getStoredJpegHeaders();

// Cubic key-and-delta decoder: a key frame is a whole JPEG picture; a delta
// frame is a JPEG rectangle pasted onto the last key picture.
class CKvrCubicDecoder : public CVideoDecoderSuperClass {
public:
    struct sKeyFrame {
        bool valid = false;
        uint16_t x = 0, y = 0, width = 0, height = 0;
        CDynamicMem picture;
    };

    int32_t GetType() override { return QORV_DECODER_CUBIC; }
    int32_t Init() override { return QORV_OK; }
    void Close() override;
    int32_t Prepare(const uint8_t* data, int32_t size, int32_t colorFormat, int32_t* outputSize) override;
    int32_t Decode(const uint8_t* data, int32_t size, uint8_t* output, FrameInfo* info) override;

    ~CKvrCubicDecoder() override;

    const sKeyFrame& keyFrame() const { return _key; }

private:
    sKeyFrame _key;
    int32_t _bytesPerPixel = 0;
    int32_t _preparedOutputSize = 0;
    uint16_t _preparedWidth = 0;
    uint16_t _preparedHeight = 0;
    CDynamicMem _assembly;
    CDynamicMem _rectangle;
    CVideoDecoderSuperClass* _inner = nullptr;
};
