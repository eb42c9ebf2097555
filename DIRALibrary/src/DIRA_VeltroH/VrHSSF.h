#pragma once

// Recorded-stream (SSF) records as the DVR sends them inside AnsSSF answers,
// and the reading of those answers for one channel's stream.
//
// A channel's stream starts with a header packet (AnsSSF kind 0): a 40-byte
// SSFHeader, then blocks of an 8-byte header (u32 id, u32 size counting the
// header) and a body. The property blocks are kept per channel. Data packets
// (kind 1) then carry one DataUnit each: a compressed frame with a time stamp
// in milliseconds since the StreamDate of the channel's file properties.
//
// Everything is little-endian and read with CSSFDeserializer; nothing here
// reads outside the answer's data. The back-end object owns a
// CVODChannelInfoTable (its m_vodChannelInfo) and calls:
//   - ReadHeaderPacket(answer) for kind 0,
//   - ReadDataPacket(answer, frame) for kind 1; on true, frame holds the
//     codec, the frame time and a view of the payload inside answer.data.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "DIRALibrary/src/DIRAFramework/PlaySpeed.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHAnswer.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHFormatter.h"
#include "basekit/thread/Mutex.h"

namespace VrH {

// Block ids of the recorded stream.
namespace SSFID {
constexpr uint32_t Global = 0xFFFF0000u;
constexpr uint32_t FileProperties = 0xFFF10000u;
constexpr uint32_t VideoProperties = 0xFFF20000u;
constexpr uint32_t AudioProperties = 0xFFF30000u;
constexpr uint32_t IFrameProperties = 0xFFF40000u;
constexpr uint32_t EventIndexProperties = 0xFFF50000u;
constexpr uint32_t Data = 0xFFF60000u;
constexpr uint32_t IFrameIndex = 0xFFFA0000u;
constexpr uint32_t EventIndex = 0xFFFB0000u;
}  // namespace SSFID

// The name of a block id, for traces. Unknown ids are formatted into a
// 256-byte buffer of the calling thread that the next call overwrites.
const char* GetSSFIDName(unsigned id);

// Base of the property blocks and of GlobalHeader.
class Property : public ISerializableInterface {
public:
    IFormatter* Syncronize(IFormatter* f) override = 0;
    virtual unsigned BlockID() const = 0;

protected:
    Property() = default;
    Property(const Property&) = default;
    Property& operator=(const Property&) = default;
    ~Property() = default;
};

// The 40-byte header at the start of a header packet.
class SSFHeader final : public ISerializableInterface {
public:
    static constexpr size_t kSize = 40;
    SSFHeader() = default;
    SSFHeader(const SSFHeader&) = default;
    SSFHeader& operator=(const SSFHeader&) = default;
    ~SSFHeader() = default;
    IFormatter* Syncronize(IFormatter* f) override;

    char szText[32] = {};
    uint32_t dwID = 0;
    uint32_t dwSize = 0;
};

// The 8-byte header of every block; dwSize counts these 8 bytes and the body.
class GlobalHeader final : public Property {
public:
    static constexpr size_t kSize = 8;
    GlobalHeader() = default;
    GlobalHeader(const GlobalHeader&) = default;
    GlobalHeader& operator=(const GlobalHeader&) = default;
    ~GlobalHeader() = default;
    IFormatter* Syncronize(IFormatter* f) override;
    unsigned BlockID() const override { return SSFID::Global; }

    uint32_t dwID = 0;
    uint32_t dwSize = 0;
};

// The date-time at which a stream's time stamps start.
class StreamDate final : public ISerializableInterface {
public:
    StreamDate() = default;
    StreamDate(const StreamDate&) = default;
    StreamDate& operator=(const StreamDate&) = default;
    ~StreamDate() = default;
    IFormatter* Syncronize(IFormatter* f) override;

    int16_t sReserved0 = 0;
    uint16_t wYear = 0;
    uint8_t byMonth = 0;
    uint8_t byDay = 0;
    uint8_t byHour = 0;
    uint8_t byMinute = 0;
    uint8_t bySecond = 0;
    uint8_t byReserved1 = 0;
    int16_t sReserved2 = 0;
};

// File properties; only the stream date is used.
class FileProperty final : public Property {
public:
    FileProperty() = default;
    FileProperty(const FileProperty&) = default;
    FileProperty& operator=(const FileProperty&) = default;
    ~FileProperty() = default;
    IFormatter* Syncronize(IFormatter* f) override;
    unsigned BlockID() const override { return SSFID::FileProperties; }

