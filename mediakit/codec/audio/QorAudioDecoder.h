/*
 * Declares the G.711 decoders: the base class does the decoding, and each subclass only supplies
 * the codec id that selects the companding law.
 */
#pragma once

#include "mediakit/codec/AudioCodecID.h"
#include "mediakit/codec/IAudioDecoder.h"

// G.711 decoders: one 16-bit sample per input byte.
class QorAudioDecoder : public IAudioDecoder {
public:
    // Each byte decodes on its own, so there is no state to set up or release.
    void open() override {}
    void close() override {}
    bool decode(const MediaFrame& frame, int16_t* output, int& outputBytes) override;
    bool decode(const uint8_t* data, int size, int16_t* output, int& outputBytes) override;
    virtual eAudioCodecID codecID() const = 0;
};

class PCMAQorAudioDecoder : public QorAudioDecoder {
public:
    eAudioCodecID codecID() const override { return AUDIO_CODEC_G711_ALAW; }
};

class PCMUQorAudioDecoder : public QorAudioDecoder {
public:
    eAudioCodecID codecID() const override { return AUDIO_CODEC_G711_ULAW; }
};
