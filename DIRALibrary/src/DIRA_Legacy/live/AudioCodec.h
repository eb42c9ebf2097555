#pragma once

#include <cstdint>

#include "basekit/AutoIncreasingBuffer.h"
#include "mediakit/codec/AudioInfo.h"

class ProductInfo;
class RemoteAudioInfo;

namespace Legacy {

class LiveClient;

struct AudioParameters {
    uint32_t channels = 0;
    uint32_t bitsPerSample = 0;
    uint32_t samplesPerFrame = 0;
    uint32_t sampleRate = 0;
};

// The audio parameters of a live connection: the DVR's own when it sent
// them, else those of its product's codec company; and the voice encoder.
class AudioCodec {
public:
    explicit AudioCodec(LiveClient* client) : _client(client), _input(1024), _output(1024) {}

    AudioParameters parameters(const RemoteAudioInfo* remote) const;
    AudioParameters parametersForCompany(const RemoteAudioInfo* remote, uint32_t company) const;
    static bool hasRemoteParameters(const RemoteAudioInfo* remote);
    static AudioParameters remoteParameters(const RemoteAudioInfo* remote);
    static AudioParameters productParameters(const ProductInfo* product);
    static AudioParameters companyParameters(uint32_t company);
    static AudioInfo audioInfo(const RemoteAudioInfo* remote);

    // No voice encoder is fitted: reports success and produces no bytes.
    bool encode(const RemoteAudioInfo* remote, const uint8_t* input, int inputLength, uint8_t** output,
                int* outputLength);

    AudioCodec(const AudioCodec&) = delete;
    AudioCodec& operator=(const AudioCodec&) = delete;

private:
    LiveClient* _client;
    AutoIncreasingBuffer _input;
    AutoIncreasingBuffer _output;
};

}  // namespace Legacy
