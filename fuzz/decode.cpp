// The decode front: a frame handed to the library for each decoder kind
// (Cubic, JPEG, H.264, MPEG-4), decoded to RGBA on one slot that is released
// after every run. Input: [decoder kind][frame bytes].
//
// A fresh decoder's own Prepare sizes the picture first; frames it sizes past
// kMaxFuzzPixels are not decoded, so no run spends its time and memory on one
// huge picture (the library's own limit is far larger).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "QorVLibV2/src/QorVLibV2/QorVLibV2.h"
#include "QorVLibV2/src/QorVLibV2/VideoDecoderSuperClass.h"

namespace {

constexpr int64_t kMaxFuzzPixels = 1024 * 1024;
constexpr int32_t kSlot = 0;

bool smallEnough(int32_t type, const uint8_t* data, int32_t size) {
    CVideoDecoderSuperClass* probe = createVideoDecoder(type);
    if (probe == nullptr) {
        return false;
    }
    int32_t outputSize = 0;
    const bool ok = probe->Prepare(data, size, QORV_COLOR_RGBA32, &outputSize) == QORV_OK && outputSize > 0 &&
                    outputSize / 4 <= kMaxFuzzPixels && int64_t{probe->_width} * probe->_height <= kMaxFuzzPixels;
    destroyVideoDecoder(probe);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size < 2 || size > (1u << 20)) {
        return 0;
    }
    static constexpr int32_t kTypes[4] = {QORV_DECODER_CUBIC, QORV_DECODER_JPEG, QORV_DECODER_H264, QORV_DECODER_MPEG4};
    const int32_t type = kTypes[input[0] % 4];
    const std::vector<uint8_t> frame(input + 1, input + size);
    const auto length = static_cast<int32_t>(frame.size());
    if (smallEnough(type, frame.data(), length)) {
        FrameInfo info;
        if (QorVLibV2_Decode(type, kSlot, frame.data(), length, QORV_COLOR_RGBA32, &info) && info.picture != nullptr) {
            // The picture must hold the bytes the info claims.
            volatile uint8_t last = info.size > 0 ? info.picture[info.size - 1] : 0;
            (void)last;
        }
    }
    QorVLibV2_Release(kSlot);
    return 0;
}
