/*
 * Decodes a stream of key pictures and rectangles, with an inner JPEG decoder doing the pixel
 * work. Prepare runs first: it creates the inner decoder, settles the picture size and records the
 * values Decode relies on. Decode then either stores a new key picture in _key and copies it out,
 * or decodes a rectangle and pastes it over a copy of the stored key. Both throw a formatted text
 * internally and turn it into QORV_CUBIC_FAILURE.
 */
#include "QorVLibV2/src/QorVLibV2/KvrCubicDecoder.h"

#include <cstring>

#include "QorVLibV2/src/QorVLibV2/ColorFormat.h"
#include "QorVLibV2/src/QorVLibV2/JpegHeaderProbe.h"
#include "basekit/ByteOrder.h"
#include "basekit/FormatableBuffer.h"
#include "basekit/logging/Log.h"

namespace {

// IdxHeader fields.
constexpr int kScanMode = 2;
constexpr int kQuality = 3;
// A little-endian 32-bit value: -1 marks a key frame, anything else a delta.
constexpr int kFrameKind = 16;
constexpr int kRectX = 24;
constexpr int kRectY = 26;
constexpr int kRectWidth = 28;
constexpr int kRectHeight = 30;

// Runs before any header byte is read. A frame of exactly 40 bytes has both headers but no body,
// so it fails the third test.
void splitFrame(const CKvrCubicHeaderParser& parser) {
    if (parser.GetImageInfo() == nullptr) throw FormatableBuffer<256>("Invalid ImageInfo ptr!");
    if (parser.GetIndexHeader() == nullptr) throw FormatableBuffer<256>("Invalid IndexHeader ptr!");
    if (parser.GetBodyData() == nullptr) throw FormatableBuffer<256>("Invalid FrameData ptr!");
}

}  // namespace

CKvrCubicDecoder::~CKvrCubicDecoder() { Close(); }

// Nulling _inner makes destroyVideoDecoder run once for each decoder created, although the
// destructor calls Close again, and makes Decode refuse frames until Prepare has built a new one.
void CKvrCubicDecoder::Close() {
    _assembly.Free();
    _rectangle.Free();
    _key.picture.Free();
    if (_inner != nullptr) {
        destroyVideoDecoder(_inner);
        _inner = nullptr;
    }
}

int32_t CKvrCubicDecoder::Prepare(const uint8_t* frame, int32_t size, int32_t colorFormat, int32_t* outputSize) {
    try {
        CKvrCubicHeaderParser parser(frame, size);
        splitFrame(parser);
        if (_inner == nullptr) {
            _inner = createVideoDecoder(QORV_DECODER_JPEG);
            if (_inner == nullptr) throw FormatableBuffer<256>("Codec creation failure!!!!");
        }
        const uint8_t* idx = parser.GetIndexHeader();
        int32_t width = 0, height = 0;
        if (ByteOrder::readLE<int32_t>(idx + kFrameKind) == -1) {
            width = ByteOrder::readLE<uint16_t>(idx + kRectWidth);
            height = ByteOrder::readLE<uint16_t>(idx + kRectHeight);
            // A key header may leave its size at zero; the JPEG's own frame header, starting
            // within the first 512 bytes of the body, then supplies both values.
            if (width == 0 || height == 0) {
                if (!findJpegSOF0(parser.GetBodyData(), parser.GetBodyDataSize(), 512, &width, &height)) {
                    throw FormatableBuffer<256>("Invalid key frame!! Cannot read resolution information.!!");
                }
            }
            _key.x = 0;
            _key.y = 0;
            _key.width = static_cast<uint16_t>(width);
            _key.height = static_cast<uint16_t>(height);
        } else {
            // A delta header describes just its rectangle, so the output size is that of the key
            // picture.
            width = _key.width;
            height = _key.height;
            if (!_key.valid) throw FormatableBuffer<256>("Key frame is not valid!!!");
        }
        int32_t innerSize = 0;
        if (_inner->Prepare(frame, size, colorFormat, &innerSize) != QORV_OK) {
            throw FormatableBuffer<256>("FFJpeg prepare failed!!");
        }
        if (!isSupportedColorFormat(colorFormat)) throw FormatableBuffer<256>("Unsupported colour format!!");
        const int64_t bytes = getOutputBufferSize(colorFormat, width, height);
        if (bytes <= 0 || bytes > kMaxPictureBytes) throw FormatableBuffer<256>("Invalid picture size!!");
        if (outputSize) *outputSize = static_cast<int32_t>(bytes);
        // Stored only after the checks have passed, so a failed Prepare leaves the earlier
        // prepared values in place.
        _bytesPerPixel = getBytesPerPixel(colorFormat);
        _preparedOutputSize = static_cast<int32_t>(bytes);
        _preparedWidth = static_cast<uint16_t>(width);
        _preparedHeight = static_cast<uint16_t>(height);
        _outputCapacity = bytes;
    } catch (const FormatableBuffer<256>& text) {
        debugTrace("%s - %s", "Prepare", text.toString());
        return QORV_CUBIC_FAILURE;
    }
    return QORV_OK;
}

