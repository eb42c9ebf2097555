/*
 * Decodes G.726 packets with a spandsp state that lives as long as the decoder. Packets must
 * arrive in stream order, because each one continues from the state the last one left.
 */
#include "mediakit/codec/audio/G726AudioDecoder.h"

#include <cstdint>

extern "C" {
#include <spandsp/telephony.h>
#include <spandsp/g726.h>
}

#include "mediakit/MediaFrame.h"

G726AudioDecoder::G726AudioDecoder(int bitRate)
    : _bitRate(bitRate), _state(g726_init(nullptr, bitRate, G726_ENCODING_LINEAR, G726_PACKING_LEFT)) {}

G726AudioDecoder::~G726AudioDecoder() {
    // g726_init allocated the state, so it is freed, not merely released.
    if (_state != nullptr) {
        g726_free(_state);
    }
}

bool G726AudioDecoder::decode(const MediaFrame& frame, int16_t* output, int& outputBytes) {
    const uint8_t* data = nullptr;
    int size = 0;
    if (!frame.heldMediaData(data, size)) {
        return false;
    }
    return decode(data, size, output, outputBytes);
}

bool G726AudioDecoder::decode(const uint8_t* data, int size, int16_t* output, int& outputBytes) {
    // The state is null if g726_init failed in the constructor; decoding then reports failure.
    if (_state == nullptr) {
        return false;
    }
    if (size <= 0) {
        outputBytes = 0;
        return true;
    }
    // The call returns samples, not bytes. At 16000 bit/s a code has 2 bits, so 40 input bytes
    // give 160 samples, or 320 PCM bytes.
    const int samples = g726_decode(_state, output, data, size);
    outputBytes = samples > 0 ? samples * 2 : 0;
    return true;
}
