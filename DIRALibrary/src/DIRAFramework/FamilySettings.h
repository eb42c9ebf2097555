#pragma once

// A DVR family's settings that tests change for the whole process, one shape
// for every back-end: its time limits and the bounds of the buffers a DVR can
// fill. The family states both sets once, side by side in its
// <Family>Limits.h, as structs of named values with their reasons and the
// protocol's values as defaults, every time limit a uint32_t of milliseconds
// named ...Ms, every bound a uint64_t of bytes named ...Bytes:
//
//     struct HarbexLimits {
//         uint32_t replyTimeoutMs = 30000;  // a reply not in by then fails its exchange
//     };
//     using HarbexTiming = FamilySettings<HarbexLimits>;  // in the family's namespace
//
//     struct HarbexBufferBounds {
//         uint64_t liveBytes = kLiveBufferBoundBytes;  // one live message, the largest the protocol allows
//     };
//     using HarbexBuffers = FamilySettings<HarbexBufferBounds>;
//
// A call reads Current() once when it starts and keeps that copy for all its
// waits; a buffer reads its bound when it is made. Tests change the values
// with Set (designated initialisers keep the protocol's value for what they
// leave out) and put them back with Reset.

#include "basekit/thread/Mutex.h"

template <class Values>
class FamilySettings {
public:
    static Values Current() {
        Store& store = TheStore();
        LocalMutex lock(store.mutex);
        return store.values;
    }
    static void Set(const Values& values) {
        Store& store = TheStore();
        LocalMutex lock(store.mutex);
        store.values = values;
    }
    // The protocol's values.
    static void Reset() { Set(Values{}); }

private:
    struct Store {
        Mutex mutex;
        Values values GUARDED_BY(mutex){};
    };
    static Store& TheStore() {
        static Store store;
        return store;
    }
};
