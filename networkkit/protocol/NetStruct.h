#pragma once

#include "basekit/Exception.h"
#include "networkkit/socket/ByteBuffer.h"

// A structure of the Legacy wire protocol: read from and written to a
// big-endian buffer. readFrom and writeTo return the bytes consumed or
// written.
class INetStruct {
protected:
    virtual void implReadFrom(ByteBuffer* buffer) = 0;
    virtual void implWriteTo(ByteBuffer* buffer) const = 0;

public:
    virtual ~INetStruct() = default;

    int readFrom(ByteBuffer* buffer) {
        const int start = buffer->position();
        implReadFrom(buffer);
        return buffer->position() - start;
    }
    int writeTo(ByteBuffer* buffer) const {
        const int start = buffer->position();
        implWriteTo(buffer);
        return buffer->position() - start;
    }
};

// A received body that breaks the protocol's structural rules (a count that
// does not fit, more entries than there is room for). Raised while reading
// one option: an option the login needs refuses the sync that carried it,
// any other one is left out of the received list.
class MalformedBodyException : public Exception {
public:
    MalformedBodyException(const char* file, int line, const char* function, const char* what)
        : Exception("MalformedBodyException", file, line, function, 0, what, nullptr) {}
};

#define NK_MALFORMED(what) throw MalformedBodyException(__FILE__, __LINE__, __PRETTY_FUNCTION__, (what))

// Reads a string and keeps at most `keep` characters in dst (keep + 1
// bytes); the whole string is consumed.
void readKeptString(ByteBuffer* buffer, char* dst, int keep);
// A signed 8-bit count, checked against the bytes left when each entry
// needs at least minEntrySize bytes; a negative count reads as 0.
int readCount8(ByteBuffer* buffer, int maxEntries, int minEntrySize);
