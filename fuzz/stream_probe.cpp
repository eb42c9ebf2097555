// The stream probes that size pictures before any decoder runs: H.264
// parameter sets and slice headers, the MPEG-4 headers and the JPEG frame
// header; and the key frame test over the same bytes. Input: [probe][stream
// bytes].
#include <cstddef>
#include <cstdint>
#include <vector>

#include "QorVLibV2/src/QorVLibV2/H264StreamParser.h"
#include "QorVLibV2/src/QorVLibV2/JpegHeaderProbe.h"
#include "QorVLibV2/src/QorVLibV2/Mpeg4HeaderParser.h"
#include "mediakit/codec/KeyFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size < 1 || size > (1u << 20)) {
        return 0;
    }
    const uint8_t which = input[0];
    // A copy of exactly the stream, so a read past it is caught.
    const std::vector<uint8_t> bytes(input + 1, input + size);
    const uint8_t* data = bytes.empty() ? nullptr : bytes.data();
    const auto length = static_cast<int32_t>(bytes.size());
    int32_t width = 0;
    int32_t height = 0;
    switch (which % 4) {
        case 0: {
            H264StreamParser parser;
            if (parser.parseSPS(data, length)) {
                parser.getPictureSize(&width, &height);
            }
            parser.parsePPS(data, length);
            parser.parseSliceHeader(data, length);
            (void)isVideoKeyFrame(DIRA_CODEC_H264, data, bytes.size());
            break;
        }
        case 1: {
            H264StreamParser parser;
            if (parser.parseAll(data, length)) {
                parser.getPictureSize(&width, &height);
            }
            break;
        }
        case 2: {
            (void)findMpeg4VOLStartCode(data, length);
            (void)isMpeg4IntraVOP(data, length);
            (void)isVideoKeyFrame(DIRA_CODEC_MPEG4, data, bytes.size());
            const CMpeg4HeaderParser parser(data, length);
            width = parser.Width();
            height = parser.Height();
            break;
        }
        default:
            (void)findJpegSOF0(data, length, which & 4 ? 512 : length, &width, &height);
            (void)isVideoKeyFrame(DIRA_CODEC_CUBIC, data, bytes.size());
            break;
    }
    return 0;
}
