/*
 * Moves record fields between memory and two byte encodings, using one field chain for counting,
 * writing and reading. A record's Syncronize applies operator/ to each field, and the concrete
 * formatter decides whether that adds to a size, copies out or copies in. The packet encoding is
 * big-endian with 16-bit length prefixes on text and byte vectors, while the recorded-stream
 * encoding keeps host byte order and uses 8-bit ones. Sending takes a counting pass first and then
 * a writing pass over the same unchanged record. Reads that overrun the data throw
 * MalformedPacketException.
 */
#include "DIRALibrary/src/DIRA_VeltroH/VrHFormatter.h"

#include <cstring>

namespace VrH {

// A macro so that file, line and function name the place that found the bad data.
#define VRH_MALFORMED(text) throw MalformedPacketException(__FILE__, __LINE__, __PRETTY_FUNCTION__, text)

MalformedPacketException::MalformedPacketException(const char* file, int line, const char* function,
                                                   const char* message)
    : Exception("MalformedPacketException", file, line, function, 0, message, nullptr) {}

namespace {

// The swaps are unconditional, so they give big-endian wire order on a little-endian host.
inline uint16_t swap16(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t swap32(uint32_t v) { return __builtin_bswap32(v); }

// Swap, pass, swap back: counting and writing leave the field as it was,
// reading turns the big-endian wire value into the host value.
template <typename T, typename U>
IFormatter& passSwapped(IFormatter& f, T& v, U (*swap)(U)) {
    U raw;
    // Copying the bits lets signed fields share the unsigned swap; T and U must have the same
    // size. Reading the bytes 00 00 01 02 on a little-endian host loads 0x02010000, which swaps to
    // 258.
    std::memcpy(&raw, &v, sizeof raw);
    raw = swap(raw);
    f.Transfer(&raw, sizeof raw);
    raw = swap(raw);
    std::memcpy(&v, &raw, sizeof raw);
    return f;
}

// Text or vector with a prefix of prefixBytes (1 or 2), written with the
// formatter's own prefix slot.
template <typename Container, typename PrefixPass>
IFormatter& passPrefixed(IFormatter& f, Container& v, unsigned prefixBytes, PrefixPass passPrefix, const char* what) {
    // Limits the length to what the prefix can hold, so that prefix and payload agree: 300 bytes
    // under a one-byte prefix count as 44.
    uint32_t value = static_cast<uint32_t>(v.size() & (prefixBytes == 2 ? 0xFFFFu : 0xFFu));
    // When reading, this replaces value with the received length; when counting or writing, value
    // comes back unchanged. Everything below works from the result, whichever direction is
    // running.
    passPrefix(value);
    if (value == 0) {
        return f;
    }
    // Checked before the resize, so a length the data cannot back throws before the container
    // grows.
    if (f.ReadableBytes() < value) {
        VRH_MALFORMED(what);
    }
    v.resize(value);
    return f.Transfer(v.data(), value);
}

}  // namespace

// ---- IFormatter ---------------------------------------------------------------

void IFormatter::RequireReadable(uint64_t bytes, const char* what) const {
    if (ReadableBytes() < bytes) {
        VRH_MALFORMED(what);
    }
}

IFormatter& IFormatter::operator/(bool& v) {
    // Any non-zero byte reads as true. The flag list below looks at bit 0 only, so a byte of 2 is
    // true here and false there.
    uint8_t byte = v ? 1 : 0;
    Transfer(&byte, 1);
    v = byte != 0;
    return *this;
}

IFormatter& IFormatter::operator/(ISerializableInterface* record) {
    // Nested records run their own field chain on this same formatter, continuing at its current
    // position. The pointer must not be null.
    record->Syncronize(this);
    return *this;
}

IFormatter& IFormatter::operator/(std::vector<std::string>& list) {
    // The count and the texts go through the derived class's operators, so byte order and prefix
    // width follow the encoding in use. The count field has 16 bits, so a list may hold at most
    // 65535 texts.
    uint16_t count = static_cast<uint16_t>(list.size());
    *this / count;
    // Every text takes at least its prefix.
    RequireReadable(uint64_t{count} * 2, "text list longer than the data");
    list.resize(count);
    for (auto& text : list) {
        *this / text;
    }
    return *this;
}

IFormatter& IFormatter::operator/(std::vector<bool>& list) {
    uint16_t count = static_cast<uint16_t>(list.size());
    *this / count;
    RequireReadable(count, "flag list longer than the data");
    list.resize(count, false);
    for (size_t i = 0; i < count; ++i) {
        // vector<bool> packs its elements and has no address to hand to Transfer, so each flag
        // travels through a local byte.
        uint8_t byte = list[i] ? 1 : 0;
        *this / byte;
        list[i] = (byte & 1) != 0;
    }
    return *this;
}

// ---- packet encoding ------------------------------------------------------------

IFormatter& IPacketFormatter::operator/(int16_t& v) { return passSwapped(*this, v, swap16); }
IFormatter& IPacketFormatter::operator/(int32_t& v) { return passSwapped(*this, v, swap32); }
IFormatter& IPacketFormatter::operator/(uint16_t& v) { return passSwapped(*this, v, swap16); }
IFormatter& IPacketFormatter::operator/(uint32_t& v) { return passSwapped(*this, v, swap32); }

namespace {
// The prefix goes through the packet operator/, which puts it in big-endian order. Storing it back
// into value is what hands a received length to passPrefixed.
template <typename Container>
IFormatter& packetPrefixed16(IPacketFormatter& f, Container& v, const char* what) {
    return passPrefixed(
        f, v, 2,
        [&f](uint32_t& value) {
            uint16_t prefix = static_cast<uint16_t>(value);
            f / prefix;
            value = prefix;
        },
        what);
}
// A single byte has no byte order, so both encodings share this helper and call Transfer directly.
template <typename Container>
IFormatter& prefixed8(IFormatter& f, Container& v, const char* what) {
    return passPrefixed(
        f, v, 1,
        [&f](uint32_t& value) {
            uint8_t prefix = static_cast<uint8_t>(value);
            f.Transfer(&prefix, 1);
            value = prefix;
        },
        what);
}
}  // namespace

IFormatter& IPacketFormatter::operator/(std::string& v) {
    return packetPrefixed16(*this, v, "text longer than the data");
}
IFormatter& IPacketFormatter::operator/(std::vector<uint8_t>& v) {
    return packetPrefixed16(*this, v, "byte vector longer than the data");
}
IFormatter& IPacketFormatter::TransferVector16(std::vector<uint8_t>& v) {
    return packetPrefixed16(*this, v, "byte vector longer than the data");
}
IFormatter& IPacketFormatter::TransferVector8(std::vector<uint8_t>& v) {
    return prefixed8(*this, v, "byte vector longer than the data");
}
// No length is put on the wire. When reading, *length is the room at p on entry and the number of
// bytes stored on return.
IFormatter& IPacketFormatter::TransferWithLength(void* p, size_t* length) { return TransferRemained(p, length); }

namespace {
// Passes a field that has no prefix because it runs to the end of the body. Such a field must come
// last in its record, as reading it leaves nothing for later fields.
template <typename Container>
IFormatter& passRest(IFormatter& f, Container& v, bool resizeEmpty) {
    if (f.ReadableBytes() == UINT64_MAX) {
        // Counting or writing: the field's bytes are the rest of the body.
        size_t length = v.size();
        return f.TransferRemained(v.data(), &length);
    }
    // Reading takes two calls: a null pointer asks how many bytes are left without consuming them,
    // then the container is sized to fit and filled.
    size_t n = 0;
    f.TransferRemained(nullptr, &n);
    // With nothing left, a text is resized to empty while a byte vector keeps its content. An
    // empty vector's data() may be null, which TransferRemained would take for another size query.
    if (n == 0 && !resizeEmpty) {
        return f;
    }
    v.resize(n);
    size_t room = v.size();
    return f.TransferRemained(v.data(), &room);
}
}  // namespace

IFormatter& IPacketFormatter::TransferRest(std::string& v) { return passRest(*this, v, true); }
IFormatter& IPacketFormatter::TransferRest(std::vector<uint8_t>& v) { return passRest(*this, v, false); }

// ---- recorded-stream encoding ---------------------------------------------------

IFormatter& ISSFFormatter::operator/(int16_t& v) { return Transfer(&v, sizeof v); }
// The numeric fields of this encoding are copied as they lie in memory. On a little-endian host
// 258 is stored as 02 01 00 00.
IFormatter& ISSFFormatter::operator/(int32_t& v) { return Transfer(&v, sizeof v); }
IFormatter& ISSFFormatter::operator/(uint16_t& v) { return Transfer(&v, sizeof v); }
IFormatter& ISSFFormatter::operator/(uint32_t& v) { return Transfer(&v, sizeof v); }
IFormatter& ISSFFormatter::operator/(std::string& v) { return prefixed8(*this, v, "text longer than the data"); }
IFormatter& ISSFFormatter::operator/(std::vector<uint8_t>& v) {
    return prefixed8(*this, v, "byte vector longer than the data");
}
// Unlike the packet version, the two prefix bytes go straight to Transfer and so stay in host
// order.
IFormatter& ISSFFormatter::TransferVector16(std::vector<uint8_t>& v) {
    return passPrefixed(
        *this, v, 2,
        [this](uint32_t& value) {
            uint16_t prefix = static_cast<uint16_t>(value);
            Transfer(&prefix, 2);
            value = prefix;
        },
        "byte vector longer than the data");
}
IFormatter& ISSFFormatter::TransferVector8(std::vector<uint8_t>& v) {
    return prefixed8(*this, v, "byte vector longer than the data");
}
IFormatter& ISSFFormatter::TransferWithLength(void* p, size_t* length) { return TransferRemained(p, length); }
IFormatter& ISSFFormatter::TransferRest(std::string& v) { return passRest(*this, v, true); }
IFormatter& ISSFFormatter::TransferRest(std::vector<uint8_t>& v) { return passRest(*this, v, false); }

// ---- the four formatters --------------------------------------------------------

IFormatter& CSizeReader::Transfer(void*, size_t n) {
    m_nSize += n;
    return *this;
}

// Counting only reads *n, the full size of the field, and never looks at the data pointer.
IFormatter& CSizeReader::TransferRemained(void*, size_t* n) {
    m_nSize += *n;
    return *this;
}

// Keeps the pointer without copying, so the buffer must outlive the serializer.
CPacketSerializer::CPacketSerializer(void* buffer, size_t capacity)
    : m_pBuffer(static_cast<uint8_t*>(buffer)), m_nCapacity(capacity) {}

IFormatter& CPacketSerializer::Transfer(void* p, size_t n) {
    // The sender sizes the buffer by a counting pass; a record that grew in
    // between is a fault of our own, not of the peer.
    BK_ASSERT(n <= m_nCapacity - m_nPosition);
    // Empty vectors may pass a null pointer, which memcpy does not allow even for zero bytes.
    if (n != 0) {
        std::memcpy(m_pBuffer + m_nPosition, p, n);
    }
    m_nPosition += n;
    return *this;
}

IFormatter& CPacketSerializer::TransferRemained(void* p, size_t* n) { return Transfer(p, *n); }

// Null data counts as an empty body, so the first field of non-zero size throws instead of reading
// through null.
CPacketDeserializer::CPacketDeserializer(const void* data, size_t length)
    : m_pData(static_cast<const uint8_t*>(data)), m_nLength(data ? length : 0) {}

IFormatter& CPacketDeserializer::Transfer(void* p, size_t n) {
    // The position moves only after this check and never passes the length, so the subtraction
    // cannot wrap. A failed read leaves the position where it was.
    if (n > m_nLength - m_nPosition) {
        VRH_MALFORMED("packet body shorter than its fields");
    }
    if (n != 0) {
        std::memcpy(p, m_pData + m_nPosition, n);
    }
    m_nPosition += n;
    return *this;
}

IFormatter& CPacketDeserializer::TransferRemained(void* p, size_t* n) {
    size_t remaining = m_nLength - m_nPosition;
    if (p == nullptr) {
        *n = remaining;
        return *this;
    }
    // Fewer bytes than the field holds are fine, more are not: with room for 8, a rest of 5 sets
    // *n to 5 and a rest of 10 throws.
    if (remaining > *n) {
        VRH_MALFORMED("packet body larger than its field");
    }
    if (remaining != 0) {
        std::memcpy(p, m_pData + m_nPosition, remaining);
    }
    m_nPosition = m_nLength;
    *n = remaining;
    return *this;
}

CSSFDeserializer::CSSFDeserializer(const void* data, size_t length)
    : m_pData(static_cast<const uint8_t*>(data)), m_nLength(data ? length : 0) {}

IFormatter& CSSFDeserializer::Transfer(void* p, size_t n) {
    // Jump can put the position beyond the end, where a plain length-minus-position would wrap, so
    // the limit comes from RemainedSize().
    if (n > RemainedSize()) {
        VRH_MALFORMED("recorded-stream block shorter than its fields");
    }
    if (n != 0) {
        std::memcpy(p, m_pData + m_nPosition, n);
    }
    m_nPosition += n;
    return *this;
}

IFormatter& CSSFDeserializer::TransferRemained(void* p, size_t* n) {
    size_t remaining = RemainedSize();
    if (p == nullptr) {
        *n = remaining;
        return *this;
    }
    if (remaining > *n) {
        VRH_MALFORMED("recorded-stream data larger than its field");
    }
    if (remaining != 0) {
        std::memcpy(p, m_pData + m_nPosition, remaining);
    }
    // Advances by what was read instead of setting the position to the length, which would move it
    // backwards after a jump past the end.
    m_nPosition += remaining;
    *n = remaining;
    return *this;
}

// Skips bytes without checking them against the data. Going past the end is not an error here; it
// shows up when a later field needs bytes.
void CSSFDeserializer::Jump(size_t n) {
    // Saturates instead of wrapping, so a huge jump still leaves nothing to read.
    m_nPosition = (n > UINT64_MAX - m_nPosition) ? UINT64_MAX : m_nPosition + n;
}

// The order in the chain is the order on the wire, so moving a field changes the format for
// sending and receiving alike.
IFormatter* PckHeader::Syncronize(IFormatter* f) {
    *f / dwID / dwResult / dwLength;
    return f;
}

}  // namespace VrH
