#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "basekit/FormatableBuffer.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/Mutex.h"
#include "mediakit/IAudioDecoderThreadListener.h"
#include "mediakit/codec/CodecInfo.h"

// Decodes live audio packets into 8 kHz, 16-bit mono PCM on a thread of its
// own ("audio decoder"), so that the receiving thread only copies each
// packet. The queue holds about two seconds of audio; when a consumer falls
// further behind, the oldest packets are dropped.
class AudioDecoderThread {
public:
    // Two seconds at 8000 samples per second.
    static constexpr uint64_t MaxQueuedSamples = 16000;

    class EncodeAudioItem {
    public:
        EncodeAudioItem(const void* data, unsigned size, const CodecInfo& info);
        EncodeAudioItem(const EncodeAudioItem&) = delete;
        EncodeAudioItem& operator=(const EncodeAudioItem&) = delete;

        const CodecInfo& info() const { return _info; }
        const uint8_t* data() const { return _data.get(); }
        uint32_t size() const { return _size; }
        // Samples the packet will decode to (an estimate for unknown codecs).
        uint64_t samples() const { return _samples; }

    private:
        CodecInfo _info;
        std::unique_ptr<uint8_t[]> _data;
        uint32_t _size;
        uint64_t _samples;
    };

    class DecoderThread;

    AudioDecoderThread();
    // Stops the thread if its owner has not, then drops the queue.
    ~AudioDecoderThread();

    AudioDecoderThread(const AudioDecoderThread&) = delete;
    AudioDecoderThread& operator=(const AudioDecoderThread&) = delete;

    void start(IAudioDecoderThreadListener* listener);
    // Queues a copy of the packet; the caller's bytes may be reused at once.
    void push(const void* data, unsigned size, CodecInfo info);
    // Drops every queued packet (not the one being decoded).
    void clear();
    // Ends the loop after the current packet and joins the thread.
    void stop();

private:
    friend class DecoderThread;

    // The head of the queue, waiting without a time limit for one to arrive;
    // null once a stop was requested.
    std::unique_ptr<EncodeAudioItem> pop();
    void wakeForStop();
    IAudioDecoderThreadListener* listener() const { return _listener; }

    Mutex _queueMutex;
    Condition _queueCondition;
    std::deque<std::unique_ptr<EncodeAudioItem>> _queue GUARDED_BY(_queueMutex);
    uint64_t _queuedSamples GUARDED_BY(_queueMutex) = 0;
    bool _stopping GUARDED_BY(_queueMutex) = false;
    DecoderThread* _decoderThread = nullptr;
    IAudioDecoderThreadListener* _listener = nullptr;
};
