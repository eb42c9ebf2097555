#pragma once

// A DVR family's time limits, one shape for every back-end. The family
// states its limits once, as a struct of named values with their reasons
// and the protocol's values as defaults:
//
//     struct HarbexLimits {
//         uint32_t replyTimeoutMs = 30000;  // a reply not in by then fails its exchange
//     };
//     using HarbexTiming = FamilyTiming<HarbexLimits>;  // in the family's namespace
//
// A call reads Current() once when it starts and keeps that copy for all its
// waits. Tests shorten the limits for the whole process with Set (designated
// initialisers keep the protocol's value for what they leave out) and put
// them back with Reset.

#include "basekit/thread/Mutex.h"

template <class Limits>
class FamilyTiming {
public:
    static Limits Current() {
        Store& store = TheStore();
        LocalMutex lock(store.mutex);
        return store.limits;
    }
    static void Set(const Limits& limits) {
        Store& store = TheStore();
        LocalMutex lock(store.mutex);
        store.limits = limits;
    }
    // The protocol's values.
    static void Reset() { Set(Limits{}); }

private:
    struct Store {
        Mutex mutex;
        Limits limits GUARDED_BY(mutex){};
    };
    static Store& TheStore() {
        static Store store;
        return store;
    }
};
