/*
 * Lets a single encode serve both G.711 laws: a concrete class supplies just its codec ID, which
 * encode reads through the virtual codecID on each call. Nothing is kept between calls, so open
 * and close are empty.
 */
#pragma once

#include "mediakit/codec/AudioCodecID.h"
#include "mediakit/codec/IAudioEncoder.h"

// G.711 encoders: one byte per 16-bit sample.
class QorAudioEncoder : public IAudioEncoder {
public:
    void open() override {}
    void close() override {}
    int encode(const int16_t* pcm, int pcmBytes, uint8_t* output) override;
    virtual eAudioCodecID codecID() const = 0;
};

class PCMAQorAudioEncoder : public QorAudioEncoder {
public:
    eAudioCodecID codecID() const override { return AUDIO_CODEC_G711_ALAW; }
};

class PCMUQorAudioEncoder : public QorAudioEncoder {
public:
    eAudioCodecID codecID() const override { return AUDIO_CODEC_G711_ULAW; }
};
