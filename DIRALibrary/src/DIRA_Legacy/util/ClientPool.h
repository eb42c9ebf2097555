#pragma once

// The live, playback and setup client pools: one template, SessionClientPool,
// over the bookkeeping they share (ClientPool): an idle client is reused
// before a new one is made, a released client becomes idle, and at the end
// every client is taken out to be deleted. Each pool names how its client
// meets its listener and leaves it.

#include <algorithm>
#include <list>

#include "basekit/ISingleton.h"
#include "basekit/thread/Mutex.h"

namespace Legacy {

// The one pool of a kind in the process, made by make() on first use.
template <typename Pool, typename Make>
Pool* PoolInstance(Make make) {
    static Mutex creation;
    static Pool* pool GUARDED_BY(creation) = nullptr;
    LocalMutex lock(creation);
    if (pool == nullptr) {
        pool = make();
    }
    return pool;
}

template <typename Client>
class ClientPool {
public:
    // A reused client given to its listener, or a new one made, given to its
    // listener and started; counted busy until it is released.
    template <typename Make, typename Attach, typename Start>
    Client* take(Make make, Attach attach, Start start) {
        LocalMutex lock(_mutex);
        Client* client = nullptr;
        if (!_idle.empty()) {
            client = _idle.front();
            _idle.pop_front();
            attach(client);
        } else {
            client = make();
            attach(client);
            start(client);
        }
        _busy.push_back(client);
        return client;
    }

    // A busy client leaves its listener (a late report of its connection must
    // not reach a listener that may be gone) and becomes idle; any other
    // pointer is ignored. Leaving waits for reports under way, so the pool
    // is not locked meanwhile.
    template <typename Detach>
    void giveBack(Client* client, Detach detach) {
        {
            LocalMutex lock(_mutex);
            const auto it = std::find(_busy.begin(), _busy.end(), client);
            if (it == _busy.end()) {
                return;
            }
        }
        detach(client);
        LocalMutex lock(_mutex);
        const auto it = std::find(_busy.begin(), _busy.end(), client);
        if (it != _busy.end()) {
            _busy.erase(it);
            _idle.push_back(client);
        }
    }

    // Deletes every client, busy or idle (a client's destructor ends its
    // threads); the pool keeps none.
    void deleteAll() {
        for (Client* client : takeAll()) {
            delete client;
        }
    }

private:
    // Every client, busy or idle; the pool keeps none.
    std::list<Client*> takeAll() {
        std::list<Client*> clients;
        LocalMutex lock(_mutex);
        clients.splice(clients.end(), _busy);
        clients.splice(clients.end(), _idle);
        return clients;
    }

    // Held while a client is made, given its listener and started: taken
    // before every lock those take, which are the clients' own.
    Mutex _mutex;
    std::list<Client*> _busy GUARDED_BY(_mutex);
    std::list<Client*> _idle GUARDED_BY(_mutex);
};

// The one pool of a client kind in the process (live, playback, setup): hands
// clients out and takes them back, so that each client and its dispatcher
// thread are made once and reused by later sessions. A client taken meets its
// listener through Attach (and a new one is started); a client given back
// leaves it through Detach, which waits for its reports under way.
template <typename Client, typename Listener, void (Client::*Attach)(Listener*), void (Client::*Detach)()>
class SessionClientPool : public ISingleton {
public:
    static SessionClientPool* instance() {
        return PoolInstance<SessionClientPool>([] { return new SessionClientPool(); });
    }

    Client* consume(Listener* listener) {
        return _clients.take([] { return new Client(1); }, [listener](Client* client) { (client->*Attach)(listener); },
                             [](Client* client) { client->startup(); });
    }

    void release(Client* client) {
        _clients.giveBack(client, [](Client* c) { (c->*Detach)(); });
    }

    // Ends every client's threads and deletes the clients (process end, and
    // tests that start without idle clients).
    void shutdown() { _clients.deleteAll(); }

private:
    SessionClientPool() = default;

    ClientPool<Client> _clients;
};

}  // namespace Legacy
