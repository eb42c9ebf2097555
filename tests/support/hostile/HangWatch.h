#pragma once

// A watchdog for calls that must come back within a bound. A call still
// running at its deadline is a hang: the watch reports it once with the
// context (family, seed), the call's name and the threads of the process,
// then runs the hang action: by default it prints the report and ends the
// process (a hung call never returns, so the test cannot go on); tests of
// the watch itself set an action that records the report instead.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace hostile {

class HangWatch {
public:
    using Action = std::function<void(const std::string& report)>;

    explicit HangWatch(std::string context, Action onHang = {});
    ~HangWatch();
    HangWatch(const HangWatch&) = delete;
    HangWatch& operator=(const HangWatch&) = delete;

    // Runs call on this thread under the bound; false when it overran (the
    // hang action has run by then).
    bool run(const std::string& name, std::chrono::milliseconds bound, const std::function<void()>& call);
    // Extra text for reports (e.g. what the relay did to each stream).
    void setDetail(std::function<std::string()> detail);

    // The default action: the report on stderr, then the process ends.
    static void PrintAndExit(const std::string& report);
    // Name, state and kernel wait channel of each thread of the process, and
    // their stacks when a debugger can be had.
    static std::string ThreadDump(bool stacks);

private:
    void watch();

    std::string m_context;
    Action m_onHang;
    std::function<std::string()> m_detail;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_quit = false;
    bool m_armed = false;
    uint64_t m_generation = 0;
    std::string m_call;
    std::chrono::milliseconds m_bound{0};
    std::chrono::steady_clock::time_point m_deadline;
    bool m_fired = false;
    bool m_reporting = false;
    std::thread m_thread;
};

// Makes the sanitizer's own threads start (before a count taken as a
// baseline); ThreadCount calls it.
void StartSanitizerThreads();
// Threads of the process (entries of /proc/self/task).
int ThreadCount();

}  // namespace hostile
