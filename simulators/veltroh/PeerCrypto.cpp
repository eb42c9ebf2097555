/*
 * Provides the ARIA block cipher for 128-bit keys, Base64 in both directions, and the encryption
 * of credential texts built on the cipher. The S-boxes are computed on first use and only read
 * afterwards. Encryption and decryption run through the same rounds and differ only in the round
 * keys they pass in. Credentials are cut into 16-byte blocks that are each processed alone and
 * filled up with zeros, a convention the two credential functions have to share.
 */
#include "simulators/veltroh/PeerCrypto.h"

#include <algorithm>
#include <cstring>

namespace peer {

namespace {

// GF(2^8) with the polynomial x^8 + x^4 + x^3 + x + 1, through log and antilog tables.
struct Field {
    uint8_t exp[512];
    uint8_t log[256];
    // The powers of 3 run through all 255 non-zero values before repeating, so every log entry but
    // log[0] is set by the loop. Zero has no logarithm; its entry is a filler that power() never
    // reads.
    Field() {
        uint8_t x = 1;
        for (int i = 0; i < 255; ++i) {
            exp[i] = x;
            log[x] = static_cast<uint8_t>(i);
            // multiply by the generator 3
            uint8_t doubled = static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0));
            // Three times x is twice x plus x, and addition in this field is XOR.
            x = static_cast<uint8_t>(doubled ^ x);
        }
        for (int i = 255; i < 512; ++i) exp[i] = exp[i - 255];
        log[0] = 0;
    }
    // Multiplies the logarithm by e, modulo 255 because x^255 is 1 for every non-zero x. The
    // exponent 254 therefore gives the inverse: for x = 3 the logarithm is 1 and the result
    // exp[254]. e must not be negative.
    uint8_t power(uint8_t x, int e) const {
        if (x == 0) return 0;
        return exp[(log[x] * e) % 255];
    }
};

// Multiplies a byte by an 8x8 bit matrix given by its rows (row i gives output bit 7 - i).
uint8_t matrixTimes(const uint8_t rows[8], uint8_t x) {
    uint8_t out = 0;
    for (int i = 0; i < 8; ++i) {
        out = static_cast<uint8_t>(out << 1);
        // The parity of the common bits is the product of row and byte over GF(2). Row 0 is
        // shifted up seven more times and so ends as the top bit.
        out |= static_cast<uint8_t>(__builtin_popcount(rows[i] & x) & 1);
    }
    return out;
}

struct Tables {
    uint8_t s1[256], s2[256], s1inv[256], s2inv[256];
    Tables() {
        Field f;
        // The affine maps of the two S-boxes, as rows (most significant output bit first).
        static const uint8_t kA[8] = {0xF8, 0x7C, 0x3E, 0x1F, 0x8F, 0xC7, 0xE3, 0xF1};
        static const uint8_t kB[8] = {0xCB, 0xBA, 0x81, 0x34, 0xB9, 0xEB, 0xBC, 0x7A};
        for (int x = 0; x < 256; ++x) {
            s1[x] = matrixTimes(kA, f.power(static_cast<uint8_t>(x), 254)) ^ 0x63;
            s2[x] = matrixTimes(kB, f.power(static_cast<uint8_t>(x), 247)) ^ 0xE2;
        }
        // Each S-box is a permutation, so swapping index and value fills every entry of its
        // inverse.
        for (int x = 0; x < 256; ++x) {
            s1inv[s1[x]] = static_cast<uint8_t>(x);
            s2inv[s2[x]] = static_cast<uint8_t>(x);
        }
    }
};

const Tables& tables() {
    // Built by the first caller; C++ makes the others wait until the initialisation is done.
    static const Tables t;
    return t;
}

