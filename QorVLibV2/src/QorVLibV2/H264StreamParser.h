#pragma once

#include <cstdint>
#include <vector>

// Parsed H.264 sequence parameter set (ITU-T H.264 7.3.2.1). Only the
// picture size is used by the decoders; the rest is kept so that the walk
// consumes the set in the standard's order.
struct H264SeqParamSet {
    int profile_idc = 0;
    int constraint_set_flags[4] = {0, 0, 0, 0};
    int level_idc = 0;
    uint32_t seq_parameter_set_id = 0;
    uint32_t chroma_format_idc = 1;
    int separate_colour_plane_flag = 0;
    uint32_t bit_depth_luma = 8;
    uint32_t bit_depth_chroma = 8;
    int qpprime_y_zero_transform_bypass_flag = 0;
    int seq_scaling_matrix_present_flag = 0;
    int seq_scaling_list_present_flag[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    uint8_t scalingList4x4[6][16] = {};  // raster order
    uint8_t scalingList8x8[2][64] = {};  // raster order
    uint32_t log2_max_frame_num = 4;
    uint32_t pic_order_cnt_type = 0;
    uint32_t log2_max_pic_order_cnt_lsb = 4;
    uint32_t max_pic_order_cnt_lsb = 16;
    int delta_pic_order_always_zero_flag = 0;
    int32_t offset_for_non_ref_pic = 0;
    int32_t offset_for_top_to_bottom_field = 0;
    uint32_t num_ref_frames_in_pic_order_cnt_cycle = 0;
    std::vector<int32_t> offset_for_ref_frame;
    uint32_t num_ref_frames = 0;
    int gaps_in_frame_num_value_allowed_flag = 0;
    uint32_t PicWidthInMbs = 0;
    uint32_t PicHeightInMapUnits = 0;
    uint32_t FrameHeightInMbs = 0;
    int frame_mbs_only_flag = 1;
    int mb_adaptive_frame_field_flag = 0;
    int direct_8x8_inference_flag = 0;
    int frame_cropping_flag = 0;
    uint32_t frame_crop_left_offset = 0;
    uint32_t frame_crop_right_offset = 0;
    uint32_t frame_crop_top_offset = 0;
    uint32_t frame_crop_bottom_offset = 0;
    int vui_parameters_present_flag = 0;

    // Video usability information (Annex E.1.1); read, not used.
    struct Vui {
        int aspect_ratio_info_present_flag = 0;
        int aspect_ratio_idc = 0;
        int sar_width = 0;
        int sar_height = 0;
        int overscan_info_present_flag = 0;
        int overscan_appropriate_flag = 0;
        int video_signal_type_present_flag = 0;
        int video_format = 0;
        int video_full_range_flag = 0;
        int colour_description_present_flag = 0;
        int colour_primaries = 0;
        int transfer_characteristics = 0;
        int matrix_coefficients = 0;
        int chroma_loc_info_present_flag = 0;
        uint32_t chroma_sample_loc_type_top_field = 0;
        uint32_t chroma_sample_loc_type_bottom_field = 0;
        int timing_info_present_flag = 0;
        uint32_t num_units_in_tick = 0;
        uint32_t time_scale = 0;
        int fixed_frame_rate_flag = 0;
        int nal_hrd_parameters_present_flag = 0;
        int vcl_hrd_parameters_present_flag = 0;
        int low_delay_hrd_flag = 0;
        int pic_struct_present_flag = 0;
        int bitstream_restriction_flag = 0;
        uint32_t max_num_reorder_frames = 0;
        uint32_t max_dec_frame_buffering = 0;
    } vui;

    bool valid = true;
};

// Parsed picture parameter set (7.3.2.2) with its dequantisation scales.
// Only parsePPS fills it; no decode path needs it.
struct H264PicParamSet {
    uint32_t pic_parameter_set_id = 256;
    uint32_t seq_parameter_set_id = 32;
    int entropy_coding_mode_flag = 0;
    int bottom_field_pic_order_in_frame_present_flag = 0;
    uint32_t num_slice_groups = 0;
    uint32_t slice_group_map_type = 0;
    std::vector<uint32_t> run_length;    // map type 0
    std::vector<uint32_t> top_left;      // map type 2
    std::vector<uint32_t> bottom_right;  // map type 2
    int slice_group_change_direction_flag = 0;
    uint32_t slice_group_change_rate = 0;  // map types 3-5
    std::vector<uint8_t> slice_group_id;   // map type 6
    uint32_t num_ref_idx_l0_default_active = 0;
    uint32_t num_ref_idx_l1_default_active = 0;
    int weighted_pred_flag = 0;
    uint32_t weighted_bipred_idc = 0;
    int32_t pic_init_qp = 26;
    int32_t pic_init_qs = 26;
    int32_t chroma_qp_index_offset = 0;
    int deblocking_filter_control_present_flag = 0;
    int constrained_intra_pred_flag = 0;
    int redundant_pic_cnt_present_flag = 0;
    int transform_8x8_mode_flag = 0;
    int pic_scaling_matrix_present_flag = 0;
    uint8_t scalingList4x4[6][16] = {};  // raster order
    uint8_t scalingList8x8[2][64] = {};  // raster order
    int32_t second_chroma_qp_index_offset = 0;
    // Scaling list value x normalisation value for quantiser values 0-87.
    static constexpr int kQpCount = 88;
    std::vector<uint32_t> dequant4x4;  // [6][88][16]
    std::vector<uint32_t> dequant8x8;  // [2][88][64]
    bool valid = true;

