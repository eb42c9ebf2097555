/*
 * Runs a select loop on its own thread and calls the sockets' listeners from it. Other threads
 * leave their requests in two pending collections, each under its own mutex, and wake the loop,
 * which swaps the collections out at the start of a pass. A pass applies registrations, then
 * unregistrations, asks the listeners for their interest, waits, and reports the ready sockets.
 * The selector's map and the listener map are changed only by that thread, so they need no lock
 * among themselves.
 */
#include "networkkit/socket/SocketSelectorThread.h"

#include <cerrno>
#include <exception>
#include <vector>

#include "basekit/Exception.h"
#include "basekit/logging/Log.h"

namespace {

// Rethrows the exception being handled to sort it by type, so it may be called only from inside a
// catch block; elsewhere the bare throw would end the program.
void traceFailure(const char* where) {
    try {
        throw;
    } catch (const Exception& e) {
        debugTrace("SocketSelectorThread: %s threw %s", where, e.message());
        debugTraceException(&e);
    } catch (const std::exception& e) {
        debugTrace("SocketSelectorThread: %s threw %s", where, e.what());
    } catch (...) {
        debugTrace("SocketSelectorThread: %s threw", where);
    }
}

}  // namespace

SocketSelectorThread::SocketSelectorThread()
    : Thread("SocketSelectorThread", Thread::PolicyNormal, Thread::PriorityNormal), _stop(false) {}

SocketSelectorThread::~SocketSelectorThread() {
    if (isRunning() && Thread::currentThread() != this) {
        stop();
    }
}

void SocketSelectorThread::start() { Thread::start(); }

void SocketSelectorThread::stop() {
    // The flag must be set before the wake-up. The other way round, the loop could take the byte,
    // find the flag still clear and block again with nobody left to wake it.
    _stop.store(true, std::memory_order_release);
    _selector.wakeup();
    if (Thread::currentThread() != this) {
        join();
    }
}

void SocketSelectorThread::wakeup() { _selector.wakeup(); }

void SocketSelectorThread::registerSocket(AbstractSocket* socket, ISocketSelectorThreadListener* listener,
                                          void* attachment) {
    {
        LocalMutex lock(_registrationMutex);
        WillRegisterItem item;
        item.listener = listener;
        item.attachment = attachment;
        // A second request for the same socket before the next pass replaces the first, whose
        // listener is then never asked about it.
        _pendingRegistrations[socket] = item;
    }
    _selector.wakeup();
}

void SocketSelectorThread::unregisterSocket(AbstractSocket* socket) {
    {
        LocalMutex lock(_registrationMutex);
        auto pending = _pendingRegistrations.find(socket);
        // A registration not yet applied is simply withdrawn: its listener hears nothing of it,
        // and the loop has no work to be woken for.
        if (pending != _pendingRegistrations.end()) {
            _pendingRegistrations.erase(pending);
            return;
        }
    }
    {
        LocalMutex lock(_unregistrationMutex);
        _pendingUnregistrations.insert(socket);
    }
    _selector.wakeup();
}

SocketSelector::SelectionItemMap::iterator SocketSelectorThread::findRegistered(AbstractSocket* socket) {
    SocketSelector::SelectionItemMap& registered = _selector.registeredItems();
    auto it = registered.find(socket->handle());
    // The object is compared too, because a closed socket's descriptor number may by now belong to
    // another registered socket.
    if (it != registered.end() && it->second.socket == socket) {
        return it;
    }
    // The handle may have changed behind our back; look for the object itself.
    for (it = registered.begin(); it != registered.end(); ++it) {
        if (it->second.socket == socket) {
            return it;
        }
    }
    return registered.end();
}

void SocketSelectorThread::dropFailed(AbstractSocket* socket) {
    void* attachment = nullptr;
    auto item = findRegistered(socket);
    if (item != _selector.registeredItems().end()) {
        attachment = item->second.attachment;
        _selector.registeredItems().erase(item);
    }
    auto listener = _listeners.find(socket);
    if (listener == _listeners.end()) {
        return;
    }
    // Listener and attachment are copied out before the entries are erased, and both entries are
    // gone before the call, so the listener may close the socket in it. A socket missing from the
    // selector is reported with a null attachment.
    ISocketSelectorThreadListener* told = listener->second;
    _listeners.erase(listener);
    try {
        told->socketDidUnregister(socket, attachment);
    } catch (...) {
        traceFailure("socketDidUnregister");
    }
}

