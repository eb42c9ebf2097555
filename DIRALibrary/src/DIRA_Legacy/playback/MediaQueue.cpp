/*
 * Carries media frames and pause marks through a ring as flat records in native byte order. A push
 * gathers the fields as pieces behind a leading type word; pop copies one record into _popMemory
 * and decodes it by that type. The order and width of the fields must therefore stay the same in
 * pushImpl and pop. The returned element is a member that the next pop overwrites, so it must be
 * used up before then, and by one consumer at a time.
 */
#include "DIRALibrary/src/DIRA_Legacy/playback/MediaQueue.h"

#include <climits>
#include <cstring>

#include "basekit/ByteOrder.h"
#include "basekit/Exception.h"

namespace Legacy {

namespace {
const unsigned char kZeros[4] = {0, 0, 0, 0};
}

MediaQueue::MediaQueue(int capacity, int popBufferSize, uint64_t heldBound)
    : _queue(capacity, nullptr, 0x7fffffff, heldBound),
      _popMemory(new unsigned char[static_cast<size_t>(popBufferSize)]),
      _popBufferSize(popBufferSize),
      _popBuffer(_popMemory.get(), popBufferSize, ByteOrder::nativeOrder()) {}

bool MediaQueue::push(MediaQueueElement* element) { return pushImpl(element, false, 0); }

bool MediaQueue::push(MediaQueueElement* element, int timeoutMs) { return pushImpl(element, true, timeoutMs); }

bool MediaQueue::pushImpl(MediaQueueElement* element, bool timed, int timeoutMs) {
    BK_ASSERT(element != 0);
    // A media record with data and padding uses all eight entries, so another field needs larger
    // arrays. Several entries point to locals, which stay valid until the push below returns.
    const void* pieces[8];
    int lengths[8];
    int count = 0;
    auto add = [&](const void* piece, int length) {
        // The ring refuses empty pieces; an empty frame simply has none.
        if (length > 0) {
            pieces[count] = piece;
            lengths[count] = length;
            ++count;
        }
    };

    int32_t type = element->type;
    if (element->type == MediaQueueElement::MEDIA) {
        auto* media = static_cast<MediaQueueMediaElement*>(element);
        int32_t display = media->display ? 1 : 0;
        unsigned char header[MediaFrame::HeaderSize];
        Buffer headerBuffer(header, sizeof(header), ByteOrder::nativeOrder());
        media->frame.writeToBuffer(headerBuffer);

        uint64_t dataSize = media->frame.dataSize();
        // Rounds the data up to a multiple of 4: 10 bytes get (4 - 2) % 4 = 2 zeros, and 12 bytes
        // get none thanks to the outer remainder.
        uint64_t padding = (4 - dataSize % 4) % 4;
        uint64_t total = MediaRecordHeaderSize + dataSize + padding;
        // A record too big for the ring or for the pop buffer is refused at once, even in a timed
        // push, since waiting could not make it fit. The bound also lets the data size be cast to
        // int below.
        if (total > static_cast<uint64_t>(_queue.capacity()) - sizeof(int) ||
            total > static_cast<uint64_t>(_popBufferSize)) {
            return false;
        }
        if (dataSize > 0 && media->frame.data() == nullptr) {
            return false;
        }
        // The fields before the frame header take 4 + 4 + 4 + 8 + 12 = 32 bytes, and pop reads
        // them back in this order.
        add(&type, 4);
        add(&display, 4);
        add(&media->speed, 4);
        add(&media->run, 8);
        add(media->position.words, 12);
        add(header, MediaFrame::HeaderSize);
        add(media->frame.data(), static_cast<int>(dataSize));
        // Zeros of our own: nothing is read past the end of the frame's data.
        add(kZeros, static_cast<int>(padding));
        return timed ? _queue.push(pieces, lengths, count, timeoutMs) : _queue.push(pieces, lengths, count);
    }
    if (element->type == MediaQueueElement::PAUSED) {
        auto* paused = static_cast<MediaQueuePausedElement*>(element);
        add(&type, 4);
        add(&paused->reason, 4);
        add(&paused->generation, 8);
        return timed ? _queue.push(pieces, lengths, count, timeoutMs) : _queue.push(pieces, lengths, count);
    }
    BK_ASSERT(false);
    return false;
}

const MediaQueueElement* MediaQueue::pop(bool wait, uint32_t timeoutMs) {
    // The ring takes an int, so larger timeouts are cut to INT_MAX rather than becoming negative.
    int timeout = timeoutMs > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(timeoutMs);
    int length = wait ? _queue.pop(_popMemory.get(), _popBufferSize, timeout)
                      : _queue.pop(_popMemory.get(), _popBufferSize);
    if (length < 1) {
        return nullptr;
    }
    // Covers just the bytes of this record, as the memory behind them may still hold an older,
    // longer one.
    _popBuffer.wrap(_popMemory.get(), length, ByteOrder::nativeOrder());
    _popBuffer.seek(0);
    uint32_t type = _popBuffer.getUint32();
    if (type == MediaQueueElement::PAUSED) {
        _paused.reason = _popBuffer.getUint32();
        _paused.generation = _popBuffer.getUint64();
        return &_paused;
    }
    BK_ASSERT(type == MediaQueueElement::MEDIA);
    BK_ASSERT(length >= MediaRecordHeaderSize);
    _media.display = _popBuffer.getInt32() != 0;
    _media.speed = _popBuffer.getInt32();
    _media.run = _popBuffer.getUint64();
    for (uint32_t& word : _media.position.words) {
        word = _popBuffer.getUint32();
    }
    _media.frame.readFromBuffer(_popBuffer);
    // The record must hold the data size its header claims.
    uint64_t dataSize = _media.frame.dataSize();
    // Not an equality, because padding may follow: 10 bytes of data leave 12 after the header.
    BK_ASSERT(dataSize <= static_cast<uint64_t>(length - MediaRecordHeaderSize));
    _media.frame.setData(_popBuffer.buffer(), static_cast<uint32_t>(dataSize));
    return &_media;
}

void MediaQueue::clear() { _queue.clear(); }

void MediaQueue::stop() { _queue.stop(); }

}  // namespace Legacy
