#pragma once

#include <poll.h>

#include <map>
#include <vector>

#include "basekit/thread/Mutex.h"
#include "networkkit/socket/Socket.h"

// Operation bits, used both for interest and for readiness.
enum SelectOperation {
    SelectOperationAccept = 0x01,   // readable while Accept is wanted
    SelectOperationConnect = 0x02,  // writable with no pending error while Connect is wanted
    SelectOperationRead = 0x04,     // readable (Accept not wanted)
    SelectOperationWrite = 0x08,    // writable (Connect not wanted)
    SelectOperationError = 0x10,    // exceptional condition, or a pending connect failed
};

// One registered socket; copied by value into result lists.
struct SelectionItem {
    AbstractSocket* socket = nullptr;  // not owned
    int interestOps = 0;
    int readyOps = 0;
    void* attachment = nullptr;  // the registrant's, not owned
};

// A connected pair of loopback sockets through which any thread can end a
// blocked select at once. At most one wake-up byte is in flight, so a
// wake-up never blocks.
class SocketSelectWaker {
public:
    SocketSelectWaker();
    ~SocketSelectWaker();

    SocketSelectWaker(const SocketSelectWaker&) = delete;
    SocketSelectWaker& operator=(const SocketSelectWaker&) = delete;

    void wakeup();
    void consume();
    SOCKET_FD selectableHandle() const { return _connecting.handle(); }

private:
    Socket _accepted;    // written by wakeup()
    Socket _connecting;  // watched by the selector
    Mutex _mutex;
    bool _pending GUARDED_BY(_mutex);
};

// Multiplexes the registered sockets on one thread. Not thread-safe apart
// from wakeup(), which any thread may call.
class SocketSelector {
public:
    typedef std::map<int, SelectionItem> SelectionItemMap;

    SocketSelector() = default;
    ~SocketSelector() = default;

    SocketSelector(const SocketSelector&) = delete;
    SocketSelector& operator=(const SocketSelector&) = delete;

    // Replaces an entry of the same descriptor.
    void registerSocket(AbstractSocket* socket, int interestOps, void* attachment);
    void unregisterSocket(AbstractSocket* socket);
    void clear() { _registered.clear(); }
    // Keyed by descriptor, in ascending order; interests may be edited in place.
    SelectionItemMap& registeredItems() { return _registered; }

    // Appends the ready items (ascending descriptor) to `selected` and returns
    // the number of readiness memberships, -1 on failure (code in errno; a
    // descriptor closed behind the selector's back gives EBADF). A wake-up
    // alone gives 0.
    int select(std::vector<SelectionItem>& selected);
    int select(std::vector<SelectionItem>& selected, int milliseconds);
    int selectNow(std::vector<SelectionItem>& selected);
    void wakeup() { _waker.wakeup(); }

private:
    int doSelect(std::vector<SelectionItem>& selected, int timeoutMs);

    SocketSelectWaker _waker;
    SelectionItemMap _registered;
    std::vector<pollfd> _entries;
};
