#pragma once

// Harbex framing: every request, and every reply on the command and search
// connections, is an 8-byte little-endian header {command u16, category u8,
// parameter u8, length u32} followed by length body bytes. The routines here
// run on the calling thread and keep no state; one connection carries one
// exchange at a time, since replies are matched to requests by order alone.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "basekit/thread/Deadline.h"
#include "networkkit/socket/SocketChannel.h"

namespace Harbex {

constexpr int kHeaderSize = 8;
// Channels a Harbex DVR has at most.
constexpr unsigned kMaxChannels = 128;
// The largest reply body on the command connection: the camera table, 128
// records of 56 bytes (the login record is 200 bytes at most, the answer to
// command 811 1,024). A longer length is one no reply can have: a DVR out of
// step, and the connection is dropped at once.
constexpr uint32_t kMaxReplyBody = kMaxChannels * 56;

// Category of a reply the DVR accepted.
constexpr uint8_t kAck = 1;

// Command numbers used by this back-end.
enum Command : uint16_t {
    kCmdHello = 245,
    kCmdSiteChannel = 22,
    kCmdScrambleQuery = 44,
    kCmdUser = 13,
    kCmdPassword = 14,
    kCmdLiveProtocol = 310,
    kCmdSiteInfo = 146,
    kCmdCameraInfo = 101,
    kCmdModelOption = 838,
    kCmdExtraInfo = 811,
    kCmdKeepAlive = 34,
    kCmdLiveMask = 200,
    kCmdLiveStop = 201,
    kCmdRelayOn = 202,
    kCmdRelayOff = 203,
    kCmdPTZ = 204,
    kCmdPresetGoto = 205,
    kCmdPresetSet = 206,
    kCmdRecordDay = 30,
};

// Request categories.
constexpr uint8_t kCategoryPlain = 0;
constexpr uint8_t kCategoryStream = 20;
constexpr uint8_t kCategorySetup = 91;

// Overwrites a buffer that held a secret.
void SecureWipe(void* bytes, size_t n);

// A request body of one little-endian 32-bit word (a mask, a speed, seconds).
std::vector<uint8_t> Word32Body(uint32_t value);

struct PacketHeader {
    uint16_t command = 0;
    uint8_t category = 0;
    uint8_t parameter = 0;
    uint32_t length = 0;

    void Encode(uint8_t out[kHeaderSize]) const;
    static PacketHeader Decode(const uint8_t in[kHeaderSize]);
};

// A request or a reply: the header and the body it owns. The header's length
// always equals the body's size for requests built with the constructor.
struct DvrPacket {
    PacketHeader header;
    std::vector<uint8_t> body;

    DvrPacket() = default;
    DvrPacket(uint16_t command, uint8_t category, uint8_t parameter, std::vector<uint8_t> bodyBytes = {});
    // Overwrites the body bytes (login texts) before they are released.
    void Wipe();
};

// The socket of the command and search connections. Besides the channel it
// offers Break: a shutdown that wakes whoever is blocked on the socket and
// marks the connection unusable, while the descriptor itself stays until the
// owner closes it after its reader has ended.
class CHarbexSock : public SocketChannel {
public:
    CHarbexSock() = default;
    ~CHarbexSock() override = default;

    void Break();
    bool Broken() const { return m_bBroken.load(); }
    // Clears the broken and timed-out marks when the socket is opened anew.
    void ResetBroken() {
        m_bBroken = false;
        m_bTimedOut = false;
    }
    // A read found nothing within the socket's time limit.
    void MarkTimedOut() { m_bTimedOut = true; }
    bool TimedOut() const { return m_bTimedOut.load(); }
    // Open, connected and not broken.
    bool Usable() const { return isOpen() && isConnected() && !Broken(); }
    // Copies up to count bytes already received, leaving them to be read;
    // never waits. The count copied, 0 when none have come.
    int PeekReceived(void* bytes, int count) const;

private:
    std::atomic<bool> m_bBroken{false};
    std::atomic<bool> m_bTimedOut{false};
};

// A deadline given to the routines below bounds all of their reads and
// writes together, however the DVR drips its bytes (one that passes marks the
// socket timed out); without one each read and write has the socket's own
// limit.

// Writes the header and the body; true when every byte was written.
bool SendPacket(CHarbexSock& sock, const DvrPacket& packet, const Deadline& deadline = Deadline::None());
// Reads one header and its body. A failed or short read, or a length above
// maxBody, breaks the connection: a body left half read would leave the
// connection out of step.
bool RecvPacket(CHarbexSock& sock, DvrPacket& reply, uint32_t maxBody = kMaxReplyBody,
                const Deadline& deadline = Deadline::None());
// One request and its reply. With a reply record the caller gets the reply;
// with checkAck the reply must be an ack (category 1). Without a reply record,
// a keep-alive reply (command 34) in place of the expected one passes too.
bool SendAndRecv(CHarbexSock& sock, const DvrPacket& request, DvrPacket* reply, bool checkAck,
                 const Deadline& deadline = Deadline::None());
// Waits until bytes have come on the socket (or it has ended or failed, for
// the read to report); false when the deadline passed first. Marks nothing.
bool AwaitReceived(CHarbexSock& sock, const Deadline& deadline);
// Reads exactly count bytes: count on success, a smaller non-negative count
// when the stream ended or failed part-way (or the deadline passed), -1 when
// the socket is not open or the peer closed before any byte came (the
// connection is then broken), 0 at once for count 0.
int RecvExact(CHarbexSock& sock, void* bytes, int count, const Deadline& deadline = Deadline::None());

}  // namespace Harbex
