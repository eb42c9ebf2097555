#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "QorVLibV2/src/QorVLibV2/QorVLibV2.h"
#include "basekit/SystemTime.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/LoopingThread.h"
#include "basekit/thread/Mutex.h"
#include "basekit/util/HeldBytes.h"
#include "mediakit/codec/FrameCodecID.h"
#include "mediakit/decoder/IFrameDecoderListener.h"

// Decodes the live frames of one channel in order on its own thread, and
// recorded frames at once on the caller's thread. Live frames are accepted
// from a key frame on and thinned back to a key frame when they come faster
// than they are decoded.
//
// The live frames a channel holds (queued, being decoded, and spare items
// kept for reuse) are counted in bytes actually held, against the channel's
// bound and, given one, the bound of all channels together. A frame that
// does not fit frees the spares, then those of every channel that shares the
// bound (memory kept idle must not cost a channel its frames), then thins
// the queue back to its second key frame; if it still does not fit it is
// dropped, and so is every frame after it up to the next key frame (traced
// once per episode). Every live frame pushed is either decoded or counted
// as dropped.
//
// Threads: push on the back-end's live thread, decodeNow on its search
// thread, the decode thread pops and decodes, reset from the client
// functions' threads. The queue mutex guards the queue and the spares; the
// decoder mutex guards the channel's slot in the decode library and the
// delivery of a picture. They are never held together.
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

        // Buffer bytes made for a payload of `length`: a quarter more than it
        // needs, so that the next slightly larger frame fits too.
        static size_t capacityFor(uint32_t length);
        // The buffer is large enough for a payload of `length` and the
        // decoder holds no reference to it.
        bool canHold(uint32_t length) const;
        // Gives up the buffer (the decoder may still hold it).
        void dropBuffer();
        // A new buffer of `bytes` in place of none; false when out of memory.
        bool allocate(size_t bytes);
        // Copies a payload in (without a time); the buffer must hold it.
        void fill(eDIRACodecID codec, const void* data, uint32_t length);
        // Copies a payload in, making a buffer when the one there cannot hold
        // it. False, with no buffer, when out of memory.
        bool assign(eDIRACodecID codec, const void* data, uint32_t length);

        eDIRACodecID codec = DIRA_CODEC_NONE;
        AVBufferRef* buffer = nullptr;
        uint8_t* data = nullptr;  // buffer's bytes
        uint32_t size = 0;        // payload length + 16
        size_t capacity = 0;
        _DIRA_SYSTEMTIME time{};
        bool hasTime = false;
        // Bytes counted for this item (its own and its buffer's): 0 while it
        // has no buffer.
        uint64_t counted = 0;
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
    // most kMaxQueued items). Spares are kept only while the channel, and
    // all channels together, are down to their low marks.
    static constexpr size_t kSpareBoundBytes = 8u * 1024 * 1024;
    // Bytes the live frames of one channel may hold: a full queue of 1080p
    // Motion JPEG (30 frames of 500 KB) and its spares fit, and so does one
    // frame of the largest payload.
    static constexpr uint64_t kChannelBoundBytes = 48u * 1024 * 1024;
    static constexpr int32_t kColorFormat = QORV_COLOR_RGBA32;

    FrameDecoder();
    ~FrameDecoder();

    // allChannels, when given, counts all channels' live frames together
    // against its own bound; this channel's count counts into it. sharing
    // are the decoders that count into it (this one may be among them),
    // whose spares go before frames do. Both outlive the decoder.
    void start(int channel, IFrameDecoderListener* listener, HeldBytes* allChannels = nullptr,
               std::span<FrameDecoder> sharing = {});
    void stop();
    void reset();
    void push(eDIRACodecID codec, const void* data, unsigned size);
    void decodeNow(eDIRACodecID codec, const void* data, int size, _DIRA_SYSTEMTIME time);
    // As decodeNow, but the picture is kept by the decoder and not delivered.
    void decodeReference(eDIRACodecID codec, const void* data, int size);

    // Whether the channel can go on from the frame alone (isVideoKeyFrame).
    static bool isKeyFrame(eDIRACodecID codec, const uint8_t* data, uint32_t size);
    // Library decoder type of a codec; 0 for none.
    static int32_t decoderType(eDIRACodecID codec);

    // State for diagnostics and tests.
    size_t queueLength();
    std::vector<uint32_t> queuedSizes();
    bool isWaitingForKey() const { return _waitForKey.load(); }
    int channel() const { return _channel; }
    // The bytes this channel's live frames hold (a test may lower its bound).
    HeldBytes& heldBytes() { return _held; }
    size_t spareCount();
    // Live frames pushed that will never be decoded: refused at the key
    // frame gate, thinned, dropped at a bound, or cleared by a reset.
    uint64_t droppedFrames() const { return _dropped.load(); }
    // Frees the spare items (any thread); they hold no frame.
    void releaseSpares() EXCLUDES(_queueMutex);

    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;

private:
    // Cuts the queue back to its second key frame; the frames dropped are
    // kept as spares, or freed when `keep` is false, and counted.
    void dropToNextKeyFrame(bool keep = true) REQUIRES(_queueMutex);
    // Returns a finished item (if any) to the spares, then takes the head
    // item, after waiting once on an empty queue; null if none or stopping.
    FrameItem* popItem(FrameItem* done) EXCLUDES(_queueMutex);
    // A spare whose buffer the decoder has let go, preferring one that holds
    // `length`; a new item when there is none; null when out of memory.
    FrameItem* takeItem(uint32_t length) EXCLUDES(_queueMutex);
    // Keeps an item for reuse; the item back when the spares are full or the
    // channels are short of room (the caller discards it).
    FrameItem* keepSpare(FrameItem* item) REQUIRES(_queueMutex);
    // Gives an item a buffer of `bytes` within the bounds, making room as a
    // full channel does (spares, then thinning); false when there is none.
    bool makeRoom(FrameItem* item, size_t bytes, bool key) EXCLUDES(_queueMutex);
    // Hands back what an item counts and deletes it.
    void discard(FrameItem* item);
    // deliver: the picture goes to the listener (not for a reference frame).
    void decode(FrameItem* item, bool deliver = true) EXCLUDES(_decoderMutex);
    // The picture belongs to the decoder during the call.
    void deliverFrame(const FrameInfo& info, const FrameItem& item) REQUIRES(_decoderMutex);
    void wakeForStop();
    void clearQueue() REQUIRES(_queueMutex);

    Mutex _queueMutex;
    std::deque<FrameItem*> _queue GUARDED_BY(_queueMutex);
    std::vector<FrameItem*> _spares GUARDED_BY(_queueMutex);
    size_t _spareBytes GUARDED_BY(_queueMutex) = 0;
    Condition _queueCondition;
    // Serialises the decoding in the channel's slot of the decode library
    // (the slot is the library's) with the delivery of its picture, and a
    // reset. Held while the listener is called: taken before the client
    // layer's callback mutex and the library's slot mutex, which are other
    // objects' and cannot be named here.
    Mutex _decoderMutex;
    DecodeThread* _thread = nullptr;
    std::atomic<bool> _waitForKey{true};
    std::atomic<bool> _stopping{false};
    std::atomic<uint64_t> _dropped{0};
    std::span<FrameDecoder> _sharing;
    IFrameDecoderListener* _listener = nullptr;
    int32_t _channel = 0;
    HeldBytes _held{kChannelBoundBytes};
};
