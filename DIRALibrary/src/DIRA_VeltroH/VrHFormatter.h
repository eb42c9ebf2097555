#pragma once

// VeltroH wire records: every record describes its fields once, in
// Syncronize(IFormatter*); the formatter decides whether that pass counts,
// writes or reads. Packets are big-endian with 16-bit length prefixes; the
// recorded-stream (SSF) encoding is little-endian with 8-bit prefixes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "basekit/Exception.h"

namespace VrH {

// A body that is shorter than its fields say, or that would not fit where it
// is read to. The receive loop traces it and drops the packet.
class MalformedPacketException : public Exception {
public:
    MalformedPacketException(const char* file, int line, const char* function, const char* message);
    MalformedPacketException(const MalformedPacketException&) = default;
    MalformedPacketException& operator=(const MalformedPacketException&) = default;
    ~MalformedPacketException() override = default;
};

class IFormatter;

class ISerializableInterface {
public:
    virtual IFormatter* Syncronize(IFormatter* formatter) = 0;

protected:
    ISerializableInterface() = default;
    ISerializableInterface(const ISerializableInterface&) = default;
    ISerializableInterface& operator=(const ISerializableInterface&) { return *this; }
    ~ISerializableInterface() = default;
};

class IFormatter {
public:
    // Integer slots: byte order depends on the encoding.
    virtual IFormatter& operator/(int16_t& v) = 0;
    virtual IFormatter& operator/(int32_t& v) = 0;
    virtual IFormatter& operator/(uint16_t& v) = 0;
    virtual IFormatter& operator/(uint32_t& v) = 0;
    // Text and byte vector with the encoding's own length prefix.
    virtual IFormatter& operator/(std::string& v) = 0;
    virtual IFormatter& operator/(std::vector<uint8_t>& v) = 0;
    virtual IFormatter& TransferVector16(std::vector<uint8_t>& v) = 0;
    virtual IFormatter& TransferVector8(std::vector<uint8_t>& v) = 0;
    virtual IFormatter& TransferWithLength(void* p, size_t* length) = 0;
    virtual IFormatter& TransferRest(std::string& v) = 0;
    virtual IFormatter& TransferRest(std::vector<uint8_t>& v) = 0;
    // Moves n bytes between p and the formatter's data (or counts them).
    virtual IFormatter& Transfer(void* p, size_t n) = 0;
    // Writers: moves *n bytes from p. Readers: with p null, sets *n to the
    // bytes left; otherwise *n is the room at p on entry and every remaining
    // byte is copied there (refused when they do not fit), *n = bytes copied.
    virtual IFormatter& TransferRemained(void* p, size_t* n) = 0;
    // Bytes a reader can still give; writers and counters are unbounded.
    virtual uint64_t ReadableBytes() const { return UINT64_MAX; }

    // Raw bytes as they lie in memory: u8, u64 and fixed arrays.
    template <typename T>
    requires(std::is_trivially_copyable_v<T> && !std::is_pointer_v<T> && !std::is_same_v<T, bool>) IFormatter&
    operator/(T& v) {
        return Transfer(&v, sizeof(T));
    }
    // One byte; any non-zero byte reads as true.
    IFormatter& operator/(bool& v);
    IFormatter& operator/(ISerializableInterface* record);
    // strlist: u16 count, then each text with its prefix. Reading form.
    IFormatter& operator/(std::vector<std::string>& list);
    // flaglist: u16 count, then one byte per flag, bit 0 is the flag.
    IFormatter& operator/(std::vector<bool>& list);

protected:
    IFormatter() = default;
    IFormatter(const IFormatter&) = default;
    IFormatter& operator=(const IFormatter&) = default;
    ~IFormatter() = default;

