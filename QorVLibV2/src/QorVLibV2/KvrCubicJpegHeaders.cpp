/*
 * Builds, once and on first use, seven JPEG table headers to go in front of bodies sent without
 * them. Each runs from the start-of-image marker through a JFIF segment, a comment, two
 * quantisation tables and one segment of four Huffman tables; the frame and scan headers must come
 * from the body. The header bytes differ only in the quantisation tables, scaled by quality.
 * getStoredJpegHeader picks an entry by quality range.
 */
#include <cstring>

#include "QorVLibV2/src/QorVLibV2/KvrCubicDecoder.h"

namespace {

// ITU-T T.81 Annex K tables. Quantisation tables K.1 and K.2 in natural
// (row by row) order.
const uint8_t kLuminanceQuant[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                     14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                     18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                     49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const uint8_t kChrominanceQuant[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                       24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                       99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                       99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Zigzag position -> natural position.
const uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                             41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                             30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Typical Huffman tables K.3 to K.6: 16 code counts, then the values.
const uint8_t kDcLuminanceBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kDcChrominanceBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
// Serves both DC tables, since luminance and chrominance differ only in their code counts; each
// set of counts adds up to these 12 values.
const uint8_t kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t kAcLuminanceBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const uint8_t kAcLuminanceValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
const uint8_t kAcChrominanceBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t kAcChrominanceValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Exactly 40 characters go into the header; the 41st is the terminating null. A change of length
// must be carried into the comment segment's length and kStoredJpegHeaderSize.
const char kComment[41] = "QorV Cubic decoder stored JPEG tables   ";

// Appends without a bounds check, so what the StoredHeaders constructor writes must add up to
// kStoredJpegHeaderSize.
struct Writer {
    uint8_t* p;
    void byte(uint8_t b) { *p++ = b; }
    // JPEG stores 16-bit values high byte first: 0xFFDB goes out as FF, then DB.
    void word(uint16_t w) {
        byte(static_cast<uint8_t>(w >> 8));
        byte(static_cast<uint8_t>(w));
    }
    void bytes(const uint8_t* src, size_t n) {
        std::memcpy(p, src, n);
        p += n;
    }
};

// Quality 10 scales the base table to 500 percent, 50 to 100 and 100 to 0. A base value of 16
// becomes 80 at quality 10 and 8 at quality 75. Quality must not be 0, as it is a divisor.
void writeQuantTable(Writer& w, int id, const uint8_t* base, int quality) {
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    w.word(0xFFDB);
    w.word(67);
    w.byte(static_cast<uint8_t>(id));
    for (int i = 0; i < 64; ++i) {
        // The base tables are in natural order but JPEG stores them in zigzag order, hence the
        // lookup. Adding 50 rounds to the nearest whole number.
        int v = (base[kZigzag[i]] * scale + 50) / 100;
        // At quality 100 each value comes out as 0, which can't serve as a divisor; at quality 10
        // a base of 121 gives 605, too large for a byte.
        if (v < 1) v = 1;
        if (v > 255) v = 255;
        w.byte(static_cast<uint8_t>(v));
    }
}

void writeHuffmanTable(Writer& w, uint8_t classAndId, const uint8_t* bits, const uint8_t* values, size_t count) {
    w.byte(classAndId);
    w.bytes(bits, 16);
    w.bytes(values, count);
}

struct StoredHeaders {
    sStoredJpegHeader entries[7];
    StoredHeaders() {
        const int qualities[7] = {10, 25, 50, 65, 75, 90, 100};
        for (int e = 0; e < 7; ++e) {
            sStoredJpegHeader& entry = entries[e];
            std::memset(&entry, 0, sizeof(entry));
            entry.quality = qualities[e];
            // The segments take 2 + 18 + 44 + 2 * 69 + 420 = 622 bytes, which fills the header
            // exactly.
            Writer w{entry.header};
            w.word(0xFFD8);
            // APP0 JFIF 1.01, no density units, 1x1, no thumbnail.
            w.word(0xFFE0);
            w.word(16);
            // Five bytes take in the string's terminating null, which is part of the JFIF
            // identifier.
            w.bytes(reinterpret_cast<const uint8_t*>("JFIF"), 5);
            w.byte(1);
            w.byte(1);
            w.byte(0);
            w.word(1);
            w.word(1);
            w.byte(0);
            w.byte(0);
            w.word(0xFFFE);
            w.word(42);
            w.bytes(reinterpret_cast<const uint8_t*>(kComment), 40);
            writeQuantTable(w, 0, kLuminanceQuant, entry.quality);
            writeQuantTable(w, 1, kChrominanceQuant, entry.quality);
            w.word(0xFFC4);
            // Two length bytes, two DC tables of 29 bytes and two AC tables of 179: 2 + 58 + 358 =
            // 418.
            w.word(418);
            writeHuffmanTable(w, 0x00, kDcLuminanceBits, kDcValues, 12);
            writeHuffmanTable(w, 0x10, kAcLuminanceBits, kAcLuminanceValues, 162);
            writeHuffmanTable(w, 0x01, kDcChrominanceBits, kDcValues, 12);
            writeHuffmanTable(w, 0x11, kAcChrominanceBits, kAcChrominanceValues, 162);
        }
    }
};

const StoredHeaders& stored() {
    // The language runs this initialisation once, even when several threads make the first call
    // together.
    static const StoredHeaders headers;
    return headers;
}

}  // namespace

const sStoredJpegHeader* getStoredJpegHeaders() { return stored().entries; }

const sStoredJpegHeader& getStoredJpegHeader(int quality) {
    int index;
    // Upper bounds are inclusive: 80 gives the entry for 75. Values of 20 and below, 0 included,
    // take the first entry; those over 100 take the one for 65.
    if (quality <= 20) index = 0;
    else if (quality <= 40) index = 1;
    else if (quality <= 55) index = 2;
    else if (quality <= 69) index = 3;
    else if (quality <= 85) index = 4;
    else if (quality <= 95) index = 5;
    else if (quality <= 100) index = 6;
    else index = 3;
    return stored().entries[index];
}
