/*
 * Checks how credentials are enciphered with ARIA, encoded as base64 and, in a separate scheme,
 * doubled byte by byte. The cipher is held against a fixed vector and against the simulated DVR's
 * own code, which also supplies the decipher step. Tests that pass a key explicitly touch no
 * global state. Those about finding the key run in a fixture, because the in-process override, the
 * environment variable and the configuration directory are shared by the whole process and must be
 * reset around each test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "DIRALibrary/src/DIRA_VeltroH/VrHCredential.h"
#include "simulators/veltroh/PeerCrypto.h"

using namespace VrH;

namespace {

CredentialKey TestKey() {
    CredentialKey k;
    // The 16 bytes all differ, from 0x10 up to 0x10 + 7 * 15 = 0x79, so a swapped or skipped key
    // byte changes the cipher text.
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(0x10 + 7 * i);
    return k;
}

// Runs a test with no key anywhere but where the test puts one.
class CredentialKeySetting : public ::testing::Test {
protected:
    void SetUp() override {
        ClearCredentialKeyOverride();
        // The variable may be inherited from the shell that started the tests, so it is removed
        // before the test as well as after it.
        unsetenv(kCredentialKeyEnvironment);
        // Process id and test name together keep parallel runs from sharing a directory and
        // finding each other's key file.
        m_dir = std::filesystem::temp_directory_path() /
                ("vh-key-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
        // The key file is looked up below this directory, so a key in the user's real
        // configuration cannot reach the test.
        setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
    }
    void TearDown() override {
        ClearCredentialKeyOverride();
        unsetenv(kCredentialKeyEnvironment);
        unsetenv("XDG_CONFIG_HOME");
        std::filesystem::remove_all(m_dir);
    }
    void WriteKeyFile(const std::string& text) {
        std::filesystem::path p = m_dir / kCredentialKeyFileName;
        // The file name constant may hold a subdirectory, and the stream would not create it.
        std::filesystem::create_directories(p.parent_path());
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the caller loads the key.
        std::ofstream(p) << text;
    }
    std::filesystem::path m_dir;
};

// The client only enciphers: the way back is the simulated DVR's decipher.
TEST(VeltroHAria, MatchesRfc5794Example) {
    uint8_t key[16], plain[16], cipher[16];
    for (int i = 0; i < 16; ++i) {
        key[i] = static_cast<uint8_t>(i);
        // Gives 00, 11, 22 and so on to ff; 0x11 * 15 is 255, so the cast loses nothing.
        plain[i] = static_cast<uint8_t>(0x11 * i);
    }
    uint8_t rk[kAriaRoundKeyBytes];
    // An assertion, since the round count returned here is the one AriaCrypt is given next.
    ASSERT_EQ(AriaEncKeySetup(key, rk, 128), 12);
    AriaCrypt(plain, 12, rk, cipher);
    const uint8_t expected[16] = {0xd7, 0x18, 0xfb, 0xd6, 0xab, 0x64, 0x4c, 0x73,
                                  0x9d, 0xa9, 0x5f, 0x3b, 0xe6, 0x45, 0x17, 0x78};
    EXPECT_EQ(0, std::memcmp(cipher, expected, 16));
    peer::Block16 peerKey, peerCipher;
    std::copy(std::begin(key), std::end(key), peerKey.begin());
    std::copy(std::begin(cipher), std::end(cipher), peerCipher.begin());
    const peer::Block16 back = peer::ariaDecryptBlock(peerKey, peerCipher);
    EXPECT_EQ(0, std::memcmp(back.data(), plain, 16));
}

TEST(VeltroHAria, RoundCountsFollowKeyLength) {
    uint8_t key[32] = {};
    // The same buffer takes the longest schedule: 16 rounds need 17 round keys of 16 bytes, 272
    // bytes in all.
    uint8_t rk[kAriaRoundKeyBytes];
    EXPECT_EQ(AriaEncKeySetup(key, rk, 192), 14);
    EXPECT_EQ(AriaEncKeySetup(key, rk, 256), 16);
}

TEST(VeltroHAria, AgreesWithTheSimulatedDvrsCipher) {
    const CredentialKey key = TestKey();
    peer::Block16 peerKey;
    std::copy(key.begin(), key.end(), peerKey.begin());
    // The lengths 1, 5, 16, 17 and 47 fall below a block, exactly on one, just past one and one
    // byte short of three.
    for (const std::string& text :
         std::vector<std::string>{"a", "admin", "0123456789abcdef", "0123456789abcdefg", std::string(47, 'z')}) {
        auto cipher = encryptCredentialBytes(text, key);
        EXPECT_EQ(cipher, peer::encryptCredential(peerKey, text)) << text;
        auto plain = peer::decryptCredential(peerKey, cipher);
        ASSERT_TRUE(plain.has_value());
        EXPECT_EQ(*plain, text);
    }
}

TEST(VeltroHCredential, EncipheredSizesAndBase64Lengths) {
    const CredentialKey key = TestKey();
    struct Case {
        size_t length;
        size_t bytes;
        size_t chars;
        const char* padding;
    };
    // Sizes round up to 16, and a full block gains no extra one. Base64 then takes 4 characters
    // per 3 bytes begun: 17 characters give 32 bytes, 11 groups and 44 characters, with one
    // padding sign because the last group holds 2 bytes.
    for (const Case& c : {Case{1, 16, 24, "=="}, Case{15, 16, 24, "=="}, Case{16, 16, 24, "=="}, Case{17, 32, 44, "="},
                          Case{33, 48, 64, ""}, Case{48, 48, 64, ""}}) {
        const std::string text(c.length, 'k');
        // With a null output the call only reports the size it would need.
        EXPECT_EQ(AriaEncryptBuffer(text.c_str(), nullptr, key), c.bytes) << c.length;
        EXPECT_EQ(encryptCredentialBytes(text, key).size(), c.bytes) << c.length;
        const std::string b64 = encryptCredentialBase64(text, key);
        EXPECT_EQ(b64.size(), c.chars) << c.length;
        // Everything from the first padding sign on; without one, substr starts at the end and
        // yields an empty string.
        const std::string tail = b64.substr(b64.find_first_of('=') == std::string::npos ? b64.size() : b64.find('='));
        EXPECT_EQ(tail, c.padding) << c.length;
        char out[128];
        EXPECT_EQ(AriaEncryptToBase64(text.c_str(), out, key), c.chars);
        // Compared by the returned length, so the check does not rely on a terminator after the
        // text.
        EXPECT_EQ(std::string(out, c.chars), b64);
    }
    EXPECT_EQ(AriaEncryptBuffer("", nullptr, key), 0u);
    EXPECT_TRUE(encryptCredentialBase64("", key).empty());
}

TEST(VeltroHCredential, ShortBlockIsZeroFilledAndTextCutAtNul) {
    const CredentialKey key = TestKey();
    // The explicit length keeps the NUL and what follows it; built from the literal alone, the
    // string would end after "ab".
    const std::string withNul("ab\0cd", 5);
    EXPECT_EQ(encryptCredentialBytes(withNul, key), encryptCredentialBytes("ab", key));
    EXPECT_EQ(encryptCredentialBytes("ab", key), encryptCredentialBytes(std::string("ab\0\0\0", 5), key));
    // Depends on the text alone, whatever was encoded in between.
    const std::string first = encryptCredentialBase64("user", key);
    encryptCredentialBase64("something else entirely, longer than a block", key);
    EXPECT_EQ(encryptCredentialBase64("user", key), first);
}

TEST(VeltroHCredential, Base64OfKnownBytes) {
    const uint8_t data[] = {'M', 'a', 'n', 'M', 'a'};
    char out[16];
    // The length argument is evaluated before the string is constructed, so out is already filled
    // when it is copied.
    EXPECT_EQ(std::string(out, base64_encode(data, 3, out)), "TWFu");
    EXPECT_EQ(std::string(out, base64_encode(data, 4, out)), "TWFuTQ==");
    EXPECT_EQ(std::string(out, base64_encode(data, 5, out)), "TWFuTWE=");
    EXPECT_EQ(base64_encode(data, 0, out), 0u);
}

TEST(VeltroHCredential, ByteDoubling) {
    EXPECT_EQ(doubleCredentialBytes("abc"), (std::vector<uint8_t>{0xC2, 0xC4, 0xC6}));
    // The doubling wraps at 8 bits: 0x80 becomes 0x100 and leaves 0x00, 0xFF becomes 0x1FE and
    // leaves 0xFE. A result can thus contain zero bytes and needs its length carried along.
    EXPECT_EQ(doubleCredentialBytes("\x80\xFF"), (std::vector<uint8_t>{0x00, 0xFE}));
    EXPECT_TRUE(doubleCredentialBytes("").empty());
}

TEST_F(CredentialKeySetting, NoKeyGivesAReasonAndEncipheringFailsCleanly) {
    std::string reason;
    EXPECT_FALSE(LoadCredentialKey(&reason).has_value());
    // The reason has to name the environment variable, so that a user learns where a key can be
    // set.
    EXPECT_NE(reason.find(kCredentialKeyEnvironment), std::string::npos) << reason;
    EXPECT_THROW(encryptCredentialBase64("admin"), CredentialKeyMissingException);
    EXPECT_THROW(encryptCredentialBytes("admin"), CredentialKeyMissingException);
    // Byte doubling needs no key.
    EXPECT_EQ(doubleCredentialBytes("a").size(), 1u);
}

TEST_F(CredentialKeySetting, KeyFromEnvironmentFileOrOverride) {
    const CredentialKey key = TestKey();
    std::string hex;
    for (uint8_t b : key) {
        // Two hex digits and the terminating NUL.
        char t[3];
        std::snprintf(t, sizeof t, "%02x", b);
        hex += t;
    }
    // The line end an editor would leave must not spoil the key.
    WriteKeyFile(hex + "\n");
    auto fromFile = LoadCredentialKey();
    ASSERT_TRUE(fromFile.has_value());
    EXPECT_EQ(*fromFile, key);
    // The overload without a key looks it up itself and must agree with the one given the same
    // key.
    EXPECT_EQ(encryptCredentialBase64("admin"), encryptCredentialBase64("admin", key));

    // The environment comes before the file; 64 digits give a 32-byte key of which 16 are used.
    setenv(kCredentialKeyEnvironment, (std::string(32, '0') + std::string(32, 'f')).c_str(), 1);
    auto fromEnv = LoadCredentialKey();
    ASSERT_TRUE(fromEnv.has_value());
    EXPECT_EQ(*fromEnv, CredentialKey{});

    // A key set in-process comes first of all.
    ASSERT_TRUE(SetCredentialKeyOverride(key.data(), key.size()));
    // The file and the variable are both still set here, so the override is shown to win over each
    // of them.
    EXPECT_EQ(*LoadCredentialKey(), key);
    EXPECT_FALSE(SetCredentialKeyOverride(key.data(), 15));
}

TEST_F(CredentialKeySetting, MalformedKeyTextIsRefusedWithAReason) {
    // In turn: only 4 bytes' worth of digits, the right length with characters that are not hex,
    // and an odd count of 19 digits.
    for (const char* text : {"00112233", "zz112233445566778899aabbccddeeff", "0011223344556677889"}) {
        setenv(kCredentialKeyEnvironment, text, 1);
        std::string reason;
        EXPECT_FALSE(LoadCredentialKey(&reason).has_value()) << text;
        EXPECT_FALSE(reason.empty());
    }
    // Blanks between the byte pairs are accepted.
    EXPECT_TRUE(ParseCredentialKeyHex("00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff").has_value());
}

}  // namespace
