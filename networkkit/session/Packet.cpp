/*
 * Builds and reads frames on top of ByteBuffer. A frame is written by begin(), then relative puts
 * that grow the buffer as needed, then end(), which fills in the size that begin() left at 0. For
 * reading, the header getters use fixed indexes and payload() sets the window over the body.
 */
#include "networkkit/session/Packet.h"

#include "basekit/Exception.h"

Packet::Packet() : ByteBuffer(INITIAL_CAPACITY) { order(BigEndian); }

Packet::Packet(bool) : ByteBuffer() { order(BigEndian); }

void Packet::ensureRoom(int width, int size) {
    // Added as long long, so a position near the int maximum can't wrap and hide the need to grow.
    if (static_cast<long long>(capacity()) < static_cast<long long>(position()) + width) {
        lengthen(size);
    }
}

ByteBuffer* Packet::put(char c) {
    ensureRoom(1, GROWTH);
    return ByteBuffer::put(c);
}

ByteBuffer* Packet::put(int index, char c) { return ByteBuffer::put(index, c); }

ByteBuffer* Packet::putShort(short v) {
    ensureRoom(2, GROWTH);
    return ByteBuffer::putShort(v);
}

ByteBuffer* Packet::putShort(int index, short v) { return ByteBuffer::putShort(index, v); }

ByteBuffer* Packet::putInt(int v) {
    ensureRoom(4, GROWTH);
    return ByteBuffer::putInt(v);
}

ByteBuffer* Packet::putInt(int index, int v) { return ByteBuffer::putInt(index, v); }

ByteBuffer* Packet::putInt64(int64_t v) {
    ensureRoom(8, GROWTH);
    return ByteBuffer::putInt64(v);
}

ByteBuffer* Packet::put(const char* src, int length) { return put(src, 0, length); }

ByteBuffer* Packet::put(const char* src, int offset, int length) {
    BK_ASSERT(offset >= 0 && length >= 0);
    if (remaining() < length) {
        // Grows by the shortfall only: with 10 bytes remaining and 50 to write, by 40.
        lengthen(length - remaining());
    }
    return ByteBuffer::put(src, offset, length);
}

ByteBuffer* Packet::put(ByteBuffer* src) {
    BK_ASSERT(src != this);
    if (remaining() < src->remaining()) {
        lengthen(src->remaining() - remaining());
    }
    return ByteBuffer::put(src);
}

void Packet::begin(int messageType) {
    clear();
    putShort(0, MAGIC);
    putShort(2, static_cast<short>(messageType));
    putInt(4, 0);
    // The indexed puts above leave the position alone, so it is moved past the header here.
    position(HEADER_SIZE);
}

void Packet::end(bool pad) {
    if (pad) {
        // A body of 10 bytes gives a rest of 2, so two zeros follow and the stored size is 12.
        const int rest = (position() - HEADER_SIZE) % 4;
        if (rest != 0) {
            for (int i = rest; i < 4; ++i) {
                put(static_cast<char>(0));
            }
        }
    }
    flip();
    // Needs the flip first: only then is the limit the frame's end.
    putInt(4, limit() - HEADER_SIZE);
}

bool Packet::checkMagic() { return getShort(0) == MAGIC; }

// The cast keeps types above 0x7FFF from coming out negative.
int Packet::messageType() { return static_cast<uint16_t>(getShort(2)); }

int Packet::payloadSize() { return getInt(4); }

Packet* Packet::payload() {
    const int currentPayloadSize = capacity() - HEADER_SIZE;
    BK_ASSERT(currentPayloadSize >= 0);
    const int size = payloadSize();
    if (currentPayloadSize < size) {
        lengthen(size - currentPayloadSize);
    }
    // The window is set from a clean state so that any earlier view is gone.
    clear();
    limit(HEADER_SIZE + size);
    position(HEADER_SIZE);
    return this;
}

Packet* Packet::header() {
    clear();
    limit(HEADER_SIZE);
    return this;
}
