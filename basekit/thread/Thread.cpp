#include "basekit/thread/Thread.h"

#include <cxxabi.h>
#include <sched.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <map>

#include "basekit/Exception.h"
#include "basekit/logging/Log.h"
#include "basekit/thread/internal/NullThread.h"
#include "basekit/thread/internal/ThreadRegistry.h"

namespace {

// Kernel thread id -> the Thread running on it, for every thread whose entry
// has registered and not yet unregistered.
struct Registry {
    Mutex mutex;
    std::map<int, Thread*> threads GUARDED_BY(mutex);
};

Registry& registry() {
    // Never freed: threads that still run at process exit keep using it.
    static Registry* const instance = new Registry();
    return *instance;
}

// Created before main so that the first thread entries do not race on it.
[[maybe_unused]] const Registry& registryAtStartup = registry();

// Linux keeps at most 15 characters of a thread name; the full name stays
// in the Thread.
void setSystemThreadName(pthread_t thread, const char* name) {
    char shortName[16];
    std::snprintf(shortName, sizeof(shortName), "%s", name);
    pthread_setname_np(thread, shortName);
}

void reportUncaught(Thread* thread, Exception* exception) {
    try {
        DefaultUncaughtExceptionHandler::instance()->uncaughtException(thread, exception);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // Nothing may escape a thread's entry.
    }
}

}  // namespace

bool threadRegistryHasOtherThreads() {
    int self = Thread::currentThreadId();
    Registry& reg = registry();
    LocalMutex lock(reg.mutex);
    for (const auto& entry : reg.threads) {
        if (entry.first != self) {
            return true;
        }
    }
    return false;
}

Thread::Thread(const char* name, Policy policy, Priority priority)
    : _policy(policy), _priority(priority), _runnable(this), _name(name ? name : "") {}

Thread::~Thread() {
    // Not joined by its owner: let the system reclaim the thread when it ends.
    if (_joinable) {
        pthread_detach(_handle);
    }
}

void Thread::start() {
    LocalMutex lock(_control);
    BK_ASSERT(isRunning() == false);
    if (_joinable) {
        // The previous run has ended but was never joined: reclaim it.
        pthread_join(_handle, nullptr);
        _joinable = false;
    }
    _running.store(true, std::memory_order_release);
    pthread_t handle;
    int result = pthread_create(&handle, nullptr, &Thread::threadFunc, this);
    if (result != 0) {
        _running.store(false, std::memory_order_release);
        throw SystemException("SystemException", __FILE__, __LINE__, __PRETTY_FUNCTION__, result);
    }
    // Named here as well as by the thread itself, so that the name is
    // visible as soon as start() returns, even before the thread first runs.
    setSystemThreadName(handle, _name.c_str());
    _handle = handle;
    _joinable = true;
}

void Thread::join() {
    pthread_t handle;
    {
        LocalMutex lock(_control);
        // A thread never joins itself; its owner does.
        if (!_joinable || pthread_equal(_handle, pthread_self())) {
            return;
        }
        // Taken out before waiting, so the system thread is joined exactly
        // once and the lock is not held while the thread may still use it.
        handle = _handle;
        _joinable = false;
    }
    pthread_join(handle, nullptr);
}

void* Thread::threadFunc(void* argument) {
    static_cast<Thread*>(argument)->threadMain();
    return nullptr;
}

void Thread::threadMain() {
    const int id = currentThreadId();
    _id.store(id, std::memory_order_release);
    setSystemThreadName(pthread_self(), _name.c_str());

    Registry& reg = registry();
    bool registered = false;
    auto unregister = [&]() {
        if (registered) {
            LocalMutex lock(reg.mutex);
            reg.threads.erase(id);
            registered = false;
        }
    };

    try {
        {
            LocalMutex lock(reg.mutex);
            BK_ASSERT_TEXT(reg.threads.count(id) == 0, "_threads.count(thread->_id) == 0");
            reg.threads[id] = this;
            registered = true;
        }
        setSchedPriority(_policy, _priority);
        debugTrace("Starting thread: \"%s\"(ID=%u) %x", name(), static_cast<unsigned>(id),
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
        _runnable->run();
        debugTrace("Finishing thread: \"%s\"(ID=%u)", name(), static_cast<unsigned>(id));
        {
            LocalMutex lock(reg.mutex);
            BK_ASSERT_TEXT(reg.threads.count(id) > 0, "_threads.count(thread->_id) > 0");
            reg.threads.erase(id);
            registered = false;
        }
    } catch (abi::__forced_unwind&) {
        // pthread_exit or cancellation: the unwind must go on.
        unregister();
        _running.store(false, std::memory_order_release);
        throw;
    } catch (Exception& exception) {
        debugTraceException(&exception);
        reportUncaught(this, &exception);
    } catch (std::exception& exception) {
        StandardException wrapped(exception);
        reportUncaught(this, &wrapped);
    } catch (...) {
        UnknownException unknown;
        reportUncaught(this, &unknown);
    }
    unregister();
    // Last touch of this object: from here the owner may restart or delete it.
    _running.store(false, std::memory_order_release);
}

Thread* Thread::currentThread() {
    int id = currentThreadId();
    {
        Registry& reg = registry();
        LocalMutex lock(reg.mutex);
        auto found = reg.threads.find(id);
        if (found != reg.threads.end()) {
            return found->second;
        }
    }
    return NullThread::instance();
}

int Thread::currentThreadId() { return static_cast<int>(gettid()); }

void Thread::sleep(int milliseconds) {
    if (milliseconds <= 0) {
        return;
    }
    timespec duration{};
    duration.tv_sec = milliseconds / 1000;
    duration.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    nanosleep(&duration, nullptr);
}

void Thread::yield() { sched_yield(); }

void Thread::setSchedPriority(Policy /*policy*/, Priority /*priority*/) {
    // Every thread runs with ordinary time-sharing scheduling at priority 0,
    // whatever class the caller asked for: real-time classes need privileges
    // and their priorities are outside what the system accepts.
    int currentPolicy = 0;
    sched_param parameters{};
    int result = pthread_getschedparam(pthread_self(), &currentPolicy, &parameters);
    if (result != 0) {
        throw SystemException("SystemException", __FILE__, __LINE__, __PRETTY_FUNCTION__, result);
    }
    parameters.sched_priority = 0;
    result = pthread_setschedparam(pthread_self(), SCHED_OTHER, &parameters);
    if (result != 0) {
        throw SystemException("SystemException", __FILE__, __LINE__, __PRETTY_FUNCTION__, result);
    }
}