    void Reset() { *this = H264PicParamSet{}; }
};

// The slice header values the slice reader takes (7.3.3).
struct H264SliceHeader {
    uint32_t first_mb_in_slice = 0;
    uint32_t slice_type = 0;  // 0-4
    uint32_t pic_parameter_set_id = 0;
    uint32_t frame_num = 0;
    int field_pic_flag = 0;
    int bottom_field_flag = 0;
    uint32_t idr_pic_id = 0;
    uint32_t pic_order_cnt_lsb = 0;
    int32_t delta_pic_order_cnt_bottom = 0;
    int32_t delta_pic_order_cnt[2] = {0, 0};
    uint32_t redundant_pic_cnt = 0;
    int nal_unit_type = 0;
};

// Walks the bytes of a NAL unit, recognising emulation prevention bytes
// (0x03 after two zero bytes).
class H264SourcePointer_ {
public:
    H264SourcePointer_(const uint8_t* data, int64_t size) : _data(data), _size(size) {}
    bool atEnd() const { return _pos >= _size; }
    uint8_t current() const { return _data[_pos]; }
    bool IsPrevent() const { return _pos < _size && _data[_pos] == 0x03 && _zeros >= 2; }
    void advance() {
        if (IsPrevent()) {
            ++_prevented;
            _zeros = 0;
        } else if (_data[_pos] == 0) {
            ++_zeros;
        } else {
            _zeros = 0;
        }
        ++_pos;
    }
    int64_t preventedCount() const { return _prevented; }

private:
    const uint8_t* _data;
    int64_t _size;
    int64_t _pos = 0;
    int _zeros = 0;
    int64_t _prevented = 0;
};

// Finds and parses the first sequence parameter set of an H.264 frame
// (Annex B, four-byte start codes only) to learn the picture size.
class H264StreamParser {
public:
    H264StreamParser() = default;

    bool parseSPS(const uint8_t* frame, int32_t size);
    void getPictureSize(int32_t* width, int32_t* height) const;

    // Not used by the decoders: the picture parameter set that follows the
    // sequence parameter set, the first slice header, and all three.
    bool parsePPS(const uint8_t* frame, int32_t size);
    bool parseSliceHeader(const uint8_t* frame, int32_t size);
    bool parseAll(const uint8_t* frame, int32_t size);

    const H264SeqParamSet& sps() const { return _sps; }
    const H264PicParamSet& pps() const { return _pps; }
    const H264SliceHeader& slice() const { return _slice; }

    // Largest picture accepted from a set (level 6.2 limits): bounds the
    // sizes that derive buffers from it.
    static constexpr uint32_t kMaxMbs = 512;          // 8192 pixels a side
    static constexpr uint32_t kMaxFrameMbs = 139264;  // macroblocks a frame

private:
    uint32_t readBits(int n);
    uint32_t readBit() { return readBits(1); }
    uint32_t readUE();
    int32_t readSE();
    void parseScalingList(uint8_t* list, int size, bool* useDefault);
    void loadUnit(const uint8_t* unit, int64_t length);
    bool moreRbspData() const;
    void computeDequantisation();
    void parseVui();
    void parseHrd();

    std::vector<uint8_t> _rbsp;  // unescaped NAL unit
    uint64_t _bitPos = 0;
    H264SeqParamSet _sps;
    H264PicParamSet _pps;
    H264SliceHeader _slice;
    int64_t _spsEnd = -1;  // where the last parsed set ended in its frame
};
