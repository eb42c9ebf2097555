/*
 * Chooses the audio format of a live connection. Values sent by the DVR win; otherwise the product
 * information is reduced to a company code, which picks one of three fixed formats.
 */
#include "DIRALibrary/src/DIRA_Legacy/live/AudioCodec.h"

#include "DIRALibrary/src/DIRA_Legacy/live/LiveClient.h"
#include "DIRALibrary/src/DIRA_Legacy/util/MediaUtil.h"
#include "mediakit/codec/CodecInfo.h"
#include "networkkit/protocol/SyncOptions.h"

namespace Legacy {

AudioParameters AudioCodec::parameters(const RemoteAudioInfo* remote) const {
    return hasRemoteParameters(remote) ? remoteParameters(remote) : productParameters(_client->productInfo());
}

AudioParameters AudioCodec::parametersForCompany(const RemoteAudioInfo* remote, uint32_t company) const {
    return hasRemoteParameters(remote) ? remoteParameters(remote) : companyParameters(company);
}

// The field2 tested here is what audioInfo passes on as the codec; zero counts as nothing sent.
bool AudioCodec::hasRemoteParameters(const RemoteAudioInfo* remote) { return remote != nullptr && remote->field2 != 0; }

AudioParameters AudioCodec::remoteParameters(const RemoteAudioInfo* remote) {
    // Needs a non-null remote; callers test hasRemoteParameters first.
    return AudioParameters{remote->channels, remote->bitsPerSample, remote->samplesPerFrame, remote->sampleRate};
}

AudioParameters AudioCodec::productParameters(const ProductInfo* product) {
    // A missing product becomes company 0, which matches neither code below and gets the last
    // format.
    return companyParameters(product != nullptr ? CodecInfoCompanyByProductInfo(product) : 0);
}

AudioParameters AudioCodec::companyParameters(uint32_t company) {
    // Frame length follows from samples over rate: 1440 / 8000 is 180 ms, 2048 / 16000 is 128 ms,
    // 480 / 8000 is 60 ms.
    if (company == CodecInfo::makeFourCC("IVNE")) {
        return AudioParameters{1, 16, 1440, 8000};
    }
    if (company == CodecInfo::makeFourCC("T.I.")) {
        return AudioParameters{1, 16, 2048, 16000};
    }
    return AudioParameters{1, 16, 480, 8000};
}

AudioInfo AudioCodec::audioInfo(const RemoteAudioInfo* remote) {
    AudioInfo info;
    info.codec = remote->field2;
    info.value1 = remote->sampleRate;
    info.value2 = remote->samplesPerFrame;
    info.value3 = remote->channels;
    info.value4 = remote->bitsPerSample;
    return info;
}

bool AudioCodec::encode(const RemoteAudioInfo*, const uint8_t*, int, uint8_t**, int*) { return true; }

}  // namespace Legacy
