// Legacy packet framing: bytes arrive through the receive queue in pieces of
// any size and the session cuts them into frames (magic, type, length, body).
// Input: [piece size][stream bytes].
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "networkkit/session/CommonSession.h"
#include "networkkit/session/ReceiveQueue.h"
// The tests' socket-pair channel: the run writes its other end.
#include "networkkit/session/PairChannel.h"

namespace {

class FrameSession final : public CommonSession {
public:
    FrameSession() : CommonSession(nullptr, kMaxPayload) {}
    static constexpr int kMaxPayload = 0x40000;

    void connectCompleted() override {}
    void connectFailed(IDisconnectionReason*) override {}
    void connectionClosed(IDisconnectionReason*) override {}
    void sendCompleted() override {}
    void packetReceiveCompleted(Packet* packet) override {
        // Reads the whole body, so a frame cut wrongly shows as an overread.
        (void)packet->messageType();
        Packet* body = packet->payload();
        const char* bytes = body->buffer();
        for (int i = 0; i < body->remaining(); ++i) {
            sum += static_cast<unsigned char>(bytes[i]);
        }
    }
    unsigned sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 0x10000) {
        return 0;
    }
    const size_t piece = size_t{data[0]} + 1;
    ++data;
    --size;
    FrameSession session;
    session.open(0);
    PairChannel channel;
    ReceiveQueue queue(64, (1 << 20) - 64);
    size_t at = 0;
    while (at < size) {
        const size_t n = std::min(piece, size - at);
        if (::send(channel.writeEnd(), data + at, n, 0) != static_cast<ssize_t>(n)) {
            break;
        }
        at += n;
        // As the context does: read while there is room, hand on what came.
        bool stuck = false;
        for (;;) {
            if (queue.isFull()) {
                stuck = true;
                break;
            }
            const int got = queue.receiveFrom(&channel);
            if (got <= 0) {
                break;
            }
            session.receiveCompleted(&queue, got);
        }
        if (stuck) {
            break;
        }
    }
    session.release();
    return 0;
}
