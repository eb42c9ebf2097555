#pragma once

#include "basekit/thread/Mutex.h"
#include "mediakit/codec/AudioInfo.h"
#include "mediakit/codec/CodecInfo.h"

class IAudioDecoder;
class IAudioEncoder;
class IVideoDecoder;

// Hands out the codec that fits a CodecInfo, creating it on demand and
// keeping the last one of each kind. A codec returned stays owned by the
// adapter and valid until the next call for a different CodecInfo or the
// adapter's destruction; callers serialise their use of it.
class CodecAdapter {
public:
    CodecAdapter() = default;
    virtual ~CodecAdapter();

    CodecAdapter(const CodecAdapter&) = delete;
    CodecAdapter& operator=(const CodecAdapter&) = delete;

    IAudioEncoder* getEncoder(const CodecInfo& info);
    IAudioDecoder* getDecoder(const CodecInfo& info);
    IVideoDecoder* getVideoDecoder(const CodecInfo& info);

    IAudioEncoder* getEncoder(const AudioInfo& info);
    IAudioDecoder* getDecoder(const AudioInfo& info);

    // Sets company and chip from the audio codec code; false for a code not
    // known here.
    static bool codecInfoFromAudioInfo(const AudioInfo& audioInfo, CodecInfo& codecInfo);

protected:
    // Called under the group's mutex, with no codec of the group held.
    virtual IAudioEncoder* createAudioEncoder(const CodecInfo& info) REQUIRES(_encoderMutex);
    virtual IAudioDecoder* createAudioDecoder(const CodecInfo& info) REQUIRES(_decoderMutex);
    virtual IVideoDecoder* createVideoDecoder(const CodecInfo& info) REQUIRES(_videoDecoderMutex);

private:
    Mutex _encoderMutex;
    CodecInfo _encoderInfo GUARDED_BY(_encoderMutex);
    IAudioEncoder* _audioEncoder GUARDED_BY(_encoderMutex) = nullptr;

    Mutex _decoderMutex;
    CodecInfo _decoderInfo GUARDED_BY(_decoderMutex);
    IAudioDecoder* _audioDecoder GUARDED_BY(_decoderMutex) = nullptr;

    Mutex _videoDecoderMutex;
    CodecInfo _videoDecoderInfo GUARDED_BY(_videoDecoderMutex);
    IVideoDecoder* _videoDecoder GUARDED_BY(_videoDecoderMutex) = nullptr;
};
