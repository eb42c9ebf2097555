#include "mediakit/decoder/FrameDecoder.h"

#include <cstring>
#include <iterator>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "basekit/FormatableBuffer.h"
#include "basekit/logging/Log.h"
#include "mediakit/codec/KeyFrame.h"

namespace {

// Payload copies end with the library's 16 zero bytes and then FFmpeg's
// whole input padding, so no decoder ever reads past the copy.
constexpr size_t kPadding = AV_INPUT_BUFFER_PADDING_SIZE;

}  // namespace

FrameDecoder::FrameItem::~FrameItem() { av_buffer_unref(&buffer); }

size_t FrameDecoder::FrameItem::capacityFor(uint32_t length) {
    const size_t total = size_t{length} + kTrailingZeros + kPadding;
    return total + total / 4;
}

bool FrameDecoder::FrameItem::canHold(uint32_t length) const {
    // A buffer the decoder still holds a reference to is left to it.
    return buffer != nullptr && size_t{length} + kTrailingZeros + kPadding <= capacity &&
           av_buffer_is_writable(buffer) != 0;
}

void FrameDecoder::FrameItem::dropBuffer() {
    av_buffer_unref(&buffer);
    data = nullptr;
    capacity = 0;
    size = 0;
}

bool FrameDecoder::FrameItem::allocate(size_t bytes) {
    AVBufferRef* block = av_buffer_alloc(bytes);
    if (block == nullptr) return false;
    buffer = block;
    data = block->data;
    capacity = bytes;
    return true;
}

void FrameDecoder::FrameItem::fill(eDIRACodecID codecId, const void* payload, uint32_t length) {
    const size_t total = size_t{length} + kTrailingZeros + kPadding;
    if (length > 0) std::memcpy(data, payload, length);
    std::memset(data + length, 0, total - length);
    codec = codecId;
    size = length + kTrailingZeros;
    time = _DIRA_SYSTEMTIME{};
    hasTime = false;
}

bool FrameDecoder::FrameItem::assign(eDIRACodecID codecId, const void* payload, uint32_t length) {
    if (!canHold(length)) {
        dropBuffer();
        if (!allocate(capacityFor(length))) return false;
    }
    fill(codecId, payload, length);
    return true;
}

FrameDecoder::DecodeThread::DecodeThread(const char* name, FrameDecoder* owner)
    : LoopingThread(name, Thread::PolicyNormal, Thread::PriorityNormal), _owner(owner) {}

void FrameDecoder::DecodeThread::runOnce() {
    FrameItem* item = _owner->popItem(nullptr);
    while (item != nullptr) {
        _owner->decode(item);
        item = _owner->popItem(item);
    }
}

void FrameDecoder::DecodeThread::onStop() { QorVLibV2_Release(_owner->_channel); }

void FrameDecoder::DecodeThread::requestStop() {
    LoopingThread::requestStop();
    _owner->wakeForStop();
}

FrameDecoder::FrameDecoder() : _queueCondition(&_queueMutex) {
    // Keeping a spare under the queue mutex then never allocates.
    _spares.reserve(kMaxQueued);
}

FrameDecoder::~FrameDecoder() {
    stop();
    delete _thread;
    _thread = nullptr;
    reset();
}

void FrameDecoder::start(int channel, IFrameDecoderListener* listener, HeldBytes* allChannels,
                         std::span<FrameDecoder> sharing) {
    _channel = channel;
    _listener = listener;
    _held.countInto(allChannels);
    _sharing = sharing;
    _stopping = false;
    FormatableBuffer<256> name("decoder %d", channel);
    _thread = new DecodeThread(name.toString(), this);
    _thread->start();
    Thread::sleep(3);
}

void FrameDecoder::stop() {
    if (_thread == nullptr) return;
    _thread->requestStop();
    _thread->join();
}

void FrameDecoder::wakeForStop() {
    _stopping = true;
    LocalMutex lock(_queueMutex);
    _queueCondition.signal();
}

void FrameDecoder::clearQueue() {
    _dropped += _queue.size();
    for (FrameItem* item : _queue) discard(item);
    _queue.clear();
    // A reset channel keeps no buffers while it may stay idle.
    for (FrameItem* item : _spares) discard(item);
    _spares.clear();
    _spareBytes = 0;
}

void FrameDecoder::discard(FrameItem* item) {
    if (item == nullptr) return;
    _held.remove(item->counted);
    delete item;
}

void FrameDecoder::reset() {
    {
        LocalMutex lock(_queueMutex);
        clearQueue();
        _waitForKey = true;
    }
    LocalMutex lock(_decoderMutex);
    QorVLibV2_Release(_channel);
}

