/*
 * Turns login text into the credential bytes a DVR expects, either enciphered with ARIA under a
 * 16-byte key or with every byte doubled. For the enciphered forms, a site is resolved to a key,
 * the text is cut at its first NUL and zero-filled to 16-byte blocks, and each block goes through
 * AriaCrypt with round keys from AriaEncKeySetup, with Base64 as an optional last step. Keys set
 * in-process live in two globals under one mutex; the environment variable and the key file are
 * read again on each lookup that gets that far. Buffers that held keys or plain text are wiped
 * after use.
 */
#include "DIRALibrary/src/DIRA_VeltroH/VrHCredential.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "basekit/thread/Mutex.h"

namespace VrH {

namespace {

// ---- cipher tables, derived from the field arithmetic that defines them -------

constexpr uint8_t gfMul(uint8_t a, uint8_t b) {
    // Shift-and-add multiplication: a is doubled once per bit of b, and a bit shifted out at the
    // top is folded back in as 0x1B. For 0x80 times 2, the doubling gives 0x100, which becomes
    // 0x1B after the fold and the cast.
    uint8_t r = 0;
    while (b != 0) {
        if (b & 1) r ^= a;
        a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
        b >>= 1;
    }
    return r;
}

// Square-and-multiply, so an exponent of 254 takes eight passes. Zero stays zero for any non-zero
// exponent, which lets makeSBoxes treat x = 0 without a special case.
constexpr uint8_t gfPow(uint8_t x, unsigned e) {
    uint8_t r = 1;
    while (e != 0) {
        if (e & 1) r = gfMul(r, x);
        x = gfMul(x, x);
        e >>= 1;
    }
    return r;
}

constexpr uint8_t rotl8(uint8_t v, unsigned n) { return static_cast<uint8_t>((v << n) | (v >> (8 - n))); }

struct SBoxes {
    uint8_t sb[4][256];
};

// Builds the two forward S-boxes from field powers plus an affine step, then their inverses by
// swapping index and value. For x = 0 both powers are 0, so only the constants remain: sb[0][0] is
// 0x63 and sb[1][0] is 0xE2.
constexpr SBoxes makeSBoxes() {
    SBoxes t{};
    // Columns of ARIA's second affine matrix (image of each input bit).
    constexpr uint8_t kB[8] = {0xAC, 0xC5, 0x12, 0xCF, 0x5B, 0x5F, 0x85, 0xEE};
    for (unsigned x = 0; x < 256; ++x) {
        // Non-zero x satisfies x^255 = 1, so x^254 is its inverse. In the same way x^247 below is
        // x^-8.
        uint8_t inv = gfPow(static_cast<uint8_t>(x), 254);
        uint8_t s1 = static_cast<uint8_t>(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^ rotl8(inv, 4) ^ 0x63);
        uint8_t p = gfPow(static_cast<uint8_t>(x), 247);
        uint8_t s2 = 0xE2;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if (p & (1u << bit)) s2 ^= kB[bit];
        }
        t.sb[0][x] = s1;
        t.sb[1][x] = s2;
    }
    // Needs both forward tables complete. They are permutations, so every slot of the inverse
    // tables gets written exactly once: sb[0][0] = 0x63 leads to sb[2][0x63] = 0.
    for (unsigned x = 0; x < 256; ++x) {
        t.sb[2][t.sb[0][x]] = static_cast<uint8_t>(x);
        t.sb[3][t.sb[1][x]] = static_cast<uint8_t>(x);
    }
    return t;
}

constexpr SBoxes kS = makeSBoxes();

using Block = uint8_t[16];

constexpr uint8_t kC[3][16] = {
    {0x51, 0x7c, 0xc1, 0xb7, 0x27, 0x22, 0x0a, 0x94, 0xfe, 0x13, 0xab, 0xe8, 0xfa, 0x9a, 0x6e, 0xe0},
    {0x6d, 0xb1, 0x4a, 0xcc, 0x9e, 0x21, 0xc8, 0x20, 0xff, 0x28, 0xb1, 0xd5, 0xef, 0x5d, 0xe2, 0xb0},
    {0xdb, 0x92, 0x37, 0x1d, 0x21, 0x26, 0xe9, 0x70, 0x03, 0x24, 0x97, 0x75, 0x04, 0xe8, 0xc9, 0x0e},
};

// Substitution layers: type 1 uses SB1 SB2 SB1^-1 SB2^-1, type 2 the inverses first.
void substitute(Block& x, bool odd) {
    // Indices 0 and 1 are the forward boxes, 2 and 3 their inverses. Each row holds the other's
    // inverse at the same position, so the two substitution types undo each other.
    static constexpr int kOrder[2][4] = {{0, 1, 2, 3}, {2, 3, 0, 1}};
    const int* order = kOrder[odd ? 0 : 1];
    for (int i = 0; i < 16; ++i) {
        x[i] = kS.sb[order[i % 4]][x[i]];
    }
}

// The involutive diffusion layer.
void diffuse(const Block& x, Block& y) {
    // Each output byte mixes seven input bytes, so x must stay unchanged until the end. Passing
    // the same block for x and y would feed finished outputs into later lines, which is why
    // roundFunction uses a separate y.
    y[0] = x[3] ^ x[4] ^ x[6] ^ x[8] ^ x[9] ^ x[13] ^ x[14];
    y[1] = x[2] ^ x[5] ^ x[7] ^ x[8] ^ x[9] ^ x[12] ^ x[15];
    y[2] = x[1] ^ x[4] ^ x[6] ^ x[10] ^ x[11] ^ x[12] ^ x[15];
    y[3] = x[0] ^ x[5] ^ x[7] ^ x[10] ^ x[11] ^ x[13] ^ x[14];
    y[4] = x[0] ^ x[2] ^ x[5] ^ x[8] ^ x[11] ^ x[14] ^ x[15];
    y[5] = x[1] ^ x[3] ^ x[4] ^ x[9] ^ x[10] ^ x[14] ^ x[15];
    y[6] = x[0] ^ x[2] ^ x[7] ^ x[9] ^ x[10] ^ x[12] ^ x[13];
    y[7] = x[1] ^ x[3] ^ x[6] ^ x[8] ^ x[11] ^ x[12] ^ x[13];
    y[8] = x[0] ^ x[1] ^ x[4] ^ x[7] ^ x[10] ^ x[13] ^ x[15];
    y[9] = x[0] ^ x[1] ^ x[5] ^ x[6] ^ x[11] ^ x[12] ^ x[14];
    y[10] = x[2] ^ x[3] ^ x[5] ^ x[6] ^ x[8] ^ x[13] ^ x[15];
    y[11] = x[2] ^ x[3] ^ x[4] ^ x[7] ^ x[9] ^ x[12] ^ x[14];
    y[12] = x[1] ^ x[2] ^ x[6] ^ x[7] ^ x[9] ^ x[11] ^ x[12];
    y[13] = x[0] ^ x[3] ^ x[6] ^ x[7] ^ x[8] ^ x[10] ^ x[13];
    y[14] = x[0] ^ x[3] ^ x[4] ^ x[5] ^ x[9] ^ x[11] ^ x[14];
    y[15] = x[1] ^ x[2] ^ x[4] ^ x[5] ^ x[8] ^ x[10] ^ x[15];
}

void xorInto(Block& x, const uint8_t* k) {
    for (int i = 0; i < 16; ++i) x[i] ^= k[i];
}

// One round function: key addition, substitution of the given type, diffusion.
void roundFunction(Block& x, const uint8_t* key, bool odd) {
    xorInto(x, key);
    substitute(x, odd);
    Block y;
    diffuse(x, y);
    std::memcpy(x, y, 16);
}

// out = a ^ (b rotated right by n bits), 128-bit values, byte 0 most significant.
void xorRotatedRight(const Block& a, const Block& b, unsigned n, uint8_t* out) {
    // q is the whole-byte part of the rotation and r the remaining bits. For n = 19, q = 2 and r =
    // 3, so the rotated byte 0 is b[14] >> 3 joined with b[13] << 5. n must stay below 128 to keep
    // the index sums from going negative.
    const unsigned q = n / 8, r = n % 8;
    for (unsigned i = 0; i < 16; ++i) {
        uint8_t hi = b[(i + 16 - q) % 16];
        uint8_t lo = b[(i + 15 - q) % 16];
        uint8_t v = r == 0 ? hi : static_cast<uint8_t>((hi >> r) | (lo << (8 - r)));
        out[i] = a[i] ^ v;
    }
}

}  // namespace