    // Refuses a count read from the data that would need more than the bytes left.
    void RequireReadable(uint64_t bytes, const char* what) const;
};

// Packet encoding: big-endian integers, u16 prefixes.
class IPacketFormatter : public IFormatter {
public:
    using IFormatter::operator/;
    IFormatter& operator/(int16_t& v) override;
    IFormatter& operator/(int32_t& v) override;
    IFormatter& operator/(uint16_t& v) override;
    IFormatter& operator/(uint32_t& v) override;
    IFormatter& operator/(std::string& v) override;
    IFormatter& operator/(std::vector<uint8_t>& v) override;
    IFormatter& TransferVector16(std::vector<uint8_t>& v) override;
    IFormatter& TransferVector8(std::vector<uint8_t>& v) override;
    IFormatter& TransferWithLength(void* p, size_t* length) override;
    IFormatter& TransferRest(std::string& v) override;
    IFormatter& TransferRest(std::vector<uint8_t>& v) override;

protected:
    ~IPacketFormatter() = default;
};

// Recorded-stream encoding: little-endian integers, u8 prefixes.
class ISSFFormatter : public IFormatter {
public:
    using IFormatter::operator/;
    IFormatter& operator/(int16_t& v) override;
    IFormatter& operator/(int32_t& v) override;
    IFormatter& operator/(uint16_t& v) override;
    IFormatter& operator/(uint32_t& v) override;
    IFormatter& operator/(std::string& v) override;
    IFormatter& operator/(std::vector<uint8_t>& v) override;
    IFormatter& TransferVector16(std::vector<uint8_t>& v) override;
    IFormatter& TransferVector8(std::vector<uint8_t>& v) override;
    IFormatter& TransferWithLength(void* p, size_t* length) override;
    IFormatter& TransferRest(std::string& v) override;
    IFormatter& TransferRest(std::vector<uint8_t>& v) override;

protected:
    ~ISSFFormatter() = default;
};

// Counts the bytes a record occupies in the packet encoding.
class CSizeReader final : public IPacketFormatter {
public:
    CSizeReader() = default;
    IFormatter& Transfer(void* p, size_t n) override;
    IFormatter& TransferRemained(void* p, size_t* n) override;
    uint64_t GetSize() const { return m_nSize; }

private:
    uint64_t m_nSize = 0;
};

// Writes a record into a buffer sized by a CSizeReader pass.
class CPacketSerializer final : public IPacketFormatter {
public:
    CPacketSerializer(void* buffer, size_t capacity);
    IFormatter& Transfer(void* p, size_t n) override;
    IFormatter& TransferRemained(void* p, size_t* n) override;
    size_t Position() const { return m_nPosition; }

private:
    uint8_t* m_pBuffer;
    size_t m_nCapacity;
    size_t m_nPosition = 0;
};

// Reads a record from a received body; never reads outside it.
class CPacketDeserializer final : public IPacketFormatter {
public:
    CPacketDeserializer(const void* data, size_t length);
    IFormatter& Transfer(void* p, size_t n) override;
    IFormatter& TransferRemained(void* p, size_t* n) override;
    uint64_t ReadableBytes() const override { return m_nLength - m_nPosition; }
    size_t Position() const { return m_nPosition; }

private:
    const uint8_t* m_pData;
    size_t m_nLength;
    size_t m_nPosition = 0;
};

// Reads recorded-stream blocks; its position can be moved on by Jump.
class CSSFDeserializer final : public ISSFFormatter {
public:
    CSSFDeserializer(const void* data, size_t length);
    IFormatter& Transfer(void* p, size_t n) override;
    IFormatter& TransferRemained(void* p, size_t* n) override;
    uint64_t ReadableBytes() const override { return RemainedSize(); }

    size_t RemainedSize() const { return m_nPosition < m_nLength ? m_nLength - m_nPosition : 0; }
    // The current position, or the end of the data once the position passed it.
    const uint8_t* Ptr() const { return m_pData + (m_nPosition < m_nLength ? m_nPosition : m_nLength); }
    // Moves the position on; a position past the end leaves nothing to read.
    void Jump(size_t n);

private:
    const uint8_t* m_pData;
    size_t m_nLength;
    uint64_t m_nPosition = 0;
};

class VrhPacket : public ISerializableInterface {
public:
    uint32_t ID() const { return m_dwID; }

protected:
    explicit VrhPacket(uint32_t id = 0) : m_dwID(id) {}
    VrhPacket(const VrhPacket&) = default;
    VrhPacket& operator=(const VrhPacket& other) {
        m_dwID = other.m_dwID;
        return *this;
    }
    ~VrhPacket() = default;

    uint32_t m_dwID;
};

// The 12-byte header before every body: id, result, body length.
class PckHeader final : public ISerializableInterface {
public:
    static constexpr size_t kSize = 12;

    PckHeader() = default;
    PckHeader(uint32_t id, uint32_t result, uint32_t length) : dwID(id), dwResult(result), dwLength(length) {}
    PckHeader(const PckHeader&) = default;
    PckHeader& operator=(const PckHeader& other) {
        dwID = other.dwID;
        dwResult = other.dwResult;
        dwLength = other.dwLength;
        return *this;
    }
    ~PckHeader() = default;

    IFormatter* Syncronize(IFormatter* f) override;

    uint32_t dwID;
    uint32_t dwResult;
    uint32_t dwLength;
};

}  // namespace VrH
