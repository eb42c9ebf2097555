/*
 * Defines the bodies of the DVR's answers as plain data with one Syncronize each, which hands the
 * fields to a formatter in wire order. The formatter decides whether that call measures, writes or
 * reads, so one list keeps the three in step. Packet types pass their id to VrhPacket, while the
 * parts nested inside them have no id and are serialised by the packet that holds them. Answers
 * that differ in nothing but the id share a template. After reading, handlers use the public
 * fields directly.
 */
#pragma once

// Every answer the VeltroH back-end can receive. A fresh answer is built for
// each received packet; its default constructor sets the class's own id and
// empties texts, vectors and lists.

#include <cstdint>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRA_VeltroH/VrHFormatter.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHProtocol.h"

namespace VrH {

// For answers whose arrival is the whole message: no field is handed to the formatter, so
// measuring gives a body of 0 bytes and reading leaves any body bytes untouched.
template <uint32_t Id>
class EmptyAnswer final : public VrhPacket {
public:
    EmptyAnswer() : VrhPacket(Id) {}
    IFormatter* Syncronize(IFormatter* f) override { return f; }
};
using AnsKeepAlive = EmptyAnswer<PacketID::AnsKeepAlive>;
using AnsSetPreset = EmptyAnswer<PacketID::AnsSetPreset>;
using AnsControlPTZ = EmptyAnswer<PacketID::AnsControlPTZ>;
using AnsGotoPreset = EmptyAnswer<PacketID::AnsGotoPreset>;
using AnsOpenJpegLiveChannel = EmptyAnswer<PacketID::AnsOpenJpegLiveChannel>;
using AnsOpenVODIPlayChannel = EmptyAnswer<PacketID::AnsOpenVODIPlayChannel>;
using AnsControlRelay = EmptyAnswer<PacketID::AnsControlRelay>;

// Same ids as AnsControlPTZ and AnsGotoPreset; registered after them, so never used.
class AnsPTZControl final : public VrhPacket {
public:
    AnsPTZControl() : VrhPacket(PacketID::AnsControlPTZ) {}
    IFormatter* Syncronize(IFormatter* f) override { return f; }
};
class AnsPresetGoto final : public VrhPacket {
public:
    AnsPresetGoto() : VrhPacket(PacketID::AnsGotoPreset) {}
    IFormatter* Syncronize(IFormatter* f) override { return f; }
};

// An answer that is one u8 channel.
template <uint32_t Id>
class ChannelAnswer final : public VrhPacket {
public:
    ChannelAnswer() : VrhPacket(Id) {}
    IFormatter* Syncronize(IFormatter* f) override {
        *f / byChannel;
        return f;
    }
    uint8_t byChannel = 0;
};
using AnsNextVODFile = ChannelAnswer<PacketID::AnsNextVODFile>;
using AnsOpenVODChannel = ChannelAnswer<PacketID::AnsOpenVODChannel>;
using AnsCloseLiveChannel = ChannelAnswer<PacketID::AnsCloseLiveChannel>;
using AnsCloseVODChannel = ChannelAnswer<PacketID::AnsCloseVODChannel>;
using AnsPauseVODChannel = ChannelAnswer<PacketID::AnsPauseVODChannel>;

// A text answer; the text is every byte of the body, zero bytes included.
template <uint32_t Id>
class TextAnswer final : public VrhPacket {
public:
    TextAnswer() : VrhPacket(Id) {}
    IFormatter* Syncronize(IFormatter* f) override {
        // TransferRest takes whatever the body still holds and no length goes before it, so
        // nothing can follow the text in this answer.
        f->TransferRest(strText);
        return f;
    }
    std::string strText;
};
using AnsBypass = TextAnswer<PacketID::AnsBypass>;
using AnsSystemStatus = TextAnswer<PacketID::AnsSystemStatus>;

class AnsHwInfo final : public VrhPacket {
public:
    AnsHwInfo() : VrhPacket(PacketID::AnsHwInfo) {}
    IFormatter* Syncronize(IFormatter* f) override;
    uint8_t byValue[2] = {};
};

// Four u8 values; used for the OS information (keep-alive) and protocol version.
template <uint32_t Id>
class FourByteAnswer final : public VrhPacket {
public:
    FourByteAnswer() : VrhPacket(Id) {}
    IFormatter* Syncronize(IFormatter* f) override {
        *f / byValue[0] / byValue[1] / byValue[2] / byValue[3];
        return f;
    }
    uint8_t byValue[4] = {};
};
using AnsOSInfo = FourByteAnswer<PacketID::AnsOSInfo>;
using AnsProtoVersion = FourByteAnswer<PacketID::AnsProtoVersion>;

// Bit 31 - n of a camera or PTZ mask stands for channel n.
constexpr bool ChannelInMask(uint32_t mask, unsigned channel) {
    // Channel 0 is the top bit 0x80000000, channel 3 is 0x10000000 and channel 31 is 0x00000001.
    // The range test comes first because shifting a 32-bit value by 32 or more is undefined; such
    // channels simply count as not in the mask.
    return channel < 32 && (mask & (0x80000000u >> channel)) != 0;
}

// Four values of a 24-byte camera block of the login answer.
class LoginCameraInfo final : public ISerializableInterface {
public:
    static constexpr size_t kBlockSize = 24;
    // Transfers just the four values, 10 bytes in a row, and not the 24-byte block. AnsLogin
    // therefore does not call it and goes through ToBlock and FromBlock.
    IFormatter* Syncronize(IFormatter* f) override;
    // The block as it lies on the wire: u32 at bytes 8 and 12 (little-endian), u8 at 16 and 17.
    void FromBlock(const uint8_t* block);
    void ToBlock(uint8_t* block) const;

