/*
 * Buffers recorded frames per channel and merges them into one time-ordered sequence for playback.
 * Push reserves memory against the bound, copies the bytes into a pool block and appends them to
 * the channel's list; Pop scans the list heads in a rotating order and hands one out. Its memory
 * stays counted until Release, which wakes a reader waiting in WaitForRoom, or Restore puts the
 * frame back. Create must come before Pop can find anything. The full flag and the per-channel
 * flags decide whether a channel's last frame may leave.
 */
#include "DIRALibrary/src/DIRA_VeltroH/SearchFrameBuffering.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "DIRALibrary/src/DIRAFramework/MemoryPool.h"
#include "DIRALibrary/src/DIRAFramework/TimeUtil.h"
#include "basekit/logging/Log.h"
#include "basekit/thread/Deadline.h"

namespace VrH {

namespace {

// Pop compares whole seconds, so frames within the same second tie and the scan order decides
// between them.
uint64_t WholeSeconds(const _DIRA_SYSTEMTIME& time) { return SystemTimeToSeconds(time); }

}  // namespace

// The same sum is added when a frame comes in and removed when it goes, so a frame's length must
// not change while it is counted.
uint64_t CSearchFrameBuffering::FrameBytes(int length) {
    return MemoryPool::footprint(static_cast<uint32_t>(std::max(length, 0))) + sizeof(sSequentialSearchFrame);
}

CSearchFrameBuffering::CSearchFrameBuffering(MemoryPool* pool)
    : m_pPool(pool != nullptr ? pool : MemoryPool::instance()) {}

CSearchFrameBuffering::~CSearchFrameBuffering() { DropAllFrames(); }

bool CSearchFrameBuffering::Create(uint64_t size) {
    debugTrace("VeltroH Function : CSearchFrameBuffering::Create()");
    m_held.setBound(size != 0 ? size : kSearchFrameBoundBytes);
    // A reader already waiting under the old bound has to look again, as its frame may fit the new
    // one.
    RoomChanged();
    LocalMutex lock(m_rotationLock);
    for (unsigned i = 0; i < kChannels; ++i) {
        m_rotation[i] = &m_buffers[i];
    }
    m_nRotationHead = 0;
    m_nRotationSize = kChannels;
    return true;
}

void CSearchFrameBuffering::Destroy() {
    DropAllFrames();
    // Comes after the frames are dropped, so that their blocks are already free when the pool is
    // cleared.
    m_pPool->clear();
    LocalMutex lock(m_rotationLock);
    m_nRotationHead = 0;
    m_nRotationSize = 0;
}

int CSearchFrameBuffering::Push(int type, unsigned channel, _DIRA_SYSTEMTIME time, const uint8_t* data, int length,
                                bool passedOver) {
    if (channel >= kChannels) {
        debugTrace("%s - Invalid channel NO[%u]!", "Push", channel);
        return 0;
    }
    if (length < 0 || (length > 0 && data == nullptr)) {
        debugTrace("%s - Invalid frame length[%d]!", "Push", length);
        return 0;
    }
    // A later frame has come: the one passed over is not the stream's last.
    DropPassedOver(m_buffers[channel]);
    // Counted before the block is taken: what does not fit is never allocated.
    const uint64_t bytes = FrameBytes(length);
    // tryAdd reserves the memory in one step, so from here on each way out must either leave a
    // frame in the list or take the bytes off again. The full flag lets Pop hand out lone last
    // frames, which makes room.
    if (!m_held.tryAdd(bytes)) {
        m_bFull.store(true);
        return kFull;
    }
    m_bFull.store(false);
    uint8_t* block = nullptr;
    try {
        block = static_cast<uint8_t*>(m_pPool->allocate(static_cast<uint32_t>(length)));
        if (length > 0) {
            std::memcpy(block, data, static_cast<size_t>(length));
        }
        sSearchFrameBuffer& buffer = m_buffers[channel];
        // Taken only after the bytes are copied, so a large frame does not keep Pop waiting for
        // the channel.
        LocalMutex lock(buffer.lock);
        buffer.frames.push_back(sSequentialSearchFrame{type, channel, time, block, length});
        // The successor has come, so an earlier ReleaseLast ends here and the new last frame waits
        // in its turn.
        buffer.lastReleased = false;
        buffer.lastPassedOver = passedOver;
        return static_cast<int>(buffer.frames.size());
    } catch (...) {
        // The block is null when the allocation itself threw. If appending threw, the block goes
        // back to the pool; in both cases the reserved bytes are taken off.
        if (block != nullptr) {
            m_pPool->release(block);
        }
        m_held.remove(bytes);
        throw;
    }
}

bool CSearchFrameBuffering::Pop(sSequentialSearchFrame& out) {
    const bool forward = m_bForward.load(std::memory_order_acquire);
    // Starts at the far end of the range, so that the first head met normally becomes the best so
    // far.
    uint64_t bestTime = forward ? UINT64_MAX : 0;
    sSearchFrameBuffer* chosen = nullptr;
    unsigned chosenVisit = 0;

    for (unsigned visit = 0; visit < kChannels; ++visit) {
        sSearchFrameBuffer* buffer = nullptr;
        {
            LocalMutex lock(m_rotationLock);
            if (m_nRotationSize == 0) {
                break;
            }
            buffer = m_rotation[m_nRotationHead];
            // The head moves on with each visit, so after 32 visits it is back where the scan
            // began, and chosenVisit counts from that place.
            m_nRotationHead = (m_nRotationHead + 1) % m_nRotationSize;
        }
        LocalMutex lock(buffer->lock);
        // Other lone last frames still compete. If one of them is next in time, Pop gives nothing
        // rather than let another channel overtake it.
        if (buffer->frames.empty() || HeadHeldApart(*buffer)) {
            continue;
        }
        const uint64_t t = WholeSeconds(buffer->frames.front().time);
        // Strict: among equal seconds the channel met first wins.
        if (forward ? t < bestTime : t > bestTime) {
            bestTime = t;
            chosen = buffer;
            chosenVisit = visit;
        }
    }
    if (chosen == nullptr) {
        return false;
    }
    {
        LocalMutex lock(chosen->lock);
        // The last frame of a channel waits for its successor, unless the
        // buffering is full, and one passed over waits for the stream's end;
        // the list may also have been emptied since the scan.
        if (chosen->frames.empty() ||
            (chosen->frames.size() < 2 && (chosen->lastPassedOver || (!chosen->lastReleased && !m_bFull.load())))) {
            return false;
        }
        out = chosen->frames.front();
        chosen->frames.pop_front();
    }
    // The next scan starts with the channel after the chosen one, so equal
    // seconds of several channels come out in turn.
    LocalMutex lock(m_rotationLock);
    // A scan that began at 5 and chose its visit 3, channel 8, leaves the head at 5 + 3 + 1 = 9.
    // The size is looked at again because Destroy may have set it to zero since the scan, and the
    // remainder would then divide by zero.
    if (m_nRotationSize != 0) {
        m_nRotationHead = (m_nRotationHead + chosenVisit + 1) % m_nRotationSize;
    }
    return true;
}

void CSearchFrameBuffering::Release(sSequentialSearchFrame& frame) {
    if (frame.data == nullptr) {
        return;
    }
    m_pPool->release(frame.data);
    // The length is still needed here, so it is cleared afterwards. The null pointer then makes a
    // second Release of the same frame do nothing.
    m_held.remove(FrameBytes(frame.length));
    frame.data = nullptr;
    frame.length = 0;
    RoomChanged();
}

void CSearchFrameBuffering::Restore(sSequentialSearchFrame& frame) {
    if (frame.data == nullptr) {
        return;
    }
    if (frame.channel >= kChannels) {
        Release(frame);
        return;
    }
    sSearchFrameBuffer& buffer = m_buffers[frame.channel];
    {
        LocalMutex lock(buffer.lock);
        // The block and its counted bytes move back with the record, so nothing is added to the
        // bound. Emptying the caller's copy below keeps a later Release from freeing a block that
        // the list holds again.
        buffer.frames.push_front(frame);
    }
    frame.data = nullptr;
    frame.length = 0;
}

bool CSearchFrameBuffering::WaitForRoom(int length, uint32_t ms, const std::function<bool()>& stop) {
    const uint64_t bytes = FrameBytes(length);
    const Deadline deadline(ms);
    LocalMutex lock(m_roomMutex);
    for (;;) {
        // Room is looked at before stop(), so a frame that fits is reported even when the wait is
        // being ended. The deadline is set once, and wake-ups without enough room do not extend
        // it.
        if (m_held.fits(bytes)) {
            return true;
        }
        if (stop() || !deadline.Wait(m_roomMutex, m_roomChanged)) {
            return false;
        }
    }
}

void CSearchFrameBuffering::WakeWaiter() { RoomChanged(); }

void CSearchFrameBuffering::RoomChanged() {
    // Callers change the count first and then take this lock, so the wake cannot fall between a
    // waiter's look and its sleep.
    LocalMutex lock(m_roomMutex);
    m_roomChanged.broadcast();
}

void CSearchFrameBuffering::ReleaseLast(unsigned channel) { ReleaseLast(channel, false); }

void CSearchFrameBuffering::EndStream(unsigned channel) { ReleaseLast(channel, true); }

void CSearchFrameBuffering::ReleaseLast(unsigned channel, bool passedOverToo) {
    if (channel >= kChannels) {
        return;
    }
    sSearchFrameBuffer& buffer = m_buffers[channel];
    LocalMutex lock(buffer.lock);
    // Set even when the list is empty; the next Push clears it again.
    buffer.lastReleased = true;
    // With this mark gone and lastReleased set, Pop treats the frame as an ordinary last frame
    // that may leave.
    if (passedOverToo) buffer.lastPassedOver = false;
}

void CSearchFrameBuffering::DropPassedOver(sSearchFrameBuffer& buffer) {
    {
        LocalMutex lock(buffer.lock);
        if (!buffer.lastPassedOver || buffer.frames.empty()) {
            return;
        }
        const sSequentialSearchFrame& last = buffer.frames.back();
        m_pPool->release(last.data);
        m_held.remove(FrameBytes(last.length));
        buffer.frames.pop_back();
        buffer.lastPassedOver = false;
    }
    // Called after the channel's lock is given up, so that two locks are never held together.
    RoomChanged();
}

bool CSearchFrameBuffering::HeadHeldApart(const sSearchFrameBuffer& buffer) const {
    // A passed-over frame alone in its list waits for a successor or the
    // stream's end; once the channel's file has ended or the buffering is
    // full, it holds nothing back meanwhile.
    return buffer.frames.size() == 1 && buffer.lastPassedOver && (buffer.lastReleased || m_bFull.load());
}

unsigned CSearchFrameBuffering::Count(unsigned channel) const {
    // While the channel is neither released nor full the answer is false: the lone frame takes
    // part in the scan and can hold the others back.
    if (channel >= kChannels) {
        return 0;
    }
    const sSearchFrameBuffer& buffer = m_buffers[channel];
    LocalMutex lock(buffer.lock);
    return static_cast<unsigned>(buffer.frames.size());
}

bool CSearchFrameBuffering::Peek(unsigned channel, sSequentialSearchFrame& out) const {
    if (channel >= kChannels) {
        return false;
    }
    const sSearchFrameBuffer& buffer = m_buffers[channel];
    LocalMutex lock(buffer.lock);
    if (buffer.frames.empty()) {
        return false;
    }
    // The copy shares the block with the list, so it must not be passed to Release, which would
    // free and uncount a frame still buffered.
    out = buffer.frames.front();
    return true;
}

void CSearchFrameBuffering::Clear(bool forward) {
    DropAllFrames();
    // Set after the old frames are gone, so that they are not handed out in the new direction.
    m_bForward.store(forward, std::memory_order_release);
    m_pPool->clear();
}

void CSearchFrameBuffering::Empty() {
    DropAllFrames();
    m_pPool->clear();
}

void CSearchFrameBuffering::DropAllFrames() {
    for (sSearchFrameBuffer& buffer : m_buffers) {
        LocalMutex lock(buffer.lock);
        // Frames handed out by Pop are in no list, so they are not touched here and stay counted
        // until their holder releases them.
        for (const sSequentialSearchFrame& frame : buffer.frames) {
            m_pPool->release(frame.data);
            m_held.remove(FrameBytes(frame.length));
        }
        buffer.frames.clear();
        buffer.lastReleased = false;
        buffer.lastPassedOver = false;
    }
    // Left set, the flag would let Pop hand out the next lone frame without waiting for its
    // successor.
    m_bFull.store(false);
    RoomChanged();
}

}  // namespace VrH
