#pragma once

// Result type of CodecAdapter::createVideoDecoder. The system's video decoders
// live in the video decode library; nothing here implements this.
class IVideoDecoder {
public:
    virtual ~IVideoDecoder() = default;
    virtual void open() = 0;
    virtual void close() = 0;
};
