#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>

#include "basekit/FormatableBuffer.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/Mutex.h"
#include "basekit/util/HeldBytes.h"
#include "mediakit/IAudioDecoderThreadListener.h"
#include "mediakit/codec/CodecInfo.h"

// Decodes live audio packets into 8 kHz, 16-bit mono PCM on a thread of its
// own ("audio decoder"), so that the receiving thread only copies each
// packet. The queue holds about two seconds of audio, and never more bytes
// than its bound (items and copies, counted as they are held); when a
// consumer falls further behind, the oldest packets are dropped.
class AudioDecoderThread {
public:
    // Two seconds at 8000 samples per second.
    static constexpr uint64_t MaxQueuedSamples = 16000;
    // Largest packet taken: eight seconds of G.711, far above a real one. The
    // decoder's output buffer is at most eight times as large.
    static constexpr unsigned MaxPacketBytes = 64 * 1024;
    // Bytes the queued packets may hold: tiny packets of two seconds of audio
    // take a fraction of it.
    static constexpr uint64_t kQueueBoundBytes = 4 * 1024 * 1024;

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
        // Bytes the queued item holds: itself, its copy and its queue slot.
        uint64_t footprint() const { return sizeof(EncodeAudioItem) + sizeof(void*) + _size; }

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
    // An empty packet or one over MaxPacketBytes is dropped.
    void push(const void* data, unsigned size, CodecInfo info);
    // Drops every queued packet (not the one being decoded).
    void clear();
    // Ends the loop after the current packet and joins the thread.
    void stop();

    // The bytes the queued packets hold (a test may lower its bound).
    HeldBytes& heldBytes() { return _held; }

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
    // Counted and handed back under the queue mutex, with the queue.
    HeldBytes _held{kQueueBoundBytes};
    // Packets empty or too large are being dropped (traced at the first).
    std::atomic<bool> _refusingPackets{false};
    bool _stopping GUARDED_BY(_queueMutex) = false;
    DecoderThread* _decoderThread = nullptr;
    IAudioDecoderThreadListener* _listener = nullptr;
};
