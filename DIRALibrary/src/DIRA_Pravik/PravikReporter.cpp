/*
 * Callers leave work as flags or in a list under m_mutex and signal m_work; Run takes all of it in
 * one pass, drops the lock, and only then calls its Client. Losses of one kind signalled before a
 * pass merge into a single report. Clients still waiting when the thread stops are left for Stop
 * to release.
 */
#include "DIRALibrary/src/DIRA_Pravik/PravikReporter.h"

#include <utility>

#include "basekit/thread/MonotonicClock.h"

namespace Pravik {

PravikReporter::PravikReporter(Client& client) : m_client(client) {}

PravikReporter::~PravikReporter() { Stop(); }

void PravikReporter::Start() {
    {
        LocalMutex lock(m_mutex);
        m_started = true;
    }
    m_thread.start();
}

void PravikReporter::Stop() {
    bool started = false;
    {
        LocalMutex lock(m_mutex);
        m_stop = true;
        // Clearing m_started here means a second Stop, such as the destructor's, does not join
        // again.
        started = std::exchange(m_started, false);
        m_work.signal();
    }
    if (started) {
        m_thread.join();
    }
    // Swapped out under the lock but destroyed after it is dropped, since a client's end joins its
    // threads.
    std::vector<std::unique_ptr<PravikClient>> released;
    {
        LocalMutex lock(m_mutex);
        released.swap(m_released);
    }
}

void PravikReporter::SiteLost() {
    LocalMutex lock(m_mutex);
    m_siteLost = true;
    m_work.signal();
}

void PravikReporter::StreamLost() {
    LocalMutex lock(m_mutex);
    m_streamLost = true;
    m_work.signal();
}

void PravikReporter::Wake() {
    LocalMutex lock(m_mutex);
    m_work.signal();
}

void PravikReporter::Release(std::unique_ptr<PravikClient> client) {
    LocalMutex lock(m_mutex);
    m_released.push_back(std::move(client));
    m_work.signal();
}

bool PravikReporter::Ready() {
    if (m_stop || m_siteLost || m_streamLost || !m_released.empty()) {
        return true;
    }
    const std::optional<int64_t> due = m_client.SilentPlayDueUs();
    return due && MonotonicClock::Process().NowUs() >= *due;
}

void PravikReporter::Run() {
    for (;;) {
        bool siteLost = false;
        bool streamLost = false;
        std::vector<std::unique_ptr<PravikClient>> released;
        {
            LocalMutex lock(m_mutex);
            while (!Ready()) {
                // The due time is read again after every wake, so a Wake makes the thread sleep
                // until the new time.
                if (const std::optional<int64_t> due = m_client.SilentPlayDueUs()) {
                    MonotonicClock::Process().WaitUntil(m_mutex, m_work, *due);
                } else {
                    m_work.wait();
                }
            }
            // Stopping wins over waiting work: losses not yet taken go unreported.
            if (m_stop) {
                return;
            }
            siteLost = std::exchange(m_siteLost, false);
            streamLost = std::exchange(m_streamLost, false);
            released.swap(m_released);
        }
        // Joins the clients' threads, once their pass has ended.
        released.clear();
        if (siteLost) {
            m_client.ReportSiteLoss();
        }
        if (streamLost) {
            m_client.ReportStreamLosses();
        }
        // Runs after any wake, not just at the due time.
        m_client.CheckSilentPlay();
    }
}

}  // namespace Pravik
