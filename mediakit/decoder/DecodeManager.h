#pragma once

#include "mediakit/decoder/FrameDecoder.h"

// Owns the 64 per-channel frame decoders and their threads, and the count of
// the bytes their live frames hold together.
class DecodeManager {
public:
    static constexpr int kChannelCount = 64;
    // Bytes the live frames of all channels may hold together: 64 channels of
    // D1 or 1080p H.264 with full queues take a fraction of it, and a DVR that
    // floods every channel with huge frames stays well within 512 MB.
    static constexpr uint64_t kAllChannelsBoundBytes = 256u * 1024 * 1024;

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
    // A recorded frame the channel's decoder needs for the frames after it,
    // decoded at once and not delivered: no picture of its own.
    void decodeReference(int channel, eDIRACodecID codec, const void* data, int size);

    FrameDecoder* decoder(int channel);
    // The bytes all channels' live frames hold together (a test may lower
    // its bound).
    HeldBytes& heldBytes() { return _held; }

    DecodeManager(const DecodeManager&) = delete;
    DecodeManager& operator=(const DecodeManager&) = delete;

private:
    // Declared first: the decoders count in it until they are gone.
    HeldBytes _held{kAllChannelsBoundBytes};
    FrameDecoder* _decoders = nullptr;
};
