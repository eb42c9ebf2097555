/*
 * Checks the packet and recorded-stream encodings through small records whose Syncronize method
 * lists their fields once. The formatter passed in decides the direction: a serializer writes the
 * fields out, a deserializer fills them from bytes. Packets carry integers high byte first, the
 * recorded stream low byte first and with shorter length prefixes. The later tests feed cut or
 * lying input and expect MalformedPacketException rather than a read past the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "DIRALibrary/src/DIRA_VeltroH/VrHFormatter.h"
#include "WireTestUtil.h"

using namespace VrH;
using vhtest::Bytes;

namespace {

// A record of every field form, for round trips.
struct AllFields final : ISerializableInterface {
    // These defaults are also the values expected after a round trip, so the reading side must be
    // cleared first.
    int16_t s16 = -2;
    int32_t s32 = -3;
    uint16_t u16 = 0x1234;
    uint32_t u32 = 0xA1B2C3D4;
    uint8_t u8 = 7;
    bool flag = true;
    uint64_t u64 = 0x0102030405060708ull;
    uint32_t quad[4] = {1, 2, 3, 4};
    char name[32] = "camera";
    std::string text = "hello";
    std::vector<uint8_t> bytes = {9, 8, 7};
    std::vector<uint8_t> bytes16 = {1};
    std::vector<uint8_t> bytes8 = {2, 3};
    std::string rest = "tail";

    // One field order serves writing and reading, so moving a field here moves it on both sides.
    IFormatter* Syncronize(IFormatter* f) override {
        *f / s16 / s32 / u16 / u32 / u8 / flag / u64 / quad / name / text / bytes;
        f->TransferVector16(bytes16);
        f->TransferVector8(bytes8);
        // Must stay last: it has no length of its own and on reading takes whatever is left.
        f->TransferRest(rest);
        return f;
    }
};

// Copies bytes into a buffer of exactly their size, so a read past it is caught.
std::unique_ptr<uint8_t[]> Exact(const std::vector<uint8_t>& v) {
    auto p = std::make_unique<uint8_t[]>(v.size() ? v.size() : 1);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!v.empty()) std::memcpy(p.get(), v.data(), v.size());
    return p;
}

}  // namespace

TEST(VeltroHFormatter, HeaderOfEmptyRequestIsTwelveBytes) {
    PckHeader header(0x0B000003, 0, 0);
    std::vector<uint8_t> out(12);
    CPacketSerializer w(out.data(), out.size());
    header.Syncronize(&w);
    // Three 32-bit fields, the id first with its high byte leading.
    EXPECT_EQ(out, Bytes({0x0B, 0x00, 0x00, 0x03, 0, 0, 0, 0, 0, 0, 0, 0}));

    PckHeader read;
    CPacketDeserializer r(out.data(), out.size());
    read.Syncronize(&r);
    EXPECT_EQ(read.dwID, 0x0B000003u);
    EXPECT_EQ(read.dwResult, 0u);
    EXPECT_EQ(read.dwLength, 0u);
}

TEST(VeltroHFormatter, IntegersBigEndianInPacketsLittleEndianInRecordedStream) {
    struct U16 final : ISerializableInterface {
        uint16_t v = 0x1234;
        IFormatter* Syncronize(IFormatter* f) override { return &(*f / v); }
    } rec;
    auto body = vhtest::Body(rec);
    EXPECT_EQ(body, Bytes({0x12, 0x34}));
    EXPECT_EQ(rec.v, 0x1234) << "writing leaves the field as it was";

    U16 packetRead;
    // Cleared because the default equals the expected value, and a read that did nothing would
    // otherwise pass.
    packetRead.v = 0;
    CPacketDeserializer pr(body.data(), body.size());
    packetRead.Syncronize(&pr);
    EXPECT_EQ(packetRead.v, 0x1234);

    U16 ssfRead;
    ssfRead.v = 0;
    CSSFDeserializer sr(body.data(), body.size());
    ssfRead.Syncronize(&sr);
    // The same two bytes 12 34 taken low byte first: 0x12 + 0x34 * 256 = 0x3412.
    EXPECT_EQ(ssfRead.v, 0x3412);
}

TEST(VeltroHFormatter, RawArraysKeepMemoryOrderEvenInPackets) {
    struct Quad final : ISerializableInterface {
        uint32_t v[4] = {1, 2, 3, 4};
        IFormatter* Syncronize(IFormatter* f) override { return &(*f / v); }
    } rec;
    // Array elements are copied as they lie in memory, without the byte swap single integers get.
    // The expected bytes are those of a little-endian host.
    EXPECT_EQ(vhtest::Body(rec), Bytes({1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}));
}

TEST(VeltroHFormatter, EmptyTextAndVectorAreTheirPrefixAlone) {
    struct Empty final : ISerializableInterface {
        std::string text;
        std::vector<uint8_t> bytes;
        IFormatter* Syncronize(IFormatter* f) override { return &(*f / text / bytes); }
    } rec;
    // In a packet the text and the vector each have a two-byte prefix, hence four zeros.
    EXPECT_EQ(vhtest::Body(rec), Bytes({0, 0, 0, 0}));

    // The recorded-stream encoding uses one-byte prefixes.
    Empty read;
    read.text = "kept";
    auto one = Bytes({0, 0});
    CSSFDeserializer r(one.data(), one.size());
    read.Syncronize(&r);
    EXPECT_EQ(read.text, "kept") << "a zero prefix leaves the target as it was";
    EXPECT_EQ(r.RemainedSize(), 0u);
}

TEST(VeltroHFormatter, OverlongTextIsCutToItsPrefix) {
    struct Text final : ISerializableInterface {
        std::string text = std::string(70000, 'x');
        IFormatter* Syncronize(IFormatter* f) override { return &(*f / text); }
    } rec;
    auto body = vhtest::Body(rec);
    // The length is reduced modulo 65536, not capped at 65535: 70000 - 65536 = 4464, or 0x1170,
    // which are the two prefix bytes checked below.
    ASSERT_EQ(body.size(), 2u + 4464u);
    EXPECT_EQ(body[0], 0x11);
    EXPECT_EQ(body[1], 0x70);
    // Writing shortens the record's own text too, so a caller cannot count on the field being
    // untouched after an overlong write.
    EXPECT_EQ(rec.text.size(), 4464u);
}

TEST(VeltroHFormatter, TextRestTakesEveryRemainingByte) {
    struct Rest final : ISerializableInterface {
        std::string text = "old";
        // The comma drops the result of TransferRest and returns the formatter, as the interface
        // asks.
        IFormatter* Syncronize(IFormatter* f) override { return f->TransferRest(text), f; }
    };
    Rest empty;
    // A null pointer with size zero is a valid empty input.
    CPacketDeserializer none(nullptr, 0);
    empty.Syncronize(&none);
    // Unlike a prefixed text of length zero, an empty rest does replace the old value.
    EXPECT_EQ(empty.text, "");

    Rest two;
    auto body = Bytes({'a', 'b', 0});
    CPacketDeserializer r(body.data(), body.size());
    two.Syncronize(&r);
    ASSERT_EQ(two.text.size(), 3u);
    // A trailing NUL counts as data and is kept.
    EXPECT_EQ(two.text[2], '\0');
}

TEST(VeltroHFormatter, EveryFieldFormRoundTrips) {
    AllFields written;
    auto body = vhtest::Body(written);
    AllFields read;
    // Every field is wiped, so each value checked below can only have come from the bytes.
    read.s16 = 0;
    read.s32 = 0;
    read.u16 = 0;
    read.u32 = 0;
    read.u8 = 0;
    read.flag = false;
    read.u64 = 0;
    std::memset(read.quad, 0, sizeof read.quad);
    std::memset(read.name, 0, sizeof read.name);
    read.text.clear();
    read.bytes.clear();
    read.bytes16.clear();
    read.bytes8.clear();
    read.rest.clear();
    CPacketDeserializer r(body.data(), body.size());
    read.Syncronize(&r);
    EXPECT_EQ(read.s16, -2);
    EXPECT_EQ(read.s32, -3);
    EXPECT_EQ(read.u16, 0x1234);
    EXPECT_EQ(read.u32, 0xA1B2C3D4u);
    EXPECT_EQ(read.u8, 7);
    EXPECT_TRUE(read.flag);
    EXPECT_EQ(read.u64, 0x0102030405060708ull);
    EXPECT_EQ(read.quad[3], 4u);
    EXPECT_STREQ(read.name, "camera");
    EXPECT_EQ(read.text, "hello");
    EXPECT_EQ(read.bytes, Bytes({9, 8, 7}));
    EXPECT_EQ(read.bytes16, Bytes({1}));
    EXPECT_EQ(read.bytes8, Bytes({2, 3}));
    EXPECT_EQ(read.rest, "tail");
    // The reader ends exactly at the end of the body, so both directions agree on its size.
    EXPECT_EQ(r.Position(), body.size());
}

TEST(VeltroHFormatter, EveryTruncationIsRefusedWithoutOverread) {
    AllFields written;
    written.rest.clear();  // a rest field makes any tail valid; keep the fixed part only
    auto body = vhtest::Body(written);
    // The cuts fall inside integers, between fields, within prefixes and within contents; each
    // must throw, from no bytes at all up to one byte short.
    for (size_t n = 0; n < body.size(); ++n) {
        auto exact = Exact(std::vector<uint8_t>(body.begin(), body.begin() + static_cast<long>(n)));
        AllFields read;
        CPacketDeserializer r(exact.get(), n);
        EXPECT_THROW(read.Syncronize(&r), MalformedPacketException) << "cut at " << n;
    }
}

TEST(VeltroHFormatter, LengthPrefixBeyondTheDataIsRefusedBeforeSizing) {
    struct Text final : ISerializableInterface {
        std::string text;
        IFormatter* Syncronize(IFormatter* f) override { return &(*f / text); }
    } rec;
    // The prefix claims 65535 bytes while one follows. The text staying empty shows that the claim
    // is checked before the string is resized.
    auto body = Bytes({0xFF, 0xFF, 'a'});
    CPacketDeserializer r(body.data(), body.size());
    EXPECT_THROW(rec.Syncronize(&r), MalformedPacketException);
    EXPECT_TRUE(rec.text.empty());
}

TEST(VeltroHFormatter, ListCountsAreCheckedAgainstTheData) {
    struct Lists final : ISerializableInterface {
        std::vector<std::string> names;
        std::vector<bool> flags;
        IFormatter* Syncronize(IFormatter* f) override { return &(*f / names / flags); }
    };
    {
        Lists rec;
        // Two names, "A" and an empty one, each with its own two-byte prefix, then three flags of
        // one byte each. The last flag, 0xFF, reads as true.
        auto body = Bytes({0x00, 0x02, 0, 1, 'A', 0, 0, 0x00, 0x03, 1, 0, 0xFF});
        CPacketDeserializer r(body.data(), body.size());
        rec.Syncronize(&r);
        ASSERT_EQ(rec.names.size(), 2u);
        EXPECT_EQ(rec.names[0], "A");
        EXPECT_EQ(rec.names[1], "");
        EXPECT_EQ(rec.flags, (std::vector<bool>{true, false, true}));
    }
    // The first body claims 65535 names with two bytes left, the second no names and 65535 flags
    // with one byte left.
    for (auto body : {Bytes({0xFF, 0xFF, 0, 0}), Bytes({0, 0, 0xFF, 0xFF, 1})}) {
        Lists rec;
        CPacketDeserializer r(body.data(), body.size());
        EXPECT_THROW(rec.Syncronize(&r), MalformedPacketException);
        // Two bytes are enough for one empty name, so a single entry may have been read before the
        // refusal.
        EXPECT_LE(rec.names.size(), 1u);
        EXPECT_TRUE(rec.flags.empty());
    }
}

TEST(VeltroHFormatter, RecordedStreamReaderPositionAndJump) {
    auto data = Bytes({3, 'a', 'b', 'c', 0x34, 0x12, 0xAA});
    CSSFDeserializer r(data.data(), data.size());
    std::string text;
    uint16_t v = 0;
    // A formatter can also be used directly, without a record. The prefix 3 gives "abc", then 34
    // 12 read low byte first gives 0x1234, leaving one byte.
    r / text / v;
    EXPECT_EQ(text, "abc");
    EXPECT_EQ(v, 0x1234);
    EXPECT_EQ(r.RemainedSize(), 1u);
    EXPECT_EQ(*r.Ptr(), 0xAA);
    // A jump past the end stops at the end: five bytes are asked for and one is left.
    r.Jump(5);
    EXPECT_EQ(r.RemainedSize(), 0u);
    // Here Ptr is one past the last byte and may be compared but not read.
    EXPECT_EQ(r.Ptr(), data.data() + data.size());
    uint8_t b = 0;
    EXPECT_THROW(r / b, MalformedPacketException);
    // A plain addition would wrap: position 7 plus SIZE_MAX is 6, which would step back and leave
    // one byte.
    r.Jump(SIZE_MAX);
    EXPECT_EQ(r.RemainedSize(), 0u);
}

TEST(VeltroHFormatter, RestIntoTooSmallStorageIsRefused) {
    auto data = Bytes({1, 2, 3});
    CPacketDeserializer r(data.data(), data.size());
    uint8_t room[2];
    // On entry the size tells how much room there is; two bytes cannot take the three that remain.
    size_t n = sizeof room;
    EXPECT_THROW(r.TransferRemained(room, &n), MalformedPacketException);
    size_t left = 0;
    // Without storage the call reports the remaining size. It is still 3, so the refused call
    // above consumed nothing.
    r.TransferRemained(nullptr, &left);
    EXPECT_EQ(left, 3u);
}

TEST(VeltroHFormatter, BoolReadsAnyNonZeroByteAsTrue) {
    struct Flag final : ISerializableInterface {
        bool b = false;
        IFormatter* Syncronize(IFormatter* f) override { return &(*f / b); }
    } rec;
    // A byte other than 1, to show that the flag is tested against zero and not copied as it
    // stands.
    auto data = Bytes({0xFF});
    CPacketDeserializer r(data.data(), data.size());
    rec.Syncronize(&r);
    EXPECT_TRUE(rec.b);
}
