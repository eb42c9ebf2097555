#pragma once

#include <cstdint>

#include "basekit/Exception.h"

// Five four-character codes describing how a stream was encoded. Each code is
// its four characters read as a little-endian 32-bit value, so the twenty
// bytes of a CodecInfo lie in memory as twenty characters in field order.
class CodecInfo {
public:
    CodecInfo() = default;
    CodecInfo(uint32_t company, uint32_t chip, uint32_t codec, uint32_t profile, uint32_t bitRate)
        : company(company), chip(chip), codec(codec), profile(profile), bitRate(bitRate) {}

    bool operator==(const CodecInfo& other) const {
        return company == other.company && chip == other.chip && codec == other.codec && profile == other.profile &&
               bitRate == other.bitRate;
    }
    bool operator!=(const CodecInfo& other) const { return !(*this == other); }

    // The text must be exactly four characters long. Usable in constant
    // expressions, so the constants below are set before any code runs.
    static constexpr uint32_t makeFourCC(const char* code) {
        BK_ASSERT(code != nullptr);
        int length = 0;
        while (length < 5 && code[length] != '\0') {
            ++length;
        }
        BK_ASSERT_TEXT(length == 4, "strlen(code) == 4");
        return static_cast<uint32_t>(static_cast<unsigned char>(code[0])) |
               (static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 8) |
               (static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 16) |
               (static_cast<uint32_t>(static_cast<unsigned char>(code[3])) << 24);
    }

    uint32_t company = 0;
    uint32_t chip = 0;
    uint32_t codec = 0;
    uint32_t profile = 0;
    uint32_t bitRate = 0;

    // Companies.
    static const uint32_t CompanyHiSilicon;
    static const uint32_t CompanyIVNE;
    static const uint32_t CompanyTI;
    static const uint32_t CompanyAMBA;
    static const uint32_t CompanyKVRX;
    // Chips.
    static const uint32_t Chip3510;
    static const uint32_t Chip3511;
    static const uint32_t ChipI320;
    static const uint32_t Chip3515;
    static const uint32_t Chip3520;
    static const uint32_t Chip3531;
    static const uint32_t Chip3517;
    static const uint32_t Chip352d;
    static const uint32_t Chip3521;
    static const uint32_t Chip816x;
    static const uint32_t ChipA5s;
    static const uint32_t ChipONVF;
    static const uint32_t ChipSMV;
    // Codecs.
    static const uint32_t CodecH264;
    static const uint32_t CodecMJPG;
    static const uint32_t CodecMPG4;
    static const uint32_t CodecAPCM;
    static const uint32_t CodecAAC;
    static const uint32_t CodecG726;
    static const uint32_t CodecG711;
    // Profiles (for G.711 the companding law).
    static const uint32_t ProfileBase;
    static const uint32_t ProfileMain;
    static const uint32_t ProfileHigh;
    static const uint32_t ProfileExt;
    static const uint32_t ProfileIMA;
    static const uint32_t ProfileDVI4;
    static const uint32_t ProfileACLC;
    static const uint32_t ProfilePCMA;
    static const uint32_t ProfilePCMU;
    // Version and rate words.
    static const uint32_t Value1_00;
    static const uint32_t Value3_00;
    static const uint32_t Value4_00;
    static const uint32_t Value5_00;
    static const uint32_t Value16kb;
    static const uint32_t Value32kb;
    static const uint32_t Value64Kb;
    // G.726 bit rates (capital K; "16kb" above is a different word).
    static const uint32_t BitRate40Kb;
    static const uint32_t BitRate32Kb;
    static const uint32_t BitRate24Kb;
    static const uint32_t BitRate16Kb;
};

static_assert(sizeof(CodecInfo) == 20, "CodecInfo is copied as 20 bytes");
