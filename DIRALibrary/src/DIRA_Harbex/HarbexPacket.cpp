/*
 * Carries out one exchange at a time over a socket: a request is flattened into bytes and sent,
 * then a reply header is read, and its length decides how much body follows. SendAndRecv joins
 * SendPacket and RecvPacket, which rest on WriteAll and RecvExact, loops that go on after partial
 * transfers. The socket holds the shared state: a receive that fails marks it broken, and
 * SendPacket refuses a broken socket until the mark is cleared.
 */
#include "DIRALibrary/src/DIRA_Harbex/HarbexPacket.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstring>

#include "basekit/ByteOrder.h"
#include "basekit/logging/Log.h"

namespace Harbex {

// Command 310 (0x0136) with category 0, parameter 0 and length 4 becomes the bytes 36 01 00 00 04
// 00 00 00.
void PacketHeader::Encode(uint8_t out[kHeaderSize]) const {
    ByteOrder::writeLE<uint16_t>(out, command);
    out[2] = category;
    out[3] = parameter;
    ByteOrder::writeLE<uint32_t>(out + 4, length);
}

std::vector<uint8_t> Word32Body(uint32_t value) {
    std::vector<uint8_t> body(4);
    ByteOrder::writeLE<uint32_t>(body.data(), value);
    return body;
}

// Takes any eight bytes as they come. The length is not judged here: RecvPacket holds it against
// its limit before using it.
PacketHeader PacketHeader::Decode(const uint8_t in[kHeaderSize]) {
    PacketHeader header;
    header.command = ByteOrder::readLE<uint16_t>(in);
    header.category = in[2];
    header.parameter = in[3];
    header.length = ByteOrder::readLE<uint32_t>(in + 4);
    return header;
}

DvrPacket::DvrPacket(uint16_t command, uint8_t category, uint8_t parameter, std::vector<uint8_t> bodyBytes)
    : body(std::move(bodyBytes)) {
    header.command = command;
    header.category = category;
    header.parameter = parameter;
    // Counted from body, since bodyBytes has been moved from by now.
    header.length = static_cast<uint32_t>(body.size());
}

void SecureWipe(void* bytes, size_t n) {
    // Writes through a volatile pointer are kept by the compiler, which could otherwise drop them
    // for a buffer that is released right after.
    volatile uint8_t* p = static_cast<volatile uint8_t*>(bytes);
    for (size_t i = 0; i < n; ++i) {
        p[i] = 0;
    }
}

void DvrPacket::Wipe() { SecureWipe(body.data(), body.size()); }

int CHarbexSock::PeekReceived(void* bytes, int count) const {
    if (!isOpen() || count <= 0) {
        return 0;
    }
    // A closed peer and an error also come out as 0, so the caller cannot tell them from nothing
    // received yet; the next real read reports them.
    const ssize_t n = ::recv(sockfd(), bytes, static_cast<size_t>(count), MSG_PEEK | MSG_DONTWAIT);
    return n > 0 ? static_cast<int>(n) : 0;
}

void CHarbexSock::Break() {
    // Marked before the shutdown, so a thread woken by it already finds Broken() true.
    m_bBroken = true;
    if (isOpen()) {
        (void)::shutdown(sockfd(), SHUT_RDWR);
    }
}

namespace {

// Waits until the socket is ready for events or the deadline has passed
// (false).
bool PollUntil(CHarbexSock& sock, short events, const Deadline& deadline) {
    for (;;) {
        // Worked out anew each round, so interrupted polls do not stretch the wait. A deadline
        // already passed gives false even when the socket is ready.
        const int left = deadline.LeftMs();
        if (left == 0) {
            return false;
        }
        pollfd entry{sock.sockfd(), events, 0};
        // INT_MAX means no limit, which poll takes as -1. A result of 0 goes round again and ends
        // at the check above.
        const int n = ::poll(&entry, 1, left == INT_MAX ? -1 : left);
        // An error or a hang-up is for the read or write to report.
        if (n > 0 || (n < 0 && errno != EINTR)) {
            return true;
        }
    }
}

// As PollUntil, with the socket marked timed out when the deadline passed.
// Without a limit it does not wait: the read or write itself does, within
// the socket's own limit.
bool AwaitReady(CHarbexSock& sock, short events, const Deadline& deadline) {
    if (!deadline.Limited()) {
        return true;
    }
    if (!PollUntil(sock, events, deadline)) {
        sock.MarkTimedOut();
        return false;
    }
    return true;
}

// Writes all of data; false on any failure.
bool WriteAll(CHarbexSock& sock, const uint8_t* data, size_t size, const Deadline& deadline) {
    size_t sent = 0;
    while (sent < size) {
        if (!AwaitReady(sock, POLLOUT, deadline)) {
            return false;
        }
        // The item's length is an int, so one write is held to 1 GiB and the loop sends the rest.
        const size_t chunk = std::min<size_t>(size - sent, 1 << 30);
        const std::vector<SocketChannel::WritableItem> items{{data + sent, static_cast<int>(chunk)}};
        const int n = sock.write(items);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // No progress counts as a failure; going on could loop forever.
        if (n == 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool SendPacket(CHarbexSock& sock, const DvrPacket& packet, const Deadline& deadline) {
    const char* failure = nullptr;
    if (!sock.isOpen() || sock.Broken()) {
        failure = "Socket is not created!!";
    } else if (packet.header.length != packet.body.size()) {
        // Sent like this, the DVR would look for the next request's header at the wrong byte.
        failure = "Packet length does not match its body!!";
    } else {
        // One buffer, so the packet goes out with as few writes as the socket allows.
        std::vector<uint8_t> wire(kHeaderSize + packet.body.size());
        packet.header.Encode(wire.data());
        if (!packet.body.empty()) {
            std::memcpy(wire.data() + kHeaderSize, packet.body.data(), packet.body.size());
        }
        // The result is kept rather than returned at once, so the wipe below runs after a failed
        // send too.
        const bool ok = WriteAll(sock, wire.data(), wire.size(), deadline);
        // The buffer may hold a login text.
        SecureWipe(wire.data(), wire.size());
        if (!ok) {
            failure = "Packet header sending failure!!";
        }
    }
    if (failure != nullptr) {
        debugTrace("%s - %s", "SendPacket", failure);
        return false;
    }
    return true;
}

bool AwaitReceived(CHarbexSock& sock, const Deadline& deadline) {
    // A closed socket gives true at once: the read that follows reports it with -1.
    return !sock.isOpen() || PollUntil(sock, POLLIN, deadline);
}

int RecvExact(CHarbexSock& sock, void* bytes, int count, const Deadline& deadline) {
    if (count <= 0) {
        return 0;
    }
    if (!sock.isOpen()) {
        debugTrace("CTCPSock::Recv - %s", "m_hSocket is INVALID_SOCKET");
        return -1;
    }
    char* p = static_cast<char*>(bytes);
    int total = 0;
    while (total < count) {
        if (!AwaitReady(sock, POLLIN, deadline)) {
            return total;
        }
        const int n = sock.read(p + total, count - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Without a deadline, the socket's own time limit shows up as one of these errors.
            if (errno == EAGAIN || errno == EWOULDBLOCK) sock.MarkTimedOut();
            return total;
        }
        if (n == 0) {
            // Only a close before the first byte breaks the connection here. If 3 of 8 bytes came
            // first, 3 is returned and the caller decides; RecvPacket then breaks it.
            if (total == 0) {
                debugTrace("CTCPSock::Recv - %s", "FIN Signal recved!");
                sock.Break();
                return -1;
            }
            return total;
        }
        total += n;
    }
    return count;
}

bool RecvPacket(CHarbexSock& sock, DvrPacket& reply, uint32_t maxBody, const Deadline& deadline) {
    reply.body.clear();
    uint8_t raw[kHeaderSize];
    if (RecvExact(sock, raw, kHeaderSize, deadline) != kHeaderSize) {
        sock.Break();
        return false;
    }
    reply.header = PacketHeader::Decode(raw);
    if (reply.header.length == 0) {
        return true;
    }
    // Checked before the resize, so a length sent by the DVR never sizes the buffer beyond
    // maxBody.
    if (reply.header.length > maxBody) {
        debugTrace("%s - Reply body too long!![command:%u, length:%u]", "RecvPacket", reply.header.command,
                   reply.header.length);
        sock.Break();
        return false;
    }
    reply.body.resize(reply.header.length);
    const int want = static_cast<int>(reply.header.length);
    // The same deadline goes on from the header, so a slow header leaves less time for the body.
    if (RecvExact(sock, reply.body.data(), want, deadline) != want) {
        debugTrace("%s - Recv failure!![Err:%d]", "RecvPacket", errno);
        reply.body.clear();
        sock.Break();
        return false;
    }
    return true;
}

bool SendAndRecv(CHarbexSock& sock, const DvrPacket& request, DvrPacket* reply, bool checkAck,
                 const Deadline& deadline) {
    if (!SendPacket(sock, request, deadline)) {
        return false;
    }
    if (reply != nullptr) {
        if (!RecvPacket(sock, *reply, kMaxReplyBody, deadline)) {
            return false;
        }
        // A refusal returns false with the reply filled in and the connection still usable, as its
        // body was read whole.
        return !checkAck || reply->header.category == kAck;
    }
    // Read even though the caller wants no reply: left on the socket, it would be taken as the
    // answer to the next request.
    DvrPacket own;
    if (!RecvPacket(sock, own, kMaxReplyBody, deadline)) {
        return false;
    }
    return !checkAck || own.header.category == kAck || own.header.command == kCmdKeepAlive;
}

}  // namespace Harbex
