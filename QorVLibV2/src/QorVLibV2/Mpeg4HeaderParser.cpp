/*
 * Walks the start codes of an MPEG-4 part 2 frame bit by bit to find the picture size without
 * decoding it. The constructor does the whole walk: it aligns to a byte, peeks 32 bits, then
 * either handles that start code or moves on one byte. The methods share one bit position, and
 * those called from the walk skip their own start code. parseVideoObjectLayer stores the size and
 * also the field widths and flags that parseVop reads with, so the order of the headers in the
 * frame matters.
 */
#include "QorVLibV2/src/QorVLibV2/Mpeg4HeaderParser.h"

namespace {

enum Shape { kRectangular = 0, kBinary = 1, kBinaryOnly = 2, kGrayscale = 3 };
enum SpriteMode { kSpriteNone = 0, kSpriteStatic = 1, kSpriteGmc = 2 };
enum VopType { kVopI = 0, kVopP = 1, kVopB = 2, kVopS = 3 };

bool isStartCodePrefix(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

}  // namespace

bool findMpeg4VOLStartCode(const uint8_t* data, int32_t size) {
    if (data == nullptr) return false;
    // The 64-bit bound keeps size - 4 from overflowing for a very negative size. Stopping 4 short
    // keeps data[i + 3] in range and asks for at least one byte after the code: with size 5 only i
    // = 0 is tried.
    for (int64_t i = 0; i < int64_t{size} - 4; ++i) {
        if (isStartCodePrefix(data + i) && data[i + 3] >= 0x20 && data[i + 3] <= 0x2F) return true;
    }
    return false;
}

bool isMpeg4IntraVOP(const uint8_t* data, int32_t size) {
    if (data == nullptr || size <= 4) return false;
    // The byte 0x10 gives 0, an intra VOP; 0x50 gives 1, a predicted one.
    return data[3] == 0xB6 && (data[4] >> 6) == 0;
}

// A null buffer or negative size becomes size 0, so the walk ends at its first test and Width and
// Height stay 0.
CMpeg4HeaderParser::CMpeg4HeaderParser(const uint8_t* data, int32_t size)
    : _data(data), _size(data == nullptr || size < 0 ? 0 : size) {
    const uint64_t totalBits = static_cast<uint64_t>(_size) * 8;
    // The step limit bounds the work on a long frame. An unknown byte costs one step just as a
    // header does, so a layer behind a thousand such bytes is not reached.
    for (int step = 0; step < kMaxSteps; ++step) {
        // A parse method may stop in mid-byte while start codes are byte aligned, so the position
        // is rounded up first: bit 52 becomes 56.
        alignToByte();
        if (_bitPos >= totalBits) break;
        const uint32_t code = peekBits(32);
        if (code >= 0x100 && code <= 0x11F) {
            skipBits(32);
        } else if (code >= 0x120 && code <= 0x12F) {
            parseVideoObjectLayer();
            // Code 0x120 ends the walk, so a VOP after it is not parsed; after 0x121 to 0x12F the
            // walk goes on, and a later rectangular layer replaces the size.
            if (code == 0x120) break;
        } else if (code == 0x1B0) {
            skipBits(32);
            _profile_and_level_indication = readBits(8);
        } else if (code == 0x1B1) {
            skipBits(32);
        } else if (code == 0x1B2) {
            skipBits(32);
            int n = 0;
            // The text ends at a zero byte, which is only peeked because it may open the next
            // start code. The limit of 255 leaves room for the terminator in the 256-byte array.
            while (n < 255) {
                uint32_t byte = peekBits(8);
                if (byte == 0) break;
                _userData[n++] = static_cast<char>(readBits(8));
            }
            _userData[n] = '\0';
        } else if (code == 0x1B3) {
            skipBits(32);
            readBits(18);  // time_code
            readBits(1);   // closed_gov
            readBits(1);   // broken_link
        } else if (code == 0x1B5) {
            parseVisualObject();
        } else if (code == 0x1B6) {
            parseVop();
        } else {
            skipBits(8);
        }
    }
}

uint32_t CMpeg4HeaderParser::peekBits(int n) const {
    // Bits beyond the frame read as zeros.
    const uint64_t totalBits = static_cast<uint64_t>(_size) * 8;
    uint32_t value = 0;
    uint64_t pos = _bitPos;
    for (int i = 0; i < n; ++i, ++pos) {
        uint32_t bit = 0;
        // Most significant bit first: position 10 is in byte 1, shifted right by 7 - 2 = 5. The
        // bound is tested before the read, so a null _data is not touched.
        if (pos < totalBits) bit = (_data[pos >> 3] >> (7 - (pos & 7))) & 1u;
        value = (value << 1) | bit;
    }
    return value;
}

uint32_t CMpeg4HeaderParser::readBits(int n) {
    uint32_t value = peekBits(n);
    _bitPos += static_cast<uint64_t>(n);
    return value;
}

void CMpeg4HeaderParser::parseVisualObject() {
    skipBits(32);
    if (readBits(1)) {  // is_visual_object_identifier
        readBits(4);    // visual_object_verid
        readBits(3);    // visual_object_priority
    }
    if (readBits(4) != 1) return;  // visual_object_type: only video is read on
    if (readBits(1)) {             // video_signal_type
        readBits(3);               // video_format
        readBits(1);               // video_range
        if (readBits(1)) {         // colour_description
            readBits(8);
            readBits(8);
            readBits(8);
        }
    }
}

// Each group opens with a disable flag, so its bits follow only when the flag is 0. The values are
// dropped; reading them keeps the position right for the layer fields that come after.
void CMpeg4HeaderParser::parseComplexityEstimationHeader() {
    const uint32_t method = readBits(2);
    if (method != 0 && method != 1) return;
    if (!readBits(1)) readBits(6);                 // shape complexity values
    if (!readBits(1)) readBits(4);                 // texture set 1
    readBits(1);                                   // marker
    if (!readBits(1)) readBits(4);                 // texture set 2
    if (!readBits(1)) readBits(6);                 // motion compensation
    readBits(1);                                   // marker
    if (method == 1 && !readBits(1)) readBits(2);  // version 2 values
}

void CMpeg4HeaderParser::parseVideoObjectLayer() {
    skipBits(32);
    readBits(1);  // random_accessible_vol
    const uint32_t typeIndication = readBits(8);
    if (!(typeIndication == 0 || typeIndication == 1 || typeIndication == 3 || typeIndication == 4 ||
          typeIndication == 10 || typeIndication == 12)) {
        // Any other object type leaves the earlier size and settings as they were.
        return;
    }
    if (readBits(1)) {  // is_object_layer_identifier
        _video_object_layer_verid = readBits(4);
        readBits(3);  // video_object_layer_priority
    } else {
        // The version decides below how wide sprite_enable is and whether fields such as
        // quarter_sample are read at all.
        _video_object_layer_verid = 1;
    }
    _aspect_ratio_info = readBits(4);
    if (_aspect_ratio_info == 15) {
        readBits(8);  // par_width
        readBits(8);  // par_height
    }
    if (readBits(1)) {      // vol_control_parameters
        readBits(2);        // chroma_format
        readBits(1);        // low_delay
        if (readBits(1)) {  // vbv_parameters
            readBits(15);
            readBits(1);
            readBits(15);
            readBits(1);
            readBits(15);
            readBits(1);
            readBits(3);
            readBits(11);
            readBits(1);
            readBits(15);
            readBits(1);
        }
    }
    _video_object_layer_shape = readBits(2);
    if (_video_object_layer_shape == kGrayscale && _video_object_layer_verid != 1) {
        readBits(4);  // video_object_layer_shape_extension
    }
    readBits(1);  // marker
    _vop_time_increment_resolution = readBits(16);
    int bits = 0;
    // Counts the bits needed for the largest increment, resolution - 1: for 25 that is 24, or
    // 11000 in binary, so 5 bits. A resolution of 1 gives none and is raised to 1 below. Zero is
    // caught first, as 0 - 1 would wrap and count 32 bits.
    for (uint32_t v = _vop_time_increment_resolution > 0 ? _vop_time_increment_resolution - 1 : 0; v; v >>= 1) {
        ++bits;
    }
    _vop_time_increment_bits = bits < 1 ? 1 : bits;
    readBits(1);        // marker
    if (readBits(1)) {  // fixed_vop_rate
        readBits(_vop_time_increment_bits);
    }

    // A binary-only layer ends here without size fields, so the last size found stays.
    if (_video_object_layer_shape == kBinaryOnly) {
        if (_video_object_layer_verid != 1) {
            _scalability = readBits(1);
            if (_scalability) {
                readBits(4);
                readBits(5);
                readBits(5);
                readBits(5);
                readBits(5);
            }
        }
        readBits(1);  // resync_marker_disable
        return;
    }

    int32_t width = 0, height = 0;
    if (_video_object_layer_shape == kRectangular) {
        readBits(1);
        width = static_cast<int32_t>(readBits(13));
        readBits(1);
        height = static_cast<int32_t>(readBits(13));
        readBits(1);
        // Stored before the rest is parsed, so data that ends further on does not lose the size.
        // With 13 bits, either side is at most 8191.
        _width = width;
        _height = height;
    }
    _interlaced = readBits(1);
    readBits(1);  // obmc_disable
    // One bit can only give 0 or 1, so kSpriteGmc (2) needs a version other than 1.
    _sprite_enable = _video_object_layer_verid == 1 ? readBits(1) : readBits(2);
    if (_sprite_enable == kSpriteStatic || _sprite_enable == kSpriteGmc) {
        if (_sprite_enable != kSpriteGmc) {
            for (int i = 0; i < 4; ++i) {
                readBits(13);
                readBits(1);
            }
        }
        _no_of_sprite_warping_points = readBits(6);
        readBits(2);                                    // sprite_warping_accuracy
        readBits(1);                                    // sprite_brightness_change
        if (_sprite_enable != kSpriteGmc) readBits(1);  // low_latency_sprite_enable
    }
    if (_video_object_layer_verid != 1 && _video_object_layer_shape != kRectangular) {
        readBits(1);  // sadct_disable
    }
    if (readBits(1)) {  // not_8_bit
        _quant_precision = readBits(4);
        readBits(4);  // bits_per_pixel
    }
    if (_video_object_layer_shape == kGrayscale) {
        readBits(1);
        readBits(1);
        readBits(1);
    }
    _quant_type = readBits(1);
    if (_quant_type) {
        for (int m = 0; m < 2; ++m) {  // intra, then non-intra matrix
            if (readBits(1)) {
                for (int i = 0; i < 64; ++i) {
                    // A zero value ends a matrix early; otherwise all 64 values are read. None is
                    // kept.
                    if (readBits(8) == 0) break;
                }
            }
        }
    }
    if (_video_object_layer_verid != 1) _quarter_sample = readBits(1);
    _complexity_estimation_disable = readBits(1);
    // A 0 here means the estimation header follows; the same 0 later makes parseVop stop early.
    if (!_complexity_estimation_disable) parseComplexityEstimationHeader();
    readBits(1);        // resync_marker_disable
    if (readBits(1)) {  // data_partitioned
        readBits(1);    // reversible_vlc
    }
    if (_video_object_layer_verid != 1) {
        _newpred_enable = readBits(1);
        if (_newpred_enable) {
            readBits(2);
            readBits(1);
        }
        _reduced_resolution_vop_enable = readBits(1);
    }
    _scalability = readBits(1);
    if (_scalability) {
        const uint32_t hierarchyType = readBits(1);
        readBits(4);
        readBits(1);
        readBits(5);
        readBits(5);
        readBits(5);
        readBits(5);
        _enhancement_type = readBits(1);
        if (_video_object_layer_shape == kBinary && hierarchyType == 0) {
            readBits(1);
            readBits(1);
            readBits(5);
            readBits(5);
            readBits(5);
            readBits(5);
        }
    }
}

// Uses the widths and flags left by parseVideoObjectLayer; a VOP met before any layer gets the
// class defaults, such as a 1-bit time increment.
void CMpeg4HeaderParser::parseVop() {
    skipBits(32);
    _vop_coding_type = readBits(2);
    const uint64_t totalBits = static_cast<uint64_t>(_size) * 8;
    // A run of ones closed by a zero. Bits past the end read as zero, so the run also ends in a
    // truncated frame.
    while (readBits(1) == 1) {  // modulo_time_base
        if (_bitPos > totalBits) return;
    }
    readBits(1);  // marker
    readBits(_vop_time_increment_bits);
    readBits(1);               // marker
    if (!readBits(1)) return;  // vop_coded
    if (_newpred_enable) {
        // Three bits wider than the time increment, but at most 15: 5 gives 8, and 16 gives 15
        // rather than 19.
        int idBits = _vop_time_increment_bits + 3 < 15 ? _vop_time_increment_bits + 3 : 15;
        readBits(idBits);
        if (readBits(1)) readBits(idBits);
        readBits(1);
    }
    if (_video_object_layer_shape != kBinaryOnly &&
        (_vop_coding_type == kVopP || (_vop_coding_type == kVopS && _sprite_enable == kSpriteGmc))) {
        readBits(1);  // vop_rounding_type
    }
    if (_reduced_resolution_vop_enable && _video_object_layer_shape == kRectangular &&
        (_vop_coding_type == kVopP || _vop_coding_type == kVopI)) {
        readBits(1);
    }
    if (_video_object_layer_shape != kRectangular) {
        // A shaped VOP carries its own size and position, each value followed by a marker; the
        // I-VOP of a static sprite has none.
        if (!(_sprite_enable == kSpriteStatic && _vop_coding_type == kVopI)) {
            for (int i = 0; i < 4; ++i) {
                readBits(13);
                readBits(1);
            }
        }
        if (_video_object_layer_shape != kBinaryOnly && _scalability && _enhancement_type) readBits(1);
        readBits(1);  // change_conv_ratio_disable
        if (readBits(1)) readBits(8);
    }
    // The complexity estimation and sprite trajectory values that may
    // follow are of no use here; the walk resumes at the next byte.
    if (!_complexity_estimation_disable) return;
    if (_video_object_layer_shape != kBinaryOnly) {
        readBits(3);  // intra_dc_vlc_thr
        if (_interlaced) {
            readBits(1);
            readBits(1);
        }
    }
    if ((_sprite_enable == kSpriteStatic || _sprite_enable == kSpriteGmc) && _vop_coding_type == kVopS) return;
    if (_video_object_layer_shape != kBinaryOnly) {
        // The width comes from the layer, or is 5 by default. An I-VOP has no motion vectors and
        // so no fcode.
        _vop_quant = readBits(_quant_precision);
        if (_video_object_layer_shape == kGrayscale) return;
        if (_vop_coding_type != kVopI) readBits(3);  // vop_fcode_forward
        if (_vop_coding_type == kVopB) readBits(3);  // vop_fcode_backward
    }
}
