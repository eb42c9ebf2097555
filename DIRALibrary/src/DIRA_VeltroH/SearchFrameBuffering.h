#pragma once

// Holds the recorded frames of up to 32 channels during playback and hands
// them out one at a time in time order across the channels: earliest first
// in forward play, latest first in backward play. Only each channel's oldest
// pushed frame takes part, so frames of one channel keep their push order,
// and a channel's last frame stays until a later one of that channel arrives,
// unless the channel's stream has said that none comes soon (ReleaseLast).
//
// Frame bytes are copied into MemoryPool blocks. A frame handed out by Pop
// belongs to the caller, which returns its block with MemoryPool::release
// once it has delivered the frame.
//
// Threads: Push and Count on the search session thread, Pop and Count on the
// player's delivery thread; Clear on the command thread or the session
// thread; Create and Destroy on the command thread. Each channel's list has its own lock and the scan order another;
// no call holds two of them at once.

#include <atomic>
#include <cstdint>
#include <deque>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "basekit/thread/Mutex.h"

class MemoryPool;

namespace VrH {

class CSearchFrameBuffering {
public:
    static constexpr unsigned kChannels = 32;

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

    // Sets up the scan order over the 32 channels. The size is not used.
    bool Create(unsigned size);
    // Drops every frame and the scan order (Pop then finds nothing until the
    // next Create); the direction is kept.
    void Destroy();

    // Copies the frame into a pool block and appends it to the channel's
    // list; returns the channel's frame count. A channel above 31, a negative
    // length or missing bytes are refused: nothing is buffered and 0 returned.
    // A pool that cannot give a block throws (SystemException).
    int Push(int type, unsigned channel, _DIRA_SYSTEMTIME time, const uint8_t* data, int length);
    // Hands out the head frame with the earliest (forward) or latest
    // (backward) whole second among the channels' heads. False when no
    // channel has a frame, or when the chosen channel holds only that one.
    bool Pop(sSequentialSearchFrame& out);
    // The channel's next frame comes late or never (its recording file has
    // ended): its last frame no longer waits for it and does not hold the
    // other channels back. The channel's next Push ends this.
    void ReleaseLast(unsigned channel);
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

private:
    struct sSearchFrameBuffer {
        mutable Mutex lock;
        std::deque<sSequentialSearchFrame> frames GUARDED_BY(lock);  // push order
        bool lastReleased GUARDED_BY(lock) = false;
    };

    void DropAllFrames();

    MemoryPool* m_pPool;
    std::atomic<bool> m_bForward{true};
    sSearchFrameBuffer m_buffers[kChannels];
    // Scan order of Pop: a ring over the channels' buffers, starting at
    // m_nRotationHead; empty until Create and after Destroy.
    Mutex m_rotationLock;
    sSearchFrameBuffer* m_rotation[kChannels] GUARDED_BY(m_rotationLock) = {};
    unsigned m_nRotationHead GUARDED_BY(m_rotationLock) = 0;
    unsigned m_nRotationSize GUARDED_BY(m_rotationLock) = 0;
};

}  // namespace VrH