    uint32_t dwValue1 = 0;
    uint32_t dwValue2 = 0;
    uint8_t byValue1 = 0;
    uint8_t byValue2 = 0;
};

class AnsLogin final : public VrhPacket {
public:
    // The answer carries all 32 blocks whatever the camera mask says, 32 x 24 = 768 bytes, and the
    // names start right behind them.
    static constexpr size_t kCameraCount = 32;
    AnsLogin() : VrhPacket(PacketID::AnsLogin) {}
    IFormatter* Syncronize(IFormatter* f) override;

    uint16_t wValue = 0;
    uint8_t byValue = 0;
    uint32_t dwCameraMask = 0;
    uint32_t dwValue1 = 0;
    uint32_t dwValue2 = 0;
    uint32_t dwPTZMask = 0;
    LoginCameraInfo cameras[kCameraCount];
    std::vector<std::string> names;
    uint8_t byTail = 0;
};

class AnsJpegLogin final : public VrhPacket {
public:
    AnsJpegLogin() : VrhPacket(PacketID::AnsJpegLogin) {}
    IFormatter* Syncronize(IFormatter* f) override;

    uint32_t dwCameraMask = 0;
    uint32_t dwPTZMask = 0;
    uint32_t dwValues[4] = {};
};

// Three bytes on the wire. It is a part without a packet id, which AnsDVRInfo holds twice.
class SSFVersion final : public ISerializableInterface {
public:
    IFormatter* Syncronize(IFormatter* f) override;
    uint8_t byMajor = 0, byMinor = 0, byRevision = 0;
};

class SSFNetworkInfoEx final : public ISerializableInterface {
public:
    IFormatter* Syncronize(IFormatter* f) override;
    bool bValue1 = false;
    uint32_t dwValues[5] = {};
    uint16_t wValue1 = 0, wValue2 = 0;
    std::string strText1;
    bool bValue2 = false;
    std::string strText2;
    uint16_t wValue3 = 0;
    uint32_t dwRaw[4] = {};
};

class SSFChannelInfoEx final : public ISerializableInterface {
public:
    IFormatter* Syncronize(IFormatter* f) override;
    // Tests the lowest bit of the fifth byte alone: 0x05 means yes, 0x04 means no.
    bool HasPTZ() const { return (byValues[4] & 1) != 0; }

