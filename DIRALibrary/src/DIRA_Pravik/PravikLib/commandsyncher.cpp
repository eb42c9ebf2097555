#include "DIRALibrary/src/DIRA_Pravik/PravikLib/commandsyncher.h"

#include <set>


namespace Pravik {

// ---- Syncher ----

int CommandSyncher::Syncher::result() {
    LocalMutex lock(m_mutex);
    return m_result;
}

void CommandSyncher::Syncher::reset() {
    LocalMutex lock(m_mutex);
    m_result = kNoAnswer;
}

void CommandSyncher::Syncher::signal(int value) {
    LocalMutex lock(m_mutex);
    m_result = value;
    m_condition.signal();
}

void CommandSyncher::Syncher::wake() {
    LocalMutex lock(m_mutex);
    m_condition.signal();
}

bool CommandSyncher::Syncher::waitUntil(const Deadline& deadline, const std::function<bool()>& abandon) {
    LocalMutex lock(m_mutex);
    // A wake without a stored result is not an answer: wait again, to the
    // same deadline.
    while (m_result == kNoAnswer) {
        if (abandon && abandon()) {
            return false;
        }
        if (!deadline.Wait(m_mutex, m_condition)) {
            return false;
        }
    }
    return true;
}

// ---- CommandSyncher ----

CommandSyncher::~CommandSyncher() {
    std::set<Syncher*> owned(m_pool.begin(), m_pool.end());
    for (auto& [id, syncher] : m_entries) {
        owned.insert(syncher);
    }
    for (Syncher* syncher : owned) {
        delete syncher;
    }
}

CommandSyncher::Syncher* CommandSyncher::takeIdle() {
    LocalMutex lock(m_poolMutex);
    if (!m_pool.empty()) {
        Syncher* syncher = m_pool.front();
        m_pool.pop_front();
        return syncher;
    }
    ++m_created;
    return new Syncher();
}

CommandSyncher::Syncher* CommandSyncher::find(enCommand id) {
    LocalMutex lock(m_entriesMutex);
    auto it = m_entries.find(id);
    return it == m_entries.end() ? nullptr : it->second;
}

void CommandSyncher::prepare(enCommand id) {
    Syncher* syncher = find(id);
    if (syncher == nullptr) {
        syncher = takeIdle();
    }
    syncher->reset();
    LocalMutex lock(m_entriesMutex);
    m_entries[id] = syncher;
}

bool CommandSyncher::wait(enCommand id, const Deadline& deadline, int* result, const std::function<bool()>& abandon) {
    Syncher* syncher = find(id);
    if (syncher == nullptr) {
        // Not prepared: nothing can answer it.
        if (result != nullptr) {
            *result = kNoAnswer;
        }
        return false;
    }
    // The entry stays in the map until here, so an answer that came before
    // the wait began is found in it and none can be lost in between.
    const bool answered = syncher->waitUntil(deadline, abandon);
    const int value = syncher->result();
    if (result != nullptr) {
        *result = value;
    }
    bool owned = false;
    {
        LocalMutex lock(m_entriesMutex);
        auto it = m_entries.find(id);
        if (it != m_entries.end() && it->second == syncher) {
            m_entries.erase(it);
            owned = true;
        }
    }
    if (owned) {
        LocalMutex lock(m_poolMutex);
        m_pool.push_back(syncher);
    }
    return answered;
}

void CommandSyncher::notify(enCommand id, int result) {
    // The entries lock is held while the result is stored, so the waiter
    // cannot hand the Syncher back to the pool (and another id take it) in
    // between.
    LocalMutex lock(m_entriesMutex);
    auto it = m_entries.find(id);
    if (it != m_entries.end()) {
        it->second->signal(result);
    }
}

void CommandSyncher::wakeAll() {
    // Under the entries lock, so no Syncher goes back to the pool meanwhile.
    LocalMutex lock(m_entriesMutex);
    for (auto& [id, syncher] : m_entries) {
        syncher->wake();
    }
}

int CommandSyncher::synchersCreatedForTest() const {
    LocalMutex lock(m_poolMutex);
    return m_created;
}

}  // namespace Pravik
