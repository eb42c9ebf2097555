/*
 * Reads the sequence set, picture set and slice header of an H.264 frame, and works out the
 * picture size and dequantisation tables from them. Each parser finds its unit by start code, has
 * loadUnit copy it unescaped into _rbsp, and then takes fields in stream order through readBits,
 * readUE and readSE, which share _bitPos. Later steps depend on earlier ones: parsePPS runs
 * parseSPS first and searches from _spsEnd, and parseSliceHeader takes field widths and flags from
 * _sps and _pps. A bad value mostly clears a valid flag while reading goes on, and the flag
 * becomes the result.
 */
#include "QorVLibV2/src/QorVLibV2/H264StreamParser.h"

#include <algorithm>
#include <cstring>

namespace {

// Maps a position in scan order to a raster index: entry 2 is 4, so the third coefficient sent
// belongs to row 1, column 0.
const uint8_t kZigzag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
const uint8_t kZigzag8x8[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                                41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                                30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
// Field scans, kept beside the frame scans for the slice-level parsers.
[[maybe_unused]] const uint8_t kFieldScan4x4[16] = {0, 4, 1, 8, 12, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};

// Default scaling lists of Tables 7-3 and 7-4, in scan order.
const uint8_t kDefault4x4IntraScan[16] = {6, 13, 13, 20, 20, 20, 28, 28, 28, 28, 32, 32, 32, 37, 37, 42};
const uint8_t kDefault4x4InterScan[16] = {10, 14, 14, 20, 20, 20, 24, 24, 24, 24, 27, 27, 27, 30, 30, 34};
const uint8_t kDefault8x8IntraScan[64] = {6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23,
                                          23, 23, 23, 23, 23, 25, 25, 25, 25, 25, 25, 25, 27, 27, 27, 27,
                                          27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31, 31, 31, 31, 31,
                                          31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42};
const uint8_t kDefault8x8InterScan[64] = {9,  13, 13, 15, 13, 15, 17, 17, 17, 17, 19, 19, 19, 19, 19, 21,
                                          21, 21, 21, 21, 21, 22, 22, 22, 22, 22, 22, 22, 24, 24, 24, 24,
                                          24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27,
                                          27, 28, 28, 28, 28, 28, 30, 30, 30, 30, 32, 32, 32, 33, 33, 35};

// Raster-order copies of the default lists.
struct DefaultLists {
    // The parsed lists are stored in raster order as well, so these can be copied over them with a
    // plain memcpy. As an example, the third intra 4x4 value, 13, lands at intra4[4].
    uint8_t intra4[16], inter4[16], intra8[64], inter8[64];
    DefaultLists() {
        for (int i = 0; i < 16; ++i) {
            intra4[kZigzag4x4[i]] = kDefault4x4IntraScan[i];
            inter4[kZigzag4x4[i]] = kDefault4x4InterScan[i];
        }
        for (int i = 0; i < 64; ++i) {
            intra8[kZigzag8x8[i]] = kDefault8x8IntraScan[i];
            inter8[kZigzag8x8[i]] = kDefault8x8InterScan[i];
        }
    }
};
// The lists are built on the first call and shared from then on.
const DefaultLists& defaults() {
    static const DefaultLists lists;
    return lists;
}

// Reads four bytes, so the caller has to keep p + 3 inside the frame.
bool isStartCode4(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1; }

}  // namespace

// Takes n bits, highest first, with n from 0 to 32. From a first byte of 0x67 (0110 0111), reads
// of 1, 2 and 5 bits give 0, 3 and 7.
uint32_t H264StreamParser::readBits(int n) {
    // Bits past the end of the unit read as zeros.
    uint32_t value = 0;
    const uint64_t totalBits = static_cast<uint64_t>(_rbsp.size()) * 8;
    for (int i = 0; i < n; ++i) {
        uint32_t bit = 0;
        if (_bitPos < totalBits) {
            bit = (_rbsp[_bitPos >> 3] >> (7 - (_bitPos & 7))) & 1u;
        }
        // The position moves on even past the end, which is how readUE notices that the unit has
        // run out.
        ++_bitPos;
        value = (value << 1) | bit;
    }
    return value;
}

// Exp-Golomb code: count the zeros before the first 1, then read that many bits more. For 00101
// there are two zeros, so the value is 4 - 1 plus the bits 01, which makes 4.
uint32_t H264StreamParser::readUE() {
    const uint64_t totalBits = static_cast<uint64_t>(_rbsp.size()) * 8;
    int leadingZeros = 0;
    while (readBit() == 0) {
        ++leadingZeros;
        if (leadingZeros > 32 || _bitPos > totalBits) {
            // Ran off the unit or past the longest code: read as the largest value.
            return 0xFFFFFFFFu;
        }
    }
    if (leadingZeros == 0) return 0;
    // With 32 leading zeros the sum can pass 32 bits, so it is formed in 64 and capped.
    uint64_t value = (uint64_t{1} << leadingZeros) - 1 + readBits(leadingZeros);
    return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

// Maps the unsigned code to alternating signs: 1, 2, 3, 4 become 1, -1, 2, -2. The largest code,
// 0xFFFFFFFF, would give 2147483648 and is cut to INT32_MAX.
int32_t H264StreamParser::readSE() {
    uint32_t k = readUE();
    int64_t v = (k & 1u) ? (static_cast<int64_t>(k) + 1) / 2 : -(static_cast<int64_t>(k) / 2);
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    return static_cast<int32_t>(v);
}

// Each entry is sent as a difference from the one before, starting from 8. Once a sum comes to 0,
// nothing more is read and the last value fills the rest of the list. If that happens at the first
// entry (a difference of -8), the list is left full of 8s and useDefault tells the caller to
// overwrite it.
void H264StreamParser::parseScalingList(uint8_t* list, int size, bool* useDefault) {
    const uint8_t* scan = size == 16 ? kZigzag4x4 : kZigzag8x8;
    int64_t lastScale = 8;
    int64_t nextScale = 8;
    *useDefault = false;
    for (int j = 0; j < size; ++j) {
        if (nextScale != 0) {
            int64_t delta = readSE();
            // The second modulo keeps the result in 0..255 when the sum is negative: 8 with a
            // difference of -10 gives -2, then 254. The sum is 64-bit, so an extreme difference
            // cannot overflow.
            nextScale = ((lastScale + delta) % 256 + 256) % 256;
            *useDefault = (j == 0 && nextScale == 0);
        }
        int64_t value = nextScale == 0 ? lastScale : nextScale;
        list[scan[j]] = static_cast<uint8_t>(value);
        lastScale = value;
    }
}

// Nothing read here is kept. The fields are stepped over so that _bitPos stands at the right place
// for the VUI fields that follow.
void H264StreamParser::parseHrd() {
    uint64_t cpbCount = uint64_t{readUE()} + 1;  // cpb_cnt_minus1
    readBits(4);                                 // bit_rate_scale
    readBits(4);                                 // cpb_size_scale
    // A damaged count can be as high as 2^32, so the loop is held to 32, the most the standard
    // allows.
    if (cpbCount > 32) cpbCount = 32;
    for (uint64_t i = 0; i < cpbCount; ++i) {
        readUE();   // bit_rate_value_minus1
        readUE();   // cpb_size_value_minus1
        readBit();  // cbr_flag
    }
    readBits(5);  // initial_cpb_removal_delay_length_minus1
    readBits(5);  // cpb_removal_delay_length_minus1
    readBits(5);  // dpb_output_delay_length_minus1
    readBits(5);  // time_offset_length
}

// Each presence flag decides whether the fields after it are in the stream, so a read left out or
// moved would shift everything behind it. Nothing here changes the valid flag of the set.
void H264StreamParser::parseVui() {
    H264SeqParamSet::Vui& v = _sps.vui;
    v.aspect_ratio_info_present_flag = readBit();
    if (v.aspect_ratio_info_present_flag) {
        v.aspect_ratio_idc = readBits(8);
        if (v.aspect_ratio_idc == 255) {  // Extended_SAR
            v.sar_width = readBits(16);
            v.sar_height = readBits(16);
        }
    }
    v.overscan_info_present_flag = readBit();
    if (v.overscan_info_present_flag) v.overscan_appropriate_flag = readBit();
    v.video_signal_type_present_flag = readBit();
    if (v.video_signal_type_present_flag) {
        v.video_format = readBits(3);
        v.video_full_range_flag = readBit();
        v.colour_description_present_flag = readBit();
        if (v.colour_description_present_flag) {
            v.colour_primaries = readBits(8);
            v.transfer_characteristics = readBits(8);
            v.matrix_coefficients = readBits(8);
        }
    }
    v.chroma_loc_info_present_flag = readBit();
    if (v.chroma_loc_info_present_flag) {
        v.chroma_sample_loc_type_top_field = readUE();
        v.chroma_sample_loc_type_bottom_field = readUE();
    }
    v.timing_info_present_flag = readBit();
    if (v.timing_info_present_flag) {
        v.num_units_in_tick = readBits(32);
        v.time_scale = readBits(32);
        v.fixed_frame_rate_flag = readBit();
    }
    v.nal_hrd_parameters_present_flag = readBit();
    if (v.nal_hrd_parameters_present_flag) parseHrd();
    v.vcl_hrd_parameters_present_flag = readBit();
    if (v.vcl_hrd_parameters_present_flag) parseHrd();
    // This flag is sent once for both HRD blocks, and only if at least one of them is present.
    if (v.nal_hrd_parameters_present_flag || v.vcl_hrd_parameters_present_flag) {
        v.low_delay_hrd_flag = readBit();
    }
    v.pic_struct_present_flag = readBit();
    v.bitstream_restriction_flag = readBit();
    if (v.bitstream_restriction_flag) {
        // These five values are read only to reach the two frame counts after them.
        readBit();  // motion_vectors_over_pic_boundaries_flag
        readUE();   // max_bytes_per_pic_denom
        readUE();   // max_bits_per_mb_denom
        readUE();   // log2_max_mv_length_horizontal
        readUE();   // log2_max_mv_length_vertical
        v.max_num_reorder_frames = readUE();
        v.max_dec_frame_buffering = readUE();
    }
}

// Returns true only for a complete set with usable values. If no set is found, _sps keeps what an
// earlier call left; once one is found, _sps is overwritten even when the result is false.
bool H264StreamParser::parseSPS(const uint8_t* frame, int32_t size) {
    if (frame == nullptr || size < 5) return false;
    const int64_t n = size;

    // Locate the set: the first four-byte start code whose unit is type 7,
    // unless a slice comes first.
    int64_t start = -1;
    for (int64_t p = 0; p + 4 < n; ++p) {
        if (!isStartCode4(frame + p)) continue;
        // The low five bits of the header byte are the unit type: 0x67 gives 7.
        int type = frame[p + 4] & 0x1F;
        if (type == 7) {
            start = p;
            break;
        }
        if (type == 5 || type == 1) return false;
    }
    if (start < 0) return false;

    // Its end is the next four-byte start code; a set running to the end of
    // the frame is not parsed.
    int64_t end = -1;
    // The search begins after the header byte, so the unit has at least that one byte.
    for (int64_t q = start + 5; q + 3 < n; ++q) {
        if (isStartCode4(frame + q)) {
            end = q;
            break;
        }
    }
    if (end < 0) return false;

    // The unit is loaded from its header byte, without the start code. _spsEnd is the offset of
    // the next start code, where parsePPS takes up its search.
    loadUnit(frame + start + 4, end - start - 4);
    _spsEnd = end;

    readBit();    // forbidden_zero_bit
    readBits(2);  // nal_ref_idc
    if (readBits(5) != 7) return false;

    // Starting from a fresh set keeps fields that this stream does not send from holding values of
    // the previous one. From here on valid is only ever cleared, never set.
    _sps = H264SeqParamSet{};
    H264SeqParamSet& s = _sps;
    s.profile_idc = readBits(8);
    for (int i = 0; i < 4; ++i) s.constraint_set_flags[i] = readBit();
    readBits(4);  // reserved_zero_4bits
    s.level_idc = readBits(8);
    s.seq_parameter_set_id = readUE();
    if (s.seq_parameter_set_id > 31) s.valid = false;

    const DefaultLists& d = defaults();
    // These are the High profiles, which send chroma format, bit depth and scaling lists. For the
    // others the values in the else branch apply: 4:2:0 and flat lists.
    if (s.profile_idc == 100 || s.profile_idc == 110 || s.profile_idc == 122 || s.profile_idc == 144) {
        s.chroma_format_idc = readUE();
        if (s.chroma_format_idc == 3) {
            s.separate_colour_plane_flag = readBit();
            if (s.separate_colour_plane_flag) s.valid = false;
        }
        uint32_t luma = readUE();
        uint32_t chroma = readUE();
        // The cap stops the addition from wrapping: 0xFFFFFFFF + 8 would come out as 7 and look
        // like a plausible depth.
        s.bit_depth_luma = luma > 1000 ? 1008 : luma + 8;
        s.bit_depth_chroma = chroma > 1000 ? 1008 : chroma + 8;
        s.qpprime_y_zero_transform_bypass_flag = readBit();
        s.seq_scaling_matrix_present_flag = readBit();
        if (s.seq_scaling_matrix_present_flag) {
            // Lists 0 to 2 are intra 4x4, 3 to 5 inter 4x4, 6 is intra 8x8 and 7 inter 8x8.
            for (int i = 0; i < 8; ++i) {
                s.seq_scaling_list_present_flag[i] = readBit();
                bool useDefault = false;
                if (i < 6) {
                    if (s.seq_scaling_list_present_flag[i]) {
                        parseScalingList(s.scalingList4x4[i], 16, &useDefault);
                        if (useDefault) {
                            std::memcpy(s.scalingList4x4[i], i < 3 ? d.intra4 : d.inter4, 16);
                        }
                    } else if (i == 0 || i == 3) {  // fall-back rule A
                        std::memcpy(s.scalingList4x4[i], i == 0 ? d.intra4 : d.inter4, 16);
                    } else {
                        // A missing list repeats the one before it, which is why the lists have to
                        // be filled in rising order.
                        std::memcpy(s.scalingList4x4[i], s.scalingList4x4[i - 1], 16);
                    }
                } else {
                    uint8_t* list = s.scalingList8x8[i - 6];
                    // The same default serves a list that is missing and one that asks for its
                    // default.
                    const uint8_t* fallback = i == 6 ? d.intra8 : d.inter8;
                    if (s.seq_scaling_list_present_flag[i]) {
                        parseScalingList(list, 64, &useDefault);
                        if (useDefault) std::memcpy(list, fallback, 64);
                    } else {
                        std::memcpy(list, fallback, 64);
                    }
                }
            }
        } else {
            // 16 is the neutral weight. A byte fill is enough because the entries are single
            // bytes.
            std::memset(s.scalingList4x4, 16, sizeof(s.scalingList4x4));
            std::memset(s.scalingList8x8, 16, sizeof(s.scalingList8x8));
        }
    } else {
        s.chroma_format_idc = 1;
        std::memset(s.scalingList4x4, 16, sizeof(s.scalingList4x4));
        std::memset(s.scalingList8x8, 16, sizeof(s.scalingList8x8));
    }
    if (s.chroma_format_idc > 3) s.valid = false;

    // Values that size shifts are bounded by the standard's limits (0..12).
    uint32_t log2MaxFrameNumMinus4 = readUE();
    // These become bit counts for readBits and a shift below, so an oversized value is marked and
    // also cut to 12, giving at most 16 bits.
    if (log2MaxFrameNumMinus4 > 12) {
        s.valid = false;
        log2MaxFrameNumMinus4 = 12;
    }
    s.log2_max_frame_num = log2MaxFrameNumMinus4 + 4;
    s.pic_order_cnt_type = readUE();
    if (s.pic_order_cnt_type == 0) {
        uint32_t lsbMinus4 = readUE();
        if (lsbMinus4 > 12) {
            s.valid = false;
            lsbMinus4 = 12;
        }
        s.log2_max_pic_order_cnt_lsb = lsbMinus4 + 4;
        // With lsbMinus4 at 0 this is 16, and at the limit of 12 it is 65536.
        s.max_pic_order_cnt_lsb = 1u << s.log2_max_pic_order_cnt_lsb;
    } else if (s.pic_order_cnt_type == 1) {
        s.delta_pic_order_always_zero_flag = readBit();
        s.offset_for_non_ref_pic = readSE();
        s.offset_for_top_to_bottom_field = readSE();
        s.num_ref_frames_in_pic_order_cnt_cycle = readUE();
        // The standard allows at most 255 entries; a larger count is not a set.
        if (s.num_ref_frames_in_pic_order_cnt_cycle > 255) {
            s.valid = false;
        } else {
            s.offset_for_ref_frame.resize(s.num_ref_frames_in_pic_order_cnt_cycle);
            for (uint32_t i = 0; i < s.num_ref_frames_in_pic_order_cnt_cycle; ++i) {
                s.offset_for_ref_frame[i] = readSE();
            }
        }
    } else if (s.pic_order_cnt_type > 2) {
        s.valid = false;
    }

    s.num_ref_frames = readUE();
    s.gaps_in_frame_num_value_allowed_flag = readBit();
    // The additions are done in 64 bits because readUE can return 0xFFFFFFFF, which would wrap to
    // 0.
    uint64_t widthMbs = uint64_t{readUE()} + 1;
    uint64_t heightMapUnits = uint64_t{readUE()} + 1;
    s.frame_mbs_only_flag = readBit();
    // When field coding is allowed, a map unit covers two macroblock rows. 34 units with the flag
    // at 0 and 68 units with it at 1 both give 68 rows, or 1088 lines.
    uint64_t frameHeightMbs = (2 - static_cast<uint64_t>(s.frame_mbs_only_flag)) * heightMapUnits;
    // The sides are tested first, so the product is formed only from bounded numbers. A size that
    // is too large is stored as 0 rather than narrowed to a wrong one.
    if (widthMbs > kMaxMbs || frameHeightMbs > kMaxMbs || widthMbs * frameHeightMbs > kMaxFrameMbs) {
        s.valid = false;
        widthMbs = 0;
        heightMapUnits = 0;
        frameHeightMbs = 0;
    }
    s.PicWidthInMbs = static_cast<uint32_t>(widthMbs);
    s.PicHeightInMapUnits = static_cast<uint32_t>(heightMapUnits);
    s.FrameHeightInMbs = static_cast<uint32_t>(frameHeightMbs);
    if (!s.frame_mbs_only_flag) s.mb_adaptive_frame_field_flag = readBit();
    s.direct_8x8_inference_flag = readBit();
    // The bit has to be read first to keep the position right; without frame_mbs_only_flag the
    // value must then be 1.
    if (!s.frame_mbs_only_flag) s.direct_8x8_inference_flag = 1;
    s.frame_cropping_flag = readBit();
    if (s.frame_cropping_flag) {
        // The offsets are in crop units, not pixels. getPictureSize converts them.
        s.frame_crop_left_offset = readUE();
        s.frame_crop_right_offset = readUE();
        s.frame_crop_top_offset = readUE();
        s.frame_crop_bottom_offset = readUE();
    }
    s.vui_parameters_present_flag = readBit();
    // The VUI comes last in the set, so leaving it out for an invalid set disturbs no other field.
    if (s.vui_parameters_present_flag && s.valid) parseVui();

    if (s.valid) {
        // A crop that leaves no picture makes no usable size.
        int32_t w = 0, h = 0;
        getPictureSize(&w, &h);
        if (w <= 0 || h <= 0) s.valid = false;
    }
    return s.valid;
}

// Replaces the unit held before, so the fields of one unit have to be read before the next is
// loaded. Reading starts again at its first byte, the header.
void H264StreamParser::loadUnit(const uint8_t* unit, int64_t length) {
    // Unescape the unit.
    _rbsp.clear();
    // Unescaping only removes bytes, so the input length is always enough.
    _rbsp.reserve(static_cast<size_t>(length));
    H264SourcePointer_ src(unit, length);
    while (!src.atEnd()) {
        // An encoder puts a 03 after two zero bytes where the data could otherwise look like a
        // start code. Leaving it out turns 00 00 03 01 back into 00 00 01.
        if (!src.IsPrevent()) _rbsp.push_back(src.current());
        src.advance();
    }
    _bitPos = 0;
}

bool H264StreamParser::moreRbspData() const {
    // More data lies before the stop bit, the last 1 bit of the unit.
    for (int64_t byte = static_cast<int64_t>(_rbsp.size()) - 1; byte >= 0; --byte) {
        const uint8_t v = _rbsp[static_cast<size_t>(byte)];
        // Zero bytes after the stop bit are padding. Past this line v has a bit set, so the search
        // for it ends.
        if (v == 0) continue;
        int bit = 0;
        while (((v >> bit) & 1u) == 0) ++bit;
        // Bits are counted from the top of the byte: a last byte of 0x80 at index 9 puts the stop
        // bit at 9 * 8 + 0 = 72. With _bitPos at 72 nothing is left to read, at 70 two bits are.
        const uint64_t stopBit = static_cast<uint64_t>(byte) * 8 + static_cast<uint64_t>(7 - bit);
        return _bitPos < stopBit;
    }
    return false;
}

// Multiplies each scaling weight by a factor that depends on QP modulo 6 and the coefficient
// position. The doubling for every six steps of QP is not part of the entries. A flat weight of 16
// at QP 28 uses row 4 and gives 256 at position 0, 400 at position 5 and 320 at position 1.
void H264StreamParser::computeDequantisation() {
    static const uint32_t norm4[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                         {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
    static const uint32_t norm8[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26}, {26, 23, 42, 24, 33, 31},
                                         {28, 25, 45, 26, 35, 33}, {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};
    const int q = H264PicParamSet::kQpCount;
    // Tables are laid out by list, then QP, then raster position, so the entry is at (list * q +
    // qp) * 16 + k, or * 64 for the 8x8 table.
    _pps.dequant4x4.assign(size_t{6} * q * 16, 0);
    _pps.dequant8x8.assign(size_t{2} * q * 64, 0);
    for (int list = 0; list < 6; ++list) {
        for (int qp = 0; qp < q; ++qp) {
            for (int k = 0; k < 16; ++k) {
                const int i = k / 4, j = k % 4;
                // The columns of norm4 stand for even row and column, odd row and column, and the
                // mixed positions.
                const int cls = (i % 2 == 0 && j % 2 == 0) ? 0 : (i % 2 == 1 && j % 2 == 1) ? 1 : 2;
                _pps.dequant4x4[(size_t(list) * q + qp) * 16 + k] = _pps.scalingList4x4[list][k] * norm4[qp % 6][cls];
            }
        }
    }
    for (int list = 0; list < 2; ++list) {
        for (int qp = 0; qp < q; ++qp) {
            for (int k = 0; k < 64; ++k) {
                const int i = k / 8, j = k % 8;
                int cls;
                // Six position classes, tested in order. Positions 0, 9, 18, 1, 2 and 10 fall into
                // classes 0 to 5 in turn.
                if (i % 4 == 0 && j % 4 == 0) cls = 0;
                else if (i % 2 == 1 && j % 2 == 1) cls = 1;
                else if (i % 4 == 2 && j % 4 == 2) cls = 2;
                else if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0)) cls = 3;
                else if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0)) cls = 4;
                else cls = 5;
                _pps.dequant8x8[(size_t(list) * q + qp) * 64 + k] = _pps.scalingList8x8[list][k] * norm8[qp % 6][cls];
            }
        }
    }
}

