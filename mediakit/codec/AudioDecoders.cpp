/*
 * Turns a decoder kind into the description that makes CodecAdapter create that decoder, using the
 * kind's number as the row index.
 */
#include "mediakit/codec/AudioDecoders.h"

CodecInfo AudioDecoderInfo(AudioDecoderKind kind) {
    // In the order of AudioDecoderKind: company, chip, codec, profile, bit rate.
    static const CodecInfo kRows[kAudioDecoderKinds] = {
        {0, 0, CodecInfo::CodecG726, 0, CodecInfo::BitRate16Kb},
        {0, 0, CodecInfo::CodecG726, 0, CodecInfo::BitRate24Kb},
        {0, 0, CodecInfo::CodecG726, 0, CodecInfo::BitRate32Kb},
        {0, 0, CodecInfo::CodecG726, 0, CodecInfo::BitRate40Kb},
        {0, 0, CodecInfo::CodecG711, CodecInfo::ProfilePCMU, 0},
        {0, 0, CodecInfo::CodecG711, CodecInfo::ProfilePCMA, 0},
        {CodecInfo::CompanyIVNE, 0, CodecInfo::CodecAPCM, 0, 0},
        {CodecInfo::CompanyHiSilicon, 0, CodecInfo::CodecAPCM, 0, 0},
        {CodecInfo::CompanyTI, 0, CodecInfo::CodecAPCM, CodecInfo::ProfileDVI4, 0},
    };
    // AdpcmHiSilicon is 7 and so takes the eighth row. A new kind needs its row at the same place
    // and a higher kAudioDecoderKinds, or the range test rejects it.
    const auto row = static_cast<size_t>(kind);
    return row < kAudioDecoderKinds ? kRows[row] : CodecInfo();
}
