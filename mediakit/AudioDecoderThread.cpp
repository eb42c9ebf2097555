/*
 * Carries coded packets from push() through a queue to one decoder thread, which takes a packet
 * per runOnce(), decodes it and hands the PCM to the listener. The queue, its sample count and its
 * byte count change together under _queueMutex. Packets thrown away are moved to a local deque
 * declared outside the lock, so their memory is freed after the mutex is released. stop() must
 * wake the thread before joining it, since pop() sleeps without a time limit, and start() needs
 * any earlier thread to have been stopped first.
 */
#include "mediakit/AudioDecoderThread.h"

#include <climits>
#include <cstring>
#include <exception>

#include "basekit/Exception.h"
#include "basekit/logging/Log.h"
#include "basekit/thread/LoopingThread.h"
#include "basekit/thread/OwnerThread.h"
#include "mediakit/codec/CodecAdapter.h"
#include "mediakit/codec/IAudioDecoder.h"

namespace {

// Both values are only reported to the listener; nothing here resamples or converts the decoder's
// output to match them.
constexpr int OutputSampleRate = 8000;
constexpr int OutputBitsPerSample = 16;
// The largest expansion of any decoder (G.726 at 16 kbit/s): 8 PCM bytes per
// coded byte.
constexpr uint64_t MaxExpansion = 8;

// Coded bits per sample of a packet's codec; unknown codecs count as one
// byte per sample.
unsigned bitsPerCodedSample(const CodecInfo& info) {
    if (info.codec == CodecInfo::CodecAPCM) {
        return 4;
    }
    if (info.codec == CodecInfo::CodecG726) {
        if (info.bitRate == CodecInfo::BitRate16Kb) {
            return 2;
        }
        if (info.bitRate == CodecInfo::BitRate24Kb) {
            return 3;
        }
        if (info.bitRate == CodecInfo::BitRate32Kb) {
            return 4;
        }
        if (info.bitRate == CodecInfo::BitRate40Kb) {
            return 5;
        }
    }
    // A G.726 packet with a bit rate other than the four above is counted this way too.
    return 8;
}

}  // namespace

// Copies the bytes and works out the sample count in 64 bits, so size * 8 cannot overflow. 40
// bytes of G.726 at 16 kbit/s give 40 * 8 / 2 = 160 samples, as many as 160 bytes at 8 bits each.
AudioDecoderThread::EncodeAudioItem::EncodeAudioItem(const void* data, unsigned size, const CodecInfo& info)
    : _info(info),
      _data(size > 0 ? new uint8_t[size] : nullptr),
      _size(size),
      _samples(static_cast<uint64_t>(size) * 8 / bitsPerCodedSample(info)) {
    if (size > 0) {
        memcpy(_data.get(), data, size);
    }
}

class AudioDecoderThread::DecoderThread : public LoopingThread {
public:
    DecoderThread(AudioDecoderThread* owner, const char* name)
        : LoopingThread(name, Thread::PolicyNormal, Thread::PriorityNormal), _owner(owner) {}
    ~DecoderThread() override = default;

    void onStart() override { _decoding.bindToCurrentThread(); }
    void runOnce() override;
    // Without the wake, a thread asleep in pop() on the owner's condition would not see the
    // request, and the join in stop() would hang.
    void requestStop() override {
        LoopingThread::requestStop();
        _owner->wakeForStop();
    }
    void onStop() override {
        _decoding.assertOnThread("audio decoder");
        _pcm.reset();
        _pcmCapacity = 0;
    }

private:
    void decode(const EncodeAudioItem& item) REQUIRES(_decoding);

    // Not owned. The owner's destructor joins this thread before its own members go, so the
    // pointer stays valid for the whole run.
    AudioDecoderThread* _owner;
    // The decoder thread, bound as it starts: the codecs and the output
    // buffer are its alone.
    OwnerThread _decoding;
    std::unique_ptr<CodecAdapter> _adapter GUARDED_BY(_decoding);
    std::unique_ptr<int16_t[]> _pcm GUARDED_BY(_decoding);
    uint64_t _pcmCapacity GUARDED_BY(_decoding) = 0;  // bytes
};

void AudioDecoderThread::DecoderThread::runOnce() {
    _decoding.assertOnThread("audio decoder");
    // Made by the first pass on the decoder thread and kept from packet to packet.
    if (!_adapter) {
        _adapter = std::make_unique<CodecAdapter>();
    }
    // Null means that a stop was requested; returning lets the loop end.
    std::unique_ptr<EncodeAudioItem> item = _owner->pop();
    if (!item) {
        return;
    }
    // One bad packet must not end the thread: report it and go on.
    try {
        decode(*item);
    } catch (const Exception& e) {
        debugTrace("audio packet of %u bytes dropped: %s", item->size(), e.message());
    } catch (const std::exception& e) {
        debugTrace("audio packet of %u bytes dropped: %s", item->size(), e.what());
    } catch (...) {
        debugTrace("audio packet of %u bytes dropped", item->size());
    }
}

