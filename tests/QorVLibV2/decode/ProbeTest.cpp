/*
 * Tests the header parsers that find picture size and coding parameters before a frame is decoded.
 * Small writers build H.264 and MPEG-4 headers bit by bit from a few chosen fields, which allows
 * values a real encoder would not produce, and encoder output is parsed as a cross-check. The
 * order of the bits in the writers is the order in the bitstream syntax, so a misplaced bit shifts
 * everything after it. The last test feeds cut and random data to the parsers and relies on
 * exact-size heap blocks to expose reads past the end.
 */
#include <gtest/gtest.h>

#include <random>

#include "BitWriter.h"
#include "QorVLibV2/src/QorVLibV2/FFDecoders.h"
#include "QorVLibV2/src/QorVLibV2/H264StreamParser.h"
#include "QorVLibV2/src/QorVLibV2/JpegHeaderProbe.h"
#include "QorVLibV2/src/QorVLibV2/Mpeg4HeaderParser.h"
#include "TestMedia.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The defaults describe a 1920x1080 Baseline stream: 120 * 16 = 1920, and 68 * 16 = 1088 less a
// bottom crop of 4 units of 2 lines each. Tests change single fields from there.
struct SpsFields {
    int profile = 66;
    int level = 40;
    uint32_t spsId = 0;
    uint32_t widthMbs = 120;
    uint32_t heightMapUnits = 68;
    int frameMbsOnly = 1;
    uint32_t crop[4] = {0, 0, 0, 4};  // left, right, top, bottom
    uint32_t pocType = 0;
    uint32_t pocCycle = 0;
    bool vui = false;
};

// The RBSP of a sequence parameter set, NAL header byte included.
Bytes spsRbsp(const SpsFields& f, uint8_t nalHeader = 0x67) {
    // The result contains no emulation prevention bytes; a test whose fields give two zero bytes
    // followed by a small value has to insert them itself.
    BitWriter w;
    w.bits(nalHeader, 8);
    w.bits(f.profile, 8);
    w.bits(0, 8);  // constraint flags and reserved bits
    w.bits(f.level, 8);
    w.ue(f.spsId);
    // These fields exist for High profile but not for Baseline. A parser that read them for the
    // wrong profile would take the rest of the set from the wrong bits.
    if (f.profile == 100) {
        w.ue(1);  // chroma_format_idc
        w.ue(0);  // bit depths
        w.ue(0);
        w.bit(0);  // qpprime
        w.bit(1);  // scaling matrix present
        for (int i = 0; i < 8; ++i) {
            w.bit(i == 0);  // only list 0 is sent: a flat list of 16s ... then defaults
            // A 4x4 list is sent as 16 differences. The first turns the starting value 8 into 16
            // and the fifteen zeros keep it there.
            if (i == 0) {
                w.se(8);  // 8 + 8 = 16
                for (int j = 1; j < 16; ++j) w.se(0);
            }
        }
    }
    w.ue(0);  // log2_max_frame_num_minus4
    w.ue(f.pocType);
    if (f.pocType == 0) {
        w.ue(2);
    } else if (f.pocType == 1) {
        w.bit(0);
        w.se(-1);
        w.se(2);
        w.ue(f.pocCycle);
        // The announced count is written in full, but at most 300 offsets follow it. A parser has
        // to reject 100000 from the count itself, before it reads or stores the entries.
        for (uint32_t i = 0; i < f.pocCycle && i < 300; ++i) w.se(1);
    }
    w.ue(1);  // num_ref_frames
    w.bit(0);
    // The syntax stores both dimensions minus one, so 120 macroblocks are written as 119.
    w.ue(f.widthMbs - 1);
    w.ue(f.heightMapUnits - 1);
    w.bit(f.frameMbsOnly);
    // The macroblock-adaptive flag is in the stream only when field coding is possible.
    if (!f.frameMbsOnly) w.bit(0);
    w.bit(1);  // direct_8x8_inference_flag
    // Derived from the four offsets: when they are all zero the flag is 0 and no offsets follow,
    // so sizes without a crop take the shorter path through the parser.
    const bool crop = f.crop[0] || f.crop[1] || f.crop[2] || f.crop[3];
    w.bit(crop);
    if (crop) {
        for (uint32_t c : f.crop) w.ue(c);
    }
    w.bit(f.vui);
    if (f.vui) {
        w.bit(1);  // aspect ratio info
        // The value 255 announces an explicit aspect ratio, which is why two 16-bit numbers follow
        // it.
        w.bits(255, 8);
        w.bits(4, 16);
        w.bits(3, 16);
        w.bit(0);  // overscan
        w.bit(1);  // video signal type
        w.bits(5, 3);
        w.bit(1);
        w.bit(0);
        w.bit(0);  // chroma loc
        w.bit(1);  // timing
        w.bits(1, 32);
        w.bits(50, 32);
        w.bit(1);
        w.bit(1);  // nal hrd
        // This count is also stored minus one, so 1 means two buffer entries and matches the loop
        // below.
        w.ue(1);
        w.bits(0, 4);
        w.bits(0, 4);
        for (int i = 0; i < 2; ++i) {
            w.ue(1000);
            w.ue(2000);
            w.bit(0);
        }
        w.bits(23, 5);
        w.bits(23, 5);
        w.bits(23, 5);
        w.bits(24, 5);
        w.bit(0);  // vcl hrd
        w.bit(0);  // low delay
        w.bit(0);  // pic struct
        w.bit(1);  // bitstream restriction
        w.bit(1);
        w.ue(0);
        w.ue(0);
        w.ue(16);
        w.ue(16);
        w.ue(0);
        w.ue(1);
    }
    w.trailing();
    return w.bytes();
}

