/*
 * Turns recorded-stream answers into per-channel properties and playable frames. A header packet
 * is walked block by block and its property records are stored in the channel table; a later data
 * packet for that channel takes the stored stream date, adds its own time stamp and yields a frame
 * whose payload still lies in the answer. A channel therefore needs a header packet before its
 * data packets are accepted. The table's mutex guards the stored state, while data units are
 * parsed outside it.
 */
#include "DIRALibrary/src/DIRA_VeltroH/VrHSSF.h"

#include <cstdio>

#include "DIRALibrary/src/DIRAFramework/TimeUtil.h"
#include "basekit/logging/Log.h"

namespace VrH {

const char* GetSSFIDName(unsigned id) {
    switch (id) {
        case SSFID::Global:
            return "SSF_GLOBAL";
        case SSFID::FileProperties:
            return "SSF_FILE_PROPERTIES";
        case SSFID::VideoProperties:
            return "SSF_VIDEO_PROPERTIES";
        case SSFID::AudioProperties:
            return "SSF_AUDIO_PROPERTIES";
        case SSFID::IFrameProperties:
            return "SSF_IFRAME_PROPERTIES";
        case SSFID::EventIndexProperties:
            return "SSF_EVENTIDX_PROPERTIES";
        case SSFID::Data:
            return "SSF_DATA";
        case SSFID::IFrameIndex:
            return "SSF_IFRAME_INDEX";
        case SSFID::EventIndex:
            return "SSF_EVENT_INDEX";
        default:
            break;
    }
    // Per thread: both session threads trace block names.
    thread_local char text[256];
    // Eight zero-padded digits, so id 0x12 reads "Unknown VELTRO_H ID[0x00000012]".
    std::snprintf(text, sizeof text, "Unknown VELTRO_H ID[0x%08x]", id);
    return text;
}

// ---- records ------------------------------------------------------------------

IFormatter* SSFHeader::Syncronize(IFormatter* f) {
    *f / szText / dwID / dwSize;
    return f;
}

IFormatter* GlobalHeader::Syncronize(IFormatter* f) {
    *f / dwID / dwSize;
    return f;
}

// Twelve bytes in all: two 16-bit values, six single bytes and a closing 16-bit value. The
// reserved fields must stay in the chain, or what follows the date would be read from the wrong
// offset.
IFormatter* StreamDate::Syncronize(IFormatter* f) {
    *f / sReserved0 / wYear / byMonth / byDay / byHour / byMinute / bySecond / byReserved1 / sReserved2;
    return f;
}

IFormatter* FileProperty::Syncronize(IFormatter* f) {
    *f / byField0 / qwField1 / &date / byField3 / dwField4 / dwField5 / dwField6 / byField7 / byField8 / wField9 /
        byField10 / strField11 / strField12;
    return f;
}

IFormatter* DynamicParameter::Syncronize(IFormatter* f) {
    *f / byField0 / byField1;
    // The two vectors have counts of different widths, 16 bits and then 8, so each needs its own
    // call.
    f->TransferVector16(data16);
    f->TransferVector8(data8);
    return f;
}

IFormatter* VideoProperty::Syncronize(IFormatter* f) {
    *f / qwField0 / byField1 / byField2 / wField3 / wField4 / byField5 / &parameter / extra;
    return f;
}

IFormatter* AudioProperty::Syncronize(IFormatter* f) {
    *f / qwField0 / byField1 / wField2 / byField3 / byField4 / wField5 / extra;
    return f;
}

IFormatter* IFrameProperty::Syncronize(IFormatter* f) {
    *f / dwField0 / extra;
    return f;
}

IFormatter* EventIndexProperty::Syncronize(IFormatter* f) {
    *f / dwField0 / extra;
    return f;
}

IFormatter* DataUnit::Syncronize(IFormatter* f) {
    *f / dwLen / byFlags / dwTimeStamp / bParameterPresent;
    // When reading, the flag has just come from the stream and decides whether parameter bytes
    // follow. Without them, extra starts right after the flag.
    if (bParameterPresent) {
        *f / &parameter;
    }
    *f / extra;
    return f;
}

// Syncronize leaves r at the first payload byte. The payload length is whatever remains in r;
// dwLen does not limit it.
bool DataUnit::Read(CSSFDeserializer& r) {
    try {
        Syncronize(&r);
    } catch (const MalformedPacketException&) {
        debugTrace("dwLen: %u, dwTimeStamp: %u, dwTotalUnitsSize: %u\n", dwLen, dwTimeStamp, dwTotalUnitsSize);
        // The fields before the failure may already be overwritten, so the payload view is cleared
        // to keep an earlier one from being used.
        pPayload = nullptr;
        nPayloadLength = 0;
        return false;
    }
    // The pointer and length are taken before Jump moves the reader past them.
    pPayload = r.Ptr();
    nPayloadLength = r.RemainedSize();
    r.Jump(nPayloadLength);
    return true;
}

// ---- pure helpers ----------------------------------------------------------------

eDIRACodecID SSFPayloadCodec(const uint8_t* p, size_t n) {
    // Each test checks n before it indexes p, so short or empty payloads fall through to none. The
    // two zero-led patterns cannot both match, as they differ in the third byte: 00 00 01 B6 fails
    // the first test and is MPEG-4 by the second.
    if (p == nullptr) {
        return DIRA_CODEC_NONE;
    }
    if (n >= 4 && p[0] == 0x00 && p[1] == 0x00 && p[2] == 0x00 && p[3] == 0x01) {
        return DIRA_CODEC_H264;
    }
    if (n >= 3 && p[0] == 0x00 && p[1] == 0x00 && p[2] == 0x01) {
        return DIRA_CODEC_MPEG4;
    }
    if (n >= 2 && p[0] == 0x01 && p[1] == 0xB6) {
        return DIRA_CODEC_MPEG4;
    }
    if (n >= 3 && p[0] == 0x01 && p[1] == 0x00 && p[2] == 0x00) {
        return DIRA_CODEC_MPEG4;
    }
    return DIRA_CODEC_NONE;
}

_DIRA_SYSTEMTIME SSFFrameTime(const StreamDate& date, uint32_t dwTimeStamp) {
    SYSTEMTIME start{};
    start.wYear = date.wYear;
    start.wMonth = date.byMonth;
    start.wDay = date.byDay;
    start.wHour = date.byHour;
    start.wMinute = date.byMinute;
    start.wSecond = date.bySecond;
    // Whole seconds are added in 64 bits and carry into minutes, hours and days; the rest becomes
    // milliseconds. A start of 10:00:00 with stamp 61250 gives 10:01:01.250.
    const uint64_t seconds = SystemTimeToSeconds(start) + dwTimeStamp / 1000;
    SYSTEMTIME t = SecondsToSystemTime(seconds);
    t.wMilliseconds = static_cast<uint16_t>(dwTimeStamp % 1000);
    return t;
}

eIFramePlayRequest SSFIFramePlayRequest(int nMode, const PlaySpeed& speed) {
    if (nMode == 1 && speed.DiraValue() > 0) {
        return eIFramePlayRequest::Forward;
    }
    // Speed plays no part in mode 2, whereas mode 1 at a value of 0 or below asks for nothing.
    if (nMode == 2) {
        return eIFramePlayRequest::Backward;
    }
    return eIFramePlayRequest::None;
}

bool IsLastVODChannelClose(unsigned channel, unsigned channelCount) {
    // Only channels below 32 are ever opened, so the last one closed is 31 at most.
    const int64_t n = channelCount < 32 ? channelCount : 32;
    // Signed arithmetic keeps n - 1 at -1 for a count of 0 instead of wrapping to a huge value.
    // With 16 channels, 15 is the last; with 64, it is 31.
    return static_cast<int64_t>(channel) >= n - 1;
}

// ---- header packet ---------------------------------------------------------------

namespace {

// Reads one property record, starting at its block body and ending with the
// data (a record need not fit its stated block), into a scratch copy that is
// kept only when it was read whole.
template <typename Record>
void ReadProperty(const CSSFDeserializer& walk, Record& kept, unsigned id) {
    // Reading straight into kept would leave a mix of old and new fields after a short record. The
    // separate reader leaves walk at the block body, from where the caller jumps by the stated
    // size.
    Record record;
    CSSFDeserializer r(walk.Ptr(), walk.RemainedSize());
    try {
        record.Syncronize(&r);
    } catch (const MalformedPacketException& e) {
        debugTrace("%s - %s", "OnPacket", e.message());
        debugTrace("\t\tproperty %s shorter than its fields\n", GetSSFIDName(id));
        return;
    }
    kept = record;
}

}  // namespace

bool ReadSSFHeaderBlocks(const uint8_t* data, size_t length, sVODChannelInfo& info) {
    CSSFDeserializer r(data, length);
    bool walked = false;
    // A tail of 16 bytes or fewer is ignored. Each pass that goes on consumes at least the 8-byte
    // header, so the loop ends.
    while (r.RemainedSize() > 16) {
        GlobalHeader block;
        block.Syncronize(&r);  // 8 of the more than 16 bytes left
        debugTrace("\t\tID:%s SIZE:%u\n", GetSSFIDName(block.dwID), block.dwSize);
        // A size below its own header would step backwards or nowhere, and
        // one past the data would hand a record bytes of no block.
        if (block.dwSize < GlobalHeader::kSize || uint64_t{block.dwSize} - GlobalHeader::kSize > r.RemainedSize()) {
            debugTrace("\t\tblock %s SIZE:%u malformed, %zu bytes left\n", GetSSFIDName(block.dwID), block.dwSize,
                       r.RemainedSize());
            // The walk ends here; the properties read so far stand, and the
            // channel's data units are taken.
            info.bPropertyValid = true;
            walked = true;
            break;
        }
        // The check above makes the size at least 8, so this cannot wrap. With 22 bytes left after
        // the header, a size of 30 gives a body of 22 and passes, while 31 is rejected.
        const size_t bodyLength = block.dwSize - GlobalHeader::kSize;
        switch (block.dwID) {
            case SSFID::FileProperties:
                ReadProperty(r, info.fileProperty, block.dwID);
                break;
            case SSFID::VideoProperties:
                ReadProperty(r, info.videoProperty, block.dwID);
                break;
            case SSFID::AudioProperties:
                ReadProperty(r, info.audioProperty, block.dwID);
                break;
            case SSFID::IFrameProperties:
                ReadProperty(r, info.iFrameProperty, block.dwID);
                break;
            case SSFID::EventIndexProperties:
                ReadProperty(r, info.eventIndexProperty, block.dwID);
                break;
            // Other ids, known or not, are stepped over by their size.
            default:
                break;
        }
        r.Jump(bodyLength);
        // Set even when the id was skipped or its record was too short, so a valid channel may
        // still hold the default, all-zero stream date.
        info.bPropertyValid = true;
        walked = true;
    }
    return walked;
}

// ---- channel table ---------------------------------------------------------------

bool CVODChannelInfoTable::ReadHeaderPacket(const AnsSSF& answer) {
    const unsigned channel = answer.byChannel;
    if (channel >= kChannels) {
        debugTrace("%s - Channel is not valid!![CH:%d]", "OnPacket", static_cast<int>(channel));
        return false;
    }
    CSSFDeserializer r(answer.data.data(), answer.data.size());
    SSFHeader header;
    try {
        header.Syncronize(&r);
    } catch (const MalformedPacketException& e) {
        debugTrace("%s - %s", "OnPacket", e.message());
        return false;
    }
    debugTrace("VELTRO_H CH:%u TYPE:%u SIZE:%u ID:%s SIZE:%u\n", channel, static_cast<unsigned>(answer.byKind),
               static_cast<unsigned>(answer.data.size()), GetSSFIDName(header.dwID), header.dwSize);
    // Held through the whole walk, because the blocks are written into the shared entry in place.
    // Properties absent from this packet keep their earlier values.
    LocalMutex lock(m_lock);
    ReadSSFHeaderBlocks(r.Ptr(), r.RemainedSize(), m_info[channel]);
    return true;
}

bool CVODChannelInfoTable::ReadDataPacket(const AnsSSF& answer, sSSFFrame& frame) const {
    const unsigned channel = answer.byChannel;
    if (channel >= kChannels) {
        debugTrace("%s - Channel is not valid!![CH:%d]", "OnPacket", static_cast<int>(channel));
        return false;
    }
    StreamDate date;
    {
        // The validity check and the date copy share one lock, so a header packet arriving on the
        // other thread cannot change the date halfway. Parsing then works on the copy.
        LocalMutex lock(m_lock);
        if (!m_info[channel].bPropertyValid) {
            debugTrace("%s - %s", "OnPacket", "Channel property is not valid!!!");
            return false;
        }
        date = m_info[channel].fileProperty.date;
    }
    CSSFDeserializer r(answer.data.data(), answer.data.size());
    DataUnit unit;
    if (!unit.Read(r)) {
        return false;
    }
    // The frame is written only once the unit has been read, so a false return leaves it
    // untouched.
    frame.channel = channel;
    frame.codec = SSFPayloadCodec(unit.pPayload, unit.nPayloadLength);
    frame.time = SSFFrameTime(date, unit.dwTimeStamp);
    frame.dwTimeStamp = unit.dwTimeStamp;
    frame.data = unit.pPayload;
    frame.length = unit.nPayloadLength;
    return true;
}

sVODChannelInfo CVODChannelInfoTable::Get(unsigned channel) const {
    if (channel >= kChannels) {
        return sVODChannelInfo{};
    }
    LocalMutex lock(m_lock);
    // The returned copy is made before the lock is released.
    return m_info[channel];
}

}  // namespace VrH
