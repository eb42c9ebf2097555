/*
 * Checks the text form of IMSP messages in both directions. Requests are built from their
 * arguments, written out, and compared either byte for byte or by parsing their XML content back
 * into a list of fields. Responses are filled through setHeader, setContent and resultCode, and
 * must turn bad content into a result code instead of failing in the parser. The small lookup and
 * number functions that both sides lean on are tested at the edges of their ranges.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "DIRALibrary/src/DIRA_Pravik/PravikLib/pravikrequests.h"
#include "PravikTestUtil.h"

using namespace pravik_test;

namespace {

using namespace Pravik;

// The two namespace values expected on the root element of a request's content; they are compared
// as plain text, so a changed character or slash fails.
const char kXsi[] = "http://www.w3.org/2001/XMLSchema-instance";
const char kXsd[] = "http://www.w3.org/2001/XMLSchema";

TEST(ImspRequest, KeepAliveIsTheExactTextOfTheProtocol) {
    IMSPRequest keepAlive;
    keepAlive.setCommand(ImspKeepAlive);
    const std::string text = written(keepAlive);
    EXPECT_EQ(text,
              "IMSP/1.0\r\n"
              "Command: KeepAlive\r\n"
              "ContentEncoding: None\r\n"
              "ContentLength: 0\r\n"
              "MessageID: 0x00000001\r\n"
              "Content: \r\n"
              "\r\n");
    // The lines add up as 10 + 20 + 23 + 18 + 23 + 11 + 2 bytes, each with its CR and LF. An empty
    // content still leaves its "Content: " label and the blank line that ends the message.
    EXPECT_EQ(text.size(), 107u);
}

TEST(ImspRequest, DeviceInfoHasNoContentAndItsOwnMessageId) {
    IMSPRequest info;
    info.setCommand(ImspDeviceInfo);
    const std::string text = written(info);
    EXPECT_NE(text.find("Command: NDeviceInfo\r\n"), std::string::npos);
    EXPECT_NE(text.find("ContentLength: 0\r\nMessageID: 0x00000003\r\nContent: \r\n\r\n"), std::string::npos);
}

TEST(ImspRequest, MessageIdIsTheCommandIdInUpperCaseHex) {
    struct Case {
        // A factory rather than a request, because the cases are of different classes and a list
        // of unique_ptr could not be copied out of a braced initializer.
        std::function<std::unique_ptr<IMSPRequest>()> make;
        const char* command;
        const char* messageId;
    };
    // The number is padded to eight digits. Ids 10 and 13 are the telling cases, as they come out
    // as 0000000A and 0000000D, where lower-case or decimal output would differ.
    const Case cases[] = {
        {[] { return std::make_unique<RequestLogin>("u", "p"); }, "Login", "0x00000002"},
        {[] { return std::make_unique<RequestStopSearch>("s", 1); }, "NStopSearch", "0x0000000A"},
        {[] { return std::make_unique<RequestPtz>(0, "PTZStop", -1, -1); }, "NPTZCommand", "0x0000000D"},
    };
    for (const Case& c : cases) {
        auto request = c.make();
        EXPECT_STREQ(request->header("Command"), c.command);
        EXPECT_STREQ(request->header("MessageID"), c.messageId);
        EXPECT_STREQ(request->commandName(), c.command);
    }
}

TEST(ImspRequest, HeadersComeOutInNameOrderWithTheExactContentLength) {
    // A user name long enough to grow the content beyond its first 1,024 bytes.
    const std::string longName(2000, 'n');
    RequestLogin login(longName.c_str(), "secret");
    const std::string text = written(login);
    const std::string content = contentOf(login);
    // Guards the test itself: if the content fitted into the first 1,024 bytes, the growth would
    // go untested and the checks below would still pass.
    ASSERT_GT(content.size(), 1024u);
    // Command, ContentEncoding, ContentLength and MessageID stand in alphabetical order. Content
    // comes last and is not sorted among them, since the body follows its label directly.
    const std::string expectedHead = "IMSP/1.0\r\nCommand: Login\r\nContentEncoding: None\r\nContentLength: " +
                                     std::to_string(content.size()) + "\r\nMessageID: 0x00000002\r\nContent: ";
    ASSERT_EQ(text.compare(0, expectedHead.size(), expectedHead), 0) << text.substr(0, 120);
    // The length header counts the XML alone; the two line ends after it are not part of
    // ContentLength.
    EXPECT_EQ(text.substr(expectedHead.size()), content + "\r\n\r\n");
}

TEST(ImspCommand, SettingAHeaderAgainReplacesIt) {
    IMSPResponse response;
    // One value is set as a number and the other as text, and both go to the same entry. After 5
    // and then "12" a single header is left, and contentLength reads it as 12.
    response.setHeader("ContentLength", 5);
    response.setHeader("ContentLength", "12");
    EXPECT_EQ(response.headers().size(), 1u);
    EXPECT_EQ(response.contentLength(), 12);
}

TEST(ImspCommand, CommandNamesOutsideTheTableAreEmpty) {
    // Id 13 is the last one with a name, so 14 is the first past the end. The largest unsigned
    // value would become -1 if it were ever handled as a signed index, and must give empty text
    // too.
    EXPECT_STREQ(imspCommandName(0), "");
    EXPECT_STREQ(imspCommandName(13), "NPTZCommand");
    EXPECT_STREQ(imspCommandName(14), "");
    EXPECT_STREQ(imspCommandName(0xFFFFFFFFu), "");
}

TEST(ImspCommand, DecimalConversionIsTheStandardOneWithoutOverflow) {
    // Leading blanks and a sign are accepted, reading stops at the first character that is no
    // digit, and text without digits gives 0. Numbers too large for an int stop at its limits
    // instead of wrapping. The lowest int is written as a subtraction because 2147483648 alone
    // does not fit an int.
    const std::pair<const char*, int> cases[] = {
        {" 16", 16},
        {"16abc", 16},
        {"abc", 0},
        {"-405", -405},
        {"+7", 7},
        {"", 0},
        {"99999999999999999999", 2147483647},
        {"-99999999999999999999", -2147483647 - 1},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(imspDecimal(text), value) << text;
    }
}

TEST(ImspResponse, ContentParsesOrMarksTheAnswerMalformed) {
    IMSPResponse response;
    response.resultCode() = 200;
    // A length of 0 means there is no content, so the "x" is not parsed: the result code stays 200
    // and the document stays without a root.
    response.setContent("x", 0);
    EXPECT_EQ(response.resultCode(), 200);
    EXPECT_EQ(response.xmlDoc().RootElement(), nullptr);

    const char good[] = "<?xml version=\"1.0\"?><A><B>1</B></A>";
    response.setContent(good, static_cast<int>(std::strlen(good)));
    EXPECT_EQ(response.resultCode(), 200);
    ASSERT_NE(response.xmlDoc().RootElement(), nullptr);

    IMSPResponse truncated;
    truncated.resultCode() = 200;
    // The first 30 bytes are the 21 of the declaration, then "<A><B>1" and the "</" of a closing
    // tag, so the text breaks off inside the markup. The 200 set before is replaced by
    // kMalformedContent.
    truncated.setContent(good, 30);
    EXPECT_EQ(truncated.resultCode(), IMSPResponse::kMalformedContent);
}

TEST(ImspResponse, AbsurdlyDeepXmlIsMalformedNotACrash) {
    // Plain nesting, and nesting disguised with "/>" in text and in quoted values.
    for (const std::string unit : {"<a>", "<a>/>", "<a x=\"/>\">"}) {
        std::string deep;
        // TinyXML parses nested elements by recursion, so 200,000 open elements could exhaust the
        // stack; the depth has to be judged before the parser runs. In the second and third unit
        // the "/>" closes nothing. A count that took it for the end of an element would go up and
        // down by one and miss the depth.
        for (int i = 0; i < 200000; ++i) deep += unit;
        IMSPResponse response;
        response.resultCode() = 200;
        response.setContent(deep.data(), static_cast<int>(deep.size()));
        EXPECT_EQ(response.resultCode(), IMSPResponse::kMalformedContent) << unit;
        EXPECT_EQ(response.xmlDoc().RootElement(), nullptr) << unit;
    }

    // Ordinary nesting, empty elements and comments are read as usual.
    const std::string usual = "<?xml version=\"1.0\"?><!-- c --><A><B><C/><D>1</D></B><E x=\"1/2\"/></A>";
    // The counterpart to the deep cases: a real "/>", a comment, and a slash inside a quoted value
    // must not make the depth check refuse a shallow document.
    IMSPResponse ok;
    ok.resultCode() = 200;
    ok.setContent(usual.data(), static_cast<int>(usual.size()));
    EXPECT_EQ(ok.resultCode(), 200);
    ASSERT_NE(ok.xmlDoc().RootElement(), nullptr);
}

TEST(ImspResponse, ResetEmptiesEverything) {
    IMSPResponse response;
    // Each part is given a value other than its empty one first, so the checks after reset cannot
    // pass merely because nothing was set.
    response.setCommand(ImspLogin);
    response.setHeader("ContentLength", "30");
    response.resultCode() = 405;
    const char xml[] = "<A><B>1</B></A>";
    response.setContent(xml, static_cast<int>(std::strlen(xml)));
    response.reset();
    EXPECT_EQ(response.command(), ImspNone);
    EXPECT_EQ(response.contentLength(), 0);
    EXPECT_EQ(response.resultCode(), 0);
    EXPECT_EQ(response.content().position(), 0);
    EXPECT_EQ(response.xmlDoc().RootElement(), nullptr);
    EXPECT_FALSE(response.xmlDoc().Error());
}

// ---- The requests' contents ----

struct ContentCase {
    // Becomes part of the test's name, so it has to be unique in the table and made of letters,
    // digits and underscores, as GoogleTest requires.
    const char* name;
    // Builds a fresh request for the test. A parameter has to be copyable, which a std::function
    // is and a unique_ptr is not.
    std::function<std::unique_ptr<IMSPRequest>()> make;
    const char* root;
    const char* encoding;
    // The root's children in document order. The whole list is compared, so a missing, extra or
    // misplaced child fails.
    Fields fields;
};

class RequestContent : public testing::TestWithParam<ContentCase> {};

TEST_P(RequestContent, BuildsTheDeclarationRootAndChildrenInOrder) {
    const ContentCase& c = GetParam();
    auto request = c.make();
    const std::string content = contentOf(*request);
    EXPECT_EQ(content.find('\n'), std::string::npos) << "printed without line breaks";
    // The header is text, so the size is turned into decimal text for the comparison.
    EXPECT_STREQ(request->header("ContentLength"), std::to_string(content.size()).c_str());

    TiXmlDocument doc;
    // Parsing the content back undoes the escaping, so the table can hold plain text: a user
    // "a<b&c" is expected as just that, although the bytes sent are escaped.
    doc.Parse(content.c_str());
    ASSERT_FALSE(doc.Error()) << content;
    const TiXmlDeclaration* decl = doc.FirstChild()->ToDeclaration();
    ASSERT_NE(decl, nullptr);
    EXPECT_STREQ(decl->Version(), "1.0");
    EXPECT_STREQ(decl->Encoding(), c.encoding);
    const TiXmlElement* root = doc.RootElement();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->Value(), c.root);
    // The attributes are walked in order, first xsi and then xsd; looking them up by name would
    // not notice a swap.
    const TiXmlAttribute* a = root->FirstAttribute();
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->Name(), "xmlns:xsi");
    EXPECT_STREQ(a->Value(), kXsi);
    ASSERT_NE(a->Next(), nullptr);
    EXPECT_STREQ(a->Next()->Name(), "xmlns:xsd");
    EXPECT_STREQ(a->Next()->Value(), kXsd);
    EXPECT_EQ(childrenOf(root), c.fields);
}

// The channel mask 0x80000001 has bits 0 and 31 set and gives "0,31", while an empty mask gives an
// empty element, not a missing one. Search codes use only the arguments they need: 0, 1 and 6
// carry the speed, 5 carries the time, and the 9 and 77 given to the steps do not appear. For PTZ,
// -1 leaves a child out, whereas 0 is written. Record times keep their low 32 bits, read as
// signed: 2^31 becomes -2147483648 and 2^32 + 5 becomes 5.
const ContentCase kContentCases[] = {
    {"LoginEmptyPassword",
     [] { return std::make_unique<RequestLogin>("admin", ""); },
     "LoginInfo",
     "utf-8",
     {{"Name", "admin"}, {"Password", ""}, {"HostType", "CMS"}}},
    {"LoginSession",
     [] { return std::make_unique<RequestLoginSession>("SID-1", "PlayBackSession"); },
     "SessionInfo",
     "utf-8",
     {{"MasterSessionID", "SID-1"}, {"SessionType", "PlayBackSession"}}},
    {"StartVideo",
     [] { return std::make_unique<RequestStartVideo>(3, 0); },
     "NStartVideo",
     "utf-8",
     {{"ChannelNo", "3"}, {"StreamNo", "0"}}},
    {"StopVideo",
     [] { return std::make_unique<RequestStopVideo>(33, 1); },
     "NStopVideo",
     "utf-8",
     {{"ChannelNo", "33"}, {"StreamNo", "1"}}},
    {"CameraInfoDeclaresUtf16",
     [] { return std::make_unique<RequestCameraInfo>(2); },
     "NCameraInfo",
     "utf-16",
     {{"ChannelNo", "2"}}},
    {"CameraStatusDeclaresUtf16",
     [] { return std::make_unique<RequestCameraStatus>(7); },
     "NCameraStatus",
     "utf-16",
     {{"ChannelNo", "7"}}},
    {"StartSearchFirstAndLastChannel",
     [] { return std::make_unique<RequestStartSearch>("PB", static_cast<int>(0x80000001u)); },
     "NStartSearch",
     "utf-8",
     {{"StreamSessionID", "PB"}, {"Channels", "0,31"}}},
    {"StopSearchNoChannel",
     [] { return std::make_unique<RequestStopSearch>("PB", 0); },
     "NStopSearch",
     "utf-8",
     {{"StreamSessionID", "PB"}, {"Channels", ""}}},
    {"PlayForwardCarriesSpeed",
     [] { return std::make_unique<RequestSearchCommand>("PB", 0, 52, 0); },
     "NSearchCommand",
     "utf-8",
     {{"StreamSessionID", "PB"}, {"SearchCommand", "PlayFWD"}, {"Speed", "52"}}},
    {"PlayBackward",
     [] { return std::make_unique<RequestSearchCommand>("PB", 1, 50, 0); },
     "NSearchCommand",
     "utf-8",
     {{"StreamSessionID", "PB"}, {"SearchCommand", "PlayBWD"}, {"Speed", "50"}}},
    {"StepForwardPlain",
     [] { return std::make_unique<RequestSearchCommand>("PB", 2, 9, 77); },
     "NSearchCommand",
     "utf-8",
     {{"StreamSessionID", "PB"}, {"SearchCommand", "StepFWD"}}},
    {"StepBackwardSkipsToKeyFrames",
     [] { return std::make_unique<RequestSearchCommand>("PB", 3, 9, 77); },
     "NSearchCommand",
     "utf-8",
     {{"StreamSessionID", "PB"}, {"SearchCommand", "StepBWD"}, {"SkipMode", "KeyFrame"}}},
    {"StopPlain",
     [] { return std::make_unique<RequestSearchCommand>("PB", 4, -1, 0); },
     "NSearchCommand",
     "utf-8",
     {{"StreamSessionID", "PB"}, {"SearchCommand", "Stop"}}},
    {"SeekCarriesTimeAndOption",
     [] { return std::make_unique<RequestSearchCommand>("PB", 5, 0, 1500000000); },
     "NSearchCommand",
     "utf-8",
     {{"StreamSessionID", "PB"},
      {"SearchCommand", "SeekTime"},
      {"SeekTime", "1500000000"},
      {"SeekOption", "ForwardNearstTime"}}},
    {"SetSpeed",
     [] { return std::make_unique<RequestSearchCommand>("PB", 6, 3, 0); },
     "NSearchCommand",
     "utf-8",
     {{"StreamSessionID", "PB"}, {"SearchCommand", "SetSpeed"}, {"Speed", "3"}}},
    {"UnknownSearchCodeIsEmpty",
     [] { return std::make_unique<RequestSearchCommand>("PB", 9, 3, 5); },
     "NSearchCommand",
     "utf-8",
     {{"StreamSessionID", "PB"}, {"SearchCommand", ""}}},
    {"RecordDataPerHour",
     [] { return std::make_unique<RequestRecordData>("PB", 4, 1000, 2000, 5); },
     "NGetRecordData",
     "utf-8",
     {{"StreamSessionID", "PB"},
      {"ChannelNo", "4"},
      {"StartTime", "1000"},
      {"EndTime", "2000"},
      {"Resolution", "PerHour"}}},
    {"RecordDataUnknownResolutionAndLowThirtyTwoBits",
     [] { return std::make_unique<RequestRecordData>("PB", 0, int64_t{1} << 31, (int64_t{1} << 32) + 5, 6); },
     "NGetRecordData",
     "utf-8",
     {{"StreamSessionID", "PB"},
      {"ChannelNo", "0"},
      {"StartTime", "-2147483648"},
      {"EndTime", "5"},
      {"Resolution", ""}}},
    {"PtzStopHasTwoChildren",
     [] { return std::make_unique<RequestPtz>(1, "PTZStop", -1, -1); },
     "NPTZCommand",
     "utf-8",
     {{"ChannelNo", "1"}, {"CommandType", "PTZStop"}}},
    {"PtzMoveWithSpeedZero",
     [] { return std::make_unique<RequestPtz>(1, "PTZMove", 0, 45); },
     "NPTZCommand",
     "utf-8",
     {{"ChannelNo", "1"}, {"CommandType", "PTZMove"}, {"Speed", "0"}, {"Command", "45"}}},
    {"PtzPresetCommandOnly",
     [] { return std::make_unique<RequestPtz>(2, "MovePreSet", -1, 1); },
     "NPTZCommand",
     "utf-8",
     {{"ChannelNo", "2"}, {"CommandType", "MovePreSet"}, {"Command", "1"}}},
    {"TextIsEscapedByThePrinter",
     [] { return std::make_unique<RequestLogin>("a<b&c", "p\"w"); },
     "LoginInfo",
     "utf-8",
     {{"Name", "a<b&c"}, {"Password", "p\"w"}, {"HostType", "CMS"}}},
};

// The case's own name is used in place of an index, so a failure tells which request it was.
INSTANTIATE_TEST_SUITE_P(Requests, RequestContent, testing::ValuesIn(kContentCases),
                         [](const testing::TestParamInfo<ContentCase>& info) { return std::string(info.param.name); });

TEST(RequestContentBytes, StartVideoIsOneLineWithNothingBetweenTheTags) {
    RequestStartVideo request(3, 0);
    // Compares the raw bytes, since parsing would hide differences in spacing. The blank before
    // "?>" in the declaration is part of the expected text.
    EXPECT_EQ(contentOf(request), std::string("<?xml version=\"1.0\" encoding=\"utf-8\" ?><NStartVideo xmlns:xsi=\"") +
                                      kXsi + "\" xmlns:xsd=\"" + kXsd +
                                      "\"><ChannelNo>3</ChannelNo><StreamNo>0</StreamNo></NStartVideo>");
}

TEST(RequestCodeTables, UnknownCodesGiveEmptyText) {
    // Code 6 is the last search command, so 7 is just past the end. Unknown codes give empty text
    // and not a null pointer, which is why a request built with one still has the element, only
    // empty.
    EXPECT_STREQ(pravikSearchCommandName(6), "SetSpeed");
    EXPECT_STREQ(pravikSearchCommandName(7), "");
    EXPECT_STREQ(pravikResolutionName(0), "PerSecond");
    EXPECT_STREQ(pravikResolutionName(3), "Per10Minute");
    EXPECT_STREQ(pravikResolutionName(255), "");
}

}  // namespace
