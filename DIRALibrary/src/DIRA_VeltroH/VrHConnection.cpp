/*
 * Moves packets over one DVR socket and runs the keep-alive thread beside the session thread. For
 * each answer the session thread calls ReadHeader, then ReadBody or DrainBody, and EndBody once
 * the body has been used; all of these fetch their bytes through ReadSize, which applies the time
 * limits. Send may be called from other threads and holds the send lock for a whole packet. Ending
 * a connection takes two steps: Shutdown wakes whoever is blocked on the socket, and CloseChannel
 * then releases the descriptor. Failures are traced and come back as false or a short count.
 */
#include "DIRALibrary/src/DIRA_VeltroH/VrHConnection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>

#include "DIRALibrary/src/DIRA_VeltroH/VeltroHLimits.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHCredential.h"
#include "basekit/Exception.h"
#include "basekit/logging/Log.h"
#include "networkkit/socket/SocketAddress.h"

namespace VrH {

// The text is copied into the object and cut at 255 characters; null becomes an empty text.
VeltroHError::VeltroHError(const char* text) { std::snprintf(m_szText, sizeof(m_szText), "%s", text ? text : ""); }

// The release store pairs with the acquire load in Stamp(), as the stamp is written and read by
// different threads.
void CKeepAliveStamp::KeepAlive() { m_stampUs.store(Deadline::NowUs(), std::memory_order_release); }

// ---- threads -----------------------------------------------------------------

CVeltroHConnection::KeepAliveThread::KeepAliveThread(CVeltroHConnection* connection)
    : Thread("VeltroH keepAlive thread", Thread::PolicyNormal, Thread::PriorityNormal), m_pConnection(connection) {}

void CVeltroHConnection::KeepAliveThread::run() {
    CVeltroHConnection& c = *m_pConnection;
    // The stamp is renewed before the first check, so the time-out counts from the start of this
    // thread. Otherwise the initial 0, or a stamp from an earlier session, could look long expired
    // at once.
    c.keepAlive.KeepAlive();
    c.lastKeepAliveSend.store(Deadline::NowUs());
    // The loop has no pause of its own: checkKeepAlive has to do the waiting, for which
    // KeepAliveWait is there.
    while (!c.m_bKeepAliveStop.load() && c.m_pOwner->checkKeepAlive(c)) {
    }
}

CVeltroHConnection::CVeltroHConnection(Client* owner, int mode, const char* sessionThreadName)
    : m_pOwner(owner),
      m_nMode(mode),
      m_sessionThread(sessionThreadName, m_sessionOwner, [this] { m_pOwner->RunSession(*this); }) {
    // Sized once and not changed afterwards; ReadBody and DrainBody use its size as the limit of a
    // single piece.
    m_recvBuffer.resize(kRecvBufferSize);
}

CVeltroHConnection::~CVeltroHConnection() {
    // The owner has ended the session thread; its keep-alive ended with it.
    m_sessionThread.Join();
    LocalMutex send(m_sendMutex);
    LocalMutex channels(m_channelMutex);
    try {
        if (m_channel.isOpen()) m_channel.close();
    } catch (...) {
    }
    VrH::SecureWipe(m_sendBuffer);
}

void CVeltroHConnection::StartKeepAlive() {
    m_sessionOwner.assertOnThread("VeltroH session thread");
    // Cleared before the thread exists, or a stop left from the previous session would end the new
    // one at once. An earlier thread must have been joined by StopKeepAlive, since its handle is
    // replaced here.
    m_bKeepAliveStop = false;
    m_keepAliveThread = std::make_unique<KeepAliveThread>(this);
    m_keepAliveThread->start();
}

void CVeltroHConnection::StopKeepAlive() {
    m_sessionOwner.assertOnThread("VeltroH session thread");
    if (!m_keepAliveThread) return;
    {
        LocalMutex lock(m_keepAliveMutex);
        m_bKeepAliveStop = true;
        m_keepAliveCondition.signal();
    }
    // Joined after the lock is released: the thread needs m_keepAliveMutex again to get out of its
    // wait, so joining under the lock would block both.
    m_keepAliveThread->join();
    m_keepAliveThread.reset();
}

bool CVeltroHConnection::KeepAliveWait(const Deadline& until) {
    LocalMutex lock(m_keepAliveMutex);
    // The loop covers wake-ups that came without a stop. The result is taken from the flag, so a
    // stop that arrives together with the deadline still counts as a stop.
    while (!m_bKeepAliveStop.load() && until.Wait(m_keepAliveMutex, m_keepAliveCondition)) {
    }
    return !m_bKeepAliveStop.load();
}

// ---- socket --------------------------------------------------------------------

bool CVeltroHConnection::OpenChannel() {
    LocalMutex send(m_sendMutex);
    LocalMutex channels(m_channelMutex);
    // Tested under the mutex that Shutdown holds while it sets the stop request. Either the
    // request is seen here and no socket is opened, or Shutdown comes later and finds the open
    // socket to shut down; a socket cannot slip in between.
    if (m_sessionThread.Stopped()) {
        return false;
    }
    try {
        m_channel.open();
    } catch (Exception& e) {
        debugTrace("%s - %s", "OpenChannel", e.message());
        return false;
    }
    return true;
}

void CVeltroHConnection::Shutdown(bool refuseOpen) {
    LocalMutex channels(m_channelMutex);
    if (refuseOpen) {
        m_sessionThread.Stop();
    }
    if (m_channel.isOpen()) {
        // Wakes a reader blocked in recv, a writer blocked in send and a
        // pending connect; the descriptor stays until its thread has ended.
        (void)::shutdown(m_channel.sockfd(), SHUT_RDWR);
    }
}

void CVeltroHConnection::AllowOpen() {
    LocalMutex channels(m_channelMutex);
    m_sessionThread.Rearm();
}

// Shuts the receiving half only. The blocked read then returns 0, which ReadSize treats as the end
// of the connection, while the sending half stays open.
void CVeltroHConnection::WakeReader() {
    LocalMutex channels(m_channelMutex);
    if (m_channel.isOpen()) {
        (void)::shutdown(m_channel.sockfd(), SHUT_RD);
    }
}

void CVeltroHConnection::CloseChannel() {
    // Waits for a packet being written to finish. A writer stuck in send holds this lock, so
    // Shutdown has to come first if one may be blocked.
    LocalMutex send(m_sendMutex);
    LocalMutex channels(m_channelMutex);
    connected = false;
    try {
        if (m_channel.isOpen()) m_channel.close();
    } catch (Exception& e) {
        debugTrace("%s - %s", "CloseChannel", e.message());
    }
}

bool CVeltroHConnection::IsOpen() {
    LocalMutex channels(m_channelMutex);
    return m_channel.isOpen();
}

bool CVeltroHConnection::PeerClosed() {
    LocalMutex channels(m_channelMutex);
    return m_channel.peerClosed();
}

bool CVeltroHConnection::Connect(const char* host, int port) {
    // No lock is held here, because Shutdown needs m_channelMutex to break off a pending connect.
    // The cast keeps the port's 16 bits: 40000 becomes -25536 with the same bit pattern.
    SocketAddress address(host, static_cast<short>(port));
    return m_channel.connect(address);
}

void CVeltroHConnection::ArmSilenceLimit() {
    const uint32_t ms = VeltroHTiming::Current().keepAliveTimeoutMs;
    timeval limit{};
    // Splits milliseconds into seconds and microseconds: 1500 gives 1 s and 500000 us. When the
    // limit runs out, the read fails with EAGAIN, which ReadSize takes as a lost connection.
    limit.tv_sec = static_cast<time_t>(ms / 1000);
    limit.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    LocalMutex channels(m_channelMutex);
    if (m_channel.isOpen() && ::setsockopt(m_channel.sockfd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
        debugTrace("%s - receive time limit not set [err:%d]", "ArmSilenceLimit", errno);
    }
}

void CVeltroHConnection::SetReadDeadline(uint32_t limitMs) {
    m_sessionOwner.assertOnThread("VeltroH session thread");
    // One fixed point in time shared by all reads that follow, so bytes that keep trickling in do
    // not extend it.
    m_readDeadline = Deadline(limitMs);
}

void CVeltroHConnection::ClearReadDeadline() {
    m_sessionOwner.assertOnThread("VeltroH session thread");
    m_readDeadline = Deadline::None();
}

// ---- writing and reading ---------------------------------------------------------

bool CVeltroHConnection::Send(VrH::VrhPacket* packet) {
    try {
        if (packet == nullptr) {
            throw VeltroHError("Socket is not connected!!");
        }
        LocalMutex lock(m_sendMutex);
        // The header goes first and carries the body length, so a first pass only counts. A body
        // of 100 bytes gives a total of 112. The packet must not change before the second pass
        // writes it.
        VrH::CSizeReader sizer;
        packet->Syncronize(&sizer);
        const uint64_t body = sizer.GetSize();
        if (body > kBodyBoundBytes) {
            throw VeltroHError("Packet is too large!!");
        }
        const size_t total = static_cast<size_t>(body) + VrH::PckHeader::kSize;
        VrH::PckHeader header(packet->ID(), 0, static_cast<uint32_t>(body));
        if (m_sendBuffer.size() < total) {
            // Wiped before growing, because assign may move to new storage and give back the old
            // one with its contents.
            VrH::SecureWipe(m_sendBuffer);
            m_sendBuffer.assign(total, 0);
        }
        // The destructor runs on every way out, the throws below included. As it is declared after
        // the lock, it runs before the lock is released, so no other sender can be using the
        // buffer during the wipe.
        struct Wiper {
            std::vector<uint8_t>& buffer;
            size_t n;
            ~Wiper() { VrH::SecureWipe(buffer.data(), n); }  // login bodies pass through here
        } wiper{m_sendBuffer, total};
        VrH::CPacketSerializer writer(m_sendBuffer.data(), m_sendBuffer.size());
        header.Syncronize(&writer);
        packet->Syncronize(&writer);
        // The socket is neither opened nor closed while m_sendMutex is held;
        // a shutdown only makes the send fail.
        if (!m_channel.isOpen()) {
            throw VeltroHError("Socket is not connected!!");
        }
        size_t sent = 0;
        // send may take only part of the data, so the loop goes on from where it stopped.
        // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE could end the
        // process.
        while (sent < total) {
            const ssize_t n = ::send(m_channel.sockfd(), m_sendBuffer.data() + sent, total - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                throw VeltroHError("Socket sending operation was failed!!");
            }
            sent += static_cast<size_t>(n);
        }
        return true;
    } catch (VeltroHError& e) {
        debugTrace("%s - %s", "Send", e.what());
    } catch (Exception& e) {
        debugTrace("%s - %s", "Send", e.message());
    } catch (std::exception& e) {
        debugTrace("%s - %s", "Send", e.what());
    }
    return false;
}

int CVeltroHConnection::ReadSize(void* buffer, int size) {
    m_sessionOwner.assertOnThread("VeltroH session thread");
    BK_ASSERT_TEXT(size != 0, "size");
    try {
        // Only this connection's session thread reads, opens and closes the
        // socket, so the descriptor stays while it reads.
        if (!m_channel.isOpen()) {
            throw VeltroHError("m_hSocket is INVALID_SOCKET");
        }
        char* p = static_cast<char*>(buffer);
        int total = 0;
        for (;;) {
            // With a deadline set, the wait happens in poll, so the read below is entered only
            // when it has something to report.
            if (m_readDeadline.Limited() && !AwaitBeforeDeadline()) {
                return total > 0 ? total : -1;
            }
            const int n = m_channel.read(p + total, size - total);
            if (n < 0) {
                if (errno == EINTR) continue;
                // Without a read deadline this is how the limit set by ArmSilenceLimit shows up:
                // nothing came for the whole time.
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    LostToSilence(VeltroHTiming::Current().keepAliveTimeoutMs);
                }
                return total;
            }
            // The DVR has ended the stream, or the socket was shut down on this side. If bytes
            // were already read, their count is returned, and the callers see that it is short of
            // what they asked for.
            if (n == 0) {
                if (total == 0) throw VeltroHError("FIN Signal recved!");
                return total;
            }
            total += n;
            if (total == size) {
                return size;
            }
            // A short pause after a partial read lets more bytes gather, so a long body takes
            // fewer calls.
            Thread::sleep(10);
        }
    } catch (VeltroHError& e) {
        consolePrint("CTCPSock::Recv - %s\n", e.what());
    }
    return -1;
}

void CVeltroHConnection::LostToSilence(uint32_t silenceMs) {
    readTimedOut = true;
    debugTrace("[VeltroH::ReadSize] nothing received for %u ms: the connection is lost", silenceMs);
    // A writer blocked on the dead connection (the DVR reads no more)
    // returns too, so the close-down cannot hang.
    Shutdown(false);
}

bool CVeltroHConnection::AwaitBeforeDeadline() {
    // The silence limit still holds for each read, as without a deadline.
    const uint32_t silenceMs = VeltroHTiming::Current().keepAliveTimeoutMs;
    const Deadline silence(silenceMs);
    for (;;) {
        // Checked before the silence limit, so when both have run out the read deadline is the one
        // reported, and the socket is not shut down here.
        if (m_readDeadline.Passed()) {
            debugTrace("[VeltroH::ReadSize] the connect and login did not end within %u ms", m_readDeadline.LimitMs());
            readTimedOut = true;
            return false;
        }
        if (silence.Passed()) {
            LostToSilence(silenceMs);
            return false;
        }
        // The wait ends at the nearer limit: with 5000 ms left for the login and 30000 ms of
        // silence allowed, poll waits at most 5000 ms. A time-out or an interrupted poll goes
        // round again, and the checks above decide.
        pollfd entry{};
        entry.fd = m_channel.sockfd();
        entry.events = POLLIN;
        const int n = ::poll(&entry, 1, Deadline::Earliest(m_readDeadline, silence).LeftMs());
        if (n > 0 || (n < 0 && errno != EINTR)) {
            return true;  // bytes, an end or an error: the read tells which
        }
    }
}

bool CVeltroHConnection::ReadHeader(VrH::PckHeader& header) {
    uint8_t head[VrH::PckHeader::kSize];
    const int n = ReadSize(head, sizeof(head));
    // The cast keeps the comparison signed; compared with an unsigned size, a result of -1 would
    // turn into a huge number and pass as a full header.
    if (n < static_cast<int>(sizeof(head))) {
        debugTrace("[VeltroH::recvPacket] ERR - Packet header recving failure!![read:%d, err:%d]", n, errno);
        return false;
    }
    VrH::CPacketDeserializer reader(head, sizeof(head));
    header.Syncronize(&reader);
    return true;
}

bool CVeltroHConnection::ReadBody(const VrH::PckHeader& header) {
    m_sessionOwner.assertOnThread("VeltroH session thread");
    // The length comes from the DVR, so it is checked before any memory is taken. The bound also
    // ensures that it fits the int used for reading.
    if (header.dwLength > kBodyBoundBytes) {
        debugTrace("[VeltroH::recvPacket] ERR - Packet body too long!![id:0x%08x, length:%u]", header.dwID,
                   header.dwLength);
        return false;
    }
    // ReadSize does not accept a size of 0. Body() may still show earlier bytes in this case, so
    // only dwLength tells that there is no body.
    if (header.dwLength == 0) {
        return true;
    }
    // Gives back a long body still held. Otherwise its bytes would count against the bound, and a
    // second body of 10 MiB would be refused beside a first one of 10 MiB.
    EndBody();
    uint8_t* into = m_recvBuffer.data();
    if (header.dwLength > m_recvBuffer.size()) {
        // At most one such body at a time, and kBodyBoundBytes bounds it.
        if (!m_bigBodyHeld.tryAdd(header.dwLength)) {
            debugTrace("[VeltroH::recvPacket] ERR - no room for a body of %u bytes", header.dwLength);
            return false;
        }
        try {
            m_bigBody.resize(header.dwLength);
        } catch (const std::bad_alloc&) {
            // Has to be undone here: m_bigBody is still empty, so EndBody would return early and
            // the bytes would stay counted.
            m_bigBodyHeld.remove(header.dwLength);
            debugTrace("[VeltroH::recvPacket] ERR - no memory for a body of %u bytes", header.dwLength);
            return false;
        }
        into = m_bigBody.data();
    }
    const int length = static_cast<int>(header.dwLength);
    const int n = ReadSize(into, length);
    if (n != length) {
        debugTrace("[VeltroH::recvPacket] ERR - Packet body recving failure!![read:%d, err:%d]", n, errno);
        EndBody();
        return false;
    }
    return true;
}

void CVeltroHConnection::EndBody() {
    m_sessionOwner.assertOnThread("VeltroH session thread");
    if (m_bigBody.empty()) {
        return;
    }
    // Swapping with an empty vector frees the memory, where clear() would keep the capacity. The
    // empty vector also makes Body() point to the receive buffer again.
    std::vector<uint8_t>().swap(m_bigBody);
    m_bigBodyHeld.remove(m_bigBodyHeld.held());
}

bool CVeltroHConnection::DrainBody(uint32_t length) {
    m_sessionOwner.assertOnThread("VeltroH session thread");
    if (length > kBodyBoundBytes) {
        debugTrace("[VeltroH::recvPacket] ERR - Packet body too long!![length:%u]", length);
        return false;
    }
    // Drained in pieces of the receive buffer.
    uint64_t left = length;
    // A skipped body must still be read off the stream so that the next header starts in the right
    // place. A body of 5 MiB goes in pieces of 2, 2 and 1 MiB, each overwriting the receive
    // buffer; a length of 0 reads nothing.
    while (left > 0) {
        const int piece = static_cast<int>(std::min<uint64_t>(left, m_recvBuffer.size()));
        const int n = ReadSize(m_recvBuffer.data(), piece);
        if (n != piece) {
            debugTrace("[VeltroH::recvPacket] ERR - Packet body recving failure!![read:%d, err:%d]", n, errno);
            return false;
        }
        left -= static_cast<uint64_t>(piece);
    }
    return true;
}

}  // namespace VrH
