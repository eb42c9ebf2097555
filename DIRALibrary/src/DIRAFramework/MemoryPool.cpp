/*
 * Hands out page-aligned blocks, reusing released ones of the same size class before asking the
 * system for more. _sizeMap knows each block from its creation until it is freed, whether handed
 * out or waiting, while _freeLists and _freeBlocks hold just the waiting ones. _kept counts the
 * page footprints of those waiting blocks, so these four must change together under _mutex. Broken
 * bookkeeping or a wrong address ends in AssertionFailException, a failed system allocation in
 * SystemException.
 */
#include "DIRALibrary/src/DIRAFramework/MemoryPool.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

#include "basekit/Exception.h"
#include "basekit/logging/Log.h"

namespace {
const char kUnit[] = "DIRALibrary/src/DIRAFramework/MemoryPool";

[[noreturn]] void Fail(int line, const char* function, const char* condition) {
    throw AssertionFailException(kUnit, line, function, condition);
}
}  // namespace

MemoryPool* MemoryPool::_instance = nullptr;
Mutex MemoryPool::_instanceMutex;

MemoryPool* MemoryPool::instance() {
    LocalMutex lock(_instanceMutex);
    if (_instance == nullptr) {
        _instance = new MemoryPool();
    }
    return _instance;
}

namespace {
uint64_t PageSize() {
    // Asked once, at the first call; sysconf returns -1 on failure, hence the 4096 fallback below.
    static const long pageSize = sysconf(_SC_PAGESIZE);
    return static_cast<uint64_t>(pageSize > 0 ? pageSize : 4096);
}

uint64_t WholePages(uint64_t bytes) {
    const uint64_t page = PageSize();
    return (bytes + page - 1) / page * page;
}
}  // namespace

// With 4096-byte pages, a request of 100000 bytes has size class 100352 (98 KB) and takes 25
// pages, 102400 bytes.
uint64_t MemoryPool::footprint(uint32_t size) { return WholePages(sizeClass(size)); }

MemoryPool::MemoryPool() = default;

MemoryPool::~MemoryPool() {
    LocalMutex lock(_mutex);
    clearLocked();
}

void* MemoryPool::allocate(uint32_t size) {
    // Computed in 64 bits: for size 4294967295 the class is 4294967296, which would become 0 in 32
    // bits.
    const uint64_t wanted = sizeClass(size);
    // A request near 4 GB would wrap its size class to a tiny block.
    if (wanted > UINT32_MAX) {
        throw SystemException("SystemException", kUnit, __LINE__, "void *MemoryPool::allocate(uint32_t)", ENOMEM);
    }
    const uint32_t c = static_cast<uint32_t>(wanted);

    LocalMutex lock(_mutex);
    auto list = _freeLists.find(c);
    if (list != _freeLists.end() && !list->second.empty()) {
        void* result = list->second.front();
        list->second.pop_front();
        _freeBlocks.erase(result);
        // Must be the same amount that release added for this class, or the count drifts from the
        // lists.
        _kept.remove(WholePages(c));
        if (_sizeMap.count(result) == 0) {
            Fail(__LINE__, "void *MemoryPool::allocate(uint32_t)", "_sizeMap.count(result) > 0");
        }
        return result;
    }

    // Throws before any bookkeeping changes, so a failed allocation leaves the pool as it was.
    void* result = create(c);
    if (_sizeMap.count(result) != 0) {
        Fail(__LINE__, "void *MemoryPool::allocate(uint32_t)", "_sizeMap.count(result) == 0");
    }
    _sizeMap[result] = c;
    ++_blockCount;
    debugTrace("MemoryPool::allocate() create new block #%u, %u/%u KB)", _blockCount, c / 1024,
               static_cast<unsigned>(static_cast<uint64_t>(c / 1024) * _blockCount));
    return result;
}

void MemoryPool::release(void* memblk) {
    if (memblk == nullptr) {
        Fail(__LINE__, "void MemoryPool::release(void *)", "memblk");
    }
    LocalMutex lock(_mutex);
    auto known = _sizeMap.find(memblk);
    if (known == _sizeMap.end()) {
        Fail(__LINE__, "void MemoryPool::release(void *)", "_sizeMap.count(memblk) > 0");
    }
    // Without this check a block released twice would be listed twice and handed to two callers.
    if (_freeBlocks.count(memblk) != 0) {
        Fail(__LINE__, "void MemoryPool::release(void *)", "_freeBlocks.count(memblk) == 0");
    }
    // The free lists are full: the block goes back to the system.
    if (!_kept.tryAdd(WholePages(known->second))) {
        std::free(memblk);
        // Forgetting the address matters because the system may return it again, and allocate
        // refuses a new block that is already known.
        _sizeMap.erase(known);
        --_blockCount;
        return;
    }
    _freeBlocks.insert(memblk);
    _freeLists[known->second].push_back(memblk);
}

void MemoryPool::clear() {
    LocalMutex lock(_mutex);
    clearLocked();
}

void MemoryPool::clearLocked() {
    for (auto& [sizeClass, blocks] : _freeLists) {
        (void)sizeClass;
        for (void* block : blocks) {
            // Only waiting blocks are forgotten; the entries of blocks still handed out stay, so
            // release can find their size class later.
            _sizeMap.erase(block);
            std::free(block);
            --_blockCount;
        }
    }
    _freeLists.clear();
    _freeBlocks.clear();
    _kept.remove(_kept.held());
}

void* MemoryPool::create(uint32_t size) {
    void* block = nullptr;
    // posix_memalign reports failure through its return value, not errno, so that value goes into
    // the exception.
    int error = posix_memalign(&block, static_cast<size_t>(PageSize()), size);
    if (error != 0 || block == nullptr) {
        throw SystemException("SystemException", kUnit, __LINE__, "void *MemoryPool::create(uint32_t)",
                              error != 0 ? error : ENOMEM);
    }
    return block;
}
