#include "mediakit/codec/KeyFrame.h"

#include <optional>

#include "basekit/ByteOrder.h"

namespace {

// Offset of the Cubic frame kind: the 8-byte ImageInfo, then IdxHeader byte 16.
constexpr size_t kCubicKindOffset = 8 + 16;
// ImageInfo and IdxHeader; the body follows them.
constexpr size_t kCubicHeadersSize = 8 + 32;

bool isStartCode(const uint8_t* p, size_t at, size_t size) {
    return at + 3 <= size && p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 1;
}

// Calls decide(at) with the offset of each unit's first byte: the byte after
// each 00 00 01 start code, and offset first when the frame's first unit
// comes without its start code; stops at the first decision.
template <typename Decide>
std::optional<bool> eachUnit(const uint8_t* p, size_t size, std::optional<size_t> first, Decide decide) {
    if (first && *first < size) {
        if (const std::optional<bool> decided = decide(*first)) return decided;
    }
    for (size_t i = first ? *first : 0; i + 3 < size; ++i) {
        if (!isStartCode(p, i, size)) continue;
        if (const std::optional<bool> decided = decide(i + 3)) return decided;
        i += 2;
    }
    return std::nullopt;
}

// A frame that does not begin with zero bytes holds its first unit without
// a start code (a start code may follow zero bytes: 00 00 00 01).
bool h264KeyFrame(const uint8_t* p, size_t size) {
    constexpr uint8_t kIdrSlice = 5, kSequenceParameterSet = 7;
    const std::optional<size_t> first = p[0] != 0 ? std::optional<size_t>(0) : std::nullopt;
    const auto decided = eachUnit(p, size, first, [p](size_t at) -> std::optional<bool> {
        const uint8_t type = p[at] & 0x1F;
        if (type == kIdrSlice || type == kSequenceParameterSet) return true;
        // A slice, or a partition of one, that needs the frames before it.
        if (type >= 1 && type <= 4) return false;
        return std::nullopt;
    });
    return decided.value_or(false);
}

// MPEG-4 start code values (the byte after 00 00 01).
bool mpeg4StreamHeader(uint8_t code) {
    return code <= 0x2F || code == 0xB0 || code == 0xB2 || code == 0xB3 || code == 0xB5;
}
bool mpeg4OpensLayer(uint8_t code) { return (code >= 0x20 && code <= 0x2F) || code == 0xB0; }

bool mpeg4KeyFrame(const uint8_t* p, size_t size) {
    constexpr uint8_t kVop = 0xB6;
    // The first start code without its leading zeros: the frame begins with
    // its 01, as some DVRs send it.
    const std::optional<size_t> first = p[0] == 0x01 ? std::optional<size_t>(1) : std::nullopt;
    bool opensLayer = false;
    const auto decided = eachUnit(p, size, first, [&](size_t at) -> std::optional<bool> {
        const uint8_t code = p[at];
        // vop_coding_type, the top two bits after the code: 0 is intra.
        if (code == kVop) return at + 1 < size && (p[at + 1] >> 6) == 0;
        if (mpeg4StreamHeader(code)) opensLayer = opensLayer || mpeg4OpensLayer(code);
        return std::nullopt;
    });
    // Headers without a picture: a stream starts from them.
    return decided.value_or(opensLayer);
}

bool cubicKeyFrame(const uint8_t* p, size_t size) {
    return size > kCubicHeadersSize && ByteOrder::readLE<uint32_t>(p + kCubicKindOffset) == kCubicKeyFrameKind;
}

}  // namespace

bool isVideoKeyFrame(eDIRACodecID codec, const uint8_t* data, size_t size) {
    if (data == nullptr || size == 0) return false;
    switch (codec) {
        case DIRA_CODEC_H264:
            return h264KeyFrame(data, size);
        case DIRA_CODEC_MPEG4:
            return mpeg4KeyFrame(data, size);
        case DIRA_CODEC_CUBIC:
            return cubicKeyFrame(data, size);
        case DIRA_CODEC_JPEG:
        default:
            return true;
    }
}
