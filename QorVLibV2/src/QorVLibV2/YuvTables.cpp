/*
 * Builds the fixed-point colour tables at compile time and supplies the floating-point conversion
 * of single YCbCr samples. The forward and inverse builders fill private constexpr arrays, static
 * assertions pin the adjusted entries, and a macro copies each array into the global of the same
 * name without its k prefix. CYUVTable reads none of these tables: its three methods centre the
 * chroma samples, apply their own coefficients and share one helper that truncates and clamps. The
 * two paths scale luma differently, so their results are not interchangeable.
 */
#include "QorVLibV2/src/QorVLibV2/YuvProcess.h"

#include <array>

namespace {

using Table = std::array<int32_t, 256>;

// Forward entry i * c * 256 with c in thousandths, truncated toward zero, in
// exact integer arithmetic. The tables were first produced in floating point,
// where the whole-number products of the negative coefficients (at 125 and
// 250) came out a hair short of the integer; those entries keep that value.
constexpr Table forwardTable(int64_t milli) {
    Table t{};
    for (int64_t i = 0; i < 256; ++i) {
        // Multiplying before dividing keeps the fraction until the single truncation. For milli =
        // -71 and i = 1, -18176 / 1000 gives -18, not -19.
        int64_t v = i * milli * 256 / 1000;
        // A product is whole only where i * milli is a multiple of 125. No negative coefficient
        // used below has a factor of 5, so that leaves 0, 125 and 250, and 0 needs no change. For
        // milli = -368 and i = 125 the exact -11776 becomes -11775. A negative coefficient
        // divisible by 5 would have further whole products that this test does not cover.
        if (milli < 0 && (i == 125 || i == 250)) {
            v += 1;
        }
        t[static_cast<size_t>(i)] = static_cast<int32_t>(v);
    }
    return t;
}

// The offset is subtracted before scaling, so the entry at the offset is 0 and lower samples give
// entries of the opposite sign to the factor. Code that looks values up must not subtract the
// offset again.
constexpr Table inverseTable(int32_t offset, int64_t factor) {
    Table t{};
    for (int64_t i = 0; i < 256; ++i) {
        t[static_cast<size_t>(i)] = static_cast<int32_t>((i - offset) * factor);
    }
    return t;
}

// The luma entries carry no offset of 16: for white they add up to 16776 + 32901 + 6397 = 56074,
// which is about 219 in units of 1/256.
constexpr Table kTY_R = forwardTable(257);
constexpr Table kTY_G = forwardTable(504);
constexpr Table kTY_B = forwardTable(98);
// The three coefficients of each chroma component sum to zero (439 - 368 - 71 and 439 - 148 -
// 291), so greys come out neutral. At 255 the Cr entries are 28657 - 24023 - 4634 = 0. Changing
// one coefficient alone would tint greys.
constexpr Table kTCr_R = forwardTable(439);
constexpr Table kTCr_G = forwardTable(-368);
constexpr Table kTCr_B = forwardTable(-71);
constexpr Table kTCb_R = forwardTable(-148);
constexpr Table kTCb_G = forwardTable(-291);
constexpr Table kTCb_B = forwardTable(439);
// With this factor luma 16 maps to 0 and luma 235 to 219 * 76310 = 16711890, just above 255 *
// 65536. Samples over 235 exceed 255 and those under 16 are negative, so sums built from these
// entries need clamping.
constexpr Table kTYs = inverseTable(16, 76310);
constexpr Table kTR_Cr = inverseTable(128, 104635);
constexpr Table kTB_Cb = inverseTable(128, 132278);
// Both green factors are negative, so the green entries are meant to be added to luma like the red
// and blue ones.
constexpr Table kTG_Cb = inverseTable(128, -25690);
constexpr Table kTG_Cr = inverseTable(128, -53294);

// Each value is one above the exact product, so the build stops if the adjustment in forwardTable
// is lost.
static_assert(kTCr_G[125] == -11775 && kTCr_G[250] == -23551);
static_assert(kTCr_B[125] == -2271 && kTCr_B[250] == -4543);
static_assert(kTCb_R[125] == -4735 && kTCb_R[250] == -9471);
static_assert(kTCb_G[125] == -9311 && kTCb_G[250] == -18623);

// Copies a compile-time table into the plain array the header declares, so
// the data lands in read-only storage without any run-time initialisation.
#define YUV_TABLE(name)                                                                                       \
    const int32_t name[256] =                                                                                 \
        {                                                                                                     \
            k##name[0],   k##name[1],   k##name[2],   k##name[3],   k##name[4],   k##name[5],   k##name[6],   \
            k##name[7],   k##name[8],   k##name[9],   k##name[10],  k##name[11],  k##name[12],  k##name[13],  \
            k##name[14],  k##name[15],  k##name[16],  k##name[17],  k##name[18],  k##name[19],  k##name[20],  \
            k##name[21],  k##name[22],  k##name[23],  k##name[24],  k##name[25],  k##name[26],  k##name[27],  \
            k##name[28],  k##name[29],  k##name[30],  k##name[31],  k##name[32],  k##name[33],  k##name[34],  \
            k##name[35],  k##name[36],  k##name[37],  k##name[38],  k##name[39],  k##name[40],  k##name[41],  \
            k##name[42],  k##name[43],  k##name[44],  k##name[45],  k##name[46],  k##name[47],  k##name[48],  \
            k##name[49],  k##name[50],  k##name[51],  k##name[52],  k##name[53],  k##name[54],  k##name[55],  \
            k##name[56],  k##name[57],  k##name[58],  k##name[59],  k##name[60],  k##name[61],  k##name[62],  \
            k##name[63],  k##name[64],  k##name[65],  k##name[66],  k##name[67],  k##name[68],  k##name[69],  \
            k##name[70],  k##name[71],  k##name[72],  k##name[73],  k##name[74],  k##name[75],  k##name[76],  \
            k##name[77],  k##name[78],  k##name[79],  k##name[80],  k##name[81],  k##name[82],  k##name[83],  \
            k##name[84],  k##name[85],  k##name[86],  k##name[87],  k##name[88],  k##name[89],  k##name[90],  \
            k##name[91],  k##name[92],  k##name[93],  k##name[94],  k##name[95],  k##name[96],  k##name[97],  \
            k##name[98],  k##name[99],  k##name[100], k##name[101], k##name[102], k##name[103], k##name[104], \
            k##name[105], k##name[106], k##name[107], k##name[108], k##name[109], k##name[110], k##name[111], \
            k##name[112], k##name[113], k##name[114], k##name[115], k##name[116], k##name[117], k##name[118], \
            k##name[119], k##name[120], k##name[121], k##name[122], k##name[123], k##name[124], k##name[125], \
            k##name[126], k##name[127], k##name[128], k##name[129], k##name[130], k##name[131], k##name[132], \
            k##name[133], k##name[134], k##name[135], k##name[136], k##name[137], k##name[138], k##name[139], \
            k##name[140], k##name[141], k##name[142], k##name[143], k##name[144], k##name[145], k##name[146], \
            k##name[147], k##name[148], k##name[149], k##name[150], k##name[151], k##name[152], k##name[153], \
            k##name[154], k##name[155], k##name[156], k##name[157], k##name[158], k##name[159], k##name[160], \
            k##name[161], k##name[162], k##name[163], k##name[164], k##name[165], k##name[166], k##name[167], \
            k##name[168], k##name[169], k##name[170], k##name[171], k##name[172], k##name[173], k##name[174], \
            k##name[175], k##name[176], k##name[177], k##name[178], k##name[179], k##name[180], k##name[181], \
            k##name[182], k##name[183], k##name[184], k##name[185], k##name[186], k##name[187], k##name[188], \
            k##name[189], k##name[190], k##name[191], k##name[192], k##name[193], k##name[194], k##name[195], \
            k##name[196], k##name[197], k##name[198], k##name[199], k##name[200], k##name[201], k##name[202], \
            k##name[203], k##name[204], k##name[205], k##name[206], k##name[207], k##name[208], k##name[209], \
            k##name[210], k##name[211], k##name[212], k##name[213], k##name[214], k##name[215], k##name[216], \
            k##name[217], k##name[218], k##name[219], k##name[220], k##name[221], k##name[222], k##name[223], \
            k##name[224], k##name[225], k##name[226], k##name[227], k##name[228], k##name[229], k##name[230], \
            k##name[231], k##name[232], k##name[233], k##name[234], k##name[235], k##name[236], k##name[237], \
            k##name[238], k##name[239], k##name[240], k##name[241], k##name[242], k##name[243], k##name[244], \
            k##name[245], k##name[246], k##name[247], k##name[248], k##name[249], k##name[250], k##name[251], \
            k##name[252], k##name[253], k##name[254], k##name[255],                                           \
    }

}  // namespace