    uint8_t byField0 = 0;
    uint64_t qwField1 = 0;
    StreamDate date;
    uint8_t byField3 = 0;
    uint32_t dwField4 = 0;
    uint32_t dwField5 = 0;
    uint32_t dwField6 = 0;
    uint8_t byField7 = 0;
    uint8_t byField8 = 0;
    uint16_t wField9 = 0;
    uint8_t byField10 = 0;
    std::string strField11;
    std::string strField12;
};

// Codec parameter data carried by the video properties and by data units.
class DynamicParameter final : public ISerializableInterface {
public:
    DynamicParameter() = default;
    DynamicParameter(const DynamicParameter&) = default;
    DynamicParameter& operator=(const DynamicParameter&) = default;
    ~DynamicParameter() = default;
    IFormatter* Syncronize(IFormatter* f) override;

    uint8_t byField0 = 0;
    uint8_t byField1 = 0;
    std::vector<uint8_t> data16;  // u16 count
    std::vector<uint8_t> data8;   // u8 count
};

class VideoProperty final : public Property {
public:
    VideoProperty() = default;
    VideoProperty(const VideoProperty&) = default;
    VideoProperty& operator=(const VideoProperty&) = default;
    ~VideoProperty() = default;
    IFormatter* Syncronize(IFormatter* f) override;
    unsigned BlockID() const override { return SSFID::VideoProperties; }

    uint64_t qwField0[4] = {};
    uint8_t byField1 = 0;
    uint8_t byField2 = 0;
    uint16_t wField3 = 0;
    uint16_t wField4 = 0;
    uint8_t byField5 = 0;
    DynamicParameter parameter;
    std::vector<uint8_t> extra;
};

class AudioProperty final : public Property {
public:
    AudioProperty() = default;
    AudioProperty(const AudioProperty&) = default;
    AudioProperty& operator=(const AudioProperty&) = default;
    ~AudioProperty() = default;
    IFormatter* Syncronize(IFormatter* f) override;
    unsigned BlockID() const override { return SSFID::AudioProperties; }

    uint64_t qwField0[4] = {};
    uint8_t byField1 = 0;
    uint16_t wField2 = 0;
    uint8_t byField3 = 0;
    uint8_t byField4 = 0;
    uint16_t wField5 = 0;
    std::vector<uint8_t> extra;
};

class IFrameProperty final : public Property {
public:
    IFrameProperty() = default;
    IFrameProperty(const IFrameProperty&) = default;
    IFrameProperty& operator=(const IFrameProperty&) = default;
    ~IFrameProperty() = default;
    IFormatter* Syncronize(IFormatter* f) override;
    unsigned BlockID() const override { return SSFID::IFrameProperties; }

    uint32_t dwField0 = 0;
    std::vector<uint8_t> extra;
};

class EventIndexProperty final : public Property {
public:
    EventIndexProperty() = default;
    EventIndexProperty(const EventIndexProperty&) = default;
    EventIndexProperty& operator=(const EventIndexProperty&) = default;
    ~EventIndexProperty() = default;
    IFormatter* Syncronize(IFormatter* f) override;
    unsigned BlockID() const override { return SSFID::EventIndexProperties; }

    uint32_t dwField0 = 0;
    std::vector<uint8_t> extra;
};

// One frame of a data packet. Syncronize covers the fields before the
// payload; the payload is every byte after them and is not copied: Read()
// leaves pPayload pointing into the data it read from.
class DataUnit final : public ISerializableInterface {
public:
    DataUnit() = default;
    DataUnit(const DataUnit&) = default;
    DataUnit& operator=(const DataUnit&) = default;
    ~DataUnit() = default;
    IFormatter* Syncronize(IFormatter* f) override;

    // Reads the whole unit from r, taking the rest of r as the payload.
    // False (and a trace of dwLen, dwTimeStamp, dwTotalUnitsSize) when the
    // unit is shorter than its fields; the unit must then not be used.
    bool Read(CSSFDeserializer& r);

