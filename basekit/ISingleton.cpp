#include "basekit/ISingleton.h"

#include "basekit/thread/internal/ThreadRegistry.h"

namespace {
// Singletons left alive at exit stay reachable here (volatile: the store is
// never read back, but must not be dropped).
std::vector<ISingleton*>* volatile keptAtExit = nullptr;
}  // namespace

ISingleton::SingletonDestroyer& ISingleton::destroyer() {
    // Constructed on the first registration, so it is destroyed before every
    // static that existed by then, and after those created later.
    static SingletonDestroyer instance;
    return instance;
}

ISingleton::ISingleton() { destroyer().add(this); }

void ISingleton::SingletonDestroyer::add(ISingleton* singleton) {
    LocalMutex lock(_mutex);
    if (_singletons == nullptr) {
        _singletons = new std::vector<ISingleton*>();
    }
    _singletons->push_back(singleton);
}

ISingleton::SingletonDestroyer::~SingletonDestroyer() {
    std::vector<ISingleton*>* singletons;
    {
        LocalMutex lock(_mutex);
        singletons = _singletons;
        _singletons = nullptr;
    }
    if (singletons == nullptr) {
        return;
    }
    // Threads of the system that still run at exit may be using these
    // objects: then they are not freed (the process is ending anyway).
    if (threadRegistryHasOtherThreads()) {
        keptAtExit = singletons;
        return;
    }
    // The last registered is deleted first.
    for (auto it = singletons->rbegin(); it != singletons->rend(); ++it) {
        if (*it != nullptr) {
            delete *it;
            *it = nullptr;
        }
    }
    delete singletons;
}