// The header's extern declarations give these external linkage.
YUV_TABLE(TY_R);
// The argument is pasted after a k, so it must match both a constant above and the name declared
// in the header.
YUV_TABLE(TY_G);
YUV_TABLE(TY_B);
YUV_TABLE(TCr_R);
YUV_TABLE(TCr_G);
YUV_TABLE(TCr_B);
YUV_TABLE(TCb_R);
YUV_TABLE(TCb_G);
YUV_TABLE(TCb_B);
YUV_TABLE(TYs);
YUV_TABLE(TR_Cr);
YUV_TABLE(TB_Cb);
YUV_TABLE(TG_Cb);
YUV_TABLE(TG_Cr);

// ---------------------------------------------------------------------------

namespace {

// Truncated toward zero first, then clamped to a byte.
uint8_t toComponent(double value) {
    // 227.584 becomes 227, and -0.9 becomes 0. The 64-bit type holds the result for any 32-bit
    // samples, so the cast cannot overflow.
    const int64_t v = static_cast<int64_t>(value);
    // Without the clamp the narrowing would wrap, turning 300 into 44. The explicit template
    // argument is needed because the int literals and v would otherwise deduce different types.
    return static_cast<uint8_t>(_max<int64_t>(0, _min<int64_t>(255, v)));
}

}  // namespace

