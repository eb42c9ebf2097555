// Audio packets through every decoder the codec adapter hands out, both as
// bare bytes and as a frame whose stated media size need not match its bytes.
// Input: [decoder][u32 stated media size, little-endian][packet].
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mediakit/MediaFrame.h"
#include "mediakit/codec/AudioDecoders.h"
#include "mediakit/codec/CodecAdapter.h"
#include "mediakit/codec/CodecInfo.h"
#include "mediakit/codec/IAudioDecoder.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5 || size > 65536) {
        return 0;
    }
    const CodecInfo info = AudioDecoderInfo(static_cast<AudioDecoderKind>(data[0] % kAudioDecoderKinds));
    const uint32_t stated = uint32_t{data[1]} | uint32_t{data[2]} << 8 | uint32_t{data[3]} << 16 |
                            uint32_t{data[4]} << 24;
    std::vector<uint8_t> packet(data + 5, data + size);
    CodecAdapter adapter;
    IAudioDecoder* decoder = adapter.getDecoder(info);
    if (decoder == nullptr) {
        return 0;
    }
    decoder->open();
    // Eight output bytes per input byte, as the decoder's contract asks.
    std::vector<int16_t> output(packet.size() * 4 + 4);
    int outputBytes = 0;
    decoder->decode(packet.data(), static_cast<int>(packet.size()), output.data(), outputBytes);
    if (outputBytes < 0 || static_cast<size_t>(outputBytes) > output.size() * sizeof(int16_t)) {
        __builtin_trap();
    }
    MediaFrame frame;
    frame.setMediaDataSize(stated);
    frame.setData(packet.data(), static_cast<uint32_t>(packet.size()));
    outputBytes = 0;
    decoder->decode(frame, output.data(), outputBytes);
    if (outputBytes < 0 || static_cast<size_t>(outputBytes) > output.size() * sizeof(int16_t)) {
        __builtin_trap();
    }
    decoder->close();
    return 0;
}
