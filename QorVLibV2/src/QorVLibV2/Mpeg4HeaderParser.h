#pragma once

#include <cstdint>

// True when a video_object_layer_start_code (00 00 01 2x) begins at some
// i < size - 4.
bool findMpeg4VOLStartCode(const uint8_t* data, int32_t size);

// True when the frame begins with an intra VOP: size > 4, byte 3 is 0xB6
// and vop_coding_type (top two bits of byte 4) is 0.
bool isMpeg4IntraVOP(const uint8_t* data, int32_t size);

// Walks the start codes of an MPEG-4 part 2 frame (ISO/IEC 14496-2) and
// keeps the size of the last rectangular video object layer it meets.
class CMpeg4HeaderParser {
public:
    CMpeg4HeaderParser(const uint8_t* data, int32_t size);

    int32_t Width() const { return _width; }
    int32_t Height() const { return _height; }

    static constexpr int kMaxSteps = 999;

private:
    uint32_t peekBits(int n) const;
    uint32_t readBits(int n);
    void skipBits(uint64_t n) { _bitPos += n; }
    void alignToByte() { _bitPos = (_bitPos + 7) & ~uint64_t{7}; }
    void parseVideoObjectLayer();
    void parseComplexityEstimationHeader();
    void parseVisualObject();
    void parseVop();

    const uint8_t* _data;
    int64_t _size;
    uint64_t _bitPos = 0;

    int _profile_and_level_indication = 0;
    int _video_object_layer_verid = 1;
    int _aspect_ratio_info = 0;
    int _video_object_layer_shape = 0;
    int _vop_time_increment_resolution = 0;
    int _vop_time_increment_bits = 1;
    int _interlaced = 0;
    int _sprite_enable = 0;
    int _no_of_sprite_warping_points = 0;
    int _quant_precision = 5;
    int _quant_type = 0;
    int _quarter_sample = 0;
    int _complexity_estimation_disable = 1;
    int _newpred_enable = 0;
    int _reduced_resolution_vop_enable = 0;
    int _scalability = 0;
    int _enhancement_type = 0;
    int _vop_coding_type = 0;
    int _vop_quant = 0;
    char _userData[256] = {};

    int32_t _width = 0;
    int32_t _height = 0;
};
