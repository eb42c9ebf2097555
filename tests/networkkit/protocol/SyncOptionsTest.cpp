/*
 * Checks how sync frames and the options in them are read and written. Small helpers spell out the
 * big-endian wire form, ReceivedSync puts a payload into a frame, and the analyzer turns that
 * frame into a SyncOptionList. Other tests skip the frame and pass one option body straight
 * through its class with readBody and writeBody. Bad input has three outcomes here: the whole
 * frame is refused, one option is left out, or a value is cut or replaced. Lists filled by the
 * analyzer are emptied with deleteAllOptions.
 */
#include <gtest/gtest.h>

#include <string>

#include "networkkit/protocol/PacketAnalyzer.h"
#include "networkkit/protocol/SyncOptions.h"

namespace {

// The braces matter: they make a string of these two characters, where parentheses would mean a
// count and a fill character.
std::string be16(uint16_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
std::string be32(uint32_t v) { return be16(static_cast<uint16_t>(v >> 16)) + be16(static_cast<uint16_t>(v)); }
// The length leaves out the closing zero: "ab" becomes 00 02 61 62 00.
std::string wireString(const std::string& t) { return be16(static_cast<uint16_t>(t.size())) + t + '\0'; }
// One id byte, a two-byte body length, then the body: option(18, be32(7)) is 12 00 04 00 00 00 07.
std::string option(int id, const std::string& body) {
    return std::string(1, static_cast<char>(id)) + be16(static_cast<uint16_t>(body.size())) + body;
}
// The size is given because the descriptor holds a zero byte, at which a plain literal would end.
const std::string kDescriptor("VEVO\x01\x00\x01\x01", 8);

// Reads one option body through its own class.
template <typename T>
void readBody(T& option, std::string body) {
    // The body is taken by value, so wrap gets a writable buffer that lives until readFrom is
    // done.
    ByteBuffer view;
    view.wrap(body.data(), static_cast<int>(body.size()), BigEndian);
    option.readFrom(&view);
}

template <typename T>
std::string writeBody(const T& option) {
    Packet packet;
    packet.clear();
    const int n = option.writeTo(&packet);
    // After writeTo, buffer() stands just past the bytes written, so the body starts n bytes
    // before it.
    return std::string(packet.buffer() - n, static_cast<size_t>(n));
}

// A received sync frame with the given payload.
struct ReceivedSync {
    explicit ReceivedSync(const std::string& payload) {
        Packet built;
        built.begin(COMMON_MESSAGE_SYNC);
        built.put(payload.data(), static_cast<int>(payload.size()));
        built.end(false);
        bytes.assign(built.buffer(), static_cast<size_t>(built.remaining()));
        // The packet is wrapped around the bytes member, which is declared first and so is
        // destroyed after it. A copied or moved ReceivedSync could leave its packet on the other
        // object's bytes.
        packet.wrap(bytes.data(), static_cast<int>(bytes.size()), BigEndian);
    }
    std::string bytes;
    Packet packet{true};
};

class SyncReading : public ::testing::Test {
protected:
    ~SyncReading() override { list.deleteAllOptions(); }
    // The frame is gone when this returns, so the options that tests then inspect in the list must
    // not depend on its bytes. Tests that read several frames empty the list in between, so that
    // each count belongs to one frame.
    bool read(const std::string& payload) {
        ReceivedSync sync(payload);
        return analyzer.analyzeSyncPacket(&sync.packet, &list);
    }
    PacketAnalyzer analyzer;
    SyncOptionList list;
};

TEST(SyncPacket, ClientSyncIsTwelveBytes) {
    SyncOptionList own;
    own.addOptionByReference(NewAliveCheckOption::instance());
    Packet packet;
    PacketAnalyzer().writeSyncPacket(&packet, &own);
    // The body is the 8-byte descriptor, the option's id 0x0D with a zero length (3 bytes) and one
    // zero of padding: 12 in all. The header's length field, 0x0C, counts that padding; with the
    // 8-byte header the frame has 20 bytes.
    EXPECT_EQ(std::string(packet.buffer(), static_cast<size_t>(packet.remaining())),
              std::string("\x06\x17\x00\x01\x00\x00\x00\x0C"
                          "VEVO\x01\x00\x01\x01\x0D\x00\x00\x00",
                          20));
}

TEST(SyncPacket, DescriptorCompatibility) {
    // With 2 in the fifth byte, the sixth decides: FF is accepted and 00 refused. 0x80 with 00 is
    // accepted, as it would be if the fifth byte were read as signed. A wrong four-letter tag is
    // refused even with FF in the sixth byte.
    const struct {
        std::string descriptor;
        bool accepted;
    } cases[] = {
        {std::string("VEVO\x01\x00\x01\x01", 8), true},  {std::string("VEVO\x02\xFF\x01\x01", 8), true},
        {std::string("VEVO\x02\x00\x01\x01", 8), false}, {std::string("VEVO\x80\x00\x01\x01", 8), true},
        {std::string("VEVX\x01\x00\x01\x01", 8), false}, {std::string("ABCD\x00\xFF\x01\x01", 8), false},
    };
    for (const auto& c : cases) {
        PacketAnalyzer analyzer;
        SyncOptionList list;
        ReceivedSync sync(c.descriptor);
        EXPECT_EQ(analyzer.analyzeSyncPacket(&sync.packet, &list), c.accepted) << c.descriptor;
        list.deleteAllOptions();
    }
}

TEST_F(SyncReading, UnknownIdsAreSkippedAndPaddingEndsTheList) {
    ASSERT_TRUE(read(kDescriptor + option(40, "12345") + option(3, "abcde") + option(9, "vwxyz") + option(13, "") +
                     option(13, "")));
    // Options 40, 3 and 9 are stepped over by their length. Both copies of 13 stay in the list,
    // and a lookup by id gives the first.
    EXPECT_EQ(list.count(), 2);
    EXPECT_EQ(list.getOptionByID(13), list.at(0));
    // One or two zeros are too short for an option's three-byte head. Three could pass for id 0
    // with an empty body, but must not add an option either.
    for (int zeros = 1; zeros <= 3; ++zeros) {
        list.deleteAllOptions();
        ASSERT_TRUE(read(kDescriptor + option(18, be32(7)) + std::string(static_cast<size_t>(zeros), '\0')));
        EXPECT_EQ(list.count(), 1);
    }
    list.deleteAllOptions();
    EXPECT_TRUE(read(kDescriptor));
    EXPECT_EQ(list.count(), 0);
}

TEST_F(SyncReading, MalformedFramesAndLoginOptionsAreRefusedNotAsserted) {
    // A profile takes three bytes, so the seventeen have their full 51 bytes and it is the count
    // that is refused. The option cut short claims 8 bytes and has 2. In the product text of
    // length 1, the b stands where the closing zero belongs.
    const struct {
        const char* name;
        std::string payload;
    } cases[] = {
        {"descriptor cut short", std::string("VEVO\x01", 5)},
        {"option longer than the body", kDescriptor + std::string("\x12\x00\x08\x00\x00", 5)},
        {"seventeen profiles", kDescriptor + option(1, std::string(1, 17) + std::string(51, '\1'))},
        {"profile count beyond the body", kDescriptor + option(1, std::string("\x05\x01\x00\xFF", 4))},
        {"product cut short", kDescriptor + option(2, std::string(1, 2) + be32(1008))},
        {"product text without its zero", kDescriptor + option(2, std::string(1, 2) + be32(1008) + be16(1) + "ab")},
        {"three key bytes", kDescriptor + option(4, "\x01\x02\x03")},
        {"unreadable profile list after good options",
         kDescriptor + option(13, "") + option(18, be32(7)) + option(1, std::string(1, 2) + "\x01")},
    };
    for (const auto& c : cases) {
        list.deleteAllOptions();
        EXPECT_FALSE(read(c.payload)) << c.name;
        // A refused frame leaves nothing behind: in the last case options 13 and 18 were good, yet
        // they are not in the list.
        EXPECT_EQ(list.count(), 0) << c.name;
    }
}

// An option that only describes the DVR and cannot be read, or holds more
// than there is room for, is left out; the options around it are read.
TEST_F(SyncReading, UnreadableDescriptiveOptionsAreLeftOut) {
    std::string nineTexts(1, 9);
    for (int i = 0; i < 9; ++i) {
        nineTexts += wireString("disk " + std::to_string(i) + " ok");
    }
    const struct {
        const char* name;
        int id;
        std::string body;
    } cases[] = {
        {"system info cut short", 5, std::string(6, '\0')},
        {"system info text without its zero", 5, std::string(12, '\0') + be16(2) + "abc"},
        {"signage item cut short", 15, std::string(18, '\0') + std::string(1, 1) + wireString("a")},
        {"OEM text longer than the body", 16, be32(1) + be16(10) + "ab"},
        {"OEM text without its zero", 16, be32(1) + be16(2) + "abc"},
        {"audio info cut short", 17, std::string(10, '\0')},
        {"media size cut short", 18, "\x00\x01"},
        {"live query count beyond the body", 19, be32(1000) + be32(1)},
        {"motion zone cut short", 20, std::string(6, '\0')},
        {"version without its second text", 21, wireString("1.0")},
        {"version text without its zero", 21, be16(3) + "1.0x" + wireString("b")},
        {"push masks cut short", 23, be32(3)},
        {"setup mask cut short", 25, "\x00\x01"},
        {"web setup text longer than the body", 26, be16(40) + "http"},
        {"nine disk texts", 28, nineTexts},
        {"disk count beyond the body", 28, std::string(1, 3) + wireString("a")},
    };
    for (const auto& c : cases) {
        list.deleteAllOptions();
        // The bad option sits between two good ones. Finding 13 after it shows that reading goes
        // on at the end given by the option's own length, however far the failed read got.
        ASSERT_TRUE(read(kDescriptor + option(22, "") + option(c.id, c.body) + option(13, ""))) << c.name;
        EXPECT_FALSE(list.hasOption(c.id)) << c.name;
        ASSERT_EQ(list.count(), 2) << c.name;
        EXPECT_EQ(list.at(0)->optionID(), 22) << c.name;
        EXPECT_EQ(list.at(1)->optionID(), 13) << c.name;
    }
    // Eight texts fit.
    std::string eightTexts(1, 8);
    for (int i = 0; i < 8; ++i) {
        eightTexts += wireString("disk " + std::to_string(i));
    }
    list.deleteAllOptions();
    ASSERT_TRUE(read(kDescriptor + option(28, eightTexts)));
    ASSERT_TRUE(list.hasOption(28));
    // The cast relies on id 28 being read into this class; the assertion above makes sure the
    // option is there.
    const auto* disks = static_cast<const HddSmartInfoOption*>(list.getOptionByID(28));
    EXPECT_EQ(disks->count(), 8);
    EXPECT_EQ(disks->text(7), "disk 7");
}

TEST(OptionCatalogue, ProfileList) {
    ProfileList profiles;
    // A count, then three bytes for each profile: id, param and flag, where FF reads as true. The
    // length is 1 + 2 * 3 = 7.
    readBody(profiles, std::string("\x02\x01\x00\xFF\x03\x05\x00", 7));
    ASSERT_EQ(profiles.count(), 2);
    EXPECT_EQ(profiles.profileByIndex(0).profileID, 1);
    EXPECT_TRUE(profiles.profileByIndex(0).flag);
    EXPECT_EQ(profiles.profileByIndex(1).param, 5);
    EXPECT_FALSE(profiles.profileByIndex(1).flag);
    EXPECT_TRUE(profiles.hasProfile(1));
    EXPECT_TRUE(profiles.hasProfile(3));
    EXPECT_FALSE(profiles.hasProfile(2));
    EXPECT_EQ(profiles.optionLength(), 7);

    ProfileList negative;
    // The count is a signed byte, so 0x90 is negative and gives an empty list.
    readBody(negative, std::string("\x90\x01\x00\xFF", 4));
    EXPECT_EQ(negative.count(), 0);
}

TEST(OptionCatalogue, ProductInfoKeepsOnlyKnownValues) {
    ProductInfo product;
    // Type 9 and code 205 are both replaced by 0, while type 2 and code 204 below are kept.
    readBody(product, std::string(1, 9) + be32(205) + wireString("a") + wireString("b"));
    EXPECT_EQ(product.productType(), 0);
    EXPECT_EQ(product.productCode(), 0u);
    readBody(product, std::string(1, 2) + be32(204) + wireString("a") + wireString("b"));
    EXPECT_EQ(product.productType(), 2);
    EXPECT_EQ(product.productCode(), 204u);
    // One type byte, four code bytes and two texts of 2 + 1 + 1 bytes: 1 + 4 + 4 + 4 = 13.
    EXPECT_EQ(product.optionLength(), 13);
}

TEST(OptionCatalogue, OemNameIsCutAtThirtyTwo) {
    RemoteOemInfo oem;
    EXPECT_STREQ(oem.makerName(), "Unknown");
    readBody(oem, be32(5) + wireString(std::string(40, 'n')));
    EXPECT_EQ(std::string(oem.makerName()), std::string(32, 'n'));
    // The length follows the cut name, not the 40 characters received: 4 + 2 + 32 + 1 = 39.
    EXPECT_EQ(oem.optionLength(), 39);
}

TEST(OptionCatalogue, LiveQueryCollapsesRepeats) {
    LiveQueryOption query;
    readBody(query, be32(3) + be32(4) + be32(1) + be32(4));
    EXPECT_TRUE(query.has(1));
    EXPECT_TRUE(query.has(4));
    // The values 4, 1, 4 are written back as a count of 2 followed by 1 and 4, without the repeat
    // and in ascending order.
    EXPECT_EQ(writeBody(query), be32(2) + be32(1) + be32(4));
    // This count is -1 when taken as signed. The read leaves no types, not even those of the read
    // before.
    readBody(query, be32(0xFFFFFFFF));
    EXPECT_TRUE(query.types().empty());
}

TEST(SetupOptions, DigitalSignageLengthsAndRoundTrip) {
    DigitalSignageImportOption option;
    EXPECT_EQ(option.optionLength(), 19);
    EXPECT_EQ(writeBody(option).size(), 19u);
    option.types().add(DigitalSignageImportType("ab", 5, "c"));
    // The item adds 17 bytes to the 19 of an empty option: two length fields (4), "ab" and "c"
    // with their zeros (5) and an eight-byte value (8).
    EXPECT_EQ(option.optionLength(), 36);
    const std::string body = writeBody(option);
    ASSERT_EQ(body.size(), 36u);
    DigitalSignageImportOption back;
    readBody(back, body);
    EXPECT_EQ(back.value1, 1);
    ASSERT_EQ(back.types().count(), 1);
    EXPECT_STREQ(back.types().at(0).text1(), "ab");
    EXPECT_EQ(back.types().at(0).value(), 5);
    EXPECT_STREQ(back.types().at(0).text2(), "c");

    DigitalSignageImportType longText;
    // The seven zeros and the 9 form the eight-byte value. Reading it correctly shows that all 300
    // characters were consumed although 255 are kept.
    readBody(longText, wireString(std::string(300, 't')) + std::string(7, '\0') + '\x09' + wireString("z"));
    EXPECT_EQ(std::string(longText.text1()).size(), 255u);
    EXPECT_EQ(longText.value(), 9);
    EXPECT_STREQ(longText.text2(), "z");
    // 255 characters, 1 for "z", and 14 for two length fields, two closing zeros and the value.
    EXPECT_EQ(longText.length(), 255 + 1 + 14);
}

TEST(SetupOptions, MotionAndPrivacyZones) {
    MotionZoneOption motion;
    readBody(motion, std::string("\x00\x01\xFF\xFF\x00\x02\x00\x03", 8));
    // The values are signed 16-bit numbers, so FF FF is -1 and is written back as the same two
    // bytes.
    EXPECT_EQ(motion.values[1], -1);
    EXPECT_EQ(writeBody(motion), std::string("\x00\x01\xFF\xFF\x00\x02\x00\x03", 8));

    PacketAnalyzer analyzer;
    SyncOptionList list;
    ReceivedSync sync(kDescriptor + option(24, "abcd") + option(18, be32(3)));
    ASSERT_TRUE(analyzer.analyzeSyncPacket(&sync.packet, &list));
    ASSERT_EQ(list.count(), 2);
    // Option 24 stays in the list but reports a length of 0 despite its four-byte body. Those
    // bytes are still stepped over, or option 18 after it would not read as 3.
    EXPECT_EQ(list.at(0)->optionLength(), 0);
    EXPECT_EQ(static_cast<MaxMediaSizeOption*>(list.at(1))->size(), 3u);
    list.deleteAllOptions();
}

}  // namespace
