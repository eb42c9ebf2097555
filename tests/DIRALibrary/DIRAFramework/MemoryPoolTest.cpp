#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/MemoryPool.h"
#include "basekit/Exception.h"

namespace {

// Each test works on a pool of its own; the pools are singletons, so the
// process's destroyer deletes them at exit.
MemoryPool* FreshPool() { return new MemoryPool(); }

template <typename F>
std::string AssertionText(F&& f) {
    try {
        f();
    } catch (const AssertionFailException& e) {
        return e.message();
    }
    return "(no assertion)";
}

}  // namespace

TEST(MemoryPool, SizeClasses) {
    EXPECT_EQ(MemoryPool::sizeClass(0), 1024u);
    EXPECT_EQ(MemoryPool::sizeClass(1023), 1024u);
    EXPECT_EQ(MemoryPool::sizeClass(1024), 2048u);
    EXPECT_EQ(MemoryPool::sizeClass(5000), 5120u);
}

TEST(MemoryPool, BlocksArePageAlignedAndWritable) {
    MemoryPool* pool = FreshPool();
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    for (uint32_t size : {0u, 1u, 1023u, 1024u, 70000u}) {
        void* block = pool->allocate(size);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % page, 0u);
        std::memset(block, 0xAB, MemoryPool::sizeClass(size));  // the whole class is usable
        pool->release(block);
    }
}

TEST(MemoryPool, ReleasedBlocksComeBackFirstInFirstOutPerClass) {
    MemoryPool* pool = FreshPool();
    void* a = pool->allocate(100);
    void* b = pool->allocate(1000);
    void* big = pool->allocate(1024);  // the next class up
    pool->release(a);
    pool->release(b);
    pool->release(big);
    EXPECT_EQ(pool->allocate(500), a);
    EXPECT_EQ(pool->allocate(0), b);
    EXPECT_EQ(pool->allocate(2047), big);
    void* fresh = pool->allocate(10);
    EXPECT_NE(fresh, a);
    EXPECT_NE(fresh, b);
    for (void* p : {a, b, big, fresh}) {
        pool->release(p);
    }
}

TEST(MemoryPool, ClearReturnsFreeBlocksAndKeepsHandedOutOnes) {
    MemoryPool* pool = FreshPool();
    void* freeBlock = pool->allocate(10);
    void* held = pool->allocate(10);
    pool->release(freeBlock);
    pool->clear();
    // The free list is gone: a new block is created (which the system may place anywhere).
    void* next = pool->allocate(10);
    EXPECT_NE(next, held);
    // A block held across the clear may still be released, and is reused.
    EXPECT_NO_THROW(pool->release(held));
    EXPECT_EQ(pool->allocate(10), held);
    pool->release(held);
    pool->release(next);
}

TEST(MemoryPool, CallerErrorsAreAssertions) {
    MemoryPool* pool = FreshPool();
    int notFromPool = 0;
    EXPECT_EQ(AssertionText([&] { pool->release(nullptr); }), "memblk");
    EXPECT_EQ(AssertionText([&] { pool->release(&notFromPool); }), "_sizeMap.count(memblk) > 0");
    void* block = pool->allocate(1);
    pool->release(block);
    EXPECT_EQ(AssertionText([&] { pool->release(block); }), "_freeBlocks.count(memblk) == 0");
    // The pool stays usable after its assertions.
    EXPECT_EQ(pool->allocate(1), block);
    pool->release(block);
}

TEST(MemoryPool, RequestTooLargeForItsClassIsRefused) {
    MemoryPool* pool = FreshPool();
    EXPECT_THROW(pool->allocate(UINT32_MAX), SystemException);
    EXPECT_THROW(pool->allocate(UINT32_MAX - 1023), SystemException);
}

TEST(MemoryPool, InstanceIsOneObject) { EXPECT_EQ(MemoryPool::instance(), MemoryPool::instance()); }

TEST(MemoryPool, FreeListsKeepNoMoreThanTheirBoundAfterAFlood) {
    MemoryPool* pool = FreshPool();
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    // A 60-byte frame takes a whole page; a 5000-byte one the pages of its 5 KB class.
    EXPECT_EQ(MemoryPool::footprint(60), page);
    EXPECT_EQ(MemoryPool::footprint(5000), (5120 + page - 1) / page * page);

    pool->heldBytes().setBound(10 * page);
    std::vector<void*> flood;
    for (int i = 0; i < 100; ++i) {
        flood.push_back(pool->allocate(60));
    }
    EXPECT_EQ(pool->heldBytes().held(), 0u);
    for (void* block : flood) {
        pool->release(block);
    }
    // The first ten wait for reuse; the other ninety went back to the system.
    EXPECT_EQ(pool->heldBytes().held(), 10 * page);
    void* reused = pool->allocate(60);
    EXPECT_EQ(reused, flood[0]);
    EXPECT_EQ(pool->heldBytes().held(), 9 * page);
    pool->release(reused);
    pool->clear();
    EXPECT_EQ(pool->heldBytes().held(), 0u);
}
