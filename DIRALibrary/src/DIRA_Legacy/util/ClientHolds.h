#pragma once

// Operations hold the pooled client they are using. A client handed back to
// its pool while an operation still holds it goes back when the last hold
// ends: once back, another back-end may take it and connect it to another
// DVR, and a late send must not land there.

#include <functional>
#include <utility>
#include <vector>

#include "basekit/thread/Mutex.h"

namespace Legacy {

class ClientHolds {
public:
    ClientHolds() = default;
    ClientHolds(const ClientHolds&) = delete;
    ClientHolds& operator=(const ClientHolds&) = delete;

    // Hand-backs still waiting for a hold run now.
    ~ClientHolds() NO_THREAD_SAFETY_ANALYSIS {
        for (Entry& entry : _entries) {
            if (entry.handBack) {
                entry.handBack();
            }
        }
    }

    void hold(const void* client) {
        LocalMutex lock(_mutex);
        ++entryOf(client).holds;
    }

    // Ends a hold; the last one runs a hand-back that waited for it.
    void drop(const void* client) {
        std::function<void()> handBack;
        {
            LocalMutex lock(_mutex);
            Entry& entry = entryOf(client);
            if (--entry.holds > 0) {
                return;
            }
            handBack = std::move(entry.handBack);
            erase(client);
        }
        if (handBack) {
            handBack();
        }
    }

    // Runs handBack now when nobody holds the client, else at the last drop.
    void handBack(const void* client, std::function<void()> handBack) {
        {
            LocalMutex lock(_mutex);
            for (Entry& entry : _entries) {
                if (entry.client == client) {
                    entry.handBack = std::move(handBack);
                    return;
                }
            }
        }
        handBack();
    }

private:
    struct Entry {
        const void* client;
        int holds;
        std::function<void()> handBack;
    };

    Entry& entryOf(const void* client) REQUIRES(_mutex) {
        for (Entry& entry : _entries) {
            if (entry.client == client) {
                return entry;
            }
        }
        _entries.push_back(Entry{client, 0, {}});
        return _entries.back();
    }

    void erase(const void* client) REQUIRES(_mutex) {
        for (auto it = _entries.begin(); it != _entries.end(); ++it) {
            if (it->client == client) {
                _entries.erase(it);
                return;
            }
        }
    }

    Mutex _mutex;
    std::vector<Entry> _entries GUARDED_BY(_mutex);
};

// One operation's hold on a client; empty when there was none to hold.
template <typename Client>
class Held {
public:
    Held() = default;
    Held(ClientHolds* holds, Client* client) : _holds(holds), _client(client) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Held(Held&& other) noexcept : _holds(other._holds), _client(std::exchange(other._client, nullptr)) {}
    Held& operator=(Held&&) = delete;
    ~Held() {
        if (_client != nullptr) {
            _holds->drop(_client);
        }
    }

    Client* get() const { return _client; }
    Client* operator->() const { return _client; }
    explicit operator bool() const { return _client != nullptr; }

private:
    ClientHolds* _holds = nullptr;
    Client* _client = nullptr;
};

}  // namespace Legacy