namespace {

// Also matches the last three bytes of a four-byte start code, so searches with it find both
// kinds.
bool isStartCode3(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

// The first unit of one of the types at or after `from` (three- or
// four-byte start codes): its header byte offset, or -1.
int64_t findUnit(const uint8_t* frame, int64_t n, int64_t from, int typeA, int typeB) {
    for (int64_t p = from; p + 3 < n; ++p) {
        if (!isStartCode3(frame + p)) continue;
        const int type = frame[p + 3] & 0x1F;
        if (type == typeA || type == typeB) return p + 3;
    }
    return -1;
}

// Where the unit that starts at `header` ends: the next start code or the
// end of the frame.
int64_t unitEnd(const uint8_t* frame, int64_t n, int64_t header) {
    for (int64_t q = header + 1; q + 2 < n; ++q) {
        // A zero just before the match belongs to a four-byte start code, so the unit ends one
        // byte earlier. For 00 00 00 01 at offset 20, the match is at 21 and the end is 20. The
        // first condition keeps the header byte in the unit.
        if (isStartCode3(frame + q)) return (q > header + 1 && frame[q - 1] == 0) ? q - 1 : q;
    }
    return n;
}

}  // namespace

// The picture set is cleared first, so a failed call leaves no older one behind. The frame has to
// hold both sets, the sequence set first, because map unit counts and scaling lists come from it.
bool H264StreamParser::parsePPS(const uint8_t* frame, int32_t size) {
    _pps.Reset();
    if (!parseSPS(frame, size)) return false;
    const int64_t n = size;
    const int64_t header = findUnit(frame, n, _spsEnd, 8, 8);
    if (header < 0) return false;
    loadUnit(frame + header, unitEnd(frame, n, header) - header);
    readBits(8);  // NAL header

    H264PicParamSet& p = _pps;
    const uint64_t mapUnits = uint64_t{_sps.PicWidthInMbs} * _sps.PicHeightInMapUnits;
    p.pic_parameter_set_id = readUE();
    p.seq_parameter_set_id = readUE();
    // Where the rest can still be read, a bad value only clears valid. The early returns below are
    // for values that make the following fields unreadable or a loop unbounded.
    if (p.pic_parameter_set_id > 255 || p.seq_parameter_set_id > 31) p.valid = false;
    p.entropy_coding_mode_flag = readBit();
    p.bottom_field_pic_order_in_frame_present_flag = readBit();
    const uint32_t groupsMinus1 = readUE();
    // The limit of eight groups also keeps the index into idBits within its nine entries.
    if (groupsMinus1 > 7) {
        p.valid = false;
        return false;
    }
    p.num_slice_groups = groupsMinus1 + 1;
    if (p.num_slice_groups > 1) {
        p.slice_group_map_type = readUE();
        switch (p.slice_group_map_type) {
            case 0:
                for (uint32_t i = 0; i < p.num_slice_groups; ++i) {
                    const uint64_t run = uint64_t{readUE()} + 1;
                    if (run > mapUnits) p.valid = false;
                    p.run_length.push_back(static_cast<uint32_t>(run));
                }
                break;
            case 2:
                // One rectangle fewer than there are groups is sent; the last group takes what the
                // others leave.
                for (uint32_t i = 0; i + 1 < p.num_slice_groups; ++i) {
                    const uint32_t tl = readUE();
                    const uint32_t br = readUE();
                    // Corners are raster indices, so the columns are compared apart from the
                    // order. With a width of 10, corners 25 and 32 are in order but lie in columns
                    // 5 and 2, and are refused. The width is not 0 here, since parseSPS accepts no
                    // empty picture.
                    if (tl > br || br >= mapUnits || (tl % _sps.PicWidthInMbs) > (br % _sps.PicWidthInMbs)) {
                        p.valid = false;
                    }
                    p.top_left.push_back(tl);
                    p.bottom_right.push_back(br);
                }
                break;
            case 3:
            case 4:
            case 5: {
                p.slice_group_change_direction_flag = readBit();
                const uint64_t rate = uint64_t{readUE()} + 1;
                if (rate > mapUnits) p.valid = false;
                p.slice_group_change_rate = static_cast<uint32_t>(rate);
                break;
            }
            case 6: {
                // Bits needed for a group number, by the number of groups: 2 for three or four
                // groups, 3 for five to eight.
                static const int idBits[9] = {0, 0, 1, 2, 2, 3, 3, 3, 3};
                const uint64_t units = uint64_t{readUE()} + 1;
                if (units != mapUnits) {
                    p.valid = false;
                    return false;
                }  // also bounds the loop below
                for (uint64_t i = 0; i < units; ++i) {
                    const uint32_t id = readBits(idBits[p.num_slice_groups]);
                    if (id >= p.num_slice_groups) p.valid = false;
                    p.slice_group_id.push_back(static_cast<uint8_t>(id));
                }
                break;
            }
            // Type 1 follows a fixed pattern and sends no parameters.
            case 1:
                break;
            default: {
                p.valid = false;
                return false;
            }
        }
    }
    const uint64_t refL0 = uint64_t{readUE()} + 1;
    const uint64_t refL1 = uint64_t{readUE()} + 1;
    if (refL0 > 32 || refL1 > 32) p.valid = false;
    // The stored counts stay within 1..32 even when the set is refused.
    p.num_ref_idx_l0_default_active = static_cast<uint32_t>(std::min<uint64_t>(refL0, 32));
    p.num_ref_idx_l1_default_active = static_cast<uint32_t>(std::min<uint64_t>(refL1, 32));
    p.weighted_pred_flag = readBit();
    p.weighted_bipred_idc = readBits(2);
    if (p.weighted_bipred_idc > 2) p.valid = false;
    // Range of 7.4.2.2 (the widest bit depth's offset included).
    const int32_t qpMinus26 = readSE();
    const int32_t qsMinus26 = readSE();
    if (qpMinus26 < -62 || qpMinus26 > 25 || qsMinus26 < -26 || qsMinus26 > 25) {
        p.valid = false;
        return false;
    }
    // The range checked above gives -36 to 51 here and 0 to 51 for pic_init_qs.
    p.pic_init_qp = qpMinus26 + 26;
    p.pic_init_qs = qsMinus26 + 26;
    p.chroma_qp_index_offset = readSE();
    if (p.chroma_qp_index_offset < -12 || p.chroma_qp_index_offset > 12) p.valid = false;
    p.deblocking_filter_control_present_flag = readBit();
    p.constrained_intra_pred_flag = readBit();
    p.redundant_pic_cnt_present_flag = readBit();

    // Picture lists start from the sequence lists (fall-back rule B) when the
    // sequence sends a matrix, else from the defaults (rule A).
    const DefaultLists& d = defaults();
    const bool ruleB = _sps.seq_scaling_matrix_present_flag != 0;
    // If the picture set sends no matrix, these copies stand as they are, which means flat 16 when
    // the sequence sent none either.
    std::memcpy(p.scalingList4x4, _sps.scalingList4x4, sizeof(p.scalingList4x4));
    std::memcpy(p.scalingList8x8, _sps.scalingList8x8, sizeof(p.scalingList8x8));
    // Set before the optional tail is read, because a set without that tail uses the first offset
    // for both chroma planes.
    p.second_chroma_qp_index_offset = p.chroma_qp_index_offset;
    // Older streams end the set here. Without this test the stop bit would be read as
    // transform_8x8_mode_flag.
    if (moreRbspData()) {
        p.transform_8x8_mode_flag = readBit();
        p.pic_scaling_matrix_present_flag = readBit();
        if (p.pic_scaling_matrix_present_flag) {
            // The two 8x8 lists are sent only with the 8x8 transform on, so there are 6 or 8
            // lists.
            const int lists = 6 + 2 * p.transform_8x8_mode_flag;
            for (int i = 0; i < lists; ++i) {
                const bool present = readBit() != 0;
                bool useDefault = false;
                if (i < 6) {
                    uint8_t* list = p.scalingList4x4[i];
                    if (present) {
                        parseScalingList(list, 16, &useDefault);
                        // A list that asks for its default gets the standard one, even when
                        // missing lists fall back to the sequence.
                        if (useDefault) std::memcpy(list, i < 3 ? d.intra4 : d.inter4, 16);
                    } else if (i == 0 || i == 3) {
                        // Only the first intra and first inter list use the fall-back; the others
                        // repeat the list before them.
                        const uint8_t* fallback = ruleB ? _sps.scalingList4x4[i] : (i == 0 ? d.intra4 : d.inter4);
                        std::memcpy(list, fallback, 16);
                    } else {
                        std::memcpy(list, p.scalingList4x4[i - 1], 16);
                    }
                } else {
                    uint8_t* list = p.scalingList8x8[i - 6];
                    const uint8_t* fallback = ruleB ? _sps.scalingList8x8[i - 6] : (i == 6 ? d.intra8 : d.inter8);
                    if (present) {
                        parseScalingList(list, 64, &useDefault);
                        if (useDefault) std::memcpy(list, i == 6 ? d.intra8 : d.inter8, 64);
                    } else {
                        std::memcpy(list, fallback, 64);
                    }
                }
            }
        }
        p.second_chroma_qp_index_offset = readSE();
        if (p.second_chroma_qp_index_offset < -12 || p.second_chroma_qp_index_offset > 12) p.valid = false;
    }
    // The tables are built last, from the final lists, and only for a set that will be accepted.
    if (p.valid) computeDequantisation();
    return p.valid;
}

// Needs _sps and _pps from an earlier parsePPS, as they decide which fields exist and how wide
// they are. Reading stops after redundant_pic_cnt, and a false return can leave _slice partly
// filled.
bool H264StreamParser::parseSliceHeader(const uint8_t* frame, int32_t size) {
    _slice = H264SliceHeader{};
    if (frame == nullptr || size < 5) return false;
    const int64_t n = size;
    const int64_t header = findUnit(frame, n, 0, 5, 1);
    if (header < 0) return false;
    // Only the start of the slice is unescaped, as the fields wanted are at its front and the
    // picture data can be long.
    const int64_t length = std::min<int64_t>(n - header, 101);  // the header byte and 100 more
    loadUnit(frame + header, length);
    H264SliceHeader& h = _slice;
    h.nal_unit_type = readBits(8) & 0x1F;
    h.first_mb_in_slice = readUE();
    uint32_t type = readUE();
    if (type > 9) return false;
    h.slice_type = type >= 5 ? type - 5 : type;
    h.pic_parameter_set_id = readUE();
    if (_sps.separate_colour_plane_flag) readBits(2);
    h.frame_num = readBits(static_cast<int>(_sps.log2_max_frame_num));
    if (!_sps.frame_mbs_only_flag) {
        h.field_pic_flag = readBit();
        if (h.field_pic_flag) h.bottom_field_flag = readBit();
    }
    // Only IDR slices, type 5, carry this field.
    if (h.nal_unit_type == 5) h.idr_pic_id = readUE();
    if (_sps.pic_order_cnt_type == 0) {
        h.pic_order_cnt_lsb = readBits(static_cast<int>(_sps.log2_max_pic_order_cnt_lsb));
        // The difference for the bottom field is sent only when the slice belongs to a whole
        // frame; a single field has no second order count.
        if (_pps.bottom_field_pic_order_in_frame_present_flag && !h.field_pic_flag) {
            h.delta_pic_order_cnt_bottom = readSE();
        }
    }
    if (_sps.pic_order_cnt_type == 1 && !_sps.delta_pic_order_always_zero_flag) {
        h.delta_pic_order_cnt[0] = readSE();
        if (_pps.bottom_field_pic_order_in_frame_present_flag && !h.field_pic_flag) h.delta_pic_order_cnt[1] = readSE();
    }
    if (_pps.redundant_pic_cnt_present_flag) h.redundant_pic_cnt = readUE();
    return true;
}

// parsePPS reads the sequence set itself, so this covers all three units. The slice is left unread
// if either set fails.
bool H264StreamParser::parseAll(const uint8_t* frame, int32_t size) {
    return parsePPS(frame, size) && parseSliceHeader(frame, size);
}

// Takes the cropping off the macroblock size. For 120 by 68 macroblocks in 4:2:0, frames only, a
// bottom offset of 4 counts two lines each, so 1088 - 8 gives 1080 and the width stays 1920.
void H264StreamParser::getPictureSize(int32_t* width, int32_t* height) const {
    const H264SeqParamSet& s = _sps;
    int64_t cropUnitX = 1;
    int64_t cropUnitY = 2 - s.frame_mbs_only_flag;
    // Monochrome and separately coded planes have no subsampled chroma, so one crop unit is one
    // pixel wide.
    const uint32_t arrayType = s.separate_colour_plane_flag ? 0 : s.chroma_format_idc;
    if (arrayType != 0) {
        // Chroma is halved across except in 4:4:4, and halved down only in 4:2:0. Cropping goes in
        // whole chroma samples, so the units follow these factors.
        const int64_t subWidthC = (s.chroma_format_idc == 3) ? 1 : 2;
        const int64_t subHeightC = (s.chroma_format_idc == 1) ? 2 : 1;
        cropUnitX = subWidthC;
        cropUnitY = subHeightC * (2 - s.frame_mbs_only_flag);
    }
    // Offsets can be as large as 0xFFFFFFFF, so the result is formed in 64 bits. It can go below
    // zero and is then reported as 0, which parseSPS takes as an unusable set.
    int64_t w = int64_t{s.PicWidthInMbs} * 16 -
                cropUnitX * (int64_t{s.frame_crop_left_offset} + int64_t{s.frame_crop_right_offset});
    int64_t h = int64_t{s.FrameHeightInMbs} * 16 -
                cropUnitY * (int64_t{s.frame_crop_top_offset} + int64_t{s.frame_crop_bottom_offset});
    if (w < 0) w = 0;
    if (h < 0) h = 0;
    // Either pointer may be null if the caller wants just one side.
    if (width) *width = static_cast<int32_t>(w);
    if (height) *height = static_cast<int32_t>(h);
}