// Expands the key through a three-round Feistel-like chain into w[0] to w[3], then combines
// rotated pairs of them into round keys. keyBits must be 128, 192 or 256, with keyBits / 8 bytes
// readable at key. All 17 round keys are filled whatever the size, though 12 rounds use only the
// first 13.
int AriaEncKeySetup(const uint8_t* key, uint8_t* roundKeys, int keyBits) {
    std::memset(roundKeys, 0, kAriaRoundKeyBytes);
    // 128 bits give 384 / 32 = 12 rounds, 192 give 14 and 256 give 16.
    const int rounds = (keyBits + 256) / 32;
    const int keyBytes = keyBits / 8;
    Block kl, kr{};
    std::memcpy(kl, key, 16);
    // The right half holds key bytes past the sixteenth. It stays zero for a 128-bit key and is
    // half filled for a 192-bit one.
    if (keyBytes > 16) std::memcpy(kr, key + 16, static_cast<size_t>(keyBytes - 16));
    // The key size picks where the cycle through the three constants starts: 128 bits use rows 0,
    // 1, 2, 192 bits use 1, 2, 0 and 256 bits use 2, 0, 1.
    const int first = (keyBits == 128) ? 0 : (keyBits == 192) ? 1 : 2;
    const uint8_t* ck1 = kC[first % 3];
    const uint8_t* ck2 = kC[(first + 1) % 3];
    const uint8_t* ck3 = kC[(first + 2) % 3];

    Block w[4];
    std::memcpy(w[0], kl, 16);
    std::memcpy(w[1], w[0], 16);
    roundFunction(w[1], ck1, true);
    xorInto(w[1], kr);
    std::memcpy(w[2], w[1], 16);
    roundFunction(w[2], ck2, false);
    xorInto(w[2], w[0]);
    std::memcpy(w[3], w[2], 16);
    roundFunction(w[3], ck3, true);
    xorInto(w[3], w[1]);

    // Rotations right by 19, 31, then left by 61, 31 (= right by 67, 97), and 19 (= right by 109).
    static constexpr unsigned kRight[5] = {19, 31, 67, 97, 109};
    for (int i = 0; i < 17; ++i) {
        // Four keys share each rotation, and pos picks the neighbouring pair. Key 5 has group 1
        // and pos 1, so it is w[1] ^ (w[2] rotated right by 31); key 16 is w[0] ^ (w[1] rotated
        // right by 109).
        const int group = i / 4, pos = i % 4;
        const Block& a = w[pos];
        const Block& b = w[(pos + 1) % 4];
        xorRotatedRight(a, b, kRight[group], roundKeys + 16 * i);
    }
    SecureWipe(kl, sizeof kl);
    SecureWipe(kr, sizeof kr);
    SecureWipe(w, sizeof w);
    return rounds;
}

