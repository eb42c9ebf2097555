#pragma once

// Wake-ups of this process's threads, read from /proc/self/task/*/status: a
// thread that sleeps until it has work adds one voluntary context switch per
// wake-up, so the growth of that count over an idle spell counts them.

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace testutil {

struct ThreadSample {
    std::string name;
    long voluntarySwitches = 0;
};

// Every thread of the process by kernel thread id.
inline std::map<int, ThreadSample> SampleThreads() {
    std::map<int, ThreadSample> threads;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return threads;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
        ThreadSample sample;
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0) {
                const size_t start = line.find_first_not_of(" \t", 5);
                sample.name = start == std::string::npos ? std::string() : line.substr(start);
            } else if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                sample.voluntarySwitches = std::atol(line.c_str() + 24);
            }
        }
        threads[std::atoi(entry->d_name)] = sample;
    }
    closedir(dir);
    return threads;
}

// Wake-ups per thread name between two samples; a thread that appeared in
// between counts from zero.
inline std::map<std::string, long> WakeupsByName(const std::map<int, ThreadSample>& before,
                                                 const std::map<int, ThreadSample>& after) {
    std::map<std::string, long> byName;
    for (const auto& [tid, sample] : after) {
        const auto it = before.find(tid);
        byName[sample.name] += sample.voluntarySwitches - (it != before.end() ? it->second.voluntarySwitches : 0);
    }
    return byName;
}

}  // namespace testutil