bool FrameDecoder::isKeyFrame(eDIRACodecID codec, const uint8_t* data, uint32_t size) {
    return isVideoKeyFrame(codec, data, size);
}

int32_t FrameDecoder::decoderType(eDIRACodecID codec) {
    switch (codec) {
        case DIRA_CODEC_JPEG:
            return QORV_DECODER_JPEG;
        case DIRA_CODEC_H264:
            return QORV_DECODER_H264;
        case DIRA_CODEC_MPEG4:
            return QORV_DECODER_MPEG4;
        case DIRA_CODEC_CUBIC:
            return QORV_DECODER_CUBIC;
        default:
            return 0;
    }
}

void FrameDecoder::push(eDIRACodecID codec, const void* data, unsigned size) {
    if (data == nullptr || size == 0 || size > kMaxPayload) return;
    const auto* bytes = static_cast<const uint8_t*>(data);
    const bool key = isKeyFrame(codec, bytes, size);
    if (_waitForKey.load() && !key) {
        ++_dropped;
        return;
    }
    // The copy is made outside the queue mutex, into the item of an earlier
    // frame when there is one: that saves an allocation and a free per frame
    // and the page faults of fresh memory.
    FrameItem* item = takeItem(size);
    if (item == nullptr) {
        debugTrace("FrameDecoder: no memory for a frame of channel %d", _channel);
        ++_dropped;
        return;
    }
    if (!item->canHold(size)) {
        _held.remove(item->counted);
        item->counted = 0;
        item->dropBuffer();
        if (!makeRoom(item, FrameItem::capacityFor(size), key)) {
            // Its dependants cannot be decoded without it: they go too.
            _waitForKey = true;
            if (_held.startDropping()) {
                debugTrace(
                    "FrameDecoder: channel %d holds %llu bytes, all channels %llu: frames dropped up to the next key "
                    "frame",
                    _channel, static_cast<unsigned long long>(_held.held()),
                    static_cast<unsigned long long>(_held.parent() != nullptr ? _held.parent()->held() : _held.held()));
            }
            discard(item);
            ++_dropped;
            return;
        }
    }
    item->fill(codec, data, size);
    FrameItem* refused = nullptr;
    {
        LocalMutex lock(_queueMutex);
        // The gate is decided under the queue mutex, so a reset in between
        // cannot let a dependent frame in at the head of an emptied queue.
        if (_waitForKey.load()) {
            if (!key) {
                refused = keepSpare(item);
                item = nullptr;
                ++_dropped;
            } else {
                _waitForKey = false;
            }
        }
        if (item != nullptr) {
            _held.stopDropping();
            _queue.push_back(item);
            if (_queue.size() > kMaxQueued) {
                dropToNextKeyFrame();
                if (_queue.empty()) _waitForKey = true;
            }
            _queueCondition.signal();
        }
    }
    discard(refused);
}

bool FrameDecoder::makeRoom(FrameItem* item, size_t bytes, bool key) {
    const uint64_t footprint = sizeof(FrameItem) + bytes;
    if (!_held.tryAdd(footprint)) {
        // Spares first: they hold no frame. This channel's, then, when the
        // channels together are short, every other channel's: a bound for
        // frames that wait must not cost this one its frames for memory kept
        // idle elsewhere.
        releaseSpares();
        bool added = _held.tryAdd(footprint);
        if (!added && _held.parent() != nullptr && _held.held() + footprint <= _held.bound()) {
            for (FrameDecoder& other : _sharing) {
                if (&other != this) other.releaseSpares();
            }
            added = _held.tryAdd(footprint);
        }
        // Then the oldest frames, cut back a key frame at a time as when the
        // queue is too long; their items are freed, not kept.
        for (; !added; added = _held.tryAdd(footprint)) {
            {
                LocalMutex lock(_queueMutex);
                if (_queue.empty()) {
                    _waitForKey = true;
                    return false;
                }
                dropToNextKeyFrame(false);
                if (_queue.empty()) _waitForKey = true;
            }
            // A frame that depends on what was dropped is useless.
            if (_waitForKey.load() && !key) return false;
        }
    }
    if (!item->allocate(bytes)) {
        _held.remove(footprint);
        return false;
    }
    item->counted = footprint;
    return true;
}

void FrameDecoder::releaseSpares() {
    // Reserved here, so that the list left in their place keeps room and
    // keepSpare allocates nothing under the queue lock.
    std::vector<FrameItem*> spares;
    spares.reserve(kMaxQueued);
    {
        LocalMutex lock(_queueMutex);
        spares.swap(_spares);
        _spareBytes = 0;
    }
    for (FrameItem* spare : spares) discard(spare);
}

