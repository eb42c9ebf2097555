#pragma once

#include <cstdint>

#include "basekit/SystemTime.h"

// Receives the decoded pictures of the frame decoders. Called with the
// channel's decoder mutex held; the pixels stay valid only until the
// channel's next decode, so a receiver copies what it keeps.
class IFrameDecoderListener {
public:
    virtual void decodedFrameReceived(int channel, int width, int height, uint8_t* pixels, int size, bool hasTime,
                                      _DIRA_SYSTEMTIME time) = 0;

protected:
    ~IFrameDecoderListener() = default;
};
