#pragma once

// Receives the PCM that the audio decoder thread produces, on that thread.
// pcm is valid only during the call.
class IAudioDecoderThreadListener {
public:
    virtual void decodedAudioReceived(const void* pcm, int byteCount, int sampleRate, int bitsPerSample, bool mono) = 0;

protected:
    ~IAudioDecoderThreadListener() = default;
};