// Enciphers one block and reads rounds + 1 round keys. The input is copied first and the output
// written last, so in and out may be the same buffer.
void AriaCrypt(const uint8_t* in, int rounds, const uint8_t* roundKeys, uint8_t* out) {
    Block x;
    std::memcpy(x, in, 16);
    for (int i = 0; i < rounds - 1; ++i) {
        roundFunction(x, roundKeys + 16 * i, (i % 2) == 0);
    }
    // The last round has a second key addition in place of the diffusion. Round counts are even,
    // so the alternation ends on type 1 and this round takes type 2; with 12 rounds it uses keys
    // 11 and 12.
    xorInto(x, roundKeys + 16 * (rounds - 1));
    substitute(x, false);
    xorInto(x, roundKeys + 16 * rounds);
    std::memcpy(out, x, 16);
    SecureWipe(x, sizeof x);
}

// ---- credential key setting ----------------------------------------------------

namespace {
Mutex g_keyMutex;
std::optional<CredentialKey> g_keyOverride GUARDED_BY(g_keyMutex);
// Keyed by the exact host text and port, so one DVR reached under two host spellings has two
// separate entries.
std::map<std::pair<std::string, int>, CredentialKey> g_siteKeys GUARDED_BY(g_keyMutex);

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

CredentialKeyMissingException::CredentialKeyMissingException(const char* file, int line, const char* function)
    : Exception("CredentialKeyMissingException", file, line, function, 0,
                "No VeltroH credential key configured (VELTROH_CREDENTIAL_KEY or the key file)", nullptr) {}

std::optional<CredentialKey> ParseCredentialKeyHex(const std::string& text) {
    std::vector<uint8_t> bytes;
    // Holds the first digit of a pair, or -1 when none is waiting. Because it survives skipped
    // blanks, "4 f" still gives 4 * 16 + 15 = 79.
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        int v = hexValue(c);
        if (v < 0) {
            SecureWipe(bytes);
            return std::nullopt;
        }
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    std::optional<CredentialKey> key;
    // A waiting digit means an odd count, and any length other than 16 or 32 bytes is refused too,
    // including empty text. From 32 bytes only the first 16 are copied.
    if (high < 0 && (bytes.size() == 16 || bytes.size() == 32)) {
        key.emplace();
        std::memcpy(key->data(), bytes.data(), key->size());
    }
    SecureWipe(bytes);
    return key;
}

std::string CredentialKeyFilePath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute path is accepted here; a relative or empty value falls through to HOME.
    // With neither usable the result is empty, which LoadCredentialKey takes as having no file to
    // look for.
    if (xdg != nullptr && xdg[0] == '/') {
        return std::string(xdg) + "/" + kCredentialKeyFileName;
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        return std::string(home) + "/.config/" + kCredentialKeyFileName;
    }
    return std::string();
}

