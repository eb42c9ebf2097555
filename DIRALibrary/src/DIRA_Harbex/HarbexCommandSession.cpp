#include "DIRALibrary/src/DIRA_Harbex/HarbexCommandSession.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "DIRALibrary/src/DIRA_Harbex/HarbexLimits.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexRequests.h"
#include "basekit/Exception.h"
#include "basekit/logging/Log.h"
#include "basekit/thread/Deadline.h"

namespace Harbex {

HarbexCommandSession::HarbexCommandSession(Client& client)
    : HarbexConnection("Harbex cmd session thread"), m_client(client) {
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        debugTrace("[Harbex] no wake descriptor for the command thread [errno %d]", errno);
    }
}

HarbexCommandSession::~HarbexCommandSession() {
    Stop();
    Join();
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
    }
}

void HarbexCommandSession::Notify() {
    const uint64_t one = 1;
    (void)!::write(m_wakeFd, &one, sizeof one);
}

bool HarbexCommandSession::IdleWait(int ms) {
    pollfd entries[2]{};
    entries[0].fd = m_wakeFd;
    entries[0].events = POLLIN;
    entries[1].fd = m_sock.sockfd();
    entries[1].events = POLLRDHUP;
    const int n = ::poll(entries, 2, ms);
    if (n > 0 && (entries[0].revents & POLLIN) != 0) {
        uint64_t count = 0;
        (void)!::read(m_wakeFd, &count, sizeof count);
    }
    if (n > 0 && (entries[1].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
        debugTrace("%s", "[Harbex] the DVR closed the command connection");
        return false;
    }
    return true;
}

bool HarbexCommandSession::Start(const std::string& host, uint16_t port) {
    // Without its wake descriptor the idle thread would not hear of requests.
    if (m_wakeFd < 0) {
        return false;
    }
    return StartThread(host, port, m_nState, Connecting, Idle);
}

void HarbexCommandSession::Stop() {
    HarbexConnection::Stop();
    LocalMutex queue(m_queueMutex);
    m_bStop = true;
    Notify();
}

void HarbexCommandSession::Join() {
    JoinThread();
    // Callers' exchanges use the descriptor under the exchange lock.
    LocalMutex exchange(m_exchangeMutex);
    CloseSocket();
}

void HarbexCommandSession::MarkActivity() { m_lastActivityUs = Deadline::NowUs(); }

void HarbexCommandSession::Wake() {
    LocalMutex queue(m_queueMutex);
    m_bWake = true;
    Notify();
}

bool HarbexCommandSession::Exchange(const DvrPacket& request, DvrPacket* reply, bool checkAck, const Deadline& within) {
    const Deadline deadline = within.Within(HarbexTiming::Current().replyTimeoutMs);
    // Another exchange holds the lock at most its own bound, which began
    // before this one's: this one gets it in time, or finds its time gone.
    LocalMutex exchange(m_exchangeMutex);
    if (deadline.Passed()) {
        debugTrace("%s - %s", "Exchange", "another exchange held the connection for the whole reply time-out");
        return false;
    }
    // What is left of the bound limits every read and write of the reply.
    if (m_sock.isOpen()) {
        LimitReadsAndWrites(static_cast<uint32_t>(deadline.LeftMs()));
    }
    const bool ok = SendAndRecv(m_sock, request, reply, checkAck, deadline);
    if (!ok && m_sock.Broken() && !OnThread()) {
        Wake();  // the command thread ends the session
    }
    return ok;
}

eDIRAReturn HarbexCommandSession::CallerExchange(const DvrPacket& request) {
    if (m_nState.load() != Ready) {
        return DIRA_FAIL;
    }
    if (!Exchange(request, nullptr, true)) {
        return DIRA_FAIL;
    }
    MarkActivity();
    return DIRA_OK;
}

void HarbexCommandSession::Queue(DvrPacket packet) {
    LocalMutex queue(m_queueMutex);
    m_queue.push_back(std::move(packet));
    Notify();
}

void HarbexCommandSession::Run() {
    // One bound for the whole start, however slowly the DVR answers.
    const Deadline start(HarbexTiming::Current().loginLimitMs);
    bool ok = false;
    try {
        if (OpenAndConnect(true, "connectToDVR", start)) {
            m_nState = Connected;
            ok = m_client.commandStart(*this, start);
        }
    } catch (Exception& e) {
        debugTrace("Harbex command session thread Meet Unknown Exception : %s - failed[%d]", "commandSessionThread",
                   __LINE__);
    } catch (std::exception& e) {
        debugTrace("Harbex command session thread Meet Unknown Exception : %s - failed[%d]", "commandSessionThread",
                   __LINE__);
    }
    MarkActivity();
    m_nState = ok ? Ready : Idle;
    if (!ok) {
        // Nothing stays open after a failed start.
        LocalMutex exchange(m_exchangeMutex);
        CloseSocket();
    }
    m_client.commandStarted(ok);
    if (!ok) {
        return;
    }
    try {
        Loop();
    } catch (Exception& e) {
        debugTrace("%s - %s", "commandSessionThread", e.message());
    } catch (std::exception& e) {
        debugTrace("%s - %s", "commandSessionThread", e.what());
    }
    m_nState = Idle;
    {
        LocalMutex queue(m_queueMutex);
        m_queue.clear();
    }
    m_client.commandEnding();
    {
        LocalMutex exchange(m_exchangeMutex);
        CloseSocket();
    }
    m_client.commandEnded();
}

// Each turn sends the head of the queue, or a keep-alive once the keep-alive
// interval has passed without a request; it sleeps until one of them is due
// or the DVR closes the connection.
void HarbexCommandSession::Loop() {
    for (;;) {
        DvrPacket packet;
        int idleMs = -1;
        {
            LocalMutex queue(m_queueMutex);
            bool keepAlive = false;
            if (!m_bStop && !m_bWake && m_queue.empty()) {
                const Deadline due = Deadline::After(m_lastActivityUs.load(),
                                                     HarbexTiming::Current().keepAliveIntervalMs);
                if (due.Passed()) {
                    keepAlive = true;
                } else {
                    idleMs = due.LeftMs();
                }
            }
            if (idleMs < 0) {
                m_bWake = false;
                if (m_bStop || !m_sock.Usable()) {
                    return;
                }
                if (std::optional<DvrPacket> head = popCommandPacket()) {
                    packet = std::move(*head);
                } else if (keepAlive) {
                    packet = KeepAliveRequest();
                } else {
                    continue;
                }
            }
        }
        if (idleMs >= 0) {
            // A notification that came after the look at the queue is kept by
            // the wake descriptor, so none is lost.
            if (!IdleWait(idleMs)) {
                return;
            }
            continue;
        }
        if (!Exchange(packet, nullptr, true)) {
            return;
        }
        MarkActivity();
    }
}

std::optional<DvrPacket> HarbexCommandSession::popCommandPacket() {
    if (m_queue.empty()) {
        return std::nullopt;
    }
    DvrPacket head = std::move(m_queue.front());
    m_queue.pop_front();
    return head;
}

}  // namespace Harbex