int32_t CKvrCubicDecoder::Decode(const uint8_t* frame, int32_t size, uint8_t* output, FrameInfo* info) {
    try {
        if (_inner == nullptr) throw FormatableBuffer<256>("Internal FFMPEG codec is not created!!");
        CKvrCubicHeaderParser parser(frame, size);
        splitFrame(parser);
        if (output == nullptr || info == nullptr) throw FormatableBuffer<256>("Invalid output!!");
        const uint8_t* idx = parser.GetIndexHeader();
        const uint8_t* body = parser.GetBodyData();
        const int32_t bodySize = parser.GetBodyDataSize();

        // A body without its tables gets the stored header for its quality.
        const uint8_t* jpeg = body;
        int32_t jpegSize = bodySize;
        if (!(bodySize >= 2 && body[0] == 0xFF && body[1] == 0xD8)) {
            const sStoredJpegHeader& stored = getStoredJpegHeader(idx[kQuality]);
            // A 1000-byte body gives a 1622-byte JPEG; the sum is taken in 64 bits so that it
            // can't overflow.
            if (!_assembly.Alloc(int64_t{bodySize} + kStoredJpegHeaderSize)) {
                throw FormatableBuffer<256>("Memory allocation failure!!");
            }
            std::memcpy(_assembly.Ptr(), stored.header, kStoredJpegHeaderSize);
            std::memcpy(_assembly.Ptr() + kStoredJpegHeaderSize, body, static_cast<size_t>(bodySize));
            jpeg = _assembly.Ptr();
            jpegSize = _assembly.Size();
        }
        const int64_t bpp = _bytesPerPixel;

        if (ByteOrder::readLE<int32_t>(idx + kFrameKind) == -1) {
            _key.valid = true;
            _key.width = _preparedWidth;
            _key.height = _preparedHeight;
            if (!_key.picture.Alloc(_preparedOutputSize)) {
                // _key.valid stays true here, but the zero size makes keyBytes 0, so a delta
                // decoded next is rejected.
                _key.width = _key.height = 0;
                throw FormatableBuffer<256>("Memory allocation failure!!");
            }
            // The one inner decoder writes into buffers of different sizes, so its limit is set
            // anew before each Decode.
            _inner->setOutputCapacity(_key.picture.Size());
            if (_inner->Decode(jpeg, jpegSize, _key.picture.Ptr(), info) != QORV_OK) {
                // No stale memory is ever shown for a key picture.
                std::memset(_key.picture.Ptr(), 0, static_cast<size_t>(_key.picture.Size()));
                throw FormatableBuffer<256>("Key frame Jpeg decoding failure!!");
            }
            // The picture keeps the size its JPEG decoded to (it fitted the
            // prepared buffer); later rectangles are placed in that picture.
            _key.width = info->width;
            _key.height = info->height;
            const int64_t keyBytes = int64_t{_key.width} * _key.height * bpp;
            if (keyBytes > _outputCapacity) throw FormatableBuffer<256>("Key frame does not fit the output!!");
            std::memcpy(output, _key.picture.Ptr(), static_cast<size_t>(keyBytes));
            // The full picture has already been copied out; only the recorded and reported heights
            // are halved. A 1920x1080 picture is reported as 1920x540, and later deltas copy and
            // address just those first 540 rows.
            if ((idx[kScanMode] >> 4) == 2) {
                _key.height = static_cast<uint16_t>(_key.height / 2);
                info->height = static_cast<uint16_t>(info->height / 2);
            }
            return QORV_OK;
        }

        if (!_key.valid) throw FormatableBuffer<256>("Cubic keyframe is not valid!!");
        const int64_t keyWidth = _key.width;
        const int64_t keyHeight = _key.height;
        const int64_t keyBytes = keyWidth * keyHeight * bpp;
        if (keyBytes <= 0 || keyBytes > _key.picture.Size() || keyBytes > _outputCapacity) {
            throw FormatableBuffer<256>("Key picture does not match the prepared size!!");
        }

        // Mirror the rectangle by the output orientation, in signed arithmetic.
        int64_t x = ByteOrder::readLE<uint16_t>(idx + kRectX);
        int64_t y = ByteOrder::readLE<uint16_t>(idx + kRectY);
        const int64_t w = ByteOrder::readLE<uint16_t>(idx + kRectWidth);
        const int64_t h = ByteOrder::readLE<uint16_t>(idx + kRectHeight);
        const int32_t orientation = getOrientation(info->colorFormat);
        // With _key.y at 0 and an even height this is height - y - h: in a 480-row key, y=100 and
        // h=50 become 330. Orientation 2 flips both axes, 0 only y and 3 only x.
        if (orientation == 0 || orientation == 2) y = 2 * (_key.y + keyHeight / 2) - y - h;
        if (orientation == 2 || orientation == 3) x = 2 * (_key.x + keyWidth / 2) - x - w;
        // Checked after mirroring, which can turn a position negative. The paste loop below has no
        // bounds test of its own.
        if (w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > keyWidth || y + h > keyHeight) {
            throw FormatableBuffer<256>("Rectangle lies outside the key picture!!");
        }

        const int64_t rectBytes = w * h * bpp;
        if (!_rectangle.Alloc(rectBytes)) throw FormatableBuffer<256>("Memory allocation failure!!");
        FrameInfo rectInfo;
        rectInfo.colorFormat = info->colorFormat;
        _inner->setOutputCapacity(rectBytes);
        if (_inner->Decode(jpeg, jpegSize, _rectangle.Ptr(), &rectInfo) != QORV_OK) {
            throw FormatableBuffer<256>("Jpeg decoding failure!!");
        }
        // The paste loop steps through _rectangle in rows of w pixels, so a JPEG of another width
        // would be read at the wrong stride.
        if (rectInfo.width != w || rectInfo.height != h) {
            throw FormatableBuffer<256>("Jpeg decoding failure!! (rectangle size mismatch)");
        }

        // Each delta starts from the unchanged key picture, so rectangles don't build up from one
        // delta to the next.
        std::memcpy(output, _key.picture.Ptr(), static_cast<size_t>(keyBytes));
        const int64_t rowBytes = w * bpp;
        for (int64_t r = 0; r < h; ++r) {
            // For a 640-wide key at 4 bytes a pixel, x=16 and y=8 put the first row at byte (8 *
            // 640 + 16) * 4 = 20544.
            std::memcpy(output + ((y + r) * keyWidth + x) * bpp, _rectangle.Ptr() + r * rowBytes,
                        static_cast<size_t>(rowBytes));
        }
        info->colorFormat = rectInfo.colorFormat;
        info->width = _key.width;
        info->height = _key.height;
    } catch (const FormatableBuffer<256>& text) {
        debugTrace("%s - %s", "Decode", text.toString());
        return QORV_CUBIC_FAILURE;
    }
    return QORV_OK;
}
