#pragma once

// Holds the recorded frames of up to 32 channels during playback and hands
// them out one at a time in time order across the channels: earliest first
// in forward play, latest first in backward play. Only each channel's oldest
// pushed frame takes part, so frames of one channel keep their push order,
// and a channel's last frame stays until a later one of that channel arrives,
// unless the channel's stream has said that none comes soon (ReleaseLast) or
// the buffering is full. A frame the play passes over (above 16X only every
// n-th frame is shown) is kept as the channel's last until a later one
// arrives, and goes out only if the channel's stream ends on it (EndStream):
// a play shows the last picture of the recording, used or not.
//
// Frame bytes are copied into MemoryPool blocks. The memory the frames hold
// (each block in whole pages, and its record) is counted against a bound: a
// DVR that ignores the pause requests must not grow the client. A frame that
// would take the buffering past it is refused; the reader then waits for room
// (WaitForRoom) or drops it. A frame handed out by Pop stays counted until the
// caller, having delivered it, gives it back with Release.
//
// Threads: Push, Count and WaitForRoom on the search session thread, Pop,
// Release and Count on the player's delivery thread; Clear on the command
// thread or the session thread; Create and Destroy on the command thread;
// WakeWaiter on any. Each channel's list has its own lock, the scan order
// another, and the wait for room a third; no call holds two of them at once.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/Mutex.h"
#include "basekit/util/HeldBytes.h"

class MemoryPool;

namespace VrH {

class CSearchFrameBuffering {
public:
    static constexpr unsigned kChannels = 32;
    // The bound until Create sets one: the memory the testers asked the
    // buffering to keep within when a DVR floods it.
    static constexpr uint64_t kSearchFrameBoundBytes = 100u * 1024 * 1024;
    // Push's answer when the frame would take the buffering past its bound.
    static constexpr int kFull = -1;

    // One recorded frame, handed out by value.
    struct sSequentialSearchFrame {
        int type = 0;  // the codec id given to Push
        unsigned channel = 0;
        _DIRA_SYSTEMTIME time = {};
        uint8_t* data = nullptr;  // MemoryPool block holding the frame bytes
        int length = 0;
    };

    // Frames come from the process-wide pool; a test may pass its own.
    explicit CSearchFrameBuffering(MemoryPool* pool = nullptr);
    // Returns the blocks of the frames still buffered.
    ~CSearchFrameBuffering();

    CSearchFrameBuffering(const CSearchFrameBuffering&) = delete;
    CSearchFrameBuffering& operator=(const CSearchFrameBuffering&) = delete;

    // Sets up the scan order over the 32 channels; size is the bound in bytes
    // of memory the buffered frames may hold (0: kSearchFrameBoundBytes).
    bool Create(uint64_t size);
    // Drops every frame and the scan order (Pop then finds nothing until the
    // next Create); the direction is kept.
    void Destroy();

    // The memory a buffered frame of length bytes holds: its pool block in
    // whole pages and its record.
    static uint64_t FrameBytes(int length);

