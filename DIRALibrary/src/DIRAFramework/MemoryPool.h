#pragma once

// Process-wide recycler of page-aligned blocks for frame data allocated and
// freed at a high rate. Requests are rounded up to whole kilobytes plus one;
// a released block waits on the free list of its size class and is handed out
// again, first in first out, instead of going back to the system. The free
// lists keep at most kKeptBoundBytes bytes: once a flood of frames has passed, the
// blocks beyond it go back to the system as they are released.

#include <cstdint>
#include <deque>
#include <map>
#include <set>

#include "basekit/ISingleton.h"
#include "basekit/thread/Mutex.h"
#include "basekit/util/HeldBytes.h"

class MemoryPool : public ISingleton {
public:
    static MemoryPool* instance();

    // A block of at least size bytes, aligned to the page size.
    void* allocate(uint32_t size);
    // Hands back a block obtained from allocate. A null address, an address the
    // pool did not create and a block that is already free are refused with
    // AssertionFailException.
    void release(void* memblk);
    // Returns every free block to the system. Blocks handed out at that moment
    // stay known and may still be released afterwards.
    void clear();

    // The size class of a request: (size / 1024 + 1) x 1024.
    static uint64_t sizeClass(uint32_t size) { return (static_cast<uint64_t>(size) / 1024 + 1) * 1024; }
    // Memory a block for a request really takes: its size class in whole
    // pages, as blocks are page-aligned. Buffers that hold blocks count this.
    static uint64_t footprint(uint32_t size);

    // Bytes of free blocks kept for reuse at most.
    static constexpr uint64_t kKeptBoundBytes = 16u * 1024 * 1024;
    // The bytes on the free lists (a test may lower their bound).
    HeldBytes& heldBytes() { return _kept; }

    MemoryPool();
    ~MemoryPool() override;

private:
    void* create(uint32_t size);
    void clearLocked() REQUIRES(_mutex);

    Mutex _mutex;
    std::map<uint32_t, std::deque<void*>> _freeLists GUARDED_BY(_mutex);
    std::map<void*, uint32_t> _sizeMap GUARDED_BY(_mutex);
    uint32_t _blockCount GUARDED_BY(_mutex) = 0;
    HeldBytes _kept{kKeptBoundBytes};  // footprints of the blocks on the free lists
    // Blocks currently on a free list, so that a second release is caught.
    std::set<void*> _freeBlocks GUARDED_BY(_mutex);

    static MemoryPool* _instance GUARDED_BY(_instanceMutex);
    static Mutex _instanceMutex;
};