const Bytes kStart4 = {0, 0, 0, 1};
// The byte 0x68 has 8 in its low five bits, a picture parameter set. What matters in most tests is
// its start code, which marks the end of the sequence parameter set before it.
const Bytes kPps = {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80};

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Frame: start code, the set, a following unit.
Bytes spsFrame(const SpsFields& f) { return concat({kStart4, spsRbsp(f), kPps}); }

struct SizeCase {
    const char* name;
    SpsFields fields;
    int width, height;
};

class H264SizeTest : public ::testing::TestWithParam<SizeCase> {};

// The size can be asked for only after a successful parse, hence the assertion. What is expected
// is the cropped size, not the coded one.
TEST_P(H264SizeTest, CroppedPictureSize) {
    const SizeCase& c = GetParam();
    Bytes frame = spsFrame(c.fields);
    H264StreamParser parser;
    ASSERT_TRUE(parser.parseSPS(frame.data(), static_cast<int32_t>(frame.size())));
    int32_t w = 0, h = 0;
    parser.getPictureSize(&w, &h);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
}

// 86 * 16 = 1376 columns less 5 crop units of 2 pixels gives 1366; 48 * 16 = 768 rows need no
// crop, so the default bottom crop is cleared.
SpsFields fields1366() {
    SpsFields f;
    f.widthMbs = 86;
    f.heightMapUnits = 48;
    f.crop[0] = 0;
    f.crop[1] = 5;
    f.crop[3] = 0;
    return f;
}
// With frameMbsOnly at 0 a map unit covers two macroblock rows, so the height is 2 * 15 * 16 =
// 480. Ignoring the flag would give 240.
SpsFields fieldsInterlaced() {
    SpsFields f;
    f.widthMbs = 45;
    f.heightMapUnits = 15;
    f.frameMbsOnly = 0;
    f.crop[3] = 0;
    return f;
}
// Keeps the default size but puts the High profile fields and scaling lists in front of it and the
// optional usability data behind it.
SpsFields fieldsHigh() {
    SpsFields f;
    f.profile = 100;
    f.vui = true;
    return f;
}
// The order-count offsets stand before the dimensions, so 22 * 16 = 352 and 18 * 16 = 288 come out
// right only if the three cycle entries are stepped over.
SpsFields fieldsPocCycle() {
    SpsFields f;
    f.pocType = 1;
    f.pocCycle = 3;
    f.widthMbs = 22;
    f.heightMapUnits = 18;
    f.crop[3] = 0;
    return f;
}