void AudioDecoderThread::DecoderThread::decode(const EncodeAudioItem& item) {
    IAudioDecoder* decoder = _adapter->getDecoder(item.info());
    if (decoder == nullptr) {
        return;
    }
    // Room for the worst case: 160 coded bytes reserve 1280 bytes, or 640 samples. The decoder is
    // not told the buffer's size, so MaxExpansion must hold for each codec the adapter can return.
    const uint64_t needed = MaxExpansion * item.size();
    // Sizes are passed on as int. The largest packet push() accepts needs 524288 bytes, far below
    // this limit.
    if (needed > static_cast<uint64_t>(INT_MAX)) {
        debugTrace("audio packet of %u bytes is too large to decode", item.size());
        return;
    }
    if (_pcmCapacity < needed) {
        // The old buffer goes first, so that two are not held at once. If the allocation then
        // throws, the capacity of 0 matches the null pointer and the next packet tries again.
        _pcm.reset();
        _pcmCapacity = 0;
        _pcm.reset(new int16_t[needed / 2]);
        _pcmCapacity = needed;
    }
    int outputBytes = 0;
    if (!decoder->decode(item.data(), static_cast<int>(item.size()), _pcm.get(), outputBytes)) {
        return;
    }
    // Called on the decoder thread without the queue mutex held, so a slow listener does not block
    // push(); packets pile up in the queue instead.
    IAudioDecoderThreadListener* listener = _owner->listener();
    if (listener != nullptr) {
        listener->decodedAudioReceived(_pcm.get(), outputBytes, OutputSampleRate, OutputBitsPerSample, true);
    }
}

AudioDecoderThread::AudioDecoderThread() : _queueCondition(&_queueMutex) {}

AudioDecoderThread::~AudioDecoderThread() {
    stop();
    clear();
}

void AudioDecoderThread::start(IAudioDecoderThreadListener* listener) {
    BK_ASSERT(_decoderThread == nullptr);
    _listener = listener;
    {
        // An earlier stop() leaves the flag set. It must be cleared before the thread starts, or
        // pop() would return null at once.
        LocalMutex lock(_queueMutex);
        _stopping = false;
    }
    FormatableBuffer<256> name("audio decoder");
    _decoderThread = new DecoderThread(this, name.toString());
    _decoderThread->start();
    Thread::sleep(3);
}

void AudioDecoderThread::push(const void* data, unsigned size, CodecInfo info) {
    if (data == nullptr || size == 0 || size > MaxPacketBytes) {
        // Traced once a spell: a DVR may send nothing else.
        if (!_refusingPackets.exchange(true)) {
            debugTrace("audio packet of %u bytes dropped (and any more until one fits)", size);
        }
        return;
    }
    _refusingPackets.store(false);
    // The copy is made before the lock is taken, so the decoder is not kept waiting for it.
    auto item = std::make_unique<EncodeAudioItem>(data, size, info);
    // Declared before the lock and so destroyed after it: the dropped packets are freed with the
    // mutex released.
    std::deque<std::unique_ptr<EncodeAudioItem>> dropped;
    LocalMutex lock(_queueMutex);
    // The oldest audio makes room; a packet larger than the whole bound is
    // dropped itself.
    while (!_held.tryAdd(item->footprint())) {
        if (_queue.empty()) {
            if (_held.startDropping()) {
                debugTrace("audio packet of %u bytes dropped: the queue's bound is %llu bytes", size,
                           static_cast<unsigned long long>(_held.bound()));
            }
            return;
        }
        if (_held.startDropping()) {
            debugTrace("audio queue holds %llu bytes: the oldest packets dropped",
                       static_cast<unsigned long long>(_held.held()));
        }
        _queuedSamples -= _queue.front()->samples();
        _held.remove(_queue.front()->footprint());
        dropped.push_back(std::move(_queue.front()));
        _queue.pop_front();
    }
    // At 160 samples a packet, 100 packets make exactly 16000 and stay; the next brings 16160 and
    // pushes one out. The newest packet is kept even if it alone exceeds the limit.
    _queuedSamples += item->samples();
    _queue.push_back(std::move(item));
    // Keep about two seconds: a stalled consumer loses the oldest audio.
    while (_queuedSamples > MaxQueuedSamples && _queue.size() > 1) {
        _queuedSamples -= _queue.front()->samples();
        _held.remove(_queue.front()->footprint());
        dropped.push_back(std::move(_queue.front()));
        _queue.pop_front();
    }
    // The dropping spell ends only when a packet of the largest size would fit, so that a queue
    // hovering near its bound does not start a new spell with every push.
    if (_held.fits(MaxPacketBytes)) {
        _held.stopDropping();
    }
    _queueCondition.signal();
}

void AudioDecoderThread::clear() {
    std::deque<std::unique_ptr<EncodeAudioItem>> dropped;
    {
        LocalMutex lock(_queueMutex);
        dropped.swap(_queue);
        _queuedSamples = 0;
        // After the swap the old packets are in dropped; their bytes are handed back under the
        // same lock that emptied the queue, so the count never disagrees with it.
        for (const auto& item : dropped) {
            _held.remove(item->footprint());
        }
    }
}

void AudioDecoderThread::stop() {
    // Nothing to do if the thread was never started or is already stopped. The pointer has no
    // lock, so start() and stop() must not run at the same time.
    if (_decoderThread == nullptr) {
        return;
    }
    _decoderThread->requestStop();
    _decoderThread->join();
    delete _decoderThread;
    _decoderThread = nullptr;
}

void AudioDecoderThread::wakeForStop() {
    // Setting the flag under the mutex keeps it from slipping in between pop()'s test and its
    // wait, where the signal would be lost.
    LocalMutex lock(_queueMutex);
    _stopping = true;
    _queueCondition.signal();
}

std::unique_ptr<AudioDecoderThread::EncodeAudioItem> AudioDecoderThread::pop() {
    // Sleeps until a packet or a stop arrives: an idle client wakes nobody.
    LocalMutex lock(_queueMutex);
    while (_queue.empty() && !_stopping) {
        _queueCondition.wait();
    }
    // A stop wins over waiting packets; they stay queued until clear() or a later start().
    if (_stopping) {
        return nullptr;
    }
    std::unique_ptr<EncodeAudioItem> item = std::move(_queue.front());
    _queue.pop_front();
    _queuedSamples -= item->samples();
    // The packet being decoded (one, at most MaxPacketBytes) is the thread's.
    _held.remove(item->footprint());
    return item;
}
