/*
 * Runs answer bodies through the processor map and checks which answer class each id reaches,
 * which field values come out and which bodies are refused. Feed finds the processor by id and
 * gives it a header and a reader over the body; the processor hands the decoded answer to
 * RecordingOwner, whose copies the tests then inspect. Those copies last for the whole test and a
 * later answer of the same type overwrites the earlier one, so expectations have to follow the
 * Feed they belong to. Bodies come from byte lists, from serialized answer objects, or from the
 * simulated DVR, whose body builders are used here without starting it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>

#include "DIRALibrary/src/DIRA_VeltroH/VrHAnswer.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHProcessor.h"
#include "WireTestUtil.h"
#include "simulators/veltroh/VeltroHPeer.h"

using namespace VrH;
using vhtest::Ascii;
using vhtest::Bytes;
using vhtest::Concat;

namespace {

// Stands in for the back-end: remembers which answer class each packet reached.
struct RecordingOwner {
    std::string lastType;
    PckHeader lastHeader{0, 0, 0};
    int calls = 0;
    AnsDVRInfo dvrInfo;
    AnsLogin login;
    AnsDailyRecord daily;
    AnsRelayStatus relays;
    AnsSSF ssf;
    AnsBypass bypass;
    AnsTransportedVideo video;

    // Accepts whatever answer type a processor delivers. The call to keep picks a non-template
    // overload when one exists for T and otherwise the empty template, so an answer without a
    // field here is still recorded by type, header and count.
    template <typename T>
    bool OnPacket(PckHeader header, T& answer) {
        // The text of name() depends on the compiler, so tests compare it with typeid(...).name()
        // of the expected class and not with a literal.
        lastType = typeid(T).name();
        lastHeader = header;
        ++calls;
        keep(answer);
        return true;
    }
    template <typename T>
    void keep(T&) {}
    void keep(AnsDVRInfo& a) { dvrInfo = a; }
    void keep(AnsLogin& a) { login = a; }
    void keep(AnsDailyRecord& a) { daily = a; }
    void keep(AnsRelayStatus& a) { relays = a; }
    void keep(AnsSSF& a) { ssf = a; }
    void keep(AnsBypass& a) { bypass = a; }
    void keep(AnsTransportedVideo& a) { video = a; }
};

class AnswerProcessors : public ::testing::Test {
protected:
    AnswerProcessors() { FillProcessorMap(map); }

    // Feeds a body held in a buffer of exactly its size, so a read past it is caught.
    bool Feed(uint32_t id, const std::vector<uint8_t>& body, uint32_t result = 1) {
        auto it = map.find(id);
        if (it == map.end()) ADD_FAILURE() << std::hex << "no processor for 0x" << id;
        std::unique_ptr<uint8_t[]> exact;
        // An empty body leaves the pointer null, and the reader then gets a null pointer with
        // length 0.
        if (!body.empty()) {
            exact = std::make_unique<uint8_t[]>(body.size());
            std::memcpy(exact.get(), body.data(), body.size());
        }
        CPacketDeserializer reader(exact.get(), body.size());
        // The header's length is taken from the body actually passed. A shortened body therefore
        // comes with a matching length, and its refusal must come from decoding the content, not
        // from a header that disagrees with the reader.
        PckHeader header(id, result, static_cast<uint32_t>(body.size()));
        return it->second->Process(&owner, header, &reader);
    }

    ProcessorMap<RecordingOwner> map;
    RecordingOwner owner;
};

std::vector<uint8_t> TransportedVideoBody() {
    AnsTransportedVideo v;
    v.byChannel = 3;
    v.frame = {0xFF, 0xD8, 0xFF, 0xD9};
    return vhtest::Body(v);
}

std::vector<uint8_t> DailyBody() {
    // One table: a count byte, a channel byte and 1440 minute flags (24 * 60). Minute 600, which
    // is 10:00, is stored at body index 602 because of the two leading bytes.
    std::vector<uint8_t> body(2 + 1440, 0);
    body[0] = 1;
    body[1] = 5;
    body[2 + 600] = 1;
    return body;
}

TEST_F(AnswerProcessors, MapHoldsTwentyFiveIdsAndKeepsTheFirstOfARepeat) {
    EXPECT_EQ(map.size(), 25u);
    EXPECT_TRUE(map.count(PacketID::AnsSetPresetKey));
    EXPECT_FALSE(map.count(PacketID::AnsSetPreset));
    // The ids are written as numbers to pin the wire value to the class. An empty body is enough,
    // since these answers carry none.
    EXPECT_TRUE(Feed(0xAA030201, {}));
    EXPECT_EQ(owner.lastType, typeid(AnsControlPTZ).name());
    EXPECT_TRUE(Feed(0xAA030207, {}));
    EXPECT_EQ(owner.lastType, typeid(AnsGotoPreset).name());
    EXPECT_EQ(owner.lastHeader.dwID, 0xAA030207u);
}

TEST_F(AnswerProcessors, CatalogueExamples) {
    ASSERT_TRUE(Feed(PacketID::AnsDailyRecord, Bytes({0})));
    EXPECT_TRUE(owner.daily.tables.empty());
    ASSERT_TRUE(Feed(PacketID::AnsDailyRecord, DailyBody()));
    ASSERT_EQ(owner.daily.tables.size(), 1u);
    EXPECT_EQ(owner.daily.tables[0].byChannel, 5);
    EXPECT_EQ(owner.daily.tables[0].byMinutes[600], 1);
    EXPECT_EQ(owner.daily.tables[0].byMinutes[601], 0);

    // The data field takes whatever follows channel and kind, so a body of just those two bytes is
    // complete and leaves it empty.
    ASSERT_TRUE(Feed(PacketID::AnsSSF, Bytes({2, 1})));
    EXPECT_EQ(owner.ssf.byChannel, 2);
    EXPECT_EQ(owner.ssf.byKind, 1);
    EXPECT_TRUE(owner.ssf.data.empty());

    // The count is two bytes, high byte first, followed by one byte per relay: 00 03 means three
    // relays, and both 01 and FF read as true.
    ASSERT_TRUE(Feed(PacketID::AnsRelayStatus, Bytes({0x00, 0x03, 0x01, 0x00, 0xFF})));
    EXPECT_EQ(owner.relays.relays, (std::vector<bool>{true, false, true}));

    // The text is the whole body, and a closing zero byte is kept as part of it, giving size 3 and
    // not 2.
    ASSERT_TRUE(Feed(PacketID::AnsBypass, Bytes({'o', 'k', 0})));
    ASSERT_EQ(owner.bypass.strText.size(), 3u);
    EXPECT_EQ(owner.bypass.strText[2], '\0');

    ASSERT_TRUE(Feed(PacketID::AnsTransportedVideo, TransportedVideoBody()));
    EXPECT_EQ(owner.video.byChannel, 3);
    EXPECT_EQ(owner.video.frame, Bytes({0xFF, 0xD8, 0xFF, 0xD9}));
}

TEST_F(AnswerProcessors, LoginCameraMaskBitThirtyOneIsChannelZero) {
    AnsLogin written;
    written.dwCameraMask = 0x80000001;
    written.dwPTZMask = 0x40000000;
    written.cameras[2].dwValue1 = 0x11223344;
    written.names = {"front", "back"};
    ASSERT_TRUE(Feed(PacketID::AnsLogin, vhtest::Body(written)));
    // Channel ch sits at bit 31 - ch. The mask 0x80000001 has bits 31 and 0 set and so names
    // channels 0 and 31; the PTZ mask 0x40000000 has bit 30 set and names channel 1.
    for (unsigned ch = 0; ch < 32; ++ch) {
        EXPECT_EQ(ChannelInMask(owner.login.dwCameraMask, ch), ch == 0 || ch == 31) << ch;
    }
    EXPECT_TRUE(ChannelInMask(owner.login.dwPTZMask, 1));
    EXPECT_EQ(owner.login.cameras[2].dwValue1, 0x11223344u);
    EXPECT_EQ(owner.login.names, (std::vector<std::string>{"front", "back"}));
    // Channel 32 has no bit in the mask and must be reported as absent even when all bits are set.
    EXPECT_FALSE(ChannelInMask(0xFFFFFFFF, 32));
}

TEST_F(AnswerProcessors, ReadsTheSimulatedDvrsAnswers) {
    peer::VeltroHPeerConfig config;
    config.channels = {{"Gate", false}, {"Yard", true}, {"Hall", false}};
    config.relayCount = 4;
    peer::VeltroHPeer dvr(config);

    ASSERT_TRUE(Feed(PacketID::AnsLogin, dvr.loginAnswerBody()));
    // Three channels fill bits 31, 30 and 29, which gives 0xE0000000. Only the second one, Yard,
    // has PTZ, so the other mask is bit 30 alone.
    EXPECT_EQ(owner.login.dwCameraMask, 0xE0000000u);
    EXPECT_EQ(owner.login.dwPTZMask, 0x40000000u);
    EXPECT_EQ(owner.login.names, (std::vector<std::string>{"Gate", "Yard", "Hall"}));

    ASSERT_TRUE(Feed(PacketID::AnsDVRInfo, dvr.dvrInfoAnswerBody()));
    EXPECT_EQ(owner.dvrInfo.byChannelCount, 3);
    EXPECT_EQ(owner.dvrInfo.byRelayCount, 4);
    EXPECT_EQ(owner.dvrInfo.channels[1].strName, "Yard");
    EXPECT_TRUE(owner.dvrInfo.channels[1].HasPTZ());
    EXPECT_FALSE(owner.dvrInfo.channels[2].HasPTZ());
}

TEST_F(AnswerProcessors, DvrInfoWithMoreThanThirtyTwoChannelsKeepsThirtyTwo) {
    peer::VeltroHPeerConfig config;
    config.channels.clear();
    for (int i = 0; i < 40; ++i) {
        std::string name = "C";
        name += std::to_string(i);
        config.channels.push_back({name, i == 39});
    }
    peer::VeltroHPeer dvr(config);
    ASSERT_TRUE(Feed(PacketID::AnsDVRInfo, dvr.dvrInfoAnswerBody()));
    // The count stays at the 40 the DVR announced although 32 channels are kept, so it must not be
    // used unchecked as the bound of a loop over channels.
    EXPECT_EQ(owner.dvrInfo.byChannelCount, 40);
    EXPECT_EQ(owner.dvrInfo.channels[31].strName, "C31");

    // RecordingOwner keeps answers by this same assignment, so it has to carry over the channels
    // and leave the id intact.
    AnsDVRInfo copy;
    copy = owner.dvrInfo;
    EXPECT_EQ(copy.ID(), PacketID::AnsDVRInfo);
    EXPECT_EQ(copy.channels[31].strName, "C31");
}

TEST_F(AnswerProcessors, EveryTruncationOfEveryAnswerIsRefused) {
    peer::VeltroHPeer dvr;
    struct Case {
        uint32_t id;
        std::vector<uint8_t> body;
        size_t fixedPart;  // bytes before a trailing rest-of-body field (or the whole body)
    };
    // SIZE_MAX marks bodies in which every byte is required. A fixedPart of 0 marks pure text,
    // which may end anywhere. AnsSSF has 2: cuts to 0 or 1 byte must throw, while cuts to 2, 3 or
    // 4 bytes only shorten its data.
    const std::vector<Case> cases = {
        {PacketID::AnsBypass, Ascii("DVR_INFO_VER = 1.0.1.50\n"), 0},
        {PacketID::AnsLogin, dvr.loginAnswerBody(), SIZE_MAX},
        {PacketID::AnsJpegLogin, dvr.jpegLoginAnswerBody(), SIZE_MAX},
        {PacketID::AnsHwInfo, Bytes({1, 2}), SIZE_MAX},
        {PacketID::AnsOSInfo, Bytes({1, 2, 3, 4}), SIZE_MAX},
        {PacketID::AnsProtoVersion, Bytes({1, 2, 3, 4}), SIZE_MAX},
        {PacketID::AnsDVRInfo, dvr.dvrInfoAnswerBody(), SIZE_MAX},
        {PacketID::AnsSystemStatus, Ascii("S=1\n"), 0},
        {PacketID::AnsTransportedVideo, TransportedVideoBody(), 29},
        {PacketID::AnsMonthlyRecord, Bytes({0, 0, 0, 5}), SIZE_MAX},
        {PacketID::AnsDailyRecord, DailyBody(), SIZE_MAX},
        {PacketID::AnsSSF, Bytes({1, 0, 9, 9, 9}), 2},
        {PacketID::AnsRelayStatus, Bytes({0, 3, 1, 0, 1}), SIZE_MAX},
        {PacketID::AnsNextVODFile, Bytes({1}), SIZE_MAX},
        {PacketID::AnsOpenVODChannel, Bytes({1}), SIZE_MAX},
        {PacketID::AnsCloseLiveChannel, Bytes({1}), SIZE_MAX},
        {PacketID::AnsCloseVODChannel, Bytes({1}), SIZE_MAX},
        {PacketID::AnsPauseVODChannel, Bytes({1}), SIZE_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "answer 0x" << c.id);
        EXPECT_TRUE(Feed(c.id, c.body));
        // With SIZE_MAX replaced by the body size, n stays below fixed throughout the loop and
        // each cut is expected to throw.
        const size_t fixed = c.fixedPart == SIZE_MAX ? c.body.size() : c.fixedPart;
        for (size_t n = 0; n < c.body.size(); ++n) {
            std::vector<uint8_t> cut(c.body.begin(), c.body.begin() + static_cast<long>(n));
            if (n < fixed) {
                EXPECT_THROW(Feed(c.id, cut), MalformedPacketException) << "cut at " << n;
            } else {
                EXPECT_NO_THROW(Feed(c.id, cut)) << "cut at " << n;
            }
        }
    }
    // Answers without a body take an empty reader.
    for (uint32_t id :
         {PacketID::AnsKeepAlive, PacketID::AnsSetPresetKey, PacketID::AnsControlPTZ, PacketID::AnsGotoPreset,
          PacketID::AnsOpenJpegLiveChannel, PacketID::AnsOpenVODIPlayChannel, PacketID::AnsControlRelay}) {
        EXPECT_TRUE(Feed(id, {}));
    }
}

TEST_F(AnswerProcessors, CountsBeyondTheBodyAreRefused) {
    // A daily record announcing 200 tables with one present; a login whose name list claims 65535 names.
    auto daily = DailyBody();
    // 200 tables would need 1 + 200 * 1441 = 288201 bytes, and the body has 1442.
    daily[0] = 200;
    EXPECT_THROW(Feed(PacketID::AnsDailyRecord, daily), MalformedPacketException);
    auto login = peer::VeltroHPeer().loginAnswerBody();
    // The name count follows 19 leading bytes and 32 camera records of 24 bytes each, at offset
    // 787. Setting both of its bytes to FF claims 65535 names. A change to the login layout has to
    // be repeated in this sum.
    const size_t namesAt = 2 + 1 + 16 + 32 * 24;
    login[namesAt] = 0xFF;
    login[namesAt + 1] = 0xFF;
    EXPECT_THROW(Feed(PacketID::AnsLogin, login), MalformedPacketException);
}

// Some compilers return type names such as "class VrH::AnsLogin", others a mangled form without a
// blank. The second kind yields an empty string, so callers can't count on getting a class name.
TEST(VeltroHProcessor, ClassNameIsTheTextAfterTheFirstBlank) {
    EXPECT_EQ(ClassNameFromTypeName("class VrH::AnsLogin"), "VrH::AnsLogin");
    EXPECT_EQ(ClassNameFromTypeName("N3VrH8AnsLoginE"), "");
    EXPECT_EQ(ClassNameFromTypeName(""), "");
    EXPECT_EQ(ClassNameFromTypeName("x"), "");
}

}  // namespace
