#pragma once

#include "networkkit/socket/ByteBuffer.h"

// One frame of the Legacy protocol: an 8-byte big-endian header {magic
// 0x0617, u16 message type, s32 payload size} and the payload, padded with
// zero bytes to a multiple of 4. Outgoing frames are built between begin()
// and end(); received frames are read through payload().
//
// The relative puts grow an owned packet before they write, so a body never
// runs out of room; the indexed puts never grow.
class Packet : public ByteBuffer {
public:
    static constexpr int HEADER_SIZE = 8;
    static constexpr short MAGIC = 0x0617;
    static constexpr int INITIAL_CAPACITY = 4096;
    static constexpr int GROWTH = 4096;

    // Owns 4096 bytes, big-endian.
    Packet();
    // Owns nothing; wrapped later over received bytes. The flag is unused.
    explicit Packet(bool);
    ~Packet() override = default;

    ByteBuffer* put(char c) override;
    ByteBuffer* put(int index, char c) override;
    ByteBuffer* putShort(short v) override;
    ByteBuffer* putShort(int index, short v) override;
    ByteBuffer* putInt(int v) override;
    ByteBuffer* putInt(int index, int v) override;
    ByteBuffer* putInt64(int64_t v) override;
    ByteBuffer* put(const char* src, int length) override;
    ByteBuffer* put(const char* src, int offset, int length) override;
    ByteBuffer* put(ByteBuffer* src) override;
    using ByteBuffer::putBool;

    // Header of a new frame; the body follows at position 8.
    void begin(int messageType);
    // Pads (when asked), flips and stores the payload size: the frame then
    // runs from position 0 to the limit.
    void end(bool pad);

    bool checkMagic();
    int messageType();
    int payloadSize();
    // Position 8, limit 8 + payload size (growing an owned packet that is
    // too short); returns this packet for the body readers.
    Packet* payload();
    Packet* header();

private:
    // Grows by `size` when fewer than `width` bytes fit behind the position.
    void ensureRoom(int width, int size);
};
