/*
 * Decodes G.711 packets through decodeAudio, under the law that the subclass names in codecID.
 */
#include "mediakit/codec/audio/QorAudioDecoder.h"

#include "mediakit/MediaFrame.h"
#include "mediakit/codec/audio/G711.h"

bool QorAudioDecoder::decode(const MediaFrame& frame, int16_t* output, int& outputBytes) {
    const uint8_t* data = nullptr;
    int size = 0;
    if (!frame.heldMediaData(data, size)) {
        return false;
    }
    return decode(data, size, output, outputBytes);
}

bool QorAudioDecoder::decode(const uint8_t* data, int size, int16_t* output, int& outputBytes) {
    const int bytes = decodeAudio(codecID(), data, size, output);
    // An empty packet also ends here as a failure, and outputBytes keeps its earlier value.
    if (bytes == 0) {
        return false;
    }
    outputBytes = bytes;
    return true;
}
