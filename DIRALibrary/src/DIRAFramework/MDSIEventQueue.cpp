/*
 * A first-in, first-out queue of variable-length events, each copied into a block from MemoryPool.
 * Push copies the event in, Front lends the oldest block and Pop gives it back to the pool, so a
 * consumer reads Front, finishes with it and then calls Pop.
 */
#include "DIRALibrary/src/DIRAFramework/MDSIEventQueue.h"

#include <cstring>

#include "DIRALibrary/src/DIRAFramework/MemoryPool.h"
#include "basekit/Exception.h"

CMDSIEventQueue* CMDSIEventQueue::_instance = nullptr;
Mutex CMDSIEventQueue::_instanceMutex;

CMDSIEventQueue* CMDSIEventQueue::GetInstance() {
    LocalMutex lock(_instanceMutex);
    if (_instance == nullptr) {
        _instance = new CMDSIEventQueue();
    }
    return _instance;
}

// The pool is made to exist first, so that it is destroyed after the queue,
// whose destructor hands its blocks back to it.
CMDSIEventQueue::CMDSIEventQueue() { (void)MemoryPool::instance(); }

CMDSIEventQueue::~CMDSIEventQueue() {
    LocalMutex lock(_mutex);
    for (void* event : _events) {
        MemoryPool::instance()->release(event);
    }
    _events.clear();
}

void CMDSIEventQueue::Push(const void* event) {
    BK_ASSERT(event != nullptr);
    uint64_t length = 0;
    // An event starts with its total size, this field included: 16 bytes of content make a length
    // of 24.
    std::memcpy(&length, event, sizeof(length));
    BK_ASSERT(length >= sizeof(uint64_t));
    BK_ASSERT(length <= UINT32_MAX - 1024);
    // Allocated and copied before the lock is taken, so a large event does not hold up other
    // threads.
    void* block = MemoryPool::instance()->allocate(static_cast<uint32_t>(length));
    std::memcpy(block, event, static_cast<size_t>(length));
    LocalMutex lock(_mutex);
    _events.push_back(block);
}

void* CMDSIEventQueue::Front() {
    LocalMutex lock(_mutex);
    // The block still belongs to the queue and is valid only until it is popped. Two consumers
    // would need their own lock around Front and Pop.
    return _events.empty() ? nullptr : _events.front();
}

void CMDSIEventQueue::Pop() {
    void* block = nullptr;
    {
        LocalMutex lock(_mutex);
        if (_events.empty()) {
            return;
        }
        block = _events.front();
        _events.pop_front();
    }
    MemoryPool::instance()->release(block);
}