    std::string strName;
    bool bValue = false;
    uint8_t byValues[6] = {};
    uint32_t dwRaw[4] = {};
};

class AnsDVRInfo final : public VrhPacket {
public:
    static constexpr size_t kMaxChannels = 32;
    AnsDVRInfo() : VrhPacket(PacketID::AnsDVRInfo) {}
    AnsDVRInfo(const AnsDVRInfo&) = default;
    AnsDVRInfo& operator=(const AnsDVRInfo&) = default;
    IFormatter* Syncronize(IFormatter* f) override;

    uint8_t byValue1 = 0;
    uint32_t dwValue1 = 0;
    uint32_t dwValue2 = 0;
    // Kept as the DVR sent it, so it can be larger than the array: with 40 here, channels still
    // has 32 entries. A loop over channels must stop at kMaxChannels as well as at this count.
    uint8_t byChannelCount = 0;
    uint8_t byValue2 = 0;
    uint8_t byValue3 = 0;
    uint8_t byRelayCount = 0;
    uint32_t dwValue3 = 0;
    uint8_t byPermission = 0;  // bit 1 search, bit 2 PTZ
    uint8_t byValue4 = 0;
    uint16_t wVisibleMask = 0;
    uint32_t dwRaw1[3] = {};
    SSFVersion version1;
    SSFVersion version2;
    SSFNetworkInfoEx network;
    // Records beyond the 32 kept here are read and dropped.
    SSFChannelInfoEx channels[kMaxChannels];
    uint32_t dwRaw2[4] = {};
};

class AnsTransportedVideo final : public VrhPacket {
public:
    AnsTransportedVideo() : VrhPacket(PacketID::AnsTransportedVideo) {}
    IFormatter* Syncronize(IFormatter* f) override;

    uint8_t byChannel = 0;
    uint8_t byValue = 0;
    int16_t sValue1 = 0, sValue2 = 0;
    int32_t nValue1 = 0, nValue2 = 0, nValue3 = 0;
    uint8_t byReserved[11] = {};
    // Everything behind the 29 bytes of fixed fields (1 + 1 + 2 + 2 + 4 + 4 + 4 + 11). No length
    // is sent for it, so the packet's body length alone determines its size, and any field added
    // before it shifts its start.
    std::vector<uint8_t> frame;
};

class AnsMonthlyRecord final : public VrhPacket {
public:
    AnsMonthlyRecord() : VrhPacket(PacketID::AnsMonthlyRecord) {}
    IFormatter* Syncronize(IFormatter* f) override;
    uint32_t dwDayMask = 0;
};

class AnsDailyRecord final : public VrhPacket {
public:
    // 24 x 60, one byte for each minute of a day. With the channel byte in front, a table takes
    // 1441 bytes on the wire, the figure the reader checks the body against.
    static constexpr size_t kMinutes = 1440;
    struct sRecTable {
        uint8_t byChannel = 0;
        uint8_t byMinutes[kMinutes] = {};
    };
    AnsDailyRecord() : VrhPacket(PacketID::AnsDailyRecord) {}
    IFormatter* Syncronize(IFormatter* f) override;
    // Reading appends to this list and does not clear it first, so an answer object must be read
    // into once only. The count on the wire is one byte, which limits an answer to 255 tables, or
    // 255 x 1441 = 367455 bytes of them.
    std::vector<sRecTable> tables;
};

class AnsSSF final : public VrhPacket {
public:
    static constexpr uint8_t kHeaderBlocks = 0;
    static constexpr uint8_t kDataUnits = 1;
    AnsSSF() : VrhPacket(PacketID::AnsSSF) {}
    IFormatter* Syncronize(IFormatter* f) override;

    uint8_t byChannel = 0;
    uint8_t byKind = 0;
    // All bytes behind byChannel and byKind; a body of 2 bytes leaves it empty.
    std::vector<uint8_t> data;
};

class AnsRelayStatus final : public VrhPacket {
public:
    AnsRelayStatus() : VrhPacket(PacketID::AnsRelayStatus) {}
    IFormatter* Syncronize(IFormatter* f) override;
    std::vector<bool> relays;
};

}  // namespace VrH
