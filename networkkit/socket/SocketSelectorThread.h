#pragma once

#include <atomic>
#include <map>
#include <set>

#include "basekit/thread/Mutex.h"
#include "basekit/thread/OwnerThread.h"
#include "basekit/thread/Thread.h"
#include "networkkit/socket/SocketSelector.h"

// What a SocketSelectorThread asks and tells about a socket; every call comes
// on the selector thread, one after another.
class ISocketSelectorThreadListener {
public:
    virtual ~ISocketSelectorThreadListener() = default;
    // A registration is applied: true registers the socket with the interest
    // written (it starts at 0) and the attachment as it is after the call.
    virtual bool socketWillRegister(AbstractSocket* socket, int* interestOps, void** attachment) = 0;
    // The socket has left the selector; the listener may close it now.
    virtual void socketDidUnregister(AbstractSocket* socket, void* attachment) = 0;
    // Before every select: edit the interest in place. registerSocket,
    // unregisterSocket and wakeup must not be called from here.
    virtual void socketWillSelect(AbstractSocket* socket, int* interestOps) = 0;
    virtual void socketSelected(AbstractSocket* socket, int readyOps, void* attachment) = 0;
};

// Runs one SocketSelector on a thread of its own for its listeners. Sockets
// are handed over from any thread; all socket work then happens on this one.
// A listener callback that throws takes its socket out of the selector, and
// the listener is told with socketDidUnregister.
class SocketSelectorThread : public Thread {
public:
    struct WillRegisterItem {
        ISocketSelectorThreadListener* listener = nullptr;
        void* attachment = nullptr;
    };

    SocketSelectorThread();
    // Stops a thread the owner left running, so that it never outlives the object.
    ~SocketSelectorThread() override;

    void start();
    // Sets the stop flag, wakes the thread and joins it (except when called
    // on the selector thread itself, which then just ends after the pass).
    void stop();
    void wakeup();
    void registerSocket(AbstractSocket* socket, ISocketSelectorThreadListener* listener, void* attachment);
    void unregisterSocket(AbstractSocket* socket);

    void run() override;

private:
    void applyRegistrations() REQUIRES(_selectorThread);
    void applyUnregistrations() REQUIRES(_selectorThread);
    // Takes a socket whose listener failed out of the selector and tells it.
    void dropFailed(AbstractSocket* socket) REQUIRES(_selectorThread);
    SocketSelector::SelectionItemMap::iterator findRegistered(AbstractSocket* socket);

    // The selector's registered items are used on the selector thread only;
    // its wake-up is any thread's.
    SocketSelector _selector;
    // Also held while the listeners are asked before a select: taken before
    // any lock a listener takes there (a Pravik session's send mutex).
    Mutex _registrationMutex;
    Mutex _unregistrationMutex;
    std::map<AbstractSocket*, WillRegisterItem> _pendingRegistrations GUARDED_BY(_registrationMutex);
    std::set<AbstractSocket*> _pendingUnregistrations GUARDED_BY(_unregistrationMutex);
    // The thread of the current run, bound as it starts.
    OwnerThread _selectorThread;
    std::map<AbstractSocket*, ISocketSelectorThreadListener*> _listeners GUARDED_BY(_selectorThread);
    std::atomic<bool> _stop;
};