bool SetCredentialKeyOverride(const uint8_t* key, size_t length) {
    // A refused key leaves an earlier override in place, since nothing has been touched yet.
    if (key == nullptr || length < 16) return false;
    LocalMutex lock(g_keyMutex);
    g_keyOverride.emplace();
    std::memcpy(g_keyOverride->data(), key, 16);
    return true;
}

void ClearCredentialKeyOverride() {
    LocalMutex lock(g_keyMutex);
    // The wipe has to come before reset(), which ends the value's life without clearing its bytes.
    if (g_keyOverride) SecureWipe(g_keyOverride->data(), g_keyOverride->size());
    g_keyOverride.reset();
}

bool SetSiteCredentialKey(const CredentialSite& site, const uint8_t* key, size_t length) {
    if (key == nullptr || length < 16) return false;
    LocalMutex lock(g_keyMutex);
    // The subscript creates the entry if it is new and otherwise overwrites the site's earlier
    // key.
    std::memcpy(g_siteKeys[{site.host, site.port}].data(), key, 16);
    return true;
}

void ClearSiteCredentialKey(const CredentialSite& site) {
    LocalMutex lock(g_keyMutex);
    const auto it = g_siteKeys.find({site.host, site.port});
    if (it == g_siteKeys.end()) return;
    SecureWipe(it->second.data(), it->second.size());
    g_siteKeys.erase(it);
}

// A site key wins over every other source. The inner scope releases the mutex before the general
// lookup, which locks the same mutex itself.
std::optional<CredentialKey> LoadCredentialKey(const CredentialSite& site, std::string* reason) {
    {
        LocalMutex lock(g_keyMutex);
        const auto it = g_siteKeys.find({site.host, site.port});
        if (it != g_siteKeys.end()) return it->second;
    }
    return LoadCredentialKey(reason);
}

std::optional<CredentialKey> LoadCredentialKey(std::string* reason) {
    {
        LocalMutex lock(g_keyMutex);
        if (g_keyOverride) return g_keyOverride;
    }
    // An empty variable counts as unset. One that has text but does not parse ends the search with
    // a reason, so a mistyped key is reported instead of being replaced by the one in the file.
    if (const char* env = std::getenv(kCredentialKeyEnvironment); env != nullptr && env[0] != '\0') {
        std::string text(env);
        auto key = ParseCredentialKeyHex(text);
        SecureWipe(text);
        if (key) return key;
        if (reason) *reason = "VELTROH_CREDENTIAL_KEY is not 32 or 64 hexadecimal digits";
        return std::nullopt;
    }
    const std::string path = CredentialKeyFilePath();
    if (!path.empty()) {
        std::ifstream file(path);
        // A file that cannot be opened is treated as absent and leads to the general reason below,
        // while one that opens with bad content gets its own.
        if (file) {
            std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            auto key = ParseCredentialKeyHex(text);
            SecureWipe(text);
            if (key) return key;
            if (reason) *reason = "the VeltroH credential key file does not hold 32 or 64 hexadecimal digits";
            return std::nullopt;
        }
    }
    if (reason) {
        *reason = "no VeltroH credential key: set VELTROH_CREDENTIAL_KEY or write the key file " +
                  (path.empty() ? std::string("(no configuration folder)") : path);
    }
    return std::nullopt;
}

// ---- encoders ---------------------------------------------------------------------

