/*
 * Tests objects derived from ISingleton, from their creation through a locked accessor to their
 * deletion when the process ends. The exit tests run in child processes, where each object reports
 * its deletion on standard error. Deletion goes from newest to oldest, and does not happen while
 * another thread is still running.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "Signal.h"
#include "basekit/ISingleton.h"
#include "basekit/IUncopyable.h"
#include "basekit/thread/Mutex.h"
#include "basekit/thread/Thread.h"

namespace {

// Announces its deletion on standard error, where the exit tests look.
class Announced : public ISingleton {
public:
    explicit Announced(const char* name) : _name(name) {}
    ~Announced() override { std::fprintf(stderr, "deleted %s\n", _name); }

private:
    // Kept as a pointer and read in the destructor, so the text must last until process exit, as
    // string literals do.
    const char* _name;
};

// The accessor pattern of the core's singletons.
class Service : public ISingleton {
public:
    static Service* instance() {
        // The lock covers both the check and the creation; otherwise two first callers could each
        // find null and construct.
        LocalMutex lock(_mutex);
        if (_instance == nullptr) {
            _instance = new Service();
        }
        return _instance;
    }
    static std::atomic<int> constructions;

private:
    Service() { ++constructions; }
    static Service* _instance;
    static Mutex _mutex;
};
Service* Service::_instance = nullptr;
Mutex Service::_mutex;
std::atomic<int> Service::constructions{0};

// A thread that is still running when the process exits.
class Lingering : public Thread {
public:
    Lingering() : Thread("lingering", PolicyNormal, PriorityNormal) {}
    void run() override {
        entered.add();
        // Nobody advances this counter, so the thread stays inside run() until the process exits.
        never.waitForAtLeast(1, 60000);
    }
    TestCounter entered, never;
};

static_assert(!std::is_copy_constructible_v<IUncopyable>);
static_assert(!std::is_copy_assignable_v<IUncopyable>);

}  // namespace

TEST(SingletonTest, AccessorCreatesOnceAcrossThreads) {
    std::vector<std::thread> threads;
    // Sized up front with one slot per thread, so the threads write to separate elements without a
    // lock and nothing is reallocated under them.
    std::vector<Service*> seen(8, nullptr);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&seen, i] { seen[i] = Service::instance(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (Service* s : seen) {
        EXPECT_EQ(s, Service::instance());
    }
    EXPECT_EQ(Service::constructions.load(), 1);
}

// A bare new is enough here: the test keeps no pointer, yet all three objects are deleted at exit.
TEST(SingletonExitTest, DeletedAtExitInReverseOrder) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            new Announced("first");
            new Announced("second");
            new Announced("third");
            std::exit(0);
        },
        testing::ExitedWithCode(0), "deleted third\ndeleted second\ndeleted first\n");
}

TEST(SingletonExitTest, KeptAliveWhileThreadsStillRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            new Announced("in use");
            static Lingering* lingering = new Lingering();
            lingering->start();
            if (!lingering->entered.waitForAtLeast(1)) {
                // A code other than the expected 0, so the test fails if the thread never got
                // going instead of passing without one.
                std::exit(3);
            }
            std::fprintf(stderr, "exiting\n");
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        testing::AllOf(testing::HasSubstr("exiting"), testing::Not(testing::HasSubstr("deleted"))));
}
