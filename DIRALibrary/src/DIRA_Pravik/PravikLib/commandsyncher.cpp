#include "DIRALibrary/src/DIRA_Pravik/PravikLib/commandsyncher.h"

#include <set>

#include "basekit/ClockTick.h"

// ---- Syncher ----

int CommandSyncher::Syncher::result() {
    LocalMutex lock(mutex_);
    return result_;
}

void CommandSyncher::Syncher::reset() {
    LocalMutex lock(mutex_);
    result_ = kNoAnswer;
}

void CommandSyncher::Syncher::signal(int value) {
    LocalMutex lock(mutex_);
    result_ = value;
    condition_.signal();
}

void CommandSyncher::Syncher::wake() {
    LocalMutex lock(mutex_);
    condition_.signal();
}

bool CommandSyncher::Syncher::waitUntil(uint32_t startTick, int limitMs, const std::function<bool()>& abandon) {
    LocalMutex lock(mutex_);
    // A wake without a stored result is not an answer: wait again for what
    // is left of the limit.
    while (result_ == kNoAnswer) {
        if (abandon && abandon()) {
            return false;
        }
        const uint32_t elapsed = ClockTick::differenceFromCurrent(startTick);
        if (limitMs <= 0 || elapsed >= static_cast<uint32_t>(limitMs)) {
            return false;
        }
        condition_.wait(limitMs - static_cast<int>(elapsed));
    }
    return true;
}

// ---- CommandSyncher ----

CommandSyncher::~CommandSyncher() {
    std::set<Syncher*> owned(pool_.begin(), pool_.end());
    for (auto& [id, syncher] : entries_) {
        owned.insert(syncher);
    }
    for (Syncher* syncher : owned) {
        delete syncher;
    }
}

CommandSyncher::Syncher* CommandSyncher::takeIdle() {
    LocalMutex lock(poolMutex_);
    if (!pool_.empty()) {
        Syncher* syncher = pool_.front();
        pool_.pop_front();
        return syncher;
    }
    ++created_;
    return new Syncher();
}

CommandSyncher::Syncher* CommandSyncher::find(enCommand id) {
    LocalMutex lock(entriesMutex_);
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : it->second;
}

void CommandSyncher::prepare(enCommand id) {
    Syncher* syncher = find(id);
    if (syncher == nullptr) {
        syncher = takeIdle();
    }
    syncher->reset();
    LocalMutex lock(entriesMutex_);
    entries_[id] = syncher;
}

bool CommandSyncher::wait(enCommand id, int timeLimitMs, int* result, const std::function<bool()>& abandon) {
    const uint32_t start = ClockTick::current();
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
    const bool answered = syncher->waitUntil(start, timeLimitMs, abandon);
    const int value = syncher->result();
    if (result != nullptr) {
        *result = value;
    }
    bool owned = false;
    {
        LocalMutex lock(entriesMutex_);
        auto it = entries_.find(id);
        if (it != entries_.end() && it->second == syncher) {
            entries_.erase(it);
            owned = true;
        }
    }
    if (owned) {
        LocalMutex lock(poolMutex_);
        pool_.push_back(syncher);
    }
    return answered;
}

void CommandSyncher::notify(enCommand id, int result) {
    // The entries lock is held while the result is stored, so the waiter
    // cannot hand the Syncher back to the pool (and another id take it) in
    // between.
    LocalMutex lock(entriesMutex_);
    auto it = entries_.find(id);
    if (it != entries_.end()) {
        it->second->signal(result);
    }
}

void CommandSyncher::wakeAll() {
    // Under the entries lock, so no Syncher goes back to the pool meanwhile.
    LocalMutex lock(entriesMutex_);
    for (auto& [id, syncher] : entries_) {
        syncher->wake();
    }
}

int CommandSyncher::synchersCreated() const {
    LocalMutex lock(poolMutex_);
    return created_;
}
