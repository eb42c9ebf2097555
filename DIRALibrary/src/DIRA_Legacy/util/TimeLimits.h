#pragma once

// The bounds of the Legacy back-end's blocking calls. Each call reads them
// when it starts and keeps one deadline for all its waits; tests shorten
// them.

#include <algorithm>
#include <atomic>
#include <chrono>

class LegacyTimeLimits {
public:
    // The TCP connect of one connection.
    static constexpr int DefaultConnectMillis = 5000;
    // One whole blocking call: a connect with its login and the DVR's first
    // answer, a disconnect, a live query, a recording time table.
    static constexpr int DefaultCallMillis = 20000;

    static int connectMillis() { return connectLimit().load(); }
    static int callMillis() { return callLimit().load(); }
    static void set(int connectMillis, int callMillis) {
        connectLimit().store(connectMillis);
        callLimit().store(callMillis);
    }
    static void reset() { set(DefaultConnectMillis, DefaultCallMillis); }

private:
    static std::atomic<int>& connectLimit() {
        static std::atomic<int> limit{DefaultConnectMillis};
        return limit;
    }
    static std::atomic<int>& callLimit() {
        static std::atomic<int> limit{DefaultCallMillis};
        return limit;
    }
};

// One monotonic deadline for a whole call: each wait inside it takes what
// is left.
class CallDeadline {
public:
    explicit CallDeadline(int millis) : _end(std::chrono::steady_clock::now() + std::chrono::milliseconds(millis)) {}
    // The whole call's bound from now.
    static CallDeadline ofCall() { return CallDeadline(LegacyTimeLimits::callMillis()); }

    // Milliseconds left, 0 once the deadline has passed.
    int leftMillis() const {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(_end - std::chrono::steady_clock::now()).count();
        return static_cast<int>(std::max<long long>(0, left));
    }

private:
    std::chrono::steady_clock::time_point _end;
};