    // Copies the frame into a pool block and appends it to the channel's
    // list; returns the channel's frame count. A channel above 31, a negative
    // length or missing bytes are refused: nothing is buffered and 0 returned.
    // A frame whose memory would take the buffering past its bound is not
    // buffered either: kFull, and the buffering counts as full until a frame
    // fits again or it is emptied. A pool that cannot give a block throws
    // (SystemException). passedOver: the play passes over this frame unless
    // the stream ends on it; the channel's next Push drops it.
    int Push(int type, unsigned channel, _DIRA_SYSTEMTIME time, const uint8_t* data, int length,
             bool passedOver = false);
    // Hands out the head frame with the earliest (forward) or latest
    // (backward) whole second among the channels' heads. False when no
    // channel has a frame, or when the chosen channel holds only that one
    // (unless the buffering is full: a successor that cannot come in then
    // must not hold every channel back). A passed-over last frame goes out
    // only after EndStream, and once released or full no longer holds the
    // others back. The frame stays counted until Release.
    bool Pop(sSequentialSearchFrame& out);
    // Gives back a frame Pop handed out: its block to the pool, its memory to
    // the bound. The frame is empty afterwards.
    void Release(sSequentialSearchFrame& frame);
    // Puts a frame Pop handed out back at the head of its channel, as it
    // was: a paused play shows it first when it goes on. The frame stays
    // counted and is empty afterwards; one of a channel above 31 is released.
    void Restore(sSequentialSearchFrame& frame);
    // Waits until a frame of length bytes would fit, ms milliseconds have
    // passed, or stop() holds (looked at again on every WakeWaiter), whichever
    // comes first. True when the frame fits.
    bool WaitForRoom(int length, uint32_t ms, const std::function<bool()>& stop);
    // Makes WaitForRoom look at its stop() again.
    void WakeWaiter();
    // The reader has a frame that does not fit: as after a Push that found no
    // room, a channel's last frame no longer waits for its successor.
    void MarkFull() { m_bFull.store(true); }
    // The channel's next frame comes late or never (its recording file has
    // ended): its last frame no longer waits for it and does not hold the
    // other channels back. The channel's next Push ends this.
    void ReleaseLast(unsigned channel);
    // The channel's stream has ended: as ReleaseLast, and its last frame goes
    // out even if the play would pass over it.
    void EndStream(unsigned channel);
    // Frames buffered for a channel; 0 for a channel above 31.
    unsigned Count(unsigned channel) const;
    // A copy of a channel's head frame, nothing removed; the block stays the
    // buffering's.
    bool Peek(unsigned channel, sSequentialSearchFrame& out) const;
    // Drops every frame, returns the blocks, sets the direction and lets the
    // pool give its free blocks back to the system. Frames already handed
    // out stay valid until their holder releases them.
    void Clear(bool forward);
    // As Clear, leaving the direction as it is: a play started meanwhile on
    // another thread has set it.
    void Empty();

    bool IsForward() const { return m_bForward.load(std::memory_order_acquire); }
    // The memory the frames hold now and at most, against the bound Create
    // set; the owner marks its drops on it (startDropping, stopDropping).
    HeldBytes& heldBytes() { return m_held; }
    const HeldBytes& heldBytes() const { return m_held; }

private:
    struct sSearchFrameBuffer {
        mutable Mutex lock;
        std::deque<sSequentialSearchFrame> frames GUARDED_BY(lock);  // push order
        bool lastReleased GUARDED_BY(lock) = false;
        bool lastPassedOver GUARDED_BY(lock) = false;  // the last frame is one the play passes over
    };

    void DropAllFrames();
    // passedOverToo: a last frame the play passes over goes out too.
    void ReleaseLast(unsigned channel, bool passedOverToo);
    // Drops the channel's last frame if the play passes over it.
    void DropPassedOver(sSearchFrameBuffer& buffer);
    // The buffer's head cannot go out now, nor hold the other channels back.
    bool HeadHeldApart(const sSearchFrameBuffer& buffer) const REQUIRES(buffer.lock);
    // Every bound change and freed byte wakes WaitForRoom.
    void RoomChanged();

    MemoryPool* m_pPool;
    std::atomic<bool> m_bForward{true};
    HeldBytes m_held{kSearchFrameBoundBytes};
    // A push found no room since the buffering last had some.
    std::atomic<bool> m_bFull{false};
    // Guards no data (the held count is atomic): the wait for room, so that
    // a change made after WaitForRoom looked is not missed.
    Mutex m_roomMutex;
    Condition m_roomChanged{&m_roomMutex};
    sSearchFrameBuffer m_buffers[kChannels];
    // Scan order of Pop: a ring over the channels' buffers, starting at
    // m_nRotationHead; empty until Create and after Destroy.
    Mutex m_rotationLock;
    sSearchFrameBuffer* m_rotation[kChannels] GUARDED_BY(m_rotationLock) = {};
    unsigned m_nRotationHead GUARDED_BY(m_rotationLock) = 0;
    unsigned m_nRotationSize GUARDED_BY(m_rotationLock) = 0;
};

}  // namespace VrH
