#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "QorVLibV2/src/QorVLibV2/QorVLibV2.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/LoopingThread.h"
#include "basekit/thread/Mutex.h"
#include "mediakit/decoder/IFrameDecoderListener.h"

// Decodes the live frames of one channel in order on its own thread, and
// recorded frames at once on the caller's thread. Live frames are accepted
// from a key frame on and thinned back to a key frame when they come faster
// than they are decoded.
class FrameDecoder {
public:
    // One queued compressed frame: a copy of the payload followed by 16 zero
    // bytes (counted in size) and FFmpeg's input padding, in a reference-
    // counted FFmpeg buffer that the decoder takes on without copying it.
    // Items are reused for later frames, so the buffer may be larger than
    // the copy.
    struct FrameItem {
        FrameItem() = default;
        ~FrameItem();
        FrameItem(const FrameItem&) = delete;
        FrameItem& operator=(const FrameItem&) = delete;

        // Copies a payload in (without a time), keeping the buffer when it is
        // large enough and the decoder holds no reference to it. False, with
        // the item as it was, when out of memory.
        bool assign(eDIRACodecID codec, const void* data, uint32_t length);

        eDIRACodecID codec = DIRA_CODEC_NONE;
        AVBufferRef* buffer = nullptr;
        uint8_t* data = nullptr;  // buffer's bytes
        uint32_t size = 0;        // payload length + 16
        size_t capacity = 0;
        _DIRA_SYSTEMTIME time{};
        bool hasTime = false;
    };

    class DecodeThread : public LoopingThread {
    public:
        DecodeThread(const char* name, FrameDecoder* owner);
        void runOnce() override;
        void onStop() override;
        void requestStop() override;

    private:
        FrameDecoder* _owner;
    };

    // Zero bytes the decode library counts after each payload.
    static constexpr uint32_t kTrailingZeros = 16;
    // Largest payload accepted: far above any real frame.
    static constexpr uint32_t kMaxPayload = 32u * 1024 * 1024;
    // More queued frames than this are thinned back to a key frame.
    static constexpr size_t kMaxQueued = 30;
    // Buffer bytes kept per channel in spare items for the next frames (at
    // most kMaxQueued items).
    static constexpr size_t kMaxSpareBytes = 8u * 1024 * 1024;
    static constexpr int32_t kColorFormat = QORV_COLOR_RGBA32;

    FrameDecoder();
    ~FrameDecoder();

    void start(int channel, IFrameDecoderListener* listener);
    void stop();
    void reset();
    void push(eDIRACodecID codec, const void* data, unsigned size);
    void decodeNow(eDIRACodecID codec, const void* data, int size, _DIRA_SYSTEMTIME time);

    static bool isKeyFrame(eDIRACodecID codec, const uint8_t* data, uint32_t size);
    // Library decoder type of a codec; 0 for none.
    static int32_t decoderType(eDIRACodecID codec);

    // State for diagnostics and tests.
    size_t queueLength();
    std::vector<uint32_t> queuedSizes();
    bool isWaitingForKey() const { return _waitForKey.load(); }
    int channel() const { return _channel; }

    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;

private:
    void dropToNextKeyFrame() REQUIRES(_queueMutex);
    // Returns a finished item (if any) to the spares, then takes the head
    // item, after waiting once on an empty queue; null if none or stopping.
    FrameItem* popItem(FrameItem* done) EXCLUDES(_queueMutex);
    FrameItem* takeSpare() EXCLUDES(_queueMutex);
    // Keeps an item for reuse; the item back when the spares are full (the
    // caller deletes it).
    FrameItem* keepSpare(FrameItem* item) REQUIRES(_queueMutex);
    void decode(FrameItem* item) EXCLUDES(_decoderMutex);
    // The picture belongs to the decoder during the call.
    void deliverFrame(const FrameInfo& info, const FrameItem& item) REQUIRES(_decoderMutex);
    void wakeForStop();
    void clearQueue() REQUIRES(_queueMutex);

    Mutex _queueMutex;
    std::deque<FrameItem*> _queue GUARDED_BY(_queueMutex);
    std::vector<FrameItem*> _spares GUARDED_BY(_queueMutex);
    size_t _spareBytes GUARDED_BY(_queueMutex) = 0;
    Condition _queueCondition;
    Mutex _decoderMutex;
    DecodeThread* _thread = nullptr;
    std::atomic<bool> _waitForKey{true};
    std::atomic<bool> _stopping{false};
    IFrameDecoderListener* _listener = nullptr;
    int32_t _channel = 0;
};
