#pragma once

// Turns the asynchronous Pravik answers into blocking calls. A caller
// prepares the id of the answer it expects, sends its request and waits; the
// answer handler, on a selector thread, notifies the id with a result. At
// most one request per id is outstanding at a time.

#include <functional>
#include <list>
#include <map>

#include "DIRALibrary/src/DIRA_Pravik/PravikLib/imspcommand.h"
#include "DIRALibrary/src/DIRA_Pravik/PravikLib/PravikLimits.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/Mutex.h"

namespace Pravik {

// Rendezvous ids beyond the command table: the LoginSession answer of each
// stream session.
enum : uint32_t {
    SyncLiveLoginSession = 14,
    SyncPlaybackLoginSession = 15,
    SyncTaskLoginSession = 16,
};

class CommandSyncher {
public:
    class Syncher {
    public:
        Syncher() : m_condition(&m_mutex) {}
        int result();

    private:
        friend class CommandSyncher;
        void reset();
        void signal(int value);
        // Waits until a result is stored, the deadline passes or abandon
        // (tested at every wake, under the lock) says none can come.
        bool waitUntil(const Deadline& deadline, const std::function<bool()>& abandon);
        void wake();

        Mutex m_mutex;
        Condition m_condition;
        int m_result GUARDED_BY(m_mutex) = kNoAnswer;
    };

    static constexpr int kNoAnswer = -1;

    CommandSyncher() = default;
    ~CommandSyncher();

    CommandSyncher(const CommandSyncher&) = delete;
    CommandSyncher& operator=(const CommandSyncher&) = delete;

    void prepare(enCommand id);
    // True when the id's answer came by the deadline; result (if not null)
    // receives it, or -1. The waiter then gives the id's entry up itself.
    // abandon, when given, is tested whenever the waiter wakes: true ends the
    // wait early (the connection that would carry the answer is gone).
    bool wait(enCommand id, const Deadline& deadline, int* result, const std::function<bool()>& abandon = nullptr);
    // The same with a limit counted from now.
    bool wait(enCommand id, int timeLimitMs, int* result, const std::function<bool()>& abandon = nullptr) {
        return wait(id, Deadline(timeLimitMs < 0 ? 0u : static_cast<uint32_t>(timeLimitMs)), result, abandon);
    }
    // Stores the result for a prepared id; an id nobody prepared is ignored.
    void notify(enCommand id, int result);
    // Wakes every waiter to test its abandon condition again; stores nothing,
    // so a wake meant for an earlier connection costs a later waiter nothing.
    void wakeAll();

    // Synchers created so far (they are recycled, never freed before the end).
    int synchersCreatedForTest() const;

private:
    Syncher* takeIdle();
    Syncher* find(enCommand id);

    // Held while an entry's Syncher is signalled or woken.
    mutable Mutex m_entriesMutex ACQUIRED_BEFORE(Syncher::m_mutex);
    mutable Mutex m_poolMutex;
    std::map<enCommand, Syncher*> m_entries GUARDED_BY(m_entriesMutex);
    std::list<Syncher*> m_pool GUARDED_BY(m_poolMutex);
    int m_created GUARDED_BY(m_poolMutex) = 0;
};

}  // namespace Pravik