INSTANTIATE_TEST_SUITE_P(Sizes, H264SizeTest,
                         ::testing::Values(SizeCase{"Full_HD_bottom_crop", SpsFields{}, 1920, 1080},
                                           SizeCase{"WXGA_right_crop", fields1366(), 1366, 768},
                                           SizeCase{"Interlaced_D1", fieldsInterlaced(), 720, 480},
                                           SizeCase{"High_profile_scaling_and_vui", fieldsHigh(), 1920, 1080},
                                           SizeCase{"Poc_type_1", fieldsPocCycle(), 352, 288}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(H264ProbeTest, FindsTheSetOnlyWhereTheRulesAllow) {
    SpsFields f;
    const Bytes sps = spsRbsp(f);
    Bytes spsType27 = spsRbsp(f, 0x27);
    // 0x77 carries unit type 23 and 0x67 type 7. The two types agree in their low four bits, so
    // this unit catches a type mask that is one bit too narrow.
    Bytes type23 = spsRbsp(f, 0x77);
    Bytes idr = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
    struct Case {
        const char* name;
        Bytes frame;
        bool found;
    } cases[] = {
        {"four-byte start code", concat({kStart4, sps, kPps}), true},
        {"nal_ref_idc 1 (0x27)", concat({kStart4, spsType27, kPps}), true},
        {"three-byte start code", concat({{0, 0, 1}, sps, kPps}), false},
        {"slice before the set", concat({idr, kStart4, sps, kPps}), false},
        {"type 23 passed over, then the set", concat({kStart4, type23, kStart4, sps, kPps}), true},
        {"only type 23", concat({kStart4, type23, kPps}), false},
        {"set runs to the end", concat({kStart4, sps}), false},
        {"too short", Bytes{0, 0, 0, 1}, false},
    };
    // The rows fix the search rules: the set needs a four-byte start code and a following unit,
    // and a slice ends the search while an unrelated type 23 is passed over. A new parser for each
    // row keeps an earlier success from leaking in.
    for (const Case& c : cases) {
        H264StreamParser parser;
        EXPECT_EQ(parser.parseSPS(c.frame.data(), static_cast<int32_t>(c.frame.size())), c.found) << c.name;
    }
    H264StreamParser parser;
    EXPECT_FALSE(parser.parseSPS(nullptr, 100));
}

TEST(H264ProbeTest, EmulationPreventionBytesAreRemoved) {
    SpsFields f;
    f.level = 0;  // profile 66, constraint byte 0, level 0: "00 00" in the payload
    Bytes rbsp = spsRbsp(f);
    ASSERT_EQ(rbsp[2], 0);
    ASSERT_EQ(rbsp[3], 0);
    // The first four bytes are 67 42 00 00, so the escape byte belongs right after them. If the
    // parser left it in, the set id would be read from the bits of 03 ED and come out as 124
    // instead of 0.
    Bytes escaped(rbsp.begin(), rbsp.begin() + 4);
    escaped.push_back(0x03);
    escaped.insert(escaped.end(), rbsp.begin() + 4, rbsp.end());
    Bytes frame = concat({kStart4, escaped, kPps});
    H264StreamParser parser;
    ASSERT_TRUE(parser.parseSPS(frame.data(), static_cast<int32_t>(frame.size())));
    int32_t w = 0, h = 0;
    parser.getPictureSize(&w, &h);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
}

TEST(H264ProbeTest, InvalidSetsFail) {
    struct Case {
        const char* name;
        SpsFields f;
    };
    std::vector<Case> cases;
    // The fields are reset before each case so that a single value is out of range. The id may be
    // at most 31 and the order-count type at most 2; 1 << 20 macroblocks would be 16,777,216
    // pixels wide; 1000 crop units are 2000 lines of a 1088-line picture.
    SpsFields f;
    f.spsId = 32;
    cases.push_back({"seq_parameter_set_id 32", f});
    f = SpsFields{};
    f.pocType = 3;
    cases.push_back({"pic_order_cnt_type 3", f});
    f = SpsFields{};
    f.pocType = 1;
    f.pocCycle = 100000;  // would size a huge array
    cases.push_back({"offset cycle too long", f});
    f = SpsFields{};
    f.widthMbs = 1u << 20;
    cases.push_back({"absurd width", f});
    f = SpsFields{};
    f.crop[3] = 1000;
    cases.push_back({"crop larger than the picture", f});
    for (const Case& c : cases) {
        Bytes frame = spsFrame(c.f);
        H264StreamParser parser;
        EXPECT_FALSE(parser.parseSPS(frame.data(), static_cast<int32_t>(frame.size()))) << c.name;
    }
}

TEST(H264ProbeTest, EncoderStreamsGiveTheirSize) {
    const int sizes[][2] = {{1920, 1080}, {1366, 768}, {352, 240}};
    for (const auto& s : sizes) {
        testmedia::Packets packets = testmedia::encode("libx264", s[0], s[1], 1);
        ASSERT_FALSE(packets.empty());
        const Bytes& first = packets[0];
        // Index 4 is the byte after a four-byte start code; its low five bits are the unit type.
        EXPECT_EQ(first[4] & 0x1F, 7) << "first unit is a sequence parameter set";
        H264StreamParser parser;
        ASSERT_TRUE(parser.parseSPS(first.data(), static_cast<int32_t>(first.size())));
        int32_t w = 0, h = 0;
        parser.getPictureSize(&w, &h);
        EXPECT_EQ(w, s[0]);
        EXPECT_EQ(h, s[1]);
    }
}

// Values for a picture parameter set. More than one slice group adds a map to the syntax, and
// highTail adds the optional fields at the end, which a parser can detect only by whether data
// remains.
struct PpsFields {
    uint32_t ppsId = 0;
    uint32_t groups = 1;
    uint32_t mapType = 0;
    bool highTail = true;  // transform_8x8_mode_flag, scaling matrix, second offset
};

Bytes ppsRbsp(const PpsFields& f) {
    BitWriter w;
    w.bits(0x68, 8);
    w.ue(f.ppsId);
    w.ue(0);   // seq_parameter_set_id
    w.bit(1);  // entropy_coding_mode_flag
    w.bit(0);
    w.ue(f.groups - 1);
    if (f.groups > 1) {
        w.ue(f.mapType);
        if (f.mapType == 0) {
            // Runs are stored minus one, so 99 stands for 100 macroblocks in each group.
            for (uint32_t i = 0; i < f.groups; ++i) w.ue(99);
        }
    }
    w.ue(2);  // num_ref_idx_l0_default_active_minus1
    w.ue(0);
    w.bit(0);
    w.bits(0, 2);
    // The stored value is relative to 26, so -3 gives the 23 that the test expects.
    w.se(-3);  // pic_init_qp 23
    w.se(0);
    w.se(4);  // chroma_qp_index_offset
    w.bit(1);
    w.bit(0);
    w.bit(0);
    if (f.highTail) {
        w.bit(1);  // transform_8x8_mode_flag
        w.bit(1);  // pic_scaling_matrix_present_flag
        // Six 4x4 lists and two 8x8 lists; the last two are present because the 8x8 transform flag
        // is set. For list 0 the difference -8 brings the starting value 8 to zero, which selects
        // the default list.
        for (int i = 0; i < 8; ++i) {
            w.bit(i == 0);
            if (i == 0) w.se(-8);  // first next scale 0: the default list
        }
        w.se(-2);  // second_chroma_qp_index_offset
    }
    w.trailing();
    return w.bytes();
}

TEST(H264ProbeTest, PictureParameterSetAndSliceHeader) {
    SpsFields f;
    f.widthMbs = 22;
    f.heightMapUnits = 18;
    f.crop[3] = 0;
    // 0xB8 is 1 011 1 000 in bits: macroblock 0, type 2, set 0 and the first three bits of
    // frame_num. The fourth comes from 0x40, as the sequence set above gives frame_num four bits.
    Bytes slice = {0, 0, 1, 0x65, 0xB8, 0x40};  // first_mb 0, slice_type 2 (I), pps 0, frame_num 0, ...
    {
        Bytes frame = concat({kStart4, spsRbsp(f), kStart4, ppsRbsp(PpsFields{}), slice});
        H264StreamParser parser;
        ASSERT_TRUE(parser.parseAll(frame.data(), static_cast<int32_t>(frame.size())));
        const H264PicParamSet& p = parser.pps();
        EXPECT_EQ(p.pic_parameter_set_id, 0u);
        EXPECT_EQ(p.entropy_coding_mode_flag, 1);
        // The stream holds 2, the count minus one, and the parser stores the real count.
        EXPECT_EQ(p.num_ref_idx_l0_default_active, 3u);
        EXPECT_EQ(p.pic_init_qp, 23);
        EXPECT_EQ(p.chroma_qp_index_offset, 4);
        EXPECT_EQ(p.second_chroma_qp_index_offset, -2);
        EXPECT_EQ(p.transform_8x8_mode_flag, 1);
        EXPECT_EQ(p.scalingList4x4[0][0], 6);   // Default_4x4_Intra
        EXPECT_EQ(p.scalingList4x4[3][0], 10);  // rule A: Default_4x4_Inter
        EXPECT_EQ(p.scalingList8x8[0][0], 6);   // Default_8x8_Intra
        // Scaling value x normalisation value: 6 x 10 at qp 0, 6 x 18 at qp 5.
        EXPECT_EQ(p.dequant4x4[0], 60u);
        // The table holds 16 entries for each qp, so 5 * 16 is the first entry for qp 5.
        EXPECT_EQ(p.dequant4x4[5 * 16], 108u);
        EXPECT_EQ(parser.slice().nal_unit_type, 5);
        EXPECT_EQ(parser.slice().slice_type, 2u);
    }
    struct Case {
        const char* name;
        PpsFields f;
    } bad[] = {
        {"nine slice groups", PpsFields{0, 9, 0, false}},
        {"map type 7", PpsFields{0, 2, 7, false}},
        {"run longer than the picture", PpsFields{0, 2, 0, false}},
        {"pic_parameter_set_id 256", PpsFields{256, 1, 0, false}},
    };
    // The picture shrinks to 4 x 4 = 16 macroblocks, so that a run of 100 is too long for it. The
    // 396 macroblocks used before would have had room for that run.
    f.widthMbs = 4;
    f.heightMapUnits = 4;
    for (const Case& c : bad) {
        Bytes frame = concat({kStart4, spsRbsp(f), kStart4, ppsRbsp(c.f), slice});
        H264StreamParser parser;
        EXPECT_FALSE(parser.parsePPS(frame.data(), static_cast<int32_t>(frame.size()))) << c.name;
    }
}

TEST(H264ProbeTest, EncoderSliceHeaders) {
    testmedia::Packets packets = testmedia::encode("libx264", 352, 288, 2, 10);
    H264StreamParser parser;
    ASSERT_TRUE(parser.parseAll(packets[0].data(), static_cast<int32_t>(packets[0].size())));
    EXPECT_EQ(parser.slice().nal_unit_type, 5);
    EXPECT_EQ(parser.slice().slice_type, 2u);  // I
    // Uses the same parser on purpose. The width of frame_num is defined in the parameter set,
    // which was read from the first packet.
    ASSERT_TRUE(parser.parseSliceHeader(packets[1].data(), static_cast<int32_t>(packets[1].size())));
    EXPECT_EQ(parser.slice().nal_unit_type, 1);
    EXPECT_EQ(parser.slice().slice_type, 0u);  // P
    EXPECT_EQ(parser.slice().frame_num, 1u);
}

// A rectangular video object layer header.
Bytes volHeader(int width, int height, int typeIndication = 1) {
    // Conditional parts are switched off by their flags, so the fields sit at fixed places: the
    // width starts at bit 69 and the height at bit 83, both within the first 12 bytes. The single
    // 1 bits around them are the marker bits the syntax demands. Thirteen bits limit each
    // dimension to 8191.
    BitWriter w;
    w.bits(0x00000120, 32);
    w.bit(0);
    w.bits(typeIndication, 8);
    w.bit(0);      // is_object_layer_identifier
    w.bits(1, 4);  // aspect_ratio_info
    w.bit(0);      // vol_control_parameters
    w.bits(0, 2);  // rectangular
    w.bit(1);
    w.bits(25, 16);  // vop_time_increment_resolution
    w.bit(1);
    w.bit(0);  // fixed_vop_rate
    w.bit(1);
    w.bits(width, 13);
    w.bit(1);
    w.bits(height, 13);
    w.bit(1);
    w.bit(0);  // interlaced
    w.bit(1);  // obmc_disable
    w.bit(0);  // sprite_enable
    w.bit(0);  // not_8_bit
    w.bit(0);  // quant_type
    w.bit(1);  // complexity_estimation_disable
    w.bit(1);  // resync_marker_disable
    w.bit(0);  // data_partitioned
    w.bit(0);  // scalability
    w.stuffing();
    return w.bytes();
}

// The filler 0x55 contains no zero byte, so the only start code in the frame is the one placed at
// the offset. The frame grows if the header would not fit.
Bytes volFrameAt(size_t offset, size_t total, int typeIndication = 1) {
    Bytes frame(total, 0x55);
    Bytes vol = volHeader(704, 480, typeIndication);
    if (offset + vol.size() > frame.size()) frame.resize(offset + vol.size(), 0x55);
    std::copy(vol.begin(), vol.end(), frame.begin() + static_cast<long>(offset));
    return frame;
}

TEST(Mpeg4ProbeTest, LayerHeaderPositionAndType) {
    struct Case {
        const char* name;
        size_t offset, total;
        int type;
        int32_t prepareResult;
    } cases[] = {
        {"at the start", 0, 300, 1, QORV_OK},
        {"inside a 150-byte frame", 100, 150, 1, QORV_OK},
        {"at byte 190", 190, 400, 1, QORV_OK},
        {"at byte 197", 197, 400, 1, QORV_NO_MPEG4_LAYER},
        {"Advanced Simple type 17", 0, 300, 17, QORV_NO_MPEG4_LAYER},
    };
    // A header at byte 190 is accepted and one at byte 197 is not, so the search covers just the
    // front of the frame however long it is. Type 17 is refused although its size fields are the
    // same.
    for (const Case& c : cases) {
        Bytes frame = volFrameAt(c.offset, c.total, c.type);
        CFFMpeg4Decoder decoder;  // not opened: preparation only probes
        int32_t outputSize = 0;
        EXPECT_EQ(decoder.Prepare(frame.data(), static_cast<int32_t>(frame.size()), QORV_COLOR_RGBA32, &outputSize),
                  c.prepareResult)
            << c.name;
        if (c.prepareResult == QORV_OK) {
            EXPECT_EQ(decoder._width, 704) << c.name;
            EXPECT_EQ(decoder._height, 480) << c.name;
            EXPECT_EQ(outputSize, 704 * 480 * 4) << c.name;
        }
    }
}

TEST(Mpeg4ProbeTest, StartCodeAndIntraTests) {
    Bytes vol = volHeader(176, 144);
    EXPECT_TRUE(findMpeg4VOLStartCode(vol.data(), static_cast<int32_t>(vol.size())));
    // A bare start code with nothing behind it does not count as a layer header.
    Bytes shortCode = {0, 0, 1, 0x20};
    EXPECT_FALSE(findMpeg4VOLStartCode(shortCode.data(), 4));
    CMpeg4HeaderParser parser(vol.data(), static_cast<int32_t>(vol.size()));
    EXPECT_EQ(parser.Width(), 176);
    EXPECT_EQ(parser.Height(), 144);

    struct Case {
        Bytes bytes;
        bool intra;
    } cases[] = {
        {{0, 0, 1, 0xB6, 0x10, 0}, true},
        {{0, 0, 1, 0xB6, 0x50, 0}, false},
        {{0, 0, 1, 0xB0, 0x01, 0}, false},
        {{0, 0, 1, 0xB6}, false},
    };
    // The top two bits after the B6 code give the coding type: 0x10 has 00 and is intra, 0x50 has
    // 01 and is predicted. B0 is no picture at all, and the last row ends before the type byte.
    for (const Case& c : cases) {
        EXPECT_EQ(isMpeg4IntraVOP(c.bytes.data(), static_cast<int32_t>(c.bytes.size())), c.intra);
    }
}

// Whether such frames count as key frames is the frame decoders' test.
TEST(Mpeg4ProbeTest, EncoderIFramesCarryTheirHeaders) {
    testmedia::Packets packets = testmedia::encode("mpeg4", 352, 288, 3, 2);
    ASSERT_GE(packets.size(), 3u);
    // The encoder puts VOS/VO/VOL in front of every I-frame.
    EXPECT_FALSE(isMpeg4IntraVOP(packets[0].data(), static_cast<int32_t>(packets[0].size())));
    // The size parser has to walk past the headers in front of the layer header, while the intra
    // test above looks for a picture at the very start and so says no.
    CMpeg4HeaderParser parser(packets[0].data(), static_cast<int32_t>(packets[0].size()));
    EXPECT_EQ(parser.Width(), 352);
    EXPECT_EQ(parser.Height(), 288);
}

TEST(JpegProbeTest, BaselineFrameHeader) {
    // The length 0x0011 is 8 + 3 * 3, a header for three components; the one-component row has
    // 0x000B, or 8 + 3, and is refused. Height comes before width: 0x0438 is 1080 and 0x0780 is
    // 1920.
    const Bytes sof = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x04, 0x38, 0x07, 0x80};  // 1080 x 1920
    struct Case {
        const char* name;
        size_t offset;
        Bytes header;
        size_t total;
        int32_t limit;
        bool found;
    } cases[] = {
        {"at the start", 0, sof, 100, 1024, true},
        {"near the limit", 1023, sof, 2000, 1024, true},
        {"beyond the limit", 1024, sof, 2000, 1024, false},
        {"one-component header", 0, {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x04, 0x38, 0x07, 0x80}, 100, 1024, false},
        {"cut after the precision", 0, Bytes(sof.begin(), sof.begin() + 5), 5, 1024, false},
        {"cut inside the width", 0, Bytes(sof.begin(), sof.begin() + 8), 8, 1024, false},
        {"whole header at the end", 91, sof, 100, 1024, true},
    };
    for (const Case& c : cases) {
        Bytes frame(std::max(c.total, c.offset + c.header.size()), 0x11);
        std::copy(c.header.begin(), c.header.end(), frame.begin() + static_cast<long>(c.offset));
        frame.resize(c.total);
        int32_t w = 0, h = 0;
        // The limit applies to where the marker starts. At offset 1023 the header is found
        // although its size fields lie behind byte 1024. The header at 91 uses bytes 91 to 99 and
        // ends exactly with the frame.
        EXPECT_EQ(findJpegSOF0(frame.data(), static_cast<int32_t>(frame.size()), c.limit, &w, &h), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(w, 1920) << c.name;
            EXPECT_EQ(h, 1080) << c.name;
        }
    }
}

TEST(ProbeFuzzTest, GarbageAndTruncationsNeverOverread) {
    std::mt19937 rng(1234);
    testmedia::Packets h264 = testmedia::encode("libx264", 176, 144, 1);
    testmedia::Packets mp4 = testmedia::encode("mpeg4", 176, 144, 1);
    Bytes sps = spsFrame(fieldsHigh());
    std::vector<Bytes> seeds = {h264[0], mp4[0], sps, volHeader(176, 144)};
    for (int round = 0; round < 400; ++round) {
        Bytes data;
        if (round % 2 == 0) {
            // Even rounds take the four seeds in turn, 50 times each, and keep a random length
            // from nothing up to the whole seed.
            const Bytes& seed = seeds[round / 2 % seeds.size()];
            data.assign(seed.begin(), seed.begin() + static_cast<long>(rng() % (seed.size() + 1)));
            // The empty check also protects the modulo from a zero divisor.
            for (int k = 0; k < 4 && !data.empty(); ++k) data[rng() % data.size()] = static_cast<uint8_t>(rng());
        } else {
            data.resize(rng() % 300);
            // At least a quarter of the bytes become zero, which makes start codes and long runs
            // of zero bits far more likely than in evenly random data.
            for (auto& b : data) b = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());
        }
        // Exact-size heap copy so that ASan sees any overread.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[data.size()]);
        std::copy(data.begin(), data.end(), exact.get());
        const int32_t n = static_cast<int32_t>(data.size());
        H264StreamParser parser;
        parser.parseSPS(exact.get(), n);
        // A second parser, so that parseAll does not start from whatever parseSPS left behind.
        // Results are ignored here, since the test is about which bytes get read.
        H264StreamParser all;
        all.parseAll(exact.get(), n);
        findMpeg4VOLStartCode(exact.get(), n);
        isMpeg4IntraVOP(exact.get(), n);
        CMpeg4HeaderParser walk(exact.get(), n);
        int32_t w, h;
        findJpegSOF0(exact.get(), n, 1024, &w, &h);
    }
}

}  // namespace