    uint32_t dwLen = 0;
    uint8_t byFlags = 0;
    uint32_t dwTimeStamp = 0;  // milliseconds since the channel's StreamDate
    bool bParameterPresent = false;
    DynamicParameter parameter;  // read only when bParameterPresent
    std::vector<uint8_t> extra;
    // Declared by flag 0x40 but never read from the stream: they stay 0.
    uint8_t byTotalUnits = 0;
    uint32_t dwTotalUnitsSize = 0;

    const uint8_t* pPayload = nullptr;
    size_t nPayloadLength = 0;
};

// The codec of a payload by its first bytes: 00 00 00 01 → H.264;
// 00 00 01, 01 B6 or 01 00 00 → MPEG-4; anything else → none.
eDIRACodecID SSFPayloadCodec(const uint8_t* payload, size_t length);

// The time of a frame: the stream date (taken as 1970-01-01 00:00:00 when
// before 1970 or without month or day) plus dwTimeStamp milliseconds.
_DIRA_SYSTEMTIME SSFFrameTime(const StreamDate& date, uint32_t dwTimeStamp);

// The I-frame play request due after a search data unit when the channel's
// mark (dwIPlayOffset) is 0: forward in play mode 1 at a speed whose play
// value is above 0 (1 asks for it, though it plays at the recording's pace as
// 0 does), backward in play mode 2, none otherwise.
enum class eIFramePlayRequest { None, Forward, Backward };
eIFramePlayRequest SSFIFramePlayRequest(int nMode, const PlaySpeed& speed);

// Whether the DVR's answer to closing the VOD channel `channel` is the one
// for the last channel (the one that ends a stop of all channels): channel
// >= n - 1, with n = min(channelCount, 32); with n = 0 every answer is.
bool IsLastVODChannelClose(unsigned channel, unsigned channelCount);

// The stream state of one channel, shared by its live and search streams.
struct sVODChannelInfo {
    bool bPropertyValid = false;  // a header packet has been read; never cleared
    FileProperty fileProperty;
    VideoProperty videoProperty;
    AudioProperty audioProperty;
    IFrameProperty iFrameProperty;
    EventIndexProperty eventIndexProperty;
};

// A frame read from a data packet. data points into the AnsSSF it was read
// from and is valid while that answer lives.
struct sSSFFrame {
    unsigned channel = 0;
    eDIRACodecID codec = DIRA_CODEC_NONE;
    _DIRA_SYSTEMTIME time = {};
    uint32_t dwTimeStamp = 0;
    const uint8_t* data = nullptr;
    size_t length = 0;
};

// Reads the property blocks of a header packet into info. Walks the blocks
// while more than 16 bytes are left; the next block starts where the block's
// stated size says, however many bytes its record took. The walk stops at a
// block whose size is below its 8-byte header or runs past the data; that
// block is not read, but the properties read so far stand and the channel is
// marked valid all the same. A property is read from its block body up to the
// end of the data and replaces the kept one only when it was read whole.
// Returns true when at least one block header was met (info.bPropertyValid is
// then set).
bool ReadSSFHeaderBlocks(const uint8_t* data, size_t length, sVODChannelInfo& info);

// The stream state of the 32 channels (the back-end's m_vodChannelInfo).
// The live and the search session threads both use it, so it locks itself;
// no lock is held once a call returns.
class CVODChannelInfoTable {
public:
    static constexpr unsigned kChannels = 32;

    CVODChannelInfoTable() = default;
    CVODChannelInfoTable(const CVODChannelInfoTable&) = delete;
    CVODChannelInfoTable& operator=(const CVODChannelInfoTable&) = delete;

    // A header packet (kind 0) for answer.byChannel. False when the channel is
    // 32 or above or the packet is shorter than its SSFHeader.
    bool ReadHeaderPacket(const AnsSSF& answer);

    // A data packet (kind 1). False, with nothing in frame, when the channel
    // is 32 or above, no header packet has been read for it yet, or the data
    // unit is shorter than its fields.
    bool ReadDataPacket(const AnsSSF& answer, sSSFFrame& frame) const;

    // A copy of a channel's state; a default record for a channel above 31.
    sVODChannelInfo Get(unsigned channel) const;

private:
    mutable Mutex m_lock;
    sVODChannelInfo m_info[kChannels] GUARDED_BY(m_lock);
};

}  // namespace VrH
