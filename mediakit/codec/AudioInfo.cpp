/*
 * Defines the four-character audio codes; constinit sets them before any dynamic initializer can
 * read them.
 */
#include "mediakit/codec/AudioInfo.h"

constinit const uint32_t AudioInfo::CodecLPCM = AudioInfo::makeFourCC("lpcm");
constinit const uint32_t AudioInfo::CodecDVI4 = AudioInfo::makeFourCC("dvi4");
constinit const uint32_t AudioInfo::CodecIMAD = AudioInfo::makeFourCC("imad");
constinit const uint32_t AudioInfo::CodecIVNE = AudioInfo::makeFourCC("ivne");