size_t AriaEncryptBuffer(const char* text, uint8_t* out, const CredentialKey& key) {
    const size_t n = std::strlen(text);
    // Returns early because n - 1 would wrap for empty text.
    if (n == 0) return 0;
    // Rounds up: 16 characters make one block with no extra padding block, and 17 make two, the
    // second holding one character and 15 zero bytes.
    const size_t blocks = (n - 1) / 16 + 1;
    if (out == nullptr) return blocks * 16;
    uint8_t roundKeys[kAriaRoundKeyBytes];
    const int rounds = AriaEncKeySetup(key.data(), roundKeys, 128);
    for (size_t i = 0; i < blocks; ++i) {
        uint8_t block[16] = {};
        const size_t take = (n - 16 * i) < 16 ? (n - 16 * i) : 16;
        std::memcpy(block, text + 16 * i, take);
        AriaCrypt(block, rounds, roundKeys, out + 16 * i);
        SecureWipe(block, sizeof block);
    }
    SecureWipe(roundKeys, sizeof roundKeys);
    return blocks * 16;
}

size_t base64_encode(const uint8_t* data, size_t length, char* out) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t o = 0;
    size_t i = 0;
    // Packs three bytes into 24 bits and emits four 6-bit digits, so "Man" becomes 0x4D616E and
    // then "TWFu".
    for (; i + 3 <= length; i += 3) {
        const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = kAlphabet[(v >> 6) & 63];
        out[o++] = kAlphabet[v & 63];
    }
    const size_t rest = length - i;
    // One or two left-over bytes still give four characters, padded with '=': "M" becomes "TQ=="
    // and "Ma" becomes "TWE=".
    if (rest != 0) {
        uint32_t v = uint32_t{data[i]} << 16;
        if (rest == 2) v |= uint32_t{data[i + 1]} << 8;
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out[o++] = '=';
    }
    return o;
}

// The caller's buffer must hold Base64Length of the cipher size, 24 characters for text of 1 to 16
// bytes. Empty text writes nothing and returns 0.
size_t AriaEncryptToBase64(const char* text, char* out, const CredentialKey& key) {
    const size_t size = AriaEncryptBuffer(text, nullptr, key);
    std::vector<uint8_t> cipher(size);
    AriaEncryptBuffer(text, cipher.data(), key);
    const size_t written = base64_encode(cipher.data(), cipher.size(), out);
    return written;
}

std::vector<uint8_t> encryptCredentialBytes(const std::string& text, const CredentialKey& key) {
    const char* p = text.c_str();
    // The first call passes null to learn the size, the second fills the buffer. An embedded NUL
    // in text ends what both calls see.
    std::vector<uint8_t> out(AriaEncryptBuffer(p, nullptr, key));
    if (!out.empty()) AriaEncryptBuffer(p, out.data(), key);
    return out;
}

std::string encryptCredentialBase64(const std::string& text, const CredentialKey& key) {
    std::vector<uint8_t> cipher = encryptCredentialBytes(text, key);
    std::string out(Base64Length(cipher.size()), '\0');
    out.resize(base64_encode(cipher.data(), cipher.size(), out.data()));
    return out;
}

namespace {
// Turns a missing key into an exception, so the site overloads below never produce a credential
// without one.
CredentialKey requireKey(const CredentialSite& site) {
    auto key = LoadCredentialKey(site);
    if (!key) throw CredentialKeyMissingException(__FILE__, __LINE__, __PRETTY_FUNCTION__);
    return *key;
}
}  // namespace

std::vector<uint8_t> encryptCredentialBytes(const std::string& text, const CredentialSite& site) {
    CredentialKey key = requireKey(site);
    auto out = encryptCredentialBytes(text, key);
    SecureWipe(key.data(), key.size());
    return out;
}

std::string encryptCredentialBase64(const std::string& text, const CredentialSite& site) {
    CredentialKey key = requireKey(site);
    auto out = encryptCredentialBase64(text, key);
    SecureWipe(key.data(), key.size());
    return out;
}

std::vector<uint8_t> doubleCredentialBytes(const std::string& text) {
    const size_t n = std::strlen(text.c_str());
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) {
        // The product is cut to eight bits: 0x61 becomes 0xC2, while 0x41 and 0xC1 both become
        // 0x82.
        out[i] = static_cast<uint8_t>(static_cast<uint8_t>(text[i]) * 2u);
    }
    return out;
}

void SecureWipe(void* p, size_t n) {
    // A plain memset on memory about to die may be dropped by the compiler; explicit_bzero may
    // not.
    if (p != nullptr && n != 0) explicit_bzero(p, n);
}
// Clears size() bytes and keeps the length, so wipe before shrinking or clearing the container.
void SecureWipe(std::string& s) { SecureWipe(s.data(), s.size()); }
void SecureWipe(std::vector<uint8_t>& v) { SecureWipe(v.data(), v.size()); }

}  // namespace VrH
