/*
 * Checks how a byte stream is cut into answers, stream frames, record-status frames and event
 * frames. Small builders make the raw bytes, a Feeder passes them to the parser together with what
 * the previous call left over, and a Recorder copies what the listener is told into comparable
 * units. The tests go from single examples to line reading, refused lengths, size bounds and
 * memory counts. The last group sends one mixed stream cut at each position and expects the same
 * units as from a single read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRA_Pravik/PravikLib/pravikresponseparser.h"
#include "basekit/Exception.h"

namespace {

using namespace Pravik;

using Bytes = std::vector<uint8_t>;

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The left operand is a copy, so chains such as before + c.unit + after leave their parts
// unchanged for later use.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Writes the lowest byte first, whatever the host's byte order: 0x0102 at 8 gives 02 01 00 00. The
// four bytes must exist already, as nothing is grown here.
void putLe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// The payload is left out when withPayload is false (for lengths that are refused).
Bytes streamFrame(uint8_t channel, uint8_t type, int32_t length, uint32_t time, uint8_t fill = 0x11,
                  bool withPayload = true) {
    // The length > 0 test keeps a negative length from turning into a huge size_t. Such a frame is
    // its 32 header bytes alone, with the negative value still written into the length field.
    Bytes f(32 + (withPayload && length > 0 ? static_cast<size_t>(length) : 0), fill);
    // The vector was filled with fill throughout; the header is cleared again so that fill marks
    // payload bytes only.
    std::fill(f.begin(), f.begin() + 32, 0);
    std::memcpy(f.data(), "PVSI", 4);
    f[4] = channel;
    f[6] = type;
    putLe32(f, 8, static_cast<uint32_t>(length));
    putLe32(f, 12, time);
    return f;
}

// The header takes 18 bytes, with the time at offset 5 and the length at 14, neither of them on a
// four-byte boundary. A negative length adds no status bytes but is still written into the field.
Bytes recordFrame(uint32_t time, uint8_t kind, int32_t length) {
    Bytes f(18, 0);
    std::memcpy(f.data(), "PVRS", 4);
    putLe32(f, 5, time);
    f[13] = kind;
    putLe32(f, 14, static_cast<uint32_t>(length));
    for (int i = 0; i < length; ++i) f.push_back(static_cast<uint8_t>(i % 3));
    return f;
}

Bytes eventFrame() {
    // An event frame carries no length: these 16 bytes are the whole unit, and the listener below
    // copies just as many.
    Bytes f(16, 0);
    std::memcpy(f.data(), "PVEA", 4);
    f[5] = 9;
    return f;
}

// ContentLength counts the content alone. The two CR LF pairs that close the answer lie outside
// it, so four bytes are left over when an answer comes last in the input.
Bytes answer(int result, const char* command, const char* messageId, const std::string& content) {
    std::string a = "IMSP/1.0\r\n" + std::to_string(result) + " Text\r\nCommand: " + command +
                    "\r\nContentEncoding: None\r\nContentLength: " + std::to_string(content.size()) +
                    "\r\nMessageID: " + messageId + "\r\nContent: " + content + "\r\n\r\n";
    return bytes(a);
}

// What the listener saw, one entry per unit.
struct Unit {
    char kind = 0;  // 'A' answer, 'S' stream, 'R' record status, 'E' event, 'D' dropped stream frame
    uint32_t command = 0;
    int result = 0;
    std::string content;
    Bytes frame;
    // Compares each field, so two unit lists are equal only if kind, order and bytes agree. Fields
    // that a kind does not use keep their defaults and compare equal.
    bool operator==(const Unit& o) const {
        return kind == o.kind && command == o.command && result == o.result && content == o.content && frame == o.frame;
    }
};

// Copies the bytes out during the call, because the parser uses its unit buffer again for later
// units while the tests compare after parsing has ended.
struct Recorder : IPravikResponseparserListener {
    std::vector<Unit> units;
    // Called with each answer, before it is recorded.
    std::function<void()> onAnswer;
    void onRecvImspResponse(IMSPResponse* r) override {
        // Runs while the parser is still handing the answer on, which lets a test look at the
        // memory count at that moment.
        if (onAnswer) onAnswer();
        Unit u;
        u.kind = 'A';
        u.command = r->command();
        u.result = r->resultCode();
        u.content.assign(reinterpret_cast<const char*>(r->content().bufferAt(0)),
                         static_cast<size_t>(r->content().position()));
        units.push_back(u);
    }
    void onRecvStreamFrame(LPPravikStreamFrame f) override {
        Unit u;
        u.kind = 'S';
        const uint8_t* p = f->bytes;
        // The size is taken from the frame's own length field: 32 header bytes plus the payload. A
        // wrongly read length therefore shows up as a different frame.
        u.frame.assign(p, p + 32 + f->payloadLength());
        units.push_back(u);
    }
    void onRecvRecordStatus(LPPravikRecordStatusInfo f) override {
        Unit u;
        u.kind = 'R';
        const uint8_t* p = f->bytes;
        u.frame.assign(p, p + 18 + f->statusLength());
        units.push_back(u);
    }
    void onRecvEventFrame(const uint8_t* f) override {
        Unit u;
        u.kind = 'E';
        u.frame.assign(f, f + 16);
        units.push_back(u);
    }
    // A dropped stream frame: kind 'D', its channel as the command.
    void onStreamFrameDropped(uint8_t channel) override {
        Unit u;
        u.kind = 'D';
        u.command = channel;
        units.push_back(u);
    }
};

// Feeds the parser the way a session does: the bytes it leaves unconsumed
// come first in the next call.
struct Feeder {
    PravikResponseParser parser;
    Recorder recorder;
    Bytes leftover;
    bool failed = false;

    // The parser keeps the recorder's address for its later calls, so a Feeder has to stay where
    // it was constructed.
    Feeder() { parser.init(&recorder); }
    Feeder(HeldBytes* held, const PravikBufferBounds& bounds) { parser.init(&recorder, held, bounds); }
    // The data in pieces of at most piece bytes (0: whole).
    void feedInPieces(const Bytes& data, size_t piece) {
        // With piece 0 the step is the whole size. Empty data would make that step 0, but then the
        // loop does not start.
        const size_t step = piece == 0 ? data.size() : piece;
        // Stops at the first failure, because after a refused length the rest of the input has no
        // meaning for the parser.
        for (size_t at = 0; at < data.size() && !failed; at += step) {
            feed(Bytes(data.begin() + static_cast<long>(at),
                       data.begin() + static_cast<long>(std::min(data.size(), at + step))));
        }
    }
    // Returns how many bytes at the end of the input were left unconsumed, or the parser's
    // negative error. For a 42-byte frame cut after 9 bytes, the first call keeps 9 and the second
    // parses 9 + 33 = 42 and keeps 0.
    int feed(const Bytes& chunk) {
        Bytes data = leftover;
        data.insert(data.end(), chunk.begin(), chunk.end());
        const int kept = parser.parse(data.data(), static_cast<int>(data.size()));
        if (kept < 0) {
            failed = true;
            leftover.clear();
            return kept;
        }
        EXPECT_LE(static_cast<size_t>(kept), data.size());
        // kept counts from the end of the data, not from its start: the unconsumed bytes are its
        // tail.
        leftover.assign(data.end() - kept, data.end());
        return kept;
    }
};

// Goes to the parser directly, without a Feeder, so the bytes left over by one call are not put in
// front of the next.
int parseOnce(PravikResponseParser& parser, const Bytes& data) {
    return parser.parse(data.data(), static_cast<int>(data.size()));
}

const char kLoginXml[] = "<?xml version=\"1.0\"?><LoginResult><SessionID>ABC-1</SessionID></LoginResult>";

// ---- Examples ----

TEST(ResponseParser, AStreamHeaderCutAfterNineBytesWaitsWhole) {
    Feeder f;
    const Bytes frame = streamFrame(2, 0x4D, 10, 77);
    EXPECT_EQ(f.feed(Bytes(frame.begin(), frame.begin() + 9)), 9);
    EXPECT_TRUE(f.recorder.units.empty());
    EXPECT_EQ(f.feed(Bytes(frame.begin() + 9, frame.end())), 0);
    ASSERT_EQ(f.recorder.units.size(), 1u);
    EXPECT_EQ(f.recorder.units[0].frame, frame);
}

TEST(ResponseParser, JunkBeforeAMagicIsDroppedAndOnlyTheUnitWaits) {
    PravikResponseParser parser;
    Recorder r;
    parser.init(&r);
    const Bytes data = bytes("0123456789") + Bytes{'P', 'V', 'S', 'I', 1, 2, 3, 4, 5, 6};
    // Of the 20 bytes, the ten digits are dropped and the ten from the magic on are kept until the
    // header is complete.
    EXPECT_EQ(parseOnce(parser, data), 10);
    EXPECT_TRUE(r.units.empty());
}

TEST(ResponseParser, BytesWithoutMagicAreDroppedButTheirLastThree) {
    PravikResponseParser parser;
    Recorder r;
    parser.init(&r);
    // The last three bytes could be the start of a four-byte magic whose end comes with the next
    // read, so they must not be dropped.
    EXPECT_EQ(parseOnce(parser, Bytes(40, 'x')), 3);
    EXPECT_EQ(parseOnce(parser, Bytes(9, 'x')), 9) << "fewer than ten bytes wait";
}

TEST(ResponseParser, AMagicSplitAcrossReadsIsFound) {
    Feeder f;
    const Bytes frame = streamFrame(1, 0x50, 4, 5);
    // 23 bytes go in and "PVS" is kept. The next feed starts with the "I" at index 3 of the frame,
    // so the magic is complete only if the leftover comes first.
    EXPECT_EQ(f.feed(Bytes(20, 'j') + Bytes{'P', 'V', 'S'}), 3);
    f.feed(Bytes(frame.begin() + 3, frame.end()));
    ASSERT_EQ(f.recorder.units.size(), 1u);
    EXPECT_EQ(f.recorder.units[0].frame, frame);
}

TEST(ResponseParser, AnEmptyPayloadIsTheHeaderAlone) {
    Feeder f;
    // Nothing is kept: with length 0 the unit ends at its header and must not wait for a payload.
    EXPECT_EQ(f.feed(streamFrame(0, 1, 0, 9)), 0);
    ASSERT_EQ(f.recorder.units.size(), 1u);
    EXPECT_EQ(f.recorder.units[0].frame.size(), 32u);
}

TEST(ResponseParser, UnitsOfOneInputAreDeliveredInOrder) {
    Feeder f;
    const Bytes s = streamFrame(3, 0x4D, 5, 1);
    const Bytes rs = recordFrame(3600, 0, 7);
    const int kept = f.feed(s + rs + answer(200, "Login", "0x00000002", kLoginXml));
    EXPECT_EQ(kept, 4) << "the closing CR LF pairs wait for the magic search";
    ASSERT_EQ(f.recorder.units.size(), 3u);
    EXPECT_EQ(f.recorder.units[0].kind, 'S');
    EXPECT_EQ(f.recorder.units[1].kind, 'R');
    EXPECT_EQ(f.recorder.units[1].frame, rs);
    EXPECT_EQ(f.recorder.units[2].kind, 'A');
    EXPECT_EQ(f.recorder.units[2].command, ImspLogin);
    EXPECT_EQ(f.recorder.units[2].result, 200);
    EXPECT_EQ(f.recorder.units[2].content, kLoginXml);
}

TEST(ResponseParser, AnEventFrameFollowedByStrayBytes) {
    Feeder f;
    // Five stray bytes are too few for a magic search, which needs ten, so they are kept whole
    // instead of being cut to three.
    EXPECT_EQ(f.feed(eventFrame() + Bytes{1, 2, 3, 4, 5}), 5);
    ASSERT_EQ(f.recorder.units.size(), 1u);
    EXPECT_EQ(f.recorder.units[0].kind, 'E');
}

TEST(ResponseParser, AnUnterminatedHeaderLineWaitsForTheNextRead) {
    Feeder f;
    const Bytes whole = answer(200, "NCameraStatus", "0x00000008", "");
    // The two complete lines take 10 bytes each and the cut "Command: N" another 10, which is the
    // count kept below.
    const Bytes first(whole.begin(), whole.begin() + 30);  // "IMSP/1.0\r\n200 Text\r\nCommand: N"
    EXPECT_EQ(f.feed(first), 10) << "the cut line is kept, the complete ones are read";
    EXPECT_EQ(f.parser.state(), PravikResponseParser::ImspHeader);
    f.feed(Bytes(whole.begin() + 30, whole.end()));
    ASSERT_EQ(f.recorder.units.size(), 1u);
    EXPECT_EQ(f.recorder.units[0].command, ImspCameraStatus);
    EXPECT_EQ(f.recorder.units[0].result, 200);
}

TEST(ResponseParser, MessageIdGivesTheCommandIdInEitherCase) {
    const std::pair<const char*, uint32_t> cases[] = {{"0x00000008", 8}, {"0x0000000a", 10}, {"0x0000000D", 13}};
    for (const auto& [id, command] : cases) {
        Feeder f;
        // The Command line says X in each of these cases, so the number can only have come from
        // MessageID.
        f.feed(answer(200, "X", id, ""));
        ASSERT_EQ(f.recorder.units.size(), 1u) << id;
        EXPECT_EQ(f.recorder.units[0].command, command) << id;
    }
}

TEST(ResponseParser, TheFirstNumericLineSetsTheResult) {
    Feeder f;
    // The spaces before 405 are skipped, and the later line starting with 200 must not replace the
    // result already found.
    f.feed(bytes("IMSP/1.0\r\n  405 Refused\r\n200 later\r\nMessageID: 0x00000002\r\nContent: \r\n\r\n"));
    ASSERT_EQ(f.recorder.units.size(), 1u);
    EXPECT_EQ(f.recorder.units[0].result, 405);
}

TEST(ResponseParser, MalformedXmlIsDeliveredWithResult999) {
    Feeder f;
    // The XML is cut inside its last tag. The answer still reaches the listener, but its 200 is
    // replaced, so that a waiting caller gets an error rather than silence or a false success.
    f.feed(answer(200, "Login", "0x00000002", "<A><B>1</A"));
    ASSERT_EQ(f.recorder.units.size(), 1u);
    EXPECT_EQ(f.recorder.units[0].result, IMSPResponse::kMalformedContent);
}

TEST(ResponseParser, ContentAfterAnEmptyLineExcludesItsCrLf) {
    Feeder f;
    const std::string xml = "<R><SessionID>Z</SessionID></R>";
    // Here the content follows an empty line instead of a Content: header. That line's CR LF must
    // not be counted as content, or the text would begin with it and lose its own last two
    // characters.
    f.feed(bytes("IMSP/1.0\r\n200 OK\r\nContentLength: " + std::to_string(xml.size()) +
                 "\r\nMessageID: 0x00000002\r\n\r\n" + xml + "\r\n\r\n"));
    ASSERT_EQ(f.recorder.units.size(), 1u);
    EXPECT_EQ(f.recorder.units[0].content, xml);
    EXPECT_EQ(f.recorder.units[0].result, 200);
}

TEST(ResponseParser, AHeaderNameWithoutValueGivesAnEmptyValue) {
    Feeder f;
    // The missing MessageID value reads as 0, and the answer is still delivered once its empty
    // line has come.
    f.feed(bytes("IMSP/1.0\r\n200\r\nMessageID:\r\nContentLength:\r\n\r\n"));
    ASSERT_EQ(f.recorder.units.size(), 1u);
    EXPECT_EQ(f.recorder.units[0].command, 0u);
}

TEST(ResponseParser, ThousandsOfUnitsInOneInputNeedNoDeepStack) {
    Feeder f;
    Bytes data;
    const Bytes event = eventFrame();
    // 20000 frames of 16 bytes make 320000 bytes for a single parse call. A parser that called
    // itself once per unit would be 20000 calls deep here.
    for (int i = 0; i < 20000; ++i) data.insert(data.end(), event.begin(), event.end());
    EXPECT_EQ(f.feed(data), 0);
    EXPECT_EQ(f.recorder.units.size(), 20000u);
}

// ---- Lines ----

TEST(ResponseParserLines, LongLinesAreCutAfterTheLimit) {
    std::string line;
    bool terminated = false;
    // 1021 characters and CR LF make 1023 bytes, the longest line that is still read whole. The
    // return value counts the CR LF, the text does not.
    const std::string fits = std::string(1021, 'a') + "\r\n";
    EXPECT_EQ(PravikResponseParser::extractSingleLine(reinterpret_cast<const uint8_t*>(fits.data()),
                                                      static_cast<int>(fits.size()), line, &terminated),
              1023);
    EXPECT_TRUE(terminated);
    EXPECT_EQ(line.size(), 1021u);

    const std::string tooLong = std::string(1500, 'b') + "\r\n";
    // Without a line end in the first 1023 bytes, all of them become text and terminated is false.
    // The other 479 of the 1502 bytes are left for the next call.
    const int used = PravikResponseParser::extractSingleLine(reinterpret_cast<const uint8_t*>(tooLong.data()),
                                                             static_cast<int>(tooLong.size()), line, &terminated);
    EXPECT_EQ(used, 1023);
    EXPECT_FALSE(terminated);
    EXPECT_EQ(line.size(), 1023u);
}

TEST(ResponseParserLines, TheByteBeforeTheLineFeedIsAlwaysDropped) {
    // A line ends at an LF that has a CR somewhere before it, and the byte in front of that LF is
    // dropped without checking that it is the CR. The last case passes its length, 7, because
    // std::string would otherwise stop at the zero byte.
    const std::pair<std::string, std::string> cases[] = {
        {"abc\r\n", "abc"},                    // the usual CR LF
        {"a\rbcd\n", "a\rbc"},                 // a CR earlier: the last character is lost
        {"ab\ncd\r\n", "ab\ncd"},              // an LF before any CR is an ordinary byte
        {std::string("ab\0cd\r\n", 7), "ab"},  // a zero byte ends the text
    };
    for (const auto& [input, text] : cases) {
        std::string line;
        PravikResponseParser::extractSingleLine(reinterpret_cast<const uint8_t*>(input.data()),
                                                static_cast<int>(input.size()), line);
        EXPECT_EQ(line, text);
    }
}

// Callers of these two helpers have to rule out empty input themselves. parse does accept it, as
// the truncation test shows at length 0.
TEST(ResponseParserLines, EmptyInputIsAPreconditionFailure) {
    std::string line;
    PravikResponseParser::enResType type;
    const uint8_t b = 0;
    EXPECT_THROW(PravikResponseParser::extractSingleLine(&b, 0, line), AssertionFailException);
    EXPECT_THROW(PravikResponseParser::findMagic(&b, 0, type), AssertionFailException);
}

TEST(ResponseParserLines, HexValues) {
    // An empty text is 0 and characters that are not hex digits add nothing, so "zz1" is 1. Nine F
    // digits exceed 32 bits and give 0xFFFFFFFF.
    const std::pair<const char*, unsigned> cases[] = {{"", 0},     {"0x0000000D", 13}, {"0x0000000a", 10},
                                                      {"ff", 255}, {"zz1", 1},         {"0xFFFFFFFFF", 0xFFFFFFFFu}};
    for (const auto& [text, value] : cases) EXPECT_EQ(PravikResponseParser::parseHex(text), value) << text;
}

// ---- Announced lengths ----

TEST(ResponseParserLengths, ImpossibleLengthsFailTheConnection) {
    // The second stream frame is 32 + kMaxSkipBytes - 31 bytes, one more than may be skipped.
    // Frames with huge lengths are given as headers alone, since the refusal has to come before
    // any payload does. 67108865 is 2^26 + 1.
    const Bytes cases[] = {
        streamFrame(0, 1, -1, 0),
        streamFrame(0, 1, static_cast<int32_t>(kMaxSkipBytes) - 31, 0, 0, false),
        streamFrame(0, 1, 0x7FFFFFFF, 0, 0, false),
        recordFrame(0, 0, -5),
        bytes("IMSP/1.0\r\n200\r\nContentLength: -3\r\nMessageID: 0x00000002\r\nContent: abc\r\n\r\n"),
        bytes("IMSP/1.0\r\n200\r\nContentLength: 99999999\r\nMessageID: 0x00000002\r\nContent: abc\r\n\r\n"),
        // The length is refused as soon as it is read: nothing may follow.
        bytes("IMSP/1.0\r\n200\r\nContentLength: 99999999\r\nMessageID: 0x00000002\r\nContent: "),
        bytes("IMSP/1.0\r\n200\r\nContentLength: 67108865\r\n"),
        bytes("IMSP/1.0\r\n200\r\nContentLength: -1\r\n"),
    };
    for (const Bytes& data : cases) {
        Feeder f;
        // The first four bytes, which are the magic, name the failing case in the message.
        EXPECT_EQ(f.feed(data), PravikResponseParser::kParseError) << std::string(data.begin(), data.begin() + 4);
        EXPECT_TRUE(f.recorder.units.empty());
    }
}

TEST(ResponseParserLengths, TheLargestAcceptedFrameIsDelivered) {
    Feeder f;
    // Header and payload together come to exactly kFrameBoundBytes, so a bound compared with the
    // payload alone, or with >= instead of >, would be noticed.
    const int32_t payload = static_cast<int32_t>(kFrameBoundBytes) - 32;
    const Bytes frame = streamFrame(5, 0x4D, payload, 1, 0x5A);
    for (size_t at = 0; at < frame.size(); at += 16384) {
        f.feed(Bytes(frame.begin() + static_cast<long>(at),
                     frame.begin() + static_cast<long>(std::min(frame.size(), at + 16384))));
    }
    ASSERT_EQ(f.recorder.units.size(), 1u);
    EXPECT_EQ(f.recorder.units[0].frame, frame);
}

// ---- Bounds ----

// A unit above its bound is skipped as it arrives, in reads of any size: it
// is neither collected nor handed on (a stream frame is told as dropped, with
// its channel), and the units around it, one of them exactly at the bound,
// come through whole. The parser never holds more than its part of a
// session's bound.
TEST(ResponseParserBounds, AUnitAboveItsBoundIsSkippedWhole) {
    // Small bounds keep the input short enough to be parsed again one byte at a time.
    constexpr PravikBufferBounds kBounds{.frameBytes = 4096, .answerBytes = 512};
    // 24 characters, 600 times x and 4 more make 628 bytes of content, above the 512 allowed for
    // an answer.
    const std::string bigXml = "<?xml version=\"1.0\"?><R>" + std::string(600, 'x') + "</R>";
    const Bytes before = streamFrame(1, 0x4D, 100, 1) + eventFrame();
    // The stream frame in the middle has 32 + 4064 = 4096 bytes, exactly the bound, and must still
    // be delivered.
    const Bytes after = answer(200, "Login", "0x00000002", kLoginXml) +
                        streamFrame(2, 0x4D, static_cast<int32_t>(kBounds.frameBytes) - 32, 2) + recordFrame(0, 5, 1);
    // Reads the neighbouring units in one piece and with the default bounds, which gives the
    // reference for the bounded runs below.
    auto unitsOf = [](const Bytes& data) {
        Feeder f;
        f.feed(data);
        return f.recorder.units;
    };
    struct Case {
        const char* name;
        Bytes unit;
        std::vector<Unit> told;
    };
    // The stream frame has 32 + 4065 bytes and the record-status frame 18 + 4079, so both are
    // 4097, one above the bound. Only the dropped stream frame is told to the listener, as a 'D'
    // unit with channel 6.
    const Case cases[] = {
        {"stream frame",
         streamFrame(6, 0x4D, static_cast<int32_t>(kBounds.frameBytes) - 31, 5),
         {Unit{'D', 6, 0, {}, {}}}},
        {"record-status frame", recordFrame(0, 0, static_cast<int32_t>(kBounds.frameBytes) - 17), {}},
        {"answer", answer(200, "NCameraInfo", "0x00000007", bigXml), {}},
    };
    for (const Case& c : cases) {
        // Size 1 cuts inside each magic, header and payload, 7 and 1000 make uneven cuts, and 0
        // gives the whole input at once.
        for (const size_t piece : {size_t{1}, size_t{7}, size_t{1000}, size_t{0}}) {
            SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(piece));
            // A new counter for each run, since peak() would otherwise carry over from the run
            // before.
            HeldBytes held(PravikSessionBoundBytes(kBounds));
            Feeder f(&held, kBounds);
            f.feedInPieces(before + c.unit + after, piece);
            EXPECT_FALSE(f.failed);
            std::vector<Unit> expected = unitsOf(before);
            expected.insert(expected.end(), c.told.begin(), c.told.end());
            for (const Unit& u : unitsOf(after)) expected.push_back(u);
            EXPECT_EQ(f.recorder.units, expected);
            // kReceiveBufferBytes is subtracted because that part of the session's bound belongs
            // to the receive buffer, not to the parser.
            EXPECT_LE(held.peak(), PravikSessionBoundBytes(kBounds) - kReceiveBufferBytes);
        }
    }
}

// What the parser holds is counted: its unit buffer (the largest unit so
// far, kept for the next) and, while an answer is handed on, the reader's
// copy of its text; close gives everything back.
TEST(ResponseParserBounds, HeldBytesFollowTheBuffersAndGoBackOnClose) {
    HeldBytes held(PravikSessionBoundBytes(PravikBufferBounds{}));
    Feeder f(&held, PravikBufferBounds{});
    f.feed(streamFrame(1, 0x4D, 1000, 1));
    // 32 header bytes and 1000 of payload. The 42-byte frame that follows fits into the same
    // buffer, so the count does not move.
    EXPECT_EQ(held.held(), 1032u);
    f.feed(streamFrame(1, 0x4D, 10, 1));
    EXPECT_EQ(held.held(), 1032u) << "the unit buffer is kept for the next unit";
    const std::string xml = "<?xml version=\"1.0\"?><R>" + std::string(3000, 'x') + "</R>";
    uint64_t whileHandedOn = 0;
    // The count has to be read inside the callback: by the time feed returns, the reader's copy is
    // already gone.
    f.recorder.onAnswer = [&] { whileHandedOn = held.held(); };
    f.feed(answer(200, "NCameraInfo", "0x00000007", xml));
    ASSERT_EQ(f.recorder.units.size(), 3u);
    EXPECT_GT(whileHandedOn, xml.size()) << "the reader's copy counts while the answer is handed on";
    // The buffer has grown from 1032 to the 3028 bytes of the XML, so it holds the answer's
    // content without the header lines.
    EXPECT_EQ(held.held(), xml.size()) << "and is given back after it";
    f.parser.close();
    EXPECT_EQ(held.held(), 0u);
    EXPECT_EQ(HeldBytes::ProcessHeld(), 0u);
}

// ---- Every split and every truncation ----

Bytes mixedStream() {
    // Besides ordinary units, the stream holds the edge cases: answers without content, a stream
    // and a record-status frame of length 0, and XML that does not close. It ends with a stream
    // frame, so no closing CR LF pairs are left over.
    const std::string deviceXml =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?><NDeviceInfo><CameraCapacity>16</CameraCapacity>"
        "<TimeZone><B>-540</B></TimeZone></NDeviceInfo>";
    return answer(200, "Login", "0x00000002", kLoginXml) + streamFrame(1, 0x4D, 40, 100) + eventFrame() +
           answer(200, "NDeviceInfo", "0x00000003", deviceXml) + recordFrame(7200, 0, 30) +
           answer(405, "Login", "0x00000002", "") + streamFrame(2, 0x46, 0, 101) + recordFrame(0, 5, 0) +
           answer(200, "KeepAlive", "0x00000001", "") + answer(200, "NCameraInfo", "0x00000007", "<broken>") +
           streamFrame(3, 0x01, 3, 102);
}

std::vector<Unit> wholeUnits() {
    Feeder f;
    f.feed(mixedStream());
    return f.recorder.units;
}

TEST(ResponseParserSplits, TheMixedStreamReadsAsExpected) {
    const std::vector<Unit> units = wholeUnits();
    const std::string kinds = [&] {
        std::string k;
        for (const Unit& u : units) k += u.kind;
        return k;
    }();
    EXPECT_EQ(kinds, "ASEARASRAAS");
    // Expected values for the five answers alone, in stream order. They are counted by answerIndex
    // because the other units have neither a command nor a result.
    const uint32_t commands[] = {ImspLogin, ImspDeviceInfo, ImspLogin, ImspKeepAlive, ImspCameraInfo};
    const int results[] = {200, 200, 405, 200, IMSPResponse::kMalformedContent};
    size_t answerIndex = 0;
    for (const Unit& u : units) {
        if (u.kind != 'A') continue;
        EXPECT_EQ(u.command, commands[answerIndex]) << answerIndex;
        EXPECT_EQ(u.result, results[answerIndex]) << answerIndex;
        ++answerIndex;
    }
}

TEST(ResponseParserSplits, EverySplitPointGivesTheSameUnits) {
    const Bytes data = mixedStream();
    const std::vector<Unit> expected = wholeUnits();
    // Starts at 1 and stops before the end, so neither part is empty. The cuts fall inside each
    // magic, header, line and payload in turn.
    for (size_t at = 1; at < data.size(); ++at) {
        Feeder f;
        f.feed(Bytes(data.begin(), data.begin() + static_cast<long>(at)));
        f.feed(Bytes(data.begin() + static_cast<long>(at), data.end()));
        ASSERT_EQ(f.recorder.units, expected) << "split at " << at;
    }
}

TEST(ResponseParserSplits, ByteByByteGivesTheSameUnits) {
    const Bytes data = mixedStream();
    Feeder f;
    for (uint8_t b : data) f.feed(Bytes{b});
    EXPECT_EQ(f.recorder.units, wholeUnits());
}

TEST(ResponseParserSplits, EveryTruncationDeliversAPrefixOfTheUnits) {
    const Bytes data = mixedStream();
    const std::vector<Unit> expected = wholeUnits();
    // Both ends are included: length 0 first feeds nothing, and the full length leaves nothing for
    // the second feed.
    for (size_t length = 0; length <= data.size(); ++length) {
        Feeder f;
        f.feed(Bytes(data.begin(), data.begin() + static_cast<long>(length)));
        ASSERT_FALSE(f.failed);
        ASSERT_LE(f.recorder.units.size(), expected.size());
        // Only complete units may have been told so far. A half-read one would show up here as a
        // unit that differs from its expected counterpart.
        for (size_t i = 0; i < f.recorder.units.size(); ++i) {
            ASSERT_EQ(f.recorder.units[i], expected[i]) << "truncated at " << length << ", unit " << i;
        }
        // Whatever was kept, the rest of the stream completes it.
        f.feed(Bytes(data.begin() + static_cast<long>(length), data.end()));
        ASSERT_EQ(f.recorder.units, expected) << "truncated at " << length;
    }
}

TEST(ResponseParserSplits, InitForgetsAHalfReadUnit) {
    Feeder f;
    const Bytes frame = streamFrame(1, 0x4D, 100, 5);
    f.feed(Bytes(frame.begin(), frame.begin() + 50));
    // 50 of the frame's 132 bytes have been read. Without the reset, the 16 bytes of the event
    // frame would be taken as more of its payload.
    f.parser.init(&f.recorder);
    // The feeder's own leftover belongs to the old connection as well, and init cannot reach it.
    f.leftover.clear();
    f.feed(eventFrame());
    ASSERT_EQ(f.recorder.units.size(), 1u);
    EXPECT_EQ(f.recorder.units[0].kind, 'E');
}

}  // namespace
