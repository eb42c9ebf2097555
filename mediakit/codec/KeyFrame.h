#pragma once

// Whether a compressed video frame can start a picture run: one the decoders
// can go on from without any frame before it. The live frame decoders wait
// for one after a reset and cut their queues back to one; the back-ends wait
// for one on a channel after they have dropped a frame of it. This is the
// one place that knows, per codec, what such a frame looks like, in every
// form the DVRs send:
//
// - H.264 (Annex B): an IDR slice or a sequence parameter set before the
//   first slice of the frame; start codes of three or four bytes, and a
//   frame whose first unit comes without its start code.
// - MPEG-4 part 2: an intra-coded first VOP, with or without stream headers
//   (visual object sequence, visual object, object layer, group of VOPs,
//   user data) before it; a frame of stream headers only when they open a
//   sequence or an object layer. The first start code may come without its
//   leading zero bytes (01 B6 ...).
// - Motion JPEG: every picture.
// - Cubic (as handed to the decoders: the 8-byte ImageInfo, the 32-byte
//   IdxHeader and a body): a frame whose IdxHeader marks it as a key frame
//   (frame kind -1); a delta frame shows a rectangle over the last key
//   picture.
// - any other codec: every frame (nothing known depends on another).
//
// An empty frame, or one cut off before it says what it is, is never key.
// Reads only the size bytes given.

#include <cstddef>
#include <cstdint>

#include "mediakit/codec/FrameCodecID.h"

bool isVideoKeyFrame(eDIRACodecID codec, const uint8_t* data, size_t size);

// The Cubic frame kind, IdxHeader bytes 16-19, of a key frame.
constexpr uint32_t kCubicKeyFrameKind = 0xFFFFFFFF;
