/*
 * Runs one live connection on its own thread. Start prepares the reader while no run is active;
 * Run then connects, loops over ReadMessage until it answers false or throws, and tears down. The
 * client hears the connect result through liveConnected, and liveEnded follows only when that
 * result was true.
 */
#include "DIRALibrary/src/DIRA_Harbex/HarbexLiveSession.h"

#include <vector>

#include "DIRALibrary/src/DIRA_Harbex/HarbexLimits.h"
#include "basekit/Exception.h"
#include "basekit/logging/Log.h"

namespace Harbex {

namespace {

// The live reader's bytes, through the exact-count read of the live socket.
class SocketSource final : public LiveByteSource {
public:
    explicit SocketSource(CHarbexSock& sock) : m_sock(sock) {}
    int Read(void* bytes, int count) override { return RecvExact(m_sock, bytes, count); }

private:
    CHarbexSock& m_sock;
};

}  // namespace

HarbexLiveSession::HarbexLiveSession(Client& client)
    : HarbexConnection("Harbex live session thread"), m_client(client) {}

HarbexLiveSession::~HarbexLiveSession() {
    // The thread executes this class's Run and uses m_reader, so it must be finished before the
    // members go.
    Stop();
    Join();
}

bool HarbexLiveSession::Start(const std::string& host, uint16_t port, uint16_t sessionId) {
    m_sessionId = sessionId;
    // The reader belongs to the live thread; Start may touch its bound and key-frame waits only
    // after this call and before StartThread.
    TakeOverIdle();
    m_reader.SetBound(HarbexBuffers::Current().liveBytes);
    m_reader.Reset();
    return StartThread(host, port, m_nState, Connecting, Closed);
}

void HarbexLiveSession::Run() {
    const bool ok = ConnectWithSessionId(m_sessionId, false, "connectToLive", "Live socket SID sending failure!!");
    // Set before the callback, so that State() called inside liveConnected already shows the
    // result.
    m_nState = ok ? Open : Closed;
    m_client.liveConnected(ok);
    if (!ok) {
        return;
    }
    SocketSource source(m_sock);
    try {
        while (m_reader.ReadMessage(source, m_client.liveSink())) {
        }
    } catch (std::exception& e) {
        debugTrace("%s - %s", "liveSessionThread", e.what());
    }
    // The DVR sees the connection end now, not when the session is joined.
    m_sock.Break();
    m_reader.Release();
    m_nState = Closed;
    m_client.liveEnded();
}

}  // namespace Harbex
