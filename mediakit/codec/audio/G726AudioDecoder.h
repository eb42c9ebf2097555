#pragma once

#include "mediakit/codec/IAudioDecoder.h"

struct g726_state_s;

// G.726 through spandsp: 16-bit linear output, left-aligned code packing.
// The codec state runs on across the packets of one stream.
class G726AudioDecoder : public IAudioDecoder {
public:
    // bitRate: 16000, 24000, 32000 or 40000.
    explicit G726AudioDecoder(int bitRate);
    ~G726AudioDecoder() override;

    G726AudioDecoder(const G726AudioDecoder&) = delete;
    G726AudioDecoder& operator=(const G726AudioDecoder&) = delete;

    void open() override {}
    void close() override {}
    bool decode(const MediaFrame& frame, int16_t* output, int& outputBytes) override;
    bool decode(const uint8_t* data, int size, int16_t* output, int& outputBytes) override;

    int bitRate() const { return _bitRate; }

private:
    int _bitRate;
    g726_state_s* _state;
};
