#pragma once

#include "mediakit/decoder/FrameDecoder.h"

// Owns the 64 per-channel frame decoders and their threads.
class DecodeManager {
public:
    static constexpr int kChannelCount = 64;

    DecodeManager() = default;
    ~DecodeManager();

    void init(IFrameDecoderListener* listener);
    void release();
    void setChannelCount(int count);
    void resetAll();
    // Live frames; channels outside 0-63 and sizes <= 0 or absurdly large
    // are refused.
    void push(int channel, eDIRACodecID codec, const void* data, int size);
    // Recorded frames, decoded at once on the calling thread.
    void decodeNow(int channel, eDIRACodecID codec, const void* data, int size, _DIRA_SYSTEMTIME time);

    FrameDecoder* decoder(int channel);

    DecodeManager(const DecodeManager&) = delete;
    DecodeManager& operator=(const DecodeManager&) = delete;

private:
    FrameDecoder* _decoders = nullptr;
};