// Chroma 128 is neutral and leaves y unchanged in all three methods. Luma is taken at full scale:
// y = 16 with neutral chroma gives 16, whereas TYs holds 0 there.
uint8_t CYUVTable::GetB(int32_t y, int32_t cb, int32_t cr) {
    const double cbd = static_cast<double>(cb) - 128.0;
    const double crd = static_cast<double>(cr) - 128.0;
    // For y = 100, cb = 200, cr = 128 this is 100 + 1.772 * 72 = 227.584, stored as 227.
    return toComponent(y + 1.772 * cbd + 0.001 * crd);
}

uint8_t CYUVTable::GetG(int32_t y, int32_t cb, int32_t cr) {
    const double cbd = static_cast<double>(cb) - 128.0;
    const double crd = static_cast<double>(cr) - 128.0;
    // Green falls as either chroma sample rises: y = 100, cb = 200, cr = 100 gives 100 - 24.768 +
    // 19.992 = 95.224, stored as 95.
    return toComponent(y - 0.344 * cbd - 0.714 * crd);
}

uint8_t CYUVTable::GetR(int32_t y, int32_t cb, int32_t cr) {
    const double cbd = static_cast<double>(cb) - 128.0;
    const double crd = static_cast<double>(cr) - 128.0;
    // Strong chroma can leave the byte range: y = 100, cb = 128, cr = 255 gives 278.054, which is
    // clamped to 255.
    return toComponent(y - 0.001 * cbd + 1.402 * crd);
}
