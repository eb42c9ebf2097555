/*
 * Gives each answer type its Syncronize, the single field list that measures, writes or reads a
 * body depending on the formatter passed in. The order of the fields in each chain is the order on
 * the wire, so moving one changes the format. Nested parts are passed by address, and the types
 * that take the rest of the body do so last. A small helper at the end cuts a class name out of a
 * type name.
 */
#include "DIRALibrary/src/DIRA_VeltroH/VrHAnswer.h"

#include <cstring>

namespace VrH {

IFormatter* AnsHwInfo::Syncronize(IFormatter* f) {
    *f / byValue[0] / byValue[1];
    return f;
}

IFormatter* LoginCameraInfo::Syncronize(IFormatter* f) {
    *f / dwValue1 / dwValue2 / byValue1 / byValue2;
    return f;
}

void LoginCameraInfo::FromBlock(const uint8_t* block) {
    // memcpy is used because the block has no alignment guarantee. It copies the bytes in wire
    // order, so the values come out right on a little-endian host only.
    std::memcpy(&dwValue1, block + 8, 4);
    std::memcpy(&dwValue2, block + 12, 4);
    byValue1 = block[16];
    byValue2 = block[17];
}

void LoginCameraInfo::ToBlock(uint8_t* block) const {
    // The bytes that no field covers go out as zeros, so a block that was read and written again
    // keeps just its four values.
    std::memset(block, 0, kBlockSize);
    std::memcpy(block + 8, &dwValue1, 4);
    std::memcpy(block + 12, &dwValue2, 4);
    block[16] = byValue1;
    block[17] = byValue2;
}

IFormatter* AnsLogin::Syncronize(IFormatter* f) {
    *f / wValue / byValue / dwCameraMask / dwValue1 / dwValue2 / dwPTZMask;
    for (auto& camera : cameras) {
        // The block is taken whole, as it lies on the wire.
        uint8_t block[LoginCameraInfo::kBlockSize];
        // These three steps serve both directions without asking which one is running. On writing,
        // the block filled here goes out and is read back unchanged; on reading, the formatter
        // overwrites it and FromBlock takes the new values.
        camera.ToBlock(block);
        *f / block;
        camera.FromBlock(block);
    }
    *f / names / byTail;
    return f;
}

IFormatter* AnsJpegLogin::Syncronize(IFormatter* f) {
    *f / dwCameraMask / dwPTZMask / dwValues[0] / dwValues[1] / dwValues[2] / dwValues[3];
    return f;
}

IFormatter* SSFVersion::Syncronize(IFormatter* f) {
    *f / byMajor / byMinor / byRevision;
    return f;
}

IFormatter* SSFNetworkInfoEx::Syncronize(IFormatter* f) {
    *f / bValue1 / dwValues[0] / dwValues[1] / dwValues[2] / dwValues[3] / dwValues[4] / wValue1 / wValue2 / strText1 /
        bValue2 / strText2 / wValue3 / dwRaw;
    return f;
}

IFormatter* SSFChannelInfoEx::Syncronize(IFormatter* f) {
    *f / strName / bValue;
    for (auto& v : byValues) *f / v;
    *f / dwRaw;
    return f;
}

IFormatter* AnsDVRInfo::Syncronize(IFormatter* f) {
    *f / byValue1 / dwValue1 / dwValue2 / byChannelCount / byValue2 / byValue3 / byRelayCount / dwValue3 /
        byPermission / byValue4 / wVisibleMask / dwRaw1;
    *f / &version1 / &version2 / &network;
    // Each announced record has to be consumed, or dwRaw2 would be read from the middle of a
    // record. With a count of 40, records 0 to 31 are stored and the other 8 go through the
    // temporary.
    for (unsigned i = 0; i < byChannelCount; ++i) {
        if (i < kMaxChannels) {
            *f / &channels[i];
        } else {
            // The count is a byte; records beyond what is kept are passed and dropped.
            SSFChannelInfoEx surplus;
            *f / &surplus;
        }
    }
    *f / dwRaw2;
    return f;
}

IFormatter* AnsTransportedVideo::Syncronize(IFormatter* f) {
    *f / byChannel / byValue / sValue1 / sValue2 / nValue1 / nValue2 / nValue3 / byReserved;
    f->TransferRest(frame);
    return f;
}

IFormatter* AnsMonthlyRecord::Syncronize(IFormatter* f) {
    *f / dwDayMask;
    return f;
}

IFormatter* AnsDailyRecord::Syncronize(IFormatter* f) {
    // On writing, this is the number of tables, which must fit a byte; on reading, the transfer
    // below replaces it.
    uint8_t count = static_cast<uint8_t>(tables.size());
    *f / count;
    // UINT64_MAX marks a formatter that is not reading. For a reader, a count of 2 needs 2 x 1441
    // = 2882 bytes still in the body, otherwise the exception leaves tables as it was.
    if (f->ReadableBytes() != UINT64_MAX) {
        // Reading: every announced table must be in the body before any is kept.
        if (f->ReadableBytes() < uint64_t{count} * (1 + kMinutes)) {
            throw MalformedPacketException(__FILE__, __LINE__, __PRETTY_FUNCTION__,
                                           "daily record shorter than its table count");
        }
        for (unsigned i = 0; i < count; ++i) {
            sRecTable table;
            *f / table.byChannel / table.byMinutes;
            tables.push_back(table);
        }
    } else {
        for (size_t i = 0; i < count; ++i) {
            *f / tables[i].byChannel / tables[i].byMinutes;
        }
    }
    return f;
}

IFormatter* AnsSSF::Syncronize(IFormatter* f) {
    *f / byChannel / byKind;
    f->TransferRest(data);
    return f;
}

IFormatter* AnsRelayStatus::Syncronize(IFormatter* f) {
    *f / relays;
    return f;
}

}  // namespace VrH

#include "DIRALibrary/src/DIRA_VeltroH/VrHProcessor.h"

namespace VrH {

std::string ClassNameFromTypeName(const char* typeName) {
    const std::string s = typeName ? typeName : "";
    if (s.empty()) return {};
    // Stops just behind the first space, so "class Foo" gives "Foo". A name without a space runs
    // to the end and gives an empty text.
    size_t i = 1;
    while (i < s.size() && s[i - 1] != ' ') ++i;
    return s.substr(i);
}

}  // namespace VrH
