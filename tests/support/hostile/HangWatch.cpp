/*
 * Watches calls from a second thread: the caller and the watcher share a deadline, a generation
 * number and a few flags under one mutex, and wake each other through one condition variable.
 * run() arms the watch, makes the call on its own thread and disarms, while watch() sleeps to the
 * deadline and reports if that call is still armed. One deadline is kept, so calls on one watch
 * must not overlap. Thread listings come from /proc/self/task, which ties the code to Linux.
 */
#include "HangWatch.h"

#include <dirent.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace hostile {

namespace {

std::string ReadLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// A thread's name may itself hold parentheses: "7 (a) b) S 1" gives "S". An empty line, as from a
// thread that has just ended, gives "?".
std::string StateOf(const std::string& stat) {
    // pid (comm) S ...: the state follows the last parenthesis.
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat.substr(close + 2, 1) : "?";
}

}  // namespace

HangWatch::HangWatch(std::string context, Action onHang)
    : m_context(std::move(context)), m_onHang(onHang ? std::move(onHang) : Action(&HangWatch::PrintAndExit)) {
    m_thread = std::thread([this] { watch(); });
}

HangWatch::~HangWatch() {
    {
        // Set under the lock, so the watcher cannot test m_quit, miss the notification and then
        // sleep through the join.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void HangWatch::setDetail(std::function<std::string()> detail) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_detail = std::move(detail);
}

bool HangWatch::run(const std::string& name, std::chrono::milliseconds bound, const std::function<void()>& call) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_call = name;
        m_bound = bound;
        m_deadline = std::chrono::steady_clock::now() + bound;
        m_armed = true;
        m_fired = false;
        // Tells back-to-back calls apart: if call 1 ends and call 2 arms before the watcher wakes,
        // it finds 2 != 1 and takes up the new deadline.
        ++m_generation;
    }
    m_changed.notify_all();
    call();
    std::unique_lock<std::mutex> lock(m_mutex);
    // A report under way finishes before the caller goes on.
    m_changed.wait(lock, [this] { return !m_reporting; });
    m_armed = false;
    m_changed.notify_all();
    return !m_fired;
}

void HangWatch::watch() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_quit) {
        if (!m_armed) {
            m_changed.wait(lock);
            continue;
        }
        const uint64_t generation = m_generation;
        // False only when the deadline has passed with the same call still armed.
        if (m_changed.wait_until(lock, m_deadline, [&] { return m_quit || !m_armed || m_generation != generation; })) {
            continue;
        }
        m_fired = true;
        m_reporting = true;
        std::ostringstream report;
        report << "HANG: " << m_context << ": " << m_call << " did not come back within " << m_bound.count() << " ms\n";
        const auto detail = m_detail;
        const auto action = m_onHang;
        // Unlocked so that a call returning now can reach its wait on m_reporting, and setDetail()
        // is not held up; the copies above stay valid meanwhile.
        lock.unlock();
        if (detail) report << detail();
        // Only a plain function pointer, such as the default PrintAndExit, matches this target
        // type; a lambda gives null and skips the debugger's stacks.
        report << ThreadDump(action.target<void (*)(const std::string&)>() != nullptr);
        action(report.str());
        lock.lock();
        m_reporting = false;
        m_changed.notify_all();
        // One report per call: wait until it returns or the next one starts.
        m_changed.wait(lock, [&] { return m_quit || !m_armed || m_generation != generation; });
    }
}

void HangWatch::PrintAndExit(const std::string& report) {
    std::fputs(report.c_str(), stderr);
    // _Exit need not flush stdio, so the report is pushed out first.
    std::fflush(stderr);
    // Destructors could wait on the hung call; end at once.
    std::_Exit(3);
}

std::string HangWatch::ThreadDump(bool stacks) {
    std::ostringstream out;
    out << "threads:\n";
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            const std::string base = std::string("/proc/self/task/") + entry->d_name;
            out << "  " << entry->d_name << " " << ReadLine(base + "/comm") << " state "
                << StateOf(ReadLine(base + "/stat")) << " in " << ReadLine(base + "/wchan") << "\n";
        }
        ::closedir(dir);
    }
    if (stacks && ::access("/usr/bin/gdb", X_OK) == 0) {
        // Let a debugger started from here read this process.
        ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
        const std::string command = "/usr/bin/gdb -p " + std::to_string(::getpid()) +
                                    " -batch -nx -q -ex 'thread apply all bt 30' 2>/dev/null";
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.write(buffer, static_cast<long>(n));
            ::pclose(pipe);
        }
    }
    return out.str();
}

void StartSanitizerThreads() {
    // ThreadSanitizer starts a thread of its own with the process's first
    // other thread; one made and joined here puts it before any count.
    static const bool started = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)started;
}

int ThreadCount() {
    StartSanitizerThreads();
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(dir)) {
            // Leaves out "." and ".."; the calling thread is counted, and an unreadable directory
            // gives 0.
            count += entry->d_name[0] != '.';
        }
        ::closedir(dir);
    }
    return count;
}

}  // namespace hostile
