#pragma once

// The live connection: its thread connects to the live port, sends the
// session id and reads live messages until one fails or the session is
// stopped. The reader's frame buffer goes when the session ends.

#include <atomic>
#include <cstdint>
#include <string>

#include "DIRALibrary/src/DIRA_Harbex/HarbexConnection.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexLive.h"

namespace Harbex {

class HarbexLiveSession : public HarbexConnection {
public:
    enum { Closed = 0, Connecting = 1, Open = 2 };

    // The owner's side; called on the live thread.
    class Client {
    public:
        virtual void liveConnected(bool ok) = 0;
        virtual void liveEnded() = 0;
        // Where frames and events go; null ends the session on an event.
        virtual LiveSink* liveSink() = 0;

    protected:
        ~Client() = default;
    };

    explicit HarbexLiveSession(Client& client);
    ~HarbexLiveSession() override;

    // Starts a run; the previous one has been joined.
    bool Start(const std::string& host, uint16_t port, uint16_t sessionId);
    int State() const { return m_nState.load(); }
    // What the reader's frame buffer holds: counts any thread may read.
    const HeldBytes& heldBytes() const NO_THREAD_SAFETY_ANALYSIS { return m_reader.heldBytes(); }

private:
    void Run() override REQUIRES(m_ownThread);

    Client& m_client;
    uint16_t m_sessionId = 0;
    std::atomic<int> m_nState{Closed};
    LiveReader m_reader GUARDED_BY(m_ownThread);
};

}  // namespace Harbex