// Byte positions summed into each output byte of the diffusion layer.
const int kDiffusion[16][7] = {
    {3, 4, 6, 8, 9, 13, 14},  {2, 5, 7, 8, 9, 12, 15},  {1, 4, 6, 10, 11, 12, 15}, {0, 5, 7, 10, 11, 13, 14},
    {0, 2, 5, 8, 11, 14, 15}, {1, 3, 4, 9, 10, 14, 15}, {0, 2, 7, 9, 10, 12, 13},  {1, 3, 6, 8, 11, 12, 13},
    {0, 1, 4, 7, 10, 13, 15}, {0, 1, 5, 6, 11, 12, 14}, {2, 3, 5, 6, 8, 13, 15},   {2, 3, 4, 7, 9, 12, 14},
    {1, 2, 6, 7, 9, 11, 12},  {0, 3, 6, 7, 8, 10, 13},  {0, 3, 4, 5, 9, 11, 14},   {1, 2, 4, 5, 8, 10, 15},
};

// This layer is its own inverse, which the decryption keys rely on. The result needs a block of
// its own, since every input byte is read for several outputs.
Block16 diffusion(const Block16& x) {
    Block16 y{};
    for (int i = 0; i < 16; ++i) {
        uint8_t v = 0;
        for (int j : kDiffusion[i]) v ^= x[j];
        y[i] = v;
    }
    return y;
}

Block16 operator^(const Block16& a, const Block16& b) {
    Block16 r;
    for (int i = 0; i < 16; ++i) r[i] = a[i] ^ b[i];
    return r;
}

// The two layers undo each other byte by byte. Byte 5 uses column 1: s2 in an odd round and s2inv
// in an even one.
Block16 substitution(const Block16& x, bool oddRound) {
    const Tables& t = tables();
    const uint8_t* odd[4] = {t.s1, t.s2, t.s1inv, t.s2inv};
    const uint8_t* even[4] = {t.s1inv, t.s2inv, t.s1, t.s2};
    Block16 y;
    for (int i = 0; i < 16; ++i) y[i] = (oddRound ? odd : even)[i & 3][x[i]];
    return y;
}

Block16 fo(const Block16& d, const Block16& k) { return diffusion(substitution(d ^ k, true)); }
Block16 fe(const Block16& d, const Block16& k) { return diffusion(substitution(d ^ k, false)); }

// Rotation of a 128-bit value (byte 0 most significant) to the left by n bits.
Block16 rotateLeft(const Block16& x, int n) {
    n %= 128;
    Block16 y{};
    for (int bit = 0; bit < 128; ++bit) {
        // Bits count from the top of byte 0, so with n = 8 the output's byte 0 is the input's byte
        // 1. n must not be negative.
        int from = (bit + n) % 128;
        int v = (x[from / 8] >> (7 - from % 8)) & 1;
        y[bit / 8] |= static_cast<uint8_t>(v << (7 - bit % 8));
    }
    return y;
}

// Needs 32 hex digits, lower case only, and checks nothing: "7c" becomes 7 * 16 + 12 = 124.
Block16 fromHex(const char* hex) {
    Block16 b{};
    for (int i = 0; i < 16; ++i) {
        auto nib = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
        b[i] = static_cast<uint8_t>(nib(hex[2 * i]) * 16 + nib(hex[2 * i + 1]));
    }
    return b;
}

std::array<Block16, 13> encryptionKeys(const Block16& key) {
    const Block16 c1 = fromHex("517cc1b727220a94fe13abe8fa9a6ee0");
    const Block16 c2 = fromHex("6db14acc9e21c820ff28b1d5ef5de2b0");
    const Block16 c3 = fromHex("db92371d2126e9700324977504e8c90e");
    const Block16 w0 = key;
    const Block16 w1 = fo(w0, c1);  // KR is zero for a 128-bit key
    const Block16 w2 = fe(w1, c2) ^ w0;
    const Block16 w3 = fo(w2, c3) ^ w1;
    const Block16 w[4] = {w0, w1, w2, w3};
    // The first two are right rotations written as left ones: 19 to the right is 109 to the left.
    const int shifts[4] = {128 - 19, 128 - 31, 61, 31};
    std::array<Block16, 13> ek;
    for (int i = 0; i < 13; ++i) {
        // Each shift serves four keys in turn, and the last one only ek[12], made from w0 and w1.
        ek[i] = w[i % 4] ^ rotateLeft(w[(i + 1) % 4], shifts[i / 4]);
    }
    return ek;
}

