/*
 * Maps a selector byte to a codec description by its remainder, so an arbitrary byte picks a
 * G.726, G.711 or ADPCM variant without a range check and the same byte gives the same variant on
 * each call.
 */
#pragma once

// The audio decoders the codec adapter hands out, numbered for the audio
// fuzz target and its seeds.

#include <cstdint>

#include "mediakit/codec/CodecInfo.h"

namespace fuzzaudio {

// Must equal the number of switch arms below, default included: raised alone, the new remainders
// would fall into default and repeat its variant.
constexpr uint8_t kDecoderCount = 9;

// For example, 13 leaves remainder 4 and gives G.711 PCMU; 255 leaves 3 and gives G.726 at 40
// kbit/s.
inline CodecInfo decoderInfo(uint8_t which) {
    // Each arm sets the codec and the one field that tells its variants apart; other fields stay
    // as constructed.
    CodecInfo info;
    switch (which % kDecoderCount) {
        case 0:
            info.codec = CodecInfo::CodecG726;
            info.bitRate = CodecInfo::BitRate16Kb;
            break;
        case 1:
            info.codec = CodecInfo::CodecG726;
            info.bitRate = CodecInfo::BitRate24Kb;
            break;
        case 2:
            info.codec = CodecInfo::CodecG726;
            info.bitRate = CodecInfo::BitRate32Kb;
            break;
        case 3:
            info.codec = CodecInfo::CodecG726;
            info.bitRate = CodecInfo::BitRate40Kb;
            break;
        case 4:
            info.codec = CodecInfo::CodecG711;
            info.profile = CodecInfo::ProfilePCMU;
            break;
        case 5:
            info.codec = CodecInfo::CodecG711;
            info.profile = CodecInfo::ProfilePCMA;
            break;
        case 6:
            info.codec = CodecInfo::CodecAPCM;
            info.company = CodecInfo::CompanyIVNE;
            break;
        case 7:
            info.codec = CodecInfo::CodecAPCM;
            info.company = CodecInfo::CompanyHiSilicon;
            break;
        // Only remainder 8 arrives here.
        default:
            info.codec = CodecInfo::CodecAPCM;
            info.company = CodecInfo::CompanyTI;
            break;
    }
    return info;
}

}  // namespace fuzzaudio
