#pragma once

// The demo DVRs run until they are told to stop (SIGINT, SIGTERM) and take
// the extra signals they are given as requests of their own. The signals are
// blocked before any thread starts, so every thread inherits the mask and the
// main thread's wait alone takes them.

#include <pthread.h>
#include <signal.h>

#include <initializer_list>

namespace peer {

class DemoSignals {
public:
    explicit DemoSignals(std::initializer_list<int> extra = {}) {
        sigemptyset(&m_signals);
        sigaddset(&m_signals, SIGINT);
        sigaddset(&m_signals, SIGTERM);
        for (const int signal : extra) sigaddset(&m_signals, signal);
        pthread_sigmask(SIG_BLOCK, &m_signals, nullptr);
    }

    // The next signal that came.
    int Wait() const {
        int signal = 0;
        sigwait(&m_signals, &signal);
        return signal;
    }

private:
    sigset_t m_signals{};
};

}  // namespace peer
