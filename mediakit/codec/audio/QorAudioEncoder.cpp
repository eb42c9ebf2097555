/*
 * Passes the PCM to encodeAudio under the codec the subclass names.
 */
#include "mediakit/codec/audio/QorAudioEncoder.h"

#include "mediakit/codec/audio/G711.h"

int QorAudioEncoder::encode(const int16_t* pcm, int pcmBytes, uint8_t* output) {
    return encodeAudio(codecID(), pcm, pcmBytes, output);
}
