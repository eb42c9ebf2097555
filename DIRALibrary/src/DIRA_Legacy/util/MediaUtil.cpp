/*
 * Finds where the video payload lies in a received frame's media data, and translates product
 * codes and codec descriptions into the values the Legacy layer works with. The payload search
 * picks one of three layouts by codec company and chip: a fixed header, the whole data, or a
 * counted table of words, which also serves frames without a codec description. Counts and sizes
 * read from the data are checked against the bytes held before an offset is returned. The
 * functions keep no state of their own, but an IVNE D1 frame is changed in place.
 */
#include "DIRALibrary/src/DIRA_Legacy/util/MediaUtil.h"

#include <cstring>

#include "basekit/ByteOrder.h"
#include "basekit/logging/Log.h"
#include "mediakit/MediaFrame.h"
#include "mediakit/codec/CodecInfo.h"
#include "mediakit/codec/hr320/HR320VideoHeader.h"
#include "networkkit/protocol/SyncOptions.h"

namespace Legacy {

namespace {

constexpr uint32_t fourCC(const char* code) { return CodecInfo::makeFourCC(code); }

// A count N, then N 32-bit words, then the payload.
int countPrefixedLayout(const uint8_t* data, uint64_t size, uint32_t* length) {
    if (size < 4) {
        debugTrace("media data of %llu bytes holds no word count", static_cast<unsigned long long>(size));
        return -1;
    }
    // The sum is done in 64 bits, so a huge count cannot wrap round to a small offset. A count of
    // 3 gives 4 * (3 + 1) = 16. An offset equal to the size passes and yields an empty payload.
    const uint64_t offset = 4 * (static_cast<uint64_t>(ByteOrder::readLE<uint32_t>(data)) + 1);
    if (offset > size) {
        debugTrace("payload offset %llu beyond the %llu media bytes", static_cast<unsigned long long>(offset),
                   static_cast<unsigned long long>(size));
        return -1;
    }
    *length = static_cast<uint32_t>(size - offset);
    return static_cast<int>(offset);
}

int hr320Layout(MediaFrame* frame, const uint8_t* data, uint64_t size, uint32_t* length) {
    static constexpr uint8_t startCode[5] = {0x00, 0x00, 0x00, 0x01, 0x19};
    // The size test comes first, so that neither the comparison nor the header parser reads beyond
    // a short buffer.
    if (size < HR320VideoHeader::HeaderSize || memcmp(data, startCode, sizeof(startCode)) != 0) {
        debugTrace("IVNE frame without its video header");
        return -1;
    }
    const HR320VideoHeader header(data);
    const uint64_t stream = header.streamSize();
    // The stream size includes the header, hence the lower bound. Only a D1 frame may have bytes
    // left over after its stream; for the others the size must match exactly.
    if (stream < HR320VideoHeader::HeaderSize || stream > size || (!header.isD1() && stream != size)) {
        debugTrace("IVNE stream size %llu does not fit %llu media bytes", static_cast<unsigned long long>(stream),
                   static_cast<unsigned long long>(size));
        return -1;
    }
    // Done after the checks, so a rejected frame keeps its height. Each successful call halves
    // again (480, then 240), so a frame should pass through here once.
    if (header.isD1() && frame->height() != 0) {
        frame->setHeight(static_cast<uint16_t>(frame->height() / 2));
    }
    *length = static_cast<uint32_t>(stream - HR320VideoHeader::HeaderSize);
    return HR320VideoHeader::HeaderSize;
}

}  // namespace

int RealMediaStartOffsetAndLength(MediaFrame* frame, uint32_t* length, uint32_t& codec) {
    const uint8_t* data = nullptr;
    int held = 0;
    // The upper limit lets the layouts narrow offsets and lengths to int and uint32_t without
    // loss.
    if (!frame->heldMediaData(data, held) || held > INT32_MAX - 1) {
        return -1;
    }
    const uint64_t size = static_cast<uint64_t>(held);
    if (frame->hasOption(MediaFrameOption::CODEC_INFO)) {
        CodecInfo info;
        frame->codecInfo(info);
        // Stored before the layout is chosen, so codec may be set even when -1 is returned.
        // Without a codec description it keeps the caller's value, whereas the length is written
        // only on success.
        codec = info.codec;
        if (info.company == fourCC("IVNE")) {
            return hr320Layout(frame, data, size, length);
        }
        const bool whole = info.company == fourCC("T.I.") ||
                           (info.company == CodecInfo::CompanyHiSilicon &&
                            (info.chip == fourCC("3531") || info.chip == fourCC("3521") ||
                             info.chip == fourCC("352d"))) ||
                           (info.company == fourCC("KVRX") && info.chip == fourCC("ONVF"));
        if (whole) {
            *length = static_cast<uint32_t>(size);
            return 0;
        }
        // HiSilicon chips other than the three above go on to the counted layout. Another company
        // that matched nothing so far, such as KVRX with a chip other than ONVF, is refused.
        if (info.company != CodecInfo::CompanyHiSilicon) {
            debugTrace("no payload layout known for codec company 0x%08x", info.company);
            return -1;
        }
    }
    return countPrefixedLayout(data, size, length);
}

uint32_t CodecInfoCompanyByProductInfo(const ProductInfo* product) {
    switch (product->productCode()) {
        case 204:
        case 304:
        case 404:
        case 504:
        case 508:
        case 604:
        case 704:
        case 708:
        case 716:
        case 804:
        case 904:
            return fourCC("HiSi");
        case 208:
        case 216:
        case 308:
        case 316:
        case 608:
        case 616:
            return fourCC("IVNE");
        case 1008:
        case 1016:
        case 1102:
        case 1104:
            return fourCC("T.I.");
        default:
            return 0;
    }
}

eDIRACodecID LegacyAudioCodecId(const CodecInfo& info, bool recorded) {
    if (info.codec == fourCC("g726")) {
        static constexpr struct {
            const char* rate;
            eDIRACodecID id;
        } rates[] = {{"16Kb", DIRA_CODEC_G726_16K},
                     {"24Kb", DIRA_CODEC_G726_24K},
                     {"32Kb", DIRA_CODEC_G726_32K},
                     {"40Kb", DIRA_CODEC_G726_40K}};
        // A rate outside the table leaves the loop without a match and ends at DIRA_CODEC_NONE;
        // "24Kb" gives DIRA_CODEC_G726_24K.
        for (const auto& r : rates) {
            if (info.bitRate == fourCC(r.rate)) {
                return r.id;
            }
        }
    } else if (info.codec == fourCC("g711")) {
        if (info.profile == fourCC("pcma")) {
            return DIRA_CODEC_G711_ALAW;
        }
        if (info.profile == fourCC("pcmu")) {
            return DIRA_CODEC_G711_ULAW;
        }
    } else if (info.codec == fourCC("apcm") && info.profile == fourCC("dvi4") && !recorded) {
        return DIRA_CODEC_IMA_ADPCM;
    }
    return DIRA_CODEC_NONE;
}

eDIRACodecID LegacyAudioCodecId(MediaFrame& frame, bool recorded) {
    CodecInfo info;
    frame.codecInfo(info);
    return LegacyAudioCodecId(info, recorded);
}

}  // namespace Legacy