void FrameDecoder::dropToNextKeyFrame(bool keep) {
    bool seenKey = false;
    while (!_queue.empty()) {
        FrameItem* item = _queue.front();
        // The payload alone: the zeros after it could complete a start code it was cut in.
        if (isKeyFrame(item->codec, item->data, item->size - kTrailingZeros)) {
            if (seenKey) break;
            seenKey = true;
        }
        _queue.pop_front();
        ++_dropped;
        discard(keep ? keepSpare(item) : item);
    }
}

FrameDecoder::FrameItem* FrameDecoder::takeItem(uint32_t length) {
    {
        LocalMutex lock(_queueMutex);
        // The newest spare whose buffer the decoder has let go (some decoders,
        // Motion JPEG, keep the last frame's buffer until the next decode),
        // one that holds the frame if there is one.
        auto chosen = _spares.rend();
        for (auto it = _spares.rbegin(); it != _spares.rend(); ++it) {
            FrameItem* item = *it;
            if (item->buffer != nullptr && av_buffer_is_writable(item->buffer) == 0) continue;
            if (chosen == _spares.rend()) chosen = it;
            if (item->canHold(length)) {
                chosen = it;
                break;
            }
        }
        if (chosen != _spares.rend()) {
            FrameItem* item = *chosen;
            _spares.erase(std::next(chosen).base());
            _spareBytes -= item->counted;
            return item;
        }
    }
    return new (std::nothrow) FrameItem();
}

FrameDecoder::FrameItem* FrameDecoder::keepSpare(FrameItem* item) {
    if (item == nullptr || _spares.size() >= kMaxQueued || _spareBytes + item->counted > kSpareBoundBytes ||
        !_held.downToLowMark()) {
        return item;
    }
    _spares.push_back(item);
    _spareBytes += item->counted;
    return nullptr;
}

FrameDecoder::FrameItem* FrameDecoder::popItem(FrameItem* done) {
    // An empty queue waits for push (or a stop) instead of polling; the
    // pass then ends so that the loop sees stop and suspend requests.
    FrameItem* surplus = nullptr;
    FrameItem* next = nullptr;
    {
        LocalMutex lock(_queueMutex);
        surplus = keepSpare(done);
        // A surplus item is freed before any wait: the pass ends instead.
        if (surplus == nullptr && _queue.empty() && !_stopping.load()) _queueCondition.wait();
        if (!_stopping.load() && !_queue.empty()) {
            next = _queue.front();
            _queue.pop_front();
        }
    }
    discard(surplus);
    return next;
}

void FrameDecoder::decode(FrameItem* item, bool deliver) {
    const int32_t type = decoderType(item->codec);
    if (type == 0) return;
    LocalMutex lock(_decoderMutex);
    try {
        FrameInfo info;
        if (QorVLibV2_DecodeBuffer(type, _channel, item->buffer, item->data, static_cast<int32_t>(item->size),
                                   kColorFormat, &info) &&
            deliver) {
            deliverFrame(info, *item);
        }
    } catch (...) {
        debugTrace("FrameDecoder: decoding a frame of channel %d failed with an exception", _channel);
    }
}

void FrameDecoder::deliverFrame(const FrameInfo& info, const FrameItem& item) {
    if (_listener == nullptr) return;
    _listener->decodedFrameReceived(_channel, info.width, info.height, info.picture, info.size, item.hasTime,
                                    item.time);
}

void FrameDecoder::decodeNow(eDIRACodecID codec, const void* data, int size, _DIRA_SYSTEMTIME time) {
    if (data == nullptr || size <= 0 || static_cast<uint32_t>(size) > kMaxPayload) return;
    FrameItem item;
    if (!item.assign(codec, data, static_cast<uint32_t>(size))) {
        debugTrace("FrameDecoder: no memory for a frame of channel %d", _channel);
        return;
    }
    item.time = time;
    item.hasTime = true;
    decode(&item);
}

void FrameDecoder::decodeReference(eDIRACodecID codec, const void* data, int size) {
    if (data == nullptr || size <= 0 || static_cast<uint32_t>(size) > kMaxPayload) return;
    FrameItem item;
    if (!item.assign(codec, data, static_cast<uint32_t>(size))) {
        debugTrace("FrameDecoder: no memory for a frame of channel %d", _channel);
        return;
    }
    decode(&item, false);
}

size_t FrameDecoder::spareCount() {
    LocalMutex lock(_queueMutex);
    return _spares.size();
}

size_t FrameDecoder::queueLength() {
    LocalMutex lock(_queueMutex);
    return _queue.size();
}

std::vector<uint32_t> FrameDecoder::queuedSizes() {
    LocalMutex lock(_queueMutex);
    std::vector<uint32_t> sizes;
    for (const FrameItem* item : _queue) sizes.push_back(item->size - kTrailingZeros);
    return sizes;
}
