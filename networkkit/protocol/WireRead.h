#pragma once

#include <cstdint>
#include <string>

#include "basekit/BitMask32.h"
#include "basekit/Date.h"
#include "basekit/DateTime.h"
#include "basekit/Interval.h"
#include "basekit/Time.h"
#include "networkkit/protocol/NetStruct.h"
#include "networkkit/session/Packet.h"
#include "networkkit/socket/ByteBuffer.h"

// Checked readers of message bodies received from a peer. Each checks that
// its bytes were received before it reads them and raises
// MalformedBodyException otherwise, so a reader never relies on the buffer's
// own assertions and a body is never read past its end.
namespace wire {

// Fails unless at least n bytes remain (n counted in 64 bits).
void need(ByteBuffer* buffer, long long n);
// Fails unless count entries of entrySize bytes fit in what remains.
void needEntries(ByteBuffer* buffer, long long count, long long entrySize);

uint8_t u8(ByteBuffer* buffer);
int8_t i8(ByteBuffer* buffer);
uint16_t u16(ByteBuffer* buffer);
int16_t i16(ByteBuffer* buffer);
uint32_t u32(ByteBuffer* buffer);
int32_t i32(ByteBuffer* buffer);
uint64_t u64(ByteBuffer* buffer);
bool boolean(ByteBuffer* buffer);
BitMask32 mask(ByteBuffer* buffer);
void skip(ByteBuffer* buffer, int n);
void bytes(ByteBuffer* buffer, void* dst, int n);

// A fixed text field of n bytes into dst[n + 1], terminated.
void text(ByteBuffer* buffer, char* dst, int n);
// A string (u16 length, characters, zero byte); keeps at most keep
// characters in dst[keep + 1] and consumes the whole string.
void string(ByteBuffer* buffer, char* dst, int keep);
std::string string(ByteBuffer* buffer, int keep);

// Out-of-range fields read as the invalid value, never as an assertion.
Date date(ByteBuffer* buffer);
Time time(ByteBuffer* buffer);
DateTime dateTime(ByteBuffer* buffer);
// The header form: date, hour, minute, second, one byte not read.
DateTime dateTimeEx(ByteBuffer* buffer);
// Two date-times; a start after the end (both valid) is malformed.
Interval interval(ByteBuffer* buffer);

// A signed 32-bit count: 0 or negative reads as 0; more than maxEntries or
// more entries of minEntrySize bytes than remain is malformed.
int count32(ByteBuffer* buffer, long long maxEntries, int minEntrySize);

// Writes a fixed text field of n bytes, zero-filled after the text.
void putText(ByteBuffer* buffer, const char* text, int n);

// One outgoing frame: header, the body body() writes, padding. True: the
// writers of the message sets never decline.
template <class Body>
bool writeFrame(Packet* packet, int type, Body&& body) {
    packet->begin(type);
    body();
    packet->end(true);
    return true;
}

void traceDropped(const char* what, int handle, const Exception& e);

// Runs read(); a body that breaks its layout is traced and dropped: false,
// and no hook may see what was read.
template <class Read>
bool readOrDrop(const char* what, int handle, Read&& read) {
    try {
        read();
        return true;
    } catch (const Exception& e) {
        traceDropped(what, handle, e);
        return false;
    }
}

}  // namespace wire
