/*
 * Turns one ADPCM packet into 16-bit PCM. Both decode calls end in the raw one, which checks the
 * marker, reads the header and hands the codes after it to the block decoder. Each packet carries
 * its own starting predictor and step index, so no state passes from one packet to the next.
 */
#include "mediakit/codec/hr320/Hr320AudioDecoder.h"

#include "basekit/Exception.h"
#include "mediakit/MediaFrame.h"
#include "mediakit/codec/audio/IMAADPCM.h"

namespace {

bool hasMarker(const uint8_t* buffer) {
    return buffer[0] == 0xFF && buffer[1] == 0xFF && buffer[2] == 0xFF && buffer[3] == 0xFF;
}

}  // namespace

void Hr320AudioDecoder::parseAudioHeader(const uint8_t* buffer, HEADER_INFO& info) {
    BK_ASSERT_TEXT(hasMarker(buffer), "buffer[0] == 0xffffffff");
    info.sequence = static_cast<uint16_t>(((buffer[8] << 8) | buffer[9]) & 0x7FFF);
    info.stepIndex = static_cast<uint16_t>(buffer[10] & 0x7F);
    info.flags = static_cast<uint8_t>(buffer[11] & 0x7F);
    info.predictor = static_cast<int16_t>((buffer[12] << 8) | buffer[13]);
    info.packetLength = ((buffer[14] << 8) | buffer[15]) * 16;
}

bool Hr320AudioDecoder::decode(const MediaFrame& frame, int16_t* output, int& outputBytes) {
    const uint8_t* data = nullptr;
    int size = 0;
    if (!frame.heldMediaData(data, size)) {
        // outputBytes is left untouched on this path.
        return false;
    }
    return decode(data, size, output, outputBytes);
}

bool Hr320AudioDecoder::decode(const uint8_t* data, int size, int16_t* output, int& outputBytes) {
    // A packet with no codes after its header counts as success with no output; this also keeps
    // the marker check within the data.
    if (size <= HeaderSize) {
        outputBytes = 0;
        return true;
    }
    // A packet without the marker is the peer's fault, not ours: refuse it
    // rather than raise an assertion.
    if (!hasMarker(data)) {
        outputBytes = 0;
        return false;
    }
    HEADER_INFO info;
    parseAudioHeader(data, info);
    // Seven bits reach 127 but the IMA step table ends at index 88, hence the clamp.
    imaadpcm::decodeBlock(data + HeaderSize, size - HeaderSize, info.predictor, imaadpcm::clampIndex(info.stepIndex),
                          output);
    // Each code byte yields two 2-byte samples: a 176-byte packet has 160 code bytes and gives 640
    // bytes, which output must have room for.
    outputBytes = 4 * (size - HeaderSize);
    return true;
}