Block16 run(const std::array<Block16, 13>& k, const Block16& in) {
    Block16 x = in;
    for (int round = 1; round <= 11; ++round) x = (round % 2 == 1) ? fo(x, k[round - 1]) : fe(x, k[round - 1]);
    // The twelfth round has no diffusion; a second key takes its place, which is why 12 rounds
    // need 13 keys.
    return substitution(x ^ k[11], false) ^ k[12];
}

}  // namespace

Block16 ariaEncryptBlock(const Block16& key, const Block16& plain) { return run(encryptionKeys(key), plain); }

Block16 ariaDecryptBlock(const Block16& key, const Block16& cipher) {
    const auto ek = encryptionKeys(key);
    std::array<Block16, 13> dk;
    dk[0] = ek[12];
    // The keys are used in reverse. The inner ones pass through the diffusion because decryption
    // meets that layer and the key addition in swapped order; the first and last have no diffusion
    // to cross and stay as they are.
    for (int i = 1; i < 12; ++i) dk[i] = diffusion(ek[12 - i]);
    dk[12] = ek[0];
    return run(dk, cipher);
}

std::optional<std::vector<uint8_t>> base64Decode(const std::string& text) {
    if (text.size() % 4 != 0) return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::vector<uint8_t> out;
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int pad = 0;
        uint32_t v = 0;
        for (size_t j = 0; j < 4; ++j) {
            char c = text[i + j];
            if (c == '=') {
                // Padding may stand only in the last two places of the final group, and the check
                // below refuses a character after it, as in "AB=C".
                if (!last || j < 2) return std::nullopt;
                ++pad;
                v <<= 6;
                continue;
            }
            if (pad != 0) return std::nullopt;
            int d = value(c);
            if (d < 0) return std::nullopt;
            v = (v << 6) | static_cast<uint32_t>(d);
        }
        // The group holds 24 bits, and each padding sign drops one byte from the low end. "TQ=="
        // gives 0x4D0000 and so the single byte 0x4D.
        out.push_back(static_cast<uint8_t>(v >> 16));
        if (pad < 2) out.push_back(static_cast<uint8_t>(v >> 8));
        if (pad < 1) out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

std::string base64Encode(const std::vector<uint8_t>& bytes) {
    static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = uint32_t{bytes[i]} << 16;
        const size_t n = bytes.size() - i;
        if (n > 1) v |= uint32_t{bytes[i + 1]} << 8;
        if (n > 2) v |= bytes[i + 2];
        // Needs no mask, because v never has more than 24 bits.
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
        out += n > 2 ? kAlphabet[v & 63] : '=';
    }
    return out;
}

// The empty result reports only a length that is not a multiple of 16. A wrong key is not noticed
// and yields a different text. No bytes at all give an empty text.
std::optional<std::string> decryptCredential(const Block16& key, const std::vector<uint8_t>& cipher) {
    if (cipher.size() % 16 != 0) return std::nullopt;
    std::string text;
    for (size_t i = 0; i < cipher.size(); i += 16) {
        Block16 c;
        std::memcpy(c.data(), cipher.data() + i, 16);
        Block16 p = ariaDecryptBlock(key, c);
        text.append(reinterpret_cast<const char*>(p.data()), 16);
    }
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

std::vector<uint8_t> encryptCredential(const Block16& key, const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < text.size(); i += 16) {
        // The zeros left after a short last block are the padding that decryptCredential strips.
        // 20 characters become 32 bytes, while 16 stay 16, with no extra block.
        Block16 p{};
        std::memcpy(p.data(), text.data() + i, std::min<size_t>(16, text.size() - i));
        Block16 c = ariaEncryptBlock(key, p);
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

}  // namespace peer
