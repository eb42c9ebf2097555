/*
 * Routes frames to the decoder of their channel. init creates and starts the decoders, and until
 * then, or after release, calls for a channel do nothing. Nothing here locks the array, so init
 * and release must not overlap the other calls.
 */
#include "mediakit/decoder/DecodeManager.h"

DecodeManager::~DecodeManager() {
    // The owner releases first; this is only a safety net.
    release();
}

void DecodeManager::init(IFrameDecoderListener* listener) {
    // A repeated init keeps the running decoders and their first listener.
    if (_decoders != nullptr) return;
    _decoders = new FrameDecoder[kChannelCount];
    // Every decoder sees the whole array, so one short of room can free the spare buffers of the
    // others.
    const std::span<FrameDecoder> all(_decoders, kChannelCount);
    for (int i = 0; i < kChannelCount; ++i) _decoders[i].start(i, listener, &_held, all);
}

void DecodeManager::release() {
    if (_decoders == nullptr) return;
    // Each stop joins its thread, so no decode thread is still running when the array is deleted.
    for (int i = 0; i < kChannelCount; ++i) _decoders[i].stop();
    delete[] _decoders;
    _decoders = nullptr;
}

void DecodeManager::setChannelCount(int) {}

void DecodeManager::resetAll() {
    if (_decoders == nullptr) return;
    for (int i = 0; i < kChannelCount; ++i) _decoders[i].reset();
}

void DecodeManager::push(int channel, eDIRACodecID codec, const void* data, int size) {
    // The size test must precede the cast, which would turn a negative size into a huge one.
    if (_decoders == nullptr || channel < 0 || channel >= kChannelCount || size <= 0) return;
    _decoders[channel].push(codec, data, static_cast<unsigned>(size));
}

void DecodeManager::decodeNow(int channel, eDIRACodecID codec, const void* data, int size, _DIRA_SYSTEMTIME time) {
    if (_decoders == nullptr || channel < 0 || channel >= kChannelCount || size <= 0) return;
    _decoders[channel].decodeNow(codec, data, size, time);
}

void DecodeManager::decodeReference(int channel, eDIRACodecID codec, const void* data, int size) {
    if (_decoders == nullptr || channel < 0 || channel >= kChannelCount || size <= 0) return;
    _decoders[channel].decodeReference(codec, data, size);
}

FrameDecoder* DecodeManager::decoder(int channel) {
    if (_decoders == nullptr || channel < 0 || channel >= kChannelCount) return nullptr;
    // The pointer is valid only until release.
    return &_decoders[channel];
}
