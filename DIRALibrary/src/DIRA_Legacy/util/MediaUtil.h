#pragma once

#include <cstdint>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"

class CodecInfo;
class MediaFrame;
class ProductInfo;

namespace Legacy {

// Where the video payload of a received frame starts within its media data,
// by the wrapping of the DVR's chip family. Stores the payload length in
// *length and, when the frame carries a codec description, its video codec
// in codec. An IVNE D1 frame carries two fields: its height is halved.
// Returns -1 when the frame has no valid payload (unknown company, damaged
// header, counts or sizes beyond the media data): such a frame is dropped.
int RealMediaStartOffsetAndLength(MediaFrame* frame, uint32_t* length, uint32_t& codec);

// The codec company of a DVR product: "HiSi", "IVNE" or "T.I."; 0 for a
// product code outside the known families.
uint32_t CodecInfoCompanyByProductInfo(const ProductInfo* product);

// The access layer's id of an audio frame's codec, DIRA_CODEC_NONE when the
// frame is to be dropped. Recorded IMA ADPCM is not played.
eDIRACodecID LegacyAudioCodecId(const CodecInfo& info, bool recorded);
// The same of the codec a frame describes.
eDIRACodecID LegacyAudioCodecId(MediaFrame& frame, bool recorded);

}  // namespace Legacy
