/*
 * Decodes IMA ADPCM packets by taking the start state from the packet header and passing the coded
 * bytes to imaadpcm::decodeBlock.
 */
#include "mediakit/codec/audio/ADPCMAudioDecoder.h"

#include "basekit/ByteOrder.h"
#include "mediakit/MediaFrame.h"
#include "mediakit/codec/audio/IMAADPCM.h"

bool ADPCMAudioDecoder::decode(const MediaFrame& frame, int16_t* output, int& outputBytes) {
    const uint8_t* data = nullptr;
    int size = 0;
    if (!frame.heldMediaData(data, size)) {
        return false;
    }
    return decode(data, size, output, outputBytes);
}

bool ADPCMAudioDecoder::decode(const uint8_t* data, int size, int16_t* output, int& outputBytes) {
    // A packet no longer than its headers holds no samples.
    const long long samplesBytes = static_cast<long long>(size) - _headerSkip - 4;
    if (samplesBytes <= 0) {
        outputBytes = 0;
        return true;
    }
    // The prefix is skipped unread. With a skip of 4, a 168-byte packet leaves 160 coded bytes,
    // which give 320 samples or 640 PCM bytes.
    const uint8_t* header = data + _headerSkip;
    const int predictor = ByteOrder::readLE<int16_t>(header);
    // The index comes from the packet, so it is clamped below before it can select a table entry.
    const int index = ByteOrder::readLE<int16_t>(header + 2);
    imaadpcm::decodeBlock(header + 4, static_cast<int>(samplesBytes), predictor, imaadpcm::clampIndex(index), output);
    outputBytes = static_cast<int>(samplesBytes) * 4;
    return true;
}