void SocketSelectorThread::applyRegistrations() {
    std::map<AbstractSocket*, WillRegisterItem> copied;
    {
        LocalMutex lock(_registrationMutex);
        // Swapping lets the listeners run without the mutex, so socketWillRegister may itself call
        // registerSocket. Such a request waits for the next pass, and its wake-up makes the coming
        // select return at once.
        copied.swap(_pendingRegistrations);
    }
    for (auto& [socket, item] : copied) {
        int interest = 0;
        void* attachment = item.attachment;
        bool accepted = false;
        try {
            accepted = item.listener->socketWillRegister(socket, &interest, &attachment);
        } catch (...) {
            traceFailure("socketWillRegister");
            // A socket already known leaves through dropFailed, which tells the listener it was
            // registered with. A new one is in neither map yet, so the listener of this request is
            // told directly.
            if (_listeners.count(socket) > 0) {
                dropFailed(socket);
            } else {
                try {
                    item.listener->socketDidUnregister(socket, attachment);
                } catch (...) {
                    traceFailure("socketDidUnregister");
                }
            }
            continue;
        }
        // A refusal changes nothing: an earlier registration of the same socket stays in force.
        if (accepted) {
            // A socket registered again under a new handle leaves no stale entry.
            auto previous = findRegistered(socket);
            if (previous != _selector.registeredItems().end()) {
                _selector.registeredItems().erase(previous);
            }
            _listeners[socket] = item.listener;
            _selector.registerSocket(socket, interest, attachment);
        }
    }
}

void SocketSelectorThread::applyUnregistrations() {
    std::set<AbstractSocket*> copied;
    {
        LocalMutex lock(_unregistrationMutex);
        copied.swap(_pendingUnregistrations);
    }
    for (AbstractSocket* socket : copied) {
        auto listener = _listeners.find(socket);
        auto item = findRegistered(socket);
        if (listener == _listeners.end() || item == _selector.registeredItems().end()) {
            debugTrace("SocketSelectorThread: unregistration of an unknown socket %p ignored",
                       static_cast<void*>(socket));
            if (listener != _listeners.end()) {
                _listeners.erase(listener);
            }
            continue;
        }
        // A copy, since erasing the entry invalidates the iterator before the listener is called.
        const SelectionItem removed = item->second;
        _selector.registeredItems().erase(item);
        ISocketSelectorThreadListener* told = listener->second;
        _listeners.erase(listener);
        try {
            told->socketDidUnregister(removed.socket, removed.attachment);
        } catch (...) {
            traceFailure("socketDidUnregister");
        }
    }
}

void SocketSelectorThread::run() {
    _selectorThread.bindToCurrentThread();
    _selectorThread.assertOnThread("SocketSelectorThread");
    std::vector<SelectionItem> selected;
    std::vector<AbstractSocket*> failed;
    while (!_stop.load(std::memory_order_acquire)) {
        try {
            // Registrations go first: a socket whose request was just swapped out and which is
            // unregistered meanwhile can then be found and removed in the same pass.
            applyRegistrations();
            applyUnregistrations();

            failed.clear();
            {
                LocalMutex lock(_registrationMutex);
                for (auto& [fd, item] : _selector.registeredItems()) {
                    auto listener = _listeners.find(item.socket);
                    if (listener == _listeners.end()) {
                        continue;
                    }
                    try {
                        listener->second->socketWillSelect(item.socket, &item.interestOps);
                    } catch (...) {
                        traceFailure("socketWillSelect");
                        // Only noted here: dropFailed erases from the map this loop walks, and its
                        // callback may call registerSocket, which needs the mutex held here.
                        failed.push_back(item.socket);
                    }
                }
            }
            for (AbstractSocket* socket : failed) {
                dropFailed(socket);
            }

            selected.clear();
            // Waits without a time limit. A wake-up alone gives 0 and an empty list, so the loop
            // goes straight on to the next pass and sees new requests or the stop flag.
            const int n = _selector.select(selected);
            if (n < 0) {
                // A signal only interrupted the wait, so the pass starts over; other errors end
                // the loop.
                if (errno == EINTR) {
                    continue;
                }
                debugTrace("Selector Error!");
                break;
            }
            failed.clear();
            for (const SelectionItem& item : selected) {
                auto listener = _listeners.find(item.socket);
                if (listener == _listeners.end()) {
                    continue;
                }
                try {
                    listener->second->socketSelected(item.socket, item.readyOps, item.attachment);
                } catch (...) {
                    traceFailure("socketSelected");
                    // Dropped after the loop, so the other ready sockets are served first.
                    failed.push_back(item.socket);
                }
            }
            for (AbstractSocket* socket : failed) {
                dropFailed(socket);
            }
        } catch (...) {
            // Only the selector itself can get here (its waker misbehaved).
            traceFailure("the selector");
            debugTrace("Selector Error!");
            break;
        }
    }
    // Sockets still registered when the loop ends get no socketDidUnregister; closing them is left
    // to their owners.
    _selector.clear();
    _listeners.clear();
}
