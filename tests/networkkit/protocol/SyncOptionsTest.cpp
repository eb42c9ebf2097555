#include <gtest/gtest.h>

#include <string>

#include "networkkit/protocol/PacketAnalyzer.h"
#include "networkkit/protocol/SyncOptions.h"

namespace {

std::string be16(uint16_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
std::string be32(uint32_t v) { return be16(static_cast<uint16_t>(v >> 16)) + be16(static_cast<uint16_t>(v)); }
std::string wireString(const std::string& t) { return be16(static_cast<uint16_t>(t.size())) + t + '\0'; }
std::string option(int id, const std::string& body) {
    return std::string(1, static_cast<char>(id)) + be16(static_cast<uint16_t>(body.size())) + body;
}
const std::string kDescriptor("VEVO\x01\x00\x01\x01", 8);

// Reads one option body through its own class.
template <typename T>
void readBody(T& option, std::string body) {
    ByteBuffer view;
    view.wrap(body.data(), static_cast<int>(body.size()), BigEndian);
    option.readFrom(&view);
}

template <typename T>
std::string writeBody(const T& option) {
    Packet packet;
    packet.clear();
    const int n = option.writeTo(&packet);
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
        packet.wrap(bytes.data(), static_cast<int>(bytes.size()), BigEndian);
    }
    std::string bytes;
    Packet packet{true};
};

class SyncReading : public ::testing::Test {
protected:
    ~SyncReading() override { list.deleteAllOptions(); }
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
    EXPECT_EQ(std::string(packet.buffer(), static_cast<size_t>(packet.remaining())),
              std::string("\x06\x17\x00\x01\x00\x00\x00\x0C"
                          "VEVO\x01\x00\x01\x01\x0D\x00\x00\x00",
                          20));
}

TEST(SyncPacket, DescriptorCompatibility) {
    const struct {
        std::string descriptor;
        bool accepted;
    } cases[] = {
        {std::string("VEVO\x01\x00\x01\x01", 8), true},
        {std::string("VEVO\x02\xFF\x01\x01", 8), true},
        {std::string("VEVO\x02\x00\x01\x01", 8), false},
        {std::string("VEVO\x80\x00\x01\x01", 8), true},
        {std::string("VEVX\x01\x00\x01\x01", 8), false},
        {std::string("ABCD\x00\xFF\x01\x01", 8), false},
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
    EXPECT_EQ(list.count(), 2);
    EXPECT_EQ(list.getOptionByID(13), list.at(0));
    for (int zeros = 1; zeros <= 3; ++zeros) {
        list.deleteAllOptions();
        ASSERT_TRUE(read(kDescriptor + option(18, be32(7)) + std::string(static_cast<size_t>(zeros), '\0')));
        EXPECT_EQ(list.count(), 1);
    }
    list.deleteAllOptions();
    EXPECT_TRUE(read(kDescriptor));
    EXPECT_EQ(list.count(), 0);
}

TEST_F(SyncReading, MalformedBodiesAreRefusedNotAsserted) {
    const struct {
        const char* name;
        std::string payload;
    } cases[] = {
        {"descriptor cut short", std::string("VEVO\x01", 5)},
        {"option longer than the body", kDescriptor + std::string("\x12\x00\x08\x00\x00", 5)},
        {"body reads past its declared length", kDescriptor + option(16, be32(1) + be16(10) + "ab")},
        {"string without its zero", kDescriptor + option(16, be32(1) + be16(2) + "abc")},
        {"seventeen profiles", kDescriptor + option(1, std::string(1, 17) + std::string(51, '\1'))},
        {"profile count beyond the body", kDescriptor + option(1, std::string("\x05\x01\x00\xFF", 4))},
        {"live query count beyond the body", kDescriptor + option(19, be32(1000) + be32(1))},
        {"nine disk texts", kDescriptor + option(28, std::string(1, 9) + std::string(27, '\0'))},
    };
    for (const auto& c : cases) {
        list.deleteAllOptions();
        EXPECT_FALSE(read(c.payload)) << c.name;
        EXPECT_EQ(list.count(), 0) << c.name;
    }
}

TEST(OptionCatalogue, ProfileList) {
    ProfileList profiles;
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
    readBody(negative, std::string("\x90\x01\x00\xFF", 4));
    EXPECT_EQ(negative.count(), 0);
}

TEST(OptionCatalogue, ProductInfoKeepsOnlyKnownValues) {
    ProductInfo product;
    readBody(product, std::string(1, 9) + be32(205) + wireString("a") + wireString("b"));
    EXPECT_EQ(product.productType(), 0);
    EXPECT_EQ(product.productCode(), 0u);
    readBody(product, std::string(1, 2) + be32(204) + wireString("a") + wireString("b"));
    EXPECT_EQ(product.productType(), 2);
    EXPECT_EQ(product.productCode(), 204u);
    EXPECT_EQ(product.optionLength(), 13);
}

TEST(OptionCatalogue, OemNameIsCutAtThirtyTwo) {
    RemoteOemInfo oem;
    EXPECT_STREQ(oem.makerName(), "Unknown");
    readBody(oem, be32(5) + wireString(std::string(40, 'n')));
    EXPECT_EQ(std::string(oem.makerName()), std::string(32, 'n'));
    EXPECT_EQ(oem.optionLength(), 39);
}

TEST(OptionCatalogue, LiveQueryCollapsesRepeats) {
    LiveQueryOption query;
    readBody(query, be32(3) + be32(4) + be32(1) + be32(4));
    EXPECT_TRUE(query.has(1));
    EXPECT_TRUE(query.has(4));
    EXPECT_EQ(writeBody(query), be32(2) + be32(1) + be32(4));
    readBody(query, be32(0xFFFFFFFF));
    EXPECT_TRUE(query.types().empty());
}

TEST(SetupOptions, DigitalSignageLengthsAndRoundTrip) {
    DigitalSignageImportOption option;
    EXPECT_EQ(option.optionLength(), 19);
    EXPECT_EQ(writeBody(option).size(), 19u);
    option.types().add(DigitalSignageImportType("ab", 5, "c"));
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
    readBody(longText, wireString(std::string(300, 't')) + std::string(7, '\0') + '\x09' + wireString("z"));
    EXPECT_EQ(std::string(longText.text1()).size(), 255u);
    EXPECT_EQ(longText.value(), 9);
    EXPECT_STREQ(longText.text2(), "z");
    EXPECT_EQ(longText.length(), 255 + 1 + 14);
}

TEST(SetupOptions, MotionAndPrivacyZones) {
    MotionZoneOption motion;
    readBody(motion, std::string("\x00\x01\xFF\xFF\x00\x02\x00\x03", 8));
    EXPECT_EQ(motion.values[1], -1);
    EXPECT_EQ(writeBody(motion), std::string("\x00\x01\xFF\xFF\x00\x02\x00\x03", 8));

    PacketAnalyzer analyzer;
    SyncOptionList list;
    ReceivedSync sync(kDescriptor + option(24, "abcd") + option(18, be32(3)));
    ASSERT_TRUE(analyzer.analyzeSyncPacket(&sync.packet, &list));
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.at(0)->optionLength(), 0);
    EXPECT_EQ(static_cast<MaxMediaSizeOption*>(list.at(1))->size(), 3u);
    list.deleteAllOptions();
}

}  // namespace
