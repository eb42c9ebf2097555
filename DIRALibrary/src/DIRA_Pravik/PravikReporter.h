#pragma once

// The Pravik back-end's reporter thread: it does what the client's selector
// threads must not do themselves, since a report may end the back-end while
// they run in it. It reports the site lost and the stream connections the
// DVR ended, releases a client whose last hold was dropped on one of the
// client's own threads (the client's end joins them), and checks a silent
// play when it is due.
//
// Any thread hands it work; the thread calls its Client with no lock held,
// and sleeps while there is none (until the silent play's check is due).
// m_mutex guards the work waiting. The owner stops it (Stop) before anything
// the Client's calls touch goes.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "DIRALibrary/src/DIRA_Pravik/PravikLib/pravikclient.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/Mutex.h"
#include "basekit/thread/Thread.h"

namespace Pravik {

class PravikReporter {
public:
    // What the thread reports into.
    class Client {
    public:
        virtual void ReportSiteLoss() = 0;
        virtual void ReportStreamLosses() = 0;
        // When the silent play is to be checked (CLOCK_MONOTONIC); none when
        // no check is due. Read with the reporter's lock held.
        virtual std::optional<int64_t> SilentPlayDueUs() = 0;
        virtual void CheckSilentPlay() = 0;

    protected:
        ~Client() = default;
    };

    explicit PravikReporter(Client& client);
    // Stops the thread, if the owner has not.
    ~PravikReporter();
    PravikReporter(const PravikReporter&) = delete;
    PravikReporter& operator=(const PravikReporter&) = delete;

    void Start();
    // Stops and joins the thread, then releases the clients it was handed;
    // never on the thread itself.
    void Stop();

    // Work for the thread.
    void SiteLost();
    void StreamLost();
    // The silent play's due time may have moved.
    void Wake();
    void Release(std::unique_ptr<PravikClient> client);

private:
    class ReporterThread : public Thread {
    public:
        explicit ReporterThread(PravikReporter& owner)
            : Thread("PravikReporterThread", Thread::PolicyNormal, Thread::PriorityNormal), m_owner(owner) {}
        void run() override { m_owner.Run(); }

    private:
        PravikReporter& m_owner;
    };

    void Run();
    // Whether there is work to do now.
    bool Ready() REQUIRES(m_mutex);

    Client& m_client;
    Mutex m_mutex;
    Condition m_work{&m_mutex};
    bool m_started GUARDED_BY(m_mutex) = false;
    bool m_stop GUARDED_BY(m_mutex) = false;
    bool m_siteLost GUARDED_BY(m_mutex) = false;
    bool m_streamLost GUARDED_BY(m_mutex) = false;
    std::vector<std::unique_ptr<PravikClient>> m_released GUARDED_BY(m_mutex);
    ReporterThread m_thread{*this};
};

}  // namespace Pravik
