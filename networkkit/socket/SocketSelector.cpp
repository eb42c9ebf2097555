/*
 * Waits in poll for the registered descriptors and turns the result into the operation bits and
 * the count that select would give. Each wait rebuilds the poll array from the registration map,
 * with the waker's socket in slot 0 and the registered sockets behind it in map order, so results
 * are matched to items by position. Another thread ends a wait by sending a byte through the
 * waker's loopback pair, and doSelect takes that byte out before it reports sockets. The map has
 * no lock, so changes to it and the waits belong on one thread.
 */
#include "networkkit/socket/SocketSelector.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "basekit/Exception.h"
#include "networkkit/socket/ServerSocket.h"

namespace {

// The readiness sets exactly as select would fill them from poll's bits.
constexpr short kReadSet = POLLIN | POLLRDNORM | POLLRDBAND | POLLHUP | POLLERR;
constexpr short kWriteSet = POLLOUT | POLLWRNORM | POLLWRBAND | POLLERR;
constexpr short kExceptSet = POLLPRI;

// Wake-up pairs never need more than a few tries to find their own end.
constexpr int kMaxForeignConnections = 16;

}  // namespace

// The system completes a connect from the listen backlog, so one thread can connect first and
// accept its own connection afterwards.
SocketSelectWaker::SocketSelectWaker() : _pending(false) {
    ServerSocket listener;
    try {
        listener.open();
        // Only the loopback interface: nobody else has business here.
        sockaddr_in address;
        std::memset(&address, 0, sizeof(address));
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (::bind(listener.handle(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            NK_THROW_SOCKET_EXCEPTION(errno);
        }
        listener.listen(128);
        _connecting.open();
        if (_connecting.handle() < 0) {
            NK_THROW_SOCKET_EXCEPTION(errno);
        }
        const int port = listener.getSocketName().port();
        _connecting.connect("127.0.0.1", port);
        const int ownPort = _connecting.getSocketName().port();
        // Accept only our own other end; anything else that got in first is dropped.
        for (int attempt = 0;; ++attempt) {
            BK_ASSERT(attempt < kMaxForeignConnections);
            listener.accept(_accepted);
            const ImmutableSocketAddress peer = _accepted.getPeerName();
            if (peer.port() == ownPort && peer.sockAddr().sin_addr.s_addr == htonl(INADDR_LOOPBACK)) {
                break;
            }
            _accepted.close();
        }
        listener.close();
    } catch (...) {
        // The inner try keeps a failing close from replacing the first error, which the rethrow
        // below passes on.
        try {
            listener.close();
            _connecting.close();
            _accepted.close();
        } catch (...) {
        }
        throw;
    }
}

SocketSelectWaker::~SocketSelectWaker() {
    try {
        _connecting.close();
    } catch (...) {
    }
    try {
        _accepted.close();
    } catch (...) {
    }
}

void SocketSelectWaker::wakeup() {
    LocalMutex lock(_mutex);
    if (!_pending) {
        const char buff = 'X';
        const int nbytes = _accepted.write(&buff, 1);
        BK_ASSERT(nbytes == 1);
        // Set only once the byte is written, so a write that throws leaves the next wakeup free to
        // try again.
        _pending = true;
    }
}

// Call this only when a byte is waiting. Read and reset share the lock, so a concurrent wakeup
// either counts as part of this one or writes a fresh byte for the next wait.
void SocketSelectWaker::consume() {
    LocalMutex lock(_mutex);
    char buff = 0;
    const int nbytes = _connecting.read(&buff, 1);
    BK_ASSERT(nbytes == 1);
    BK_ASSERT(buff == 'X');
    _pending = false;
}

void SocketSelector::registerSocket(AbstractSocket* socket, int interestOps, void* attachment) {
    SelectionItem item;
    item.socket = socket;
    item.interestOps = interestOps;
    item.readyOps = 0;
    item.attachment = attachment;
    _registered[socket->handle()] = item;
}

void SocketSelector::unregisterSocket(AbstractSocket* socket) { _registered.erase(socket->handle()); }

int SocketSelector::select(std::vector<SelectionItem>& selected) { return doSelect(selected, -1); }

int SocketSelector::select(std::vector<SelectionItem>& selected, int milliseconds) {
    // poll takes a negative timeout as no limit, so -5 becomes 0 and just looks once.
    return doSelect(selected, milliseconds < 0 ? 0 : milliseconds);
}

int SocketSelector::selectNow(std::vector<SelectionItem>& selected) { return doSelect(selected, 0); }

int SocketSelector::doSelect(std::vector<SelectionItem>& selected, int timeoutMs) {
    const SOCKET_FD wakerFd = _waker.selectableHandle();
    _entries.clear();
    _entries.push_back(pollfd{wakerFd, POLLIN, 0});
    for (const auto& [fd, item] : _registered) {
        short events = POLLPRI;  // always watched for exceptional conditions
        if (item.interestOps & (SelectOperationConnect | SelectOperationWrite)) {
            events |= POLLOUT;
        }
        if (item.interestOps & (SelectOperationAccept | SelectOperationRead)) {
            events |= POLLIN;
        }
        _entries.push_back(pollfd{fd, events, 0});
    }

    const int polled = ::poll(_entries.data(), _entries.size(), timeoutMs);
    if (polled < 0) {
        return -1;
    }
    if (polled == 0) {
        return 0;
    }
    // select refuses a descriptor that is not open; so does this selector.
    for (const pollfd& entry : _entries) {
        // poll reports a closed descriptor here and not as a failure. Checking first means nothing
        // has been appended or consumed when -1 is returned.
        if (entry.revents & POLLNVAL) {
            errno = EBADF;
            return -1;
        }
    }

    int n = 0;
    bool wakerReady = false;
    std::vector<bool> readable(_entries.size()), writable(_entries.size()), exceptional(_entries.size());
    for (size_t i = 0; i < _entries.size(); ++i) {
        const pollfd& entry = _entries[i];
        // poll sets POLLERR and POLLHUP unasked; without the events test a socket wanting only
        // Write would count as readable.
        readable[i] = (entry.events & POLLIN) && (entry.revents & kReadSet);
        writable[i] = (entry.events & POLLOUT) && (entry.revents & kWriteSet);
        exceptional[i] = (entry.revents & kExceptSet) != 0;
        // A socket both readable and writable adds 2 here but only one item to the list.
        n += static_cast<int>(readable[i]) + static_cast<int>(writable[i]) + static_cast<int>(exceptional[i]);
        if (i == 0) {
            wakerReady = readable[0];
        }
    }
    if (wakerReady) {
        _waker.consume();
        n -= 1;
    }

    // Slot and map entry advance together, which holds only while the map is unchanged since the
    // array was built.
    size_t i = 1;
    for (auto it = _registered.begin(); it != _registered.end(); ++it, ++i) {
        it->second.readyOps = 0;
        if (it->first == wakerFd) {
            continue;
        }
        bool applied = false;
        if (exceptional[i]) {
            it->second.readyOps |= SelectOperationError;
            applied = true;
        }
        if (readable[i]) {
            if (it->second.interestOps & SelectOperationAccept) {
                it->second.readyOps |= SelectOperationAccept;
            } else {
                BK_ASSERT(it->second.interestOps & SelectOperationRead);
                it->second.readyOps |= SelectOperationRead;
            }
            applied = true;
        }
        if (writable[i]) {
            if (it->second.interestOps & SelectOperationConnect) {
                // A finished connect makes the socket writable whether it succeeded or failed;
                // SO_ERROR tells which.
                int error = 0;
                socklen_t length = sizeof(error);
                (void)::getsockopt(it->first, SOL_SOCKET, SO_ERROR, &error, &length);
                it->second.readyOps |= error != 0 ? SelectOperationError : SelectOperationConnect;
            } else {
                BK_ASSERT(it->second.interestOps & SelectOperationWrite);
                it->second.readyOps |= SelectOperationWrite;
            }
            applied = true;
        }
        if (applied) {
            selected.push_back(it->second);
        }
    }
    return n;
}
