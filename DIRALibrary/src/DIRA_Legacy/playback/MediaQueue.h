#pragma once

#include <cstdint>
#include <memory>

#include "DIRALibrary/src/DIRA_Legacy/util/BlockingVariableLengthQueueEx.h"
#include "basekit/Buffer.h"
#include "mediakit/MediaFrame.h"
#include "networkkit/protocol/playback/PlaybackTypes.h"

namespace Legacy {

class MediaQueueElement {
public:
    enum Type : int32_t { MEDIA = 0, PAUSED = 1 };

    explicit MediaQueueElement(Type type) : type(type) {}
    virtual ~MediaQueueElement() = default;

    Type type;
};

// A recorded frame on its way to the display thread. The frame's data is
// not owned.
class MediaQueueMediaElement : public MediaQueueElement {
public:
    MediaQueueMediaElement() : MediaQueueElement(MEDIA) {}

    MediaFrame frame;
    MediaPosition position;
    bool display = false;
    // The client's signed speed when queued: negative backward, 0 no play.
    int32_t speed = 0;
    // The run (the synchronizer's count of resets) the frame was judged to
    // belong to: a reset after that ends the run, and the frame with it.
    uint64_t run = 0;
};

class MediaQueuePausedElement : public MediaQueueElement {
public:
    MediaQueuePausedElement() : MediaQueueElement(PAUSED) {}

    uint32_t reason = 0;
    // The play request the pause answers (the client's count of them).
    uint64_t generation = 0;
};

// Frames and pause notices from the connection's reader to the display
// thread, serialised into one byte ring. A pop's element (and the frame data
// it points at) stays valid until the next pop; only one thread pops. The
// bytes the queued records take are counted against a bound (heldBound, 0:
// the ring's capacity): a push waits while its record would pass it.
class MediaQueue {
public:
    // type, display flag, speed, run, position, frame header.
    static constexpr int MediaRecordHeaderSize = 4 + 4 + 4 + 8 + 12 + MediaFrame::HeaderSize;

    MediaQueue(int capacity, int popBufferSize, uint64_t heldBound = 0);

    MediaQueue(const MediaQueue&) = delete;
    MediaQueue& operator=(const MediaQueue&) = delete;

    // Waits for room. False when the queue was stopped or when the record
    // can never fit the ring (the frame is dropped: a DVR may send frames
    // larger than the ring).
    bool push(MediaQueueElement* element);
    // The same, giving up after timeoutMs without room, so that a producer
    // can re-check its own stop request between tries.
    bool push(MediaQueueElement* element, int timeoutMs);
    const MediaQueueElement* pop(bool wait, uint32_t timeoutMs);
    void clear();
    void stop();
    // The bytes the queued records take in the ring, and their bound.
    HeldBytes& heldBytes() { return _queue.heldBytes(); }

private:
    bool pushImpl(MediaQueueElement* element, bool timed, int timeoutMs);

    BlockingVariableLengthQueueEx _queue;
    std::unique_ptr<unsigned char[]> _popMemory;
    int _popBufferSize;
    Buffer _popBuffer;
    MediaQueueMediaElement _media;
    MediaQueuePausedElement _paused;
};

}  // namespace Legacy
