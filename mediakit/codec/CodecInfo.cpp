/*
 * Gives each named code of CodecInfo its value, packed from four characters of text with the first
 * character in the lowest byte. Since the values are fixed at compile time, static objects in
 * other source files can read them during their own start-up, whatever the order of
 * initialisation. The values are compared as plain integers, so letter case, dots and trailing
 * spaces all count.
 */
#include "mediakit/codec/CodecInfo.h"

// Constant-initialised: makeFourCC is evaluated at compile time.
constinit const uint32_t CodecInfo::CompanyHiSilicon = CodecInfo::makeFourCC("HiSi");
// On a little-endian machine the stored bytes read in the order of the text: "IVNE" is 49 56 4E 45
// in memory and 0x454E5649 as a number.
constinit const uint32_t CodecInfo::CompanyIVNE = CodecInfo::makeFourCC("IVNE");
constinit const uint32_t CodecInfo::CompanyTI = CodecInfo::makeFourCC("T.I.");
constinit const uint32_t CodecInfo::CompanyAMBA = CodecInfo::makeFourCC("AMBA");
constinit const uint32_t CodecInfo::CompanyKVRX = CodecInfo::makeFourCC("KVRX");

// Digits are packed as characters, not as a number: "3510" becomes 0x30313533.
constinit const uint32_t CodecInfo::Chip3510 = CodecInfo::makeFourCC("3510");
constinit const uint32_t CodecInfo::Chip3511 = CodecInfo::makeFourCC("3511");
constinit const uint32_t CodecInfo::ChipI320 = CodecInfo::makeFourCC("I320");
constinit const uint32_t CodecInfo::Chip3515 = CodecInfo::makeFourCC("3515");
constinit const uint32_t CodecInfo::Chip3520 = CodecInfo::makeFourCC("3520");
constinit const uint32_t CodecInfo::Chip3531 = CodecInfo::makeFourCC("3531");
constinit const uint32_t CodecInfo::Chip3517 = CodecInfo::makeFourCC("3517");
constinit const uint32_t CodecInfo::Chip352d = CodecInfo::makeFourCC("352d");
constinit const uint32_t CodecInfo::Chip3521 = CodecInfo::makeFourCC("3521");
constinit const uint32_t CodecInfo::Chip816x = CodecInfo::makeFourCC("816x");
// The trailing space pads the text to the four characters that makeFourCC demands; without it the
// length check would fail.
constinit const uint32_t CodecInfo::ChipA5s = CodecInfo::makeFourCC("A5s ");
constinit const uint32_t CodecInfo::ChipONVF = CodecInfo::makeFourCC("ONVF");
constinit const uint32_t CodecInfo::ChipSMV = CodecInfo::makeFourCC("SMV ");

constinit const uint32_t CodecInfo::CodecH264 = CodecInfo::makeFourCC("h264");
constinit const uint32_t CodecInfo::CodecMJPG = CodecInfo::makeFourCC("mjpg");
constinit const uint32_t CodecInfo::CodecMPG4 = CodecInfo::makeFourCC("mpg4");
constinit const uint32_t CodecInfo::CodecAPCM = CodecInfo::makeFourCC("apcm");
// Packed with its padding space as 0x20636161, so a code padded with a zero byte would not compare
// equal.
constinit const uint32_t CodecInfo::CodecAAC = CodecInfo::makeFourCC("aac ");
constinit const uint32_t CodecInfo::CodecG726 = CodecInfo::makeFourCC("g726");
constinit const uint32_t CodecInfo::CodecG711 = CodecInfo::makeFourCC("g711");

constinit const uint32_t CodecInfo::ProfileBase = CodecInfo::makeFourCC("base");
constinit const uint32_t CodecInfo::ProfileMain = CodecInfo::makeFourCC("main");
constinit const uint32_t CodecInfo::ProfileHigh = CodecInfo::makeFourCC("high");
constinit const uint32_t CodecInfo::ProfileExt = CodecInfo::makeFourCC("ext ");
constinit const uint32_t CodecInfo::ProfileIMA = CodecInfo::makeFourCC("ima ");
constinit const uint32_t CodecInfo::ProfileDVI4 = CodecInfo::makeFourCC("dvi4");
constinit const uint32_t CodecInfo::ProfileACLC = CodecInfo::makeFourCC("aclc");
constinit const uint32_t CodecInfo::ProfilePCMA = CodecInfo::makeFourCC("pcma");
constinit const uint32_t CodecInfo::ProfilePCMU = CodecInfo::makeFourCC("pcmu");

constinit const uint32_t CodecInfo::Value1_00 = CodecInfo::makeFourCC("1.00");
constinit const uint32_t CodecInfo::Value3_00 = CodecInfo::makeFourCC("3.00");
constinit const uint32_t CodecInfo::Value4_00 = CodecInfo::makeFourCC("4.00");
constinit const uint32_t CodecInfo::Value5_00 = CodecInfo::makeFourCC("5.00");
// Lower-case k here: "32kb" is 0x626B3233, while BitRate32Kb below is 0x624B3233. Swapping one for
// the other compiles but never matches.
constinit const uint32_t CodecInfo::Value16kb = CodecInfo::makeFourCC("16kb");
constinit const uint32_t CodecInfo::Value32kb = CodecInfo::makeFourCC("32kb");
constinit const uint32_t CodecInfo::Value64Kb = CodecInfo::makeFourCC("64Kb");

constinit const uint32_t CodecInfo::BitRate40Kb = CodecInfo::makeFourCC("40Kb");
constinit const uint32_t CodecInfo::BitRate32Kb = CodecInfo::makeFourCC("32Kb");
constinit const uint32_t CodecInfo::BitRate24Kb = CodecInfo::makeFourCC("24Kb");
constinit const uint32_t CodecInfo::BitRate16Kb = CodecInfo::makeFourCC("16Kb");
