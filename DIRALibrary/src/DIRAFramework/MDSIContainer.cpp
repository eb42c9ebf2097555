/*
 * Tracks which back-ends are registered and how many calls each has running, so that deletion
 * waits for the last user. A call is bracketed by BeginCall and EndCall on the same thread,
 * because the count is kept both in the entry and per thread. Retire compares the two counts to
 * tell other threads' calls from its own. Deleting is left to the caller that receives a non-null
 * pointer from Retire or EndCall.
 */
#include "DIRALibrary/src/DIRAFramework/MDSIContainer.h"

#include "basekit/Exception.h"

namespace {
// Calls this thread has running, per handle; a release from inside one of
// them must not wait for itself.
thread_local std::map<unsigned long, unsigned> t_callsOnThisThread;

unsigned CallsOnThisThread(unsigned long handle) {
    auto it = t_callsOnThisThread.find(handle);
    return it == t_callsOnThisThread.end() ? 0 : it->second;
}
}  // namespace

CMDSIContainer* CMDSIContainer::_instance = nullptr;
Mutex CMDSIContainer::_instanceMutex;

CMDSIContainer* CMDSIContainer::GetInstance() {
    LocalMutex lock(_instanceMutex);
    if (_instance == nullptr) {
        _instance = new CMDSIContainer();
    }
    return _instance;
}

CMDSIContainer::CMDSIContainer() = default;

// The back-ends still registered are not touched.
CMDSIContainer::~CMDSIContainer() = default;

bool CMDSIContainer::IsValid(unsigned long handle) {
    LocalMutex lock(_mutex);
    auto it = _registry.find(handle);
    return it != _registry.end() && it->second.registered;
}

void CMDSIContainer::Add(CMDSISuperClass* backEnd) {
    BK_ASSERT(backEnd != nullptr);
    const unsigned long handle = reinterpret_cast<unsigned long>(backEnd);
    LocalMutex lock(_mutex);
    // Creates the entry if there is none. For an existing one, calls is left alone, so calls still
    // running stay counted.
    Entry& entry = _registry[handle];
    entry.backEnd = backEnd;
    entry.registered = true;
    entry.deleteOnLastCall = false;
}

bool CMDSIContainer::Remove(unsigned long handle) {
    LocalMutex lock(_mutex);
    auto it = _registry.find(handle);
    if (it == _registry.end() || !it->second.registered) {
        return false;
    }
    it->second.registered = false;
    // With calls running, the entry stays for EndCall to count down. deleteOnLastCall is still
    // false, so the last EndCall erases it and returns null.
    if (it->second.calls == 0) {
        _registry.erase(it);
    }
    return true;
}

CMDSISuperClass* CMDSIContainer::BeginCall(unsigned long handle) {
    LocalMutex lock(_mutex);
    auto it = _registry.find(handle);
    if (it == _registry.end() || !it->second.registered) {
        return nullptr;
    }
    ++it->second.calls;
    ++t_callsOnThisThread[handle];
    return it->second.backEnd;
}

CMDSISuperClass* CMDSIContainer::EndCall(unsigned long handle) {
    LocalMutex lock(_mutex);
    auto mine = t_callsOnThisThread.find(handle);
    if (mine != t_callsOnThisThread.end() && --mine->second == 0) {
        // Dropping the zero count keeps the thread's map from growing with every handle it has
        // used.
        t_callsOnThisThread.erase(mine);
    }
    auto it = _registry.find(handle);
    if (it == _registry.end()) {
        return nullptr;
    }
    Entry& entry = it->second;
    if (entry.calls > 0) {
        --entry.calls;
    }
    if (entry.registered) {
        return nullptr;
    }
    if (entry.calls == 0) {
        // Read before the erase below, which destroys the entry.
        CMDSISuperClass* doomed = entry.deleteOnLastCall ? entry.backEnd : nullptr;
        if (!entry.idle) {
            _registry.erase(it);
        } else {
            // A releasing thread is waiting; it removes the entry itself.
            entry.idle->signal();
        }
        return doomed;
    }
    if (entry.idle) {
        entry.idle->signal();
    }
    return nullptr;
}

CMDSISuperClass* CMDSIContainer::Retire(unsigned long handle) {
    LocalMutex lock(_mutex);
    auto it = _registry.find(handle);
    if (it == _registry.end() || !it->second.registered) {
        return nullptr;
    }
    Entry& entry = it->second;
    // Cleared before waiting, so BeginCall refuses new calls and the count can only fall.
    entry.registered = false;
    const unsigned mine = CallsOnThisThread(handle);
    if (entry.calls > mine) {
        // A set idle also tells EndCall not to erase the entry, so the reference held here stays
        // valid through the wait.
        entry.idle = std::make_unique<Condition>(&_mutex);
        // Its own calls cannot end while it waits here. With 3 calls of which 1 is its own, it
        // waits until the count is 1, then leaves the deletion to its EndCall.
        while (entry.calls > mine) {
            entry.idle->wait();
        }
        // Without this reset, this thread's last EndCall would signal a waiter that is gone and
        // leave the entry behind.
        entry.idle.reset();
    }
    if (entry.calls == 0) {
        CMDSISuperClass* backEnd = entry.backEnd;
        _registry.erase(it);
        return backEnd;
    }
    entry.deleteOnLastCall = true;
    return nullptr;
}
