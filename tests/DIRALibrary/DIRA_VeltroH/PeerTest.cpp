// The simulated VeltroH DVR against requests built by the client's own wire
// code: each side encodes and decodes independently.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "DIRALibrary/src/DIRA_VeltroH/VrHAnswer.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHCredential.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHRequest.h"
#include "WireTestUtil.h"
#include "simulators/veltroh/VeltroHPeer.h"
#include "tests/support/Eventually.h"

using namespace VrH;
using namespace std::chrono_literals;
using peer::VeltroHDialect;
using peer::VeltroHPeer;
using peer::VeltroHPeerConfig;
using peer::VeltroHScript;

namespace {

// Upper bound for one wait on the DVR. A reply that comes ends the wait early, so the length costs
// time only in a failing run; checks that expect silence pass a shorter wait of their own.
constexpr auto kWait = 5000ms;

// The key shared by client and DVR in these tests. Byte i is 0xA0 ^ (i * 11) cut to eight bits, so
// it starts 0xA0, 0xAB, 0xB6; the bytes differ, and a shifted or swapped key would not match.
CredentialKey TestKey() {
    CredentialKey k{};
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(0xA0 ^ (i * 11));
    return k;
}

// The body stays as raw bytes because its layout depends on the header's id; the test picks the
// type and calls Decode.
struct Reply {
    PckHeader header;
    std::vector<uint8_t> body;
};

// A bare client connection: sends packets built by the wire code, reads replies with bounded waits.
class Client {
public:
    // A failed connect does not throw, it is kept for connected(). Success means that the TCP
    // handshake is done, not that the DVR has already handled the connection.
    explicit Client(uint16_t port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~Client() { ::close(m_fd); }
    bool connected() const { return m_connected; }

    bool send(VrhPacket& packet) { return sendBytes(vhtest::Packet(packet)); }
    bool sendBytes(const std::vector<uint8_t>& bytes) {
        // A partial send counts as a failure, since the rest of the packet would be missing.
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would end the whole test program.
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    // The next reply, or nothing when the connection ends or none comes within the wait.
    std::optional<Reply> receive(std::chrono::milliseconds wait = kWait) {
        // Every packet starts with 12 bytes: id, result and body length, four bytes each, with the
        // highest byte first.
        uint8_t head[12];
        if (!readExact(head, 12, wait)) return std::nullopt;
        Reply r;
        CPacketDeserializer hr(head, 12);
        r.header.Syncronize(&hr);
        r.body.resize(r.header.dwLength);
        // A length of 0 is a complete reply with an empty body, so nothing more is read. The body
        // gets a full wait of its own, which means that one call can last up to twice the given
        // time.
        if (r.header.dwLength != 0 && !readExact(r.body.data(), r.body.size(), wait)) return std::nullopt;
        return r;
    }
    // Reads and drops whatever arrives within the wait; false when nothing came.
    bool discard(std::chrono::milliseconds wait) {
        // Takes what one recv gives, without regard to packet borders. After it the next byte may
        // lie inside a packet, so receive cannot be used on this connection any more. A closed
        // connection also returns false.
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
        uint8_t bytes[65536];
        return ::recv(m_fd, bytes, sizeof bytes, 0) > 0;
    }
    // True when the peer closed the connection (within the wait).
    bool closedByPeer() {
        // Both an orderly end (0) and a reset (negative) count as closed. A byte still waiting
        // makes the answer false, so the replies due before the close must have been read first.
        uint8_t b;
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(kWait.count())) <= 0) return false;
        return ::recv(m_fd, &b, 1, 0) <= 0;
    }

private:
    // Gathers exactly n bytes from however many pieces TCP delivers: a 12-byte header arriving as
    // 7 and 5 bytes takes two rounds. After a failure the bytes already taken are gone and the
    // connection is out of step.
    bool readExact(uint8_t* p, size_t n, std::chrono::milliseconds wait) {
        // The deadline is fixed once for all n bytes, so a peer that sends byte by byte cannot
        // stretch the wait.
        const auto deadline = std::chrono::steady_clock::now() + wait;
        size_t got = 0;
        while (got < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            // This test must come before poll, because a negative timeout makes poll wait without
            // end. Less than a whole millisecond left is cut to 0 and counts as over.
            if (left.count() <= 0) return false;
            pollfd pfd{m_fd, POLLIN, 0};
            if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
            ssize_t r = ::recv(m_fd, p + got, n - got, 0);
            if (r <= 0) return false;
            got += static_cast<size_t>(r);
        }
        return true;
    }
    int m_fd = -1;
    bool m_connected = false;
};

// Reads the body as a T without looking at the header. The caller checks dwID and dwResult first,
// since a body of another type would be read with the wrong layout.
template <typename T>
T Decode(const Reply& r) {
    T answer;
    CPacketDeserializer reader(r.body.data(), r.body.size());
    answer.Syncronize(&reader);
    return answer;
}

// Holds the DVR and both copies of the credential key. A test changes config first, calls Start,
// then connects its clients. Tests that run several DVRs in a loop stop and reset each one
// themselves, and TearDown deals with one that is left.
class VeltroHPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const CredentialKey key = TestKey();
        // The client's wire code takes its key from this override and the DVR takes its own from
        // config. Both must hold the same bytes, or an enciphered login is refused.
        ASSERT_TRUE(SetCredentialKeyOverride(key.data(), key.size()));
        std::copy(key.begin(), key.end(), config.credentialKey.begin());
    }
    void TearDown() override {
        // The pointer is empty when the test has reset its last DVR; such a test has to look at
        // faults() itself before the reset. The DVR is stopped before its faults are read.
        if (dvr) {
            dvr->stop();
            EXPECT_TRUE(expectedFaults || dvr->faults().empty()) << ::testing::PrintToString(dvr->faults());
        }
        // The override lives outside the fixture, so left in place it would carry over into later
        // tests of the same program.
        ClearCredentialKeyOverride();
    }
    // Builds the DVR from config as it stands now. Clients need dvr->port(), so this comes before
    // the first Client.
    void Start() {
        dvr = std::make_unique<VeltroHPeer>(config);
        dvr->start();
    }
    // One request and its reply.
    std::optional<Reply> Ask(Client& c, VrhPacket& packet) {
        // Returns whatever packet comes next, without matching it to the request. That holds while
        // nothing is streaming; with a stream running, ReceiveUntil picks the answer out from
        // between the frames.
        if (!c.send(packet)) return std::nullopt;
        return c.receive();
    }
    std::optional<Reply> Bypass(Client& c, const std::string& text) {
        ReqBypass req(text);
        return Ask(c, req);
    }
    // Starts the DVR, logs in on a search connection and opens a recorded
    // stream of channel 0 at 2015-03-07 hour:minute:second.
    std::unique_ptr<Client> PlayRecorded(unsigned hour, unsigned minute, unsigned second, uint8_t direction) {
        // The connection is handed back because the play belongs to it. Nothing after the login
        // answer has been read, so the answer to the open request is still ahead of the stream for
        // the caller to read or skip.
        Start();
        auto search = std::make_unique<Client>(dvr->port());
        ReqLogin login(true, "admin", "1234", 10);
        // EXPECT is used here because a gtest ASSERT returns without a value and so does not
        // compile in a function that returns one.
        EXPECT_TRUE(Ask(*search, login));
        EXPECT_TRUE(OpenRecorded(*search, 0, hour, minute, second, direction));
        return search;
    }

    // Asks for a channel's recording of 7 March 2015 from a time on.
    static bool OpenRecorded(Client& client, uint8_t channel, unsigned hour, unsigned minute, unsigned second,
                             uint8_t direction = ReqOpenVODChannel::kForward) {
        // Only sends the request. The answer and the first frames come afterwards, and the caller
        // reads them with ReceiveUntil or its own loop.
        ReqOpenVODChannel open;
        open.byStreamKind = ReqOpenVODChannel::kPlayback;
        open.byChannel = channel;
        open.dwDate = PackDate(2015, 3, 7);
        open.dwTime = PackTime(hour, minute, second);
        open.byDirection = direction;
        return client.send(open);
    }

    // Must be complete before Start, which builds the DVR from it.
    VeltroHPeerConfig config;
    std::unique_ptr<VeltroHPeer> dvr;
    // Switches off the check for an empty fault list in TearDown altogether. It does not say how
    // many faults are due, so a test that needs an exact number compares faults().size() itself.
    bool expectedFaults = false;
};

// Goes through the login exchange in the client's order on one connection, then compares it with
// what the DVR noted down. This shows both that the answers decode and that the requests were
// understood as meant.
TEST_F(VeltroHPeerTest, ModelSixLoginDialogue) {
    Start();
    Client live(dvr->port());
    ASSERT_TRUE(live.connected());

    ReqLogin login(true, "admin", "1234", 10);
    auto answer = Ask(live, login);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.dwID, PacketID::AnsLogin);
    EXPECT_EQ(answer->header.dwResult, Result::VG_ERR_SUCCESS);
    auto ansLogin = Decode<AnsLogin>(*answer);
    // Four bits set from the top of the word, in line with the four channels that the DVR
    // information reports further down.
    EXPECT_EQ(ansLogin.dwCameraMask, 0xF0000000u);
    EXPECT_EQ(ansLogin.dwPTZMask, 0x80000000u);

    auto info = Bypass(live, "DVR_INFO_REQUEST");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->header.dwID, PacketID::AnsBypass);
    // ParseModelAnswer takes the first part as the model and the third as the frame limit, here
    // VH16 and 480.
    EXPECT_EQ(Decode<AnsBypass>(*info).strText, "DVR_INFO_REQUEST = VH16-16-480\n");

    auto version = Bypass(live, "DVR_INFO_VER");
    ASSERT_TRUE(version);
    EXPECT_EQ(Decode<AnsBypass>(*version).strText, "DVR_INFO_VER = 1.0.1.80\n");

    ReqDVRInfo dvrInfo(true, "admin");
    auto dvrAnswer = Ask(live, dvrInfo);
    ASSERT_TRUE(dvrAnswer);
    EXPECT_EQ(dvrAnswer->header.dwID, PacketID::AnsDVRInfo);
    auto decoded = Decode<AnsDVRInfo>(*dvrAnswer);
    EXPECT_EQ(decoded.byChannelCount, 4);
    EXPECT_EQ(decoded.channels[0].strName, "CAM1");

    auto increase = Bypass(live, "CONNECTION_INCREASE");
    ASSERT_TRUE(increase);
    EXPECT_EQ(Decode<AnsBypass>(*increase).strText, "CONNECTION_INCREASE = OK\n");
    ASSERT_TRUE(Bypass(live, "DUAL_STREAM_INFO"));

    ReqOSInfo keepAlive;
    auto os = Ask(live, keepAlive);
    ASSERT_TRUE(os);
    EXPECT_EQ(os->header.dwID, PacketID::AnsOSInfo);
    // This keep-alive is answered with a body of four bytes, unlike the VeltroT one, whose answer
    // is empty.
    EXPECT_EQ(os->body.size(), 4u);

    auto requests = dvr->requests();
    // Login, three information requests, two bypass texts and the keep-alive make seven. The exact
    // number also shows that no request was split or noted twice, and the indexes below rely on
    // this order.
    ASSERT_EQ(requests.size(), 7u);
    EXPECT_EQ(requests[0].id, PacketID::ReqLogin);
    EXPECT_EQ(requests[0].credentialForm, "aria-base64");
    EXPECT_TRUE(requests[0].credentialsAccepted);
    EXPECT_EQ(requests[0].text, "admin");
    EXPECT_EQ(requests[0].oemCode, 10);
    EXPECT_EQ(requests[1].text, "DVR_INFO_REQUEST");
    EXPECT_EQ(requests[3].credentialForm, "aria-base64");
    EXPECT_EQ(requests[3].text, "admin");
    // Connections are numbered from 1 in the order in which they were made.
    EXPECT_TRUE(dvr->loggedIn(1));
}

// The login state belongs to a connection, not to the user or the DVR. A client with a live and a
// search connection must therefore log in on both.
TEST_F(VeltroHPeerTest, LiveAndSearchConnectionsLogInEachOnTheirOwn) {
    Start();
    Client live(dvr->port()), search(dvr->port());
    ASSERT_TRUE(live.connected() && search.connected());
    ReqLogin login(true, "admin", "1234", 10);
    ASSERT_TRUE(Ask(live, login));
    ASSERT_TRUE(dvr->waitForRequestCount(1, kWait));
    // The second connection is not logged in by the first one's login.
    auto refused = Bypass(search, "DVR_INFO_REQUEST");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->header.dwResult, Result::VG_ERR_NOT_PERMIT);
    // The bypass before login was refused on purpose, so TearDown must not ask for an empty fault
    // list.
    expectedFaults = true;
    ReqLogin again(true, "admin", "1234", 10);
    auto ok = Ask(search, again);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->header.dwResult, Result::VG_ERR_SUCCESS);
    EXPECT_EQ(dvr->connectionCount(), 2);
    EXPECT_TRUE(dvr->loggedIn(1));
    EXPECT_TRUE(dvr->loggedIn(2));
    // The refused bypass is recorded as well as the login, which makes two requests on the second
    // connection.
    EXPECT_EQ(dvr->requests(2).size(), 2u);
}

// Runs a DVR of its own for each dialect, with a good and a bad client. Model 3 answers a login
// with its own packet id, the other two share AnsLogin. In each round the good client is
// connection 1 and the bad one connection 2.
TEST_F(VeltroHPeerTest, EveryLoginFormAcceptsTheRightPasswordAndRefusesAWrongOne) {
    struct Case {
        const char* name;
        VeltroHDialect dialect;
        uint32_t answerId;
    };
    for (const Case& c : {Case{"model 6", VeltroHDialect::Model6, PacketID::AnsLogin},
                          Case{"model 3", VeltroHDialect::Model3, PacketID::AnsJpegLogin},
                          Case{"VeltroT", VeltroHDialect::VeltroT, PacketID::AnsLogin}}) {
        SCOPED_TRACE(c.name);
        config.dialect = c.dialect;
        Start();
        // Returns finished bytes, not a request, because each dialect has its own request type and
        // the object ends with its branch.
        auto loginFor = [&](const std::string& password) -> std::vector<uint8_t> {
            if (c.dialect == VeltroHDialect::Model6) {
                ReqLogin r(true, "admin", password, 10);
                return vhtest::Packet(r);
            }
            if (c.dialect == VeltroHDialect::Model3) {
                ReqJpegLogin r(false, "admin", password, 10);
                return vhtest::Packet(r);
            }
            ReqVeltroTLogin r("admin", password, 10);
            return vhtest::Packet(r);
        };
        Client good(dvr->port());
        ASSERT_TRUE(good.sendBytes(loginFor("1234")));
        auto ok = good.receive();
        ASSERT_TRUE(ok);
        EXPECT_EQ(ok->header.dwID, c.answerId);
        EXPECT_EQ(ok->header.dwResult, Result::VG_ERR_SUCCESS);
        EXPECT_FALSE(ok->body.empty());

        Client bad(dvr->port());
        // The wrong password is the right one with a character added, so a comparison that stops
        // at the shorter length would let it in.
        ASSERT_TRUE(bad.sendBytes(loginFor("12345")));
        auto refused = bad.receive();
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->header.dwID, c.answerId);
        EXPECT_EQ(refused->header.dwResult, Result::VG_ERR_WRONG_PSWD);
        // A refusal is a header alone. The code that handles it must not try to decode login data
        // from it.
        EXPECT_TRUE(refused->body.empty());
        EXPECT_FALSE(dvr->loggedIn(2));
        // A wrong password is a normal refusal and no fault of the protocol. It is checked here
        // because TearDown finds no DVR after the reset below.
        EXPECT_TRUE(dvr->faults().empty());
        dvr->stop();
        dvr.reset();
    }
}

TEST_F(VeltroHPeerTest, ModelSixLoginUnderAnotherKeyIsRefused) {
    Start();
    CredentialKey other = TestKey();
    // One changed bit is enough. The DVR was built with the key from TestKey and keeps it, so from
    // here on the two sides disagree.
    other[0] ^= 1;
    ASSERT_TRUE(SetCredentialKeyOverride(other.data(), other.size()));
    Client c(dvr->port());
    ReqLogin login(true, "admin", "1234", 10);
    auto r = Ask(c, login);
    ASSERT_TRUE(r);
    // Which code the DVR gives is left open; what matters is that the login fails. TearDown still
    // expects no fault, so an undecipherable login counts as a refusal.
    EXPECT_NE(r->header.dwResult, Result::VG_ERR_SUCCESS);
    EXPECT_FALSE(dvr->loggedIn(1));
}

// After its own kind of login this dialect is asked for the time zone, the hardware and the
// protocol version, each with an answer id of its own.
TEST_F(VeltroHPeerTest, ModelThreeLoginGoesOnWithTimeZoneAndVersions) {
    config.dialect = VeltroHDialect::Model3;
    config.timeZone = "B_H=9,B_M=30";
    Start();
    Client c(dvr->port());
    ReqJpegLogin login(false, "admin", "1234", 10);
    auto ok = Ask(c, login);
    ASSERT_TRUE(ok);
    auto jpeg = Decode<AnsJpegLogin>(*ok);
    EXPECT_EQ(jpeg.dwCameraMask, 0xF0000000u);
    auto tz = Bypass(c, "QUERY_TIMEZONE");
    ASSERT_TRUE(tz);
    // The configured text comes back as it is, without the "NAME = " in front or the line feed at
    // the end that the other bypass answers carry.
    EXPECT_EQ(Decode<AnsBypass>(*tz).strText, "B_H=9,B_M=30");
    ReqHwInfo hw;
    auto hwAnswer = Ask(c, hw);
    ASSERT_TRUE(hwAnswer);
    EXPECT_EQ(hwAnswer->header.dwID, PacketID::AnsHwInfo);
    ReqProtoVersion proto;
    auto protoAnswer = Ask(c, proto);
    ASSERT_TRUE(protoAnswer);
    EXPECT_EQ(protoAnswer->header.dwID, PacketID::AnsProtoVersion);
    EXPECT_EQ(Decode<AnsProtoVersion>(*protoAnswer).byValue[0], 1);
}

// The requests are particular to this dialect, but login and DVR information come back under the
// ids of model 6, so the same answer types decode them.
TEST_F(VeltroHPeerTest, VeltroTLoginAndKeepAlive) {
    config.dialect = VeltroHDialect::VeltroT;
    Start();
    Client c(dvr->port());
    ReqVeltroTLogin login("admin", "1234", 10);
    ASSERT_TRUE(Ask(c, login));
    ReqVeltroTDVRInfo info("admin");
    auto dvrInfo = Ask(c, info);
    ASSERT_TRUE(dvrInfo);
    EXPECT_EQ(dvrInfo->header.dwID, PacketID::AnsDVRInfo);
    EXPECT_EQ(Decode<AnsDVRInfo>(*dvrInfo).byChannelCount, 4);
    ReqKeepAlive keepAlive;
    auto ka = Ask(c, keepAlive);
    ASSERT_TRUE(ka);
    EXPECT_EQ(ka->header.dwID, PacketID::AnsKeepAlive);
    EXPECT_TRUE(ka->body.empty());
    // Index 0 is the login, so this is the DVR information request, which sends its user name
    // unciphered.
    EXPECT_EQ(dvr->requests()[1].credentialForm, "plain");
}

TEST_F(VeltroHPeerTest, RefusedExtraConnectionAndDoubledDvrInfo) {
    config.refuseExtraConnection = true;
    // Old firmware at capacity 240 reads the user name as doubled bytes.
    config.firmware = "1.0.1.50";
    config.capacity = "240";
    Start();
    Client c(dvr->port());
    ReqLogin login(true, "admin", "1234", 10);
    ASSERT_TRUE(Ask(c, login));
    auto fail = Bypass(c, "CONNECTION_INCREASE");
    ASSERT_TRUE(fail);
    // The refusal stands in the text of the answer, so a client that looks only for a reply would
    // take it for consent.
    EXPECT_EQ(Decode<AnsBypass>(*fail).strText, "CONNECTION_INCREASE = FAIL\n");
    ReqDVRInfo doubled(false, "admin");
    auto ok = Ask(c, doubled);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->header.dwResult, Result::VG_ERR_SUCCESS);
    EXPECT_EQ(dvr->requests().back().credentialForm, "doubled");

    ReqDVRInfo enciphered(true, "admin");
    auto refused = Ask(c, enciphered);
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->header.dwResult, Result::VG_ERR_SUCCESS);
    // The doubled form and the refused extra connection left no fault. The single one comes from
    // the enciphered name, which this firmware does not read.
    EXPECT_EQ(dvr->faults().size(), 1u);
    expectedFaults = true;
}

// Takes each way of scripting the DVR in turn on one connection. Closing comes last because
// nothing can be asked after it.
TEST_F(VeltroHPeerTest, ScriptedAnswers) {
    Start();
    Client c(dvr->port());
    ReqLogin login(true, "admin", "1234", 10);
    ASSERT_TRUE(Ask(c, login));

    // A muted keep-alive: the next reply belongs to the request after it.
    dvr->muteKeepAlive(true);
    ReqOSInfo os;
    ASSERT_TRUE(c.send(os));
    ReqHwInfo hw;
    // Had the muted keep-alive been answered, its reply would stand first in the stream and the id
    // compared below would be AnsOSInfo.
    auto next = Ask(c, hw);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->header.dwID, PacketID::AnsHwInfo);
    dvr->muteKeepAlive(false);

    // A result code, once; then the default again.
    VeltroHScript refuse;
    refuse.result = Result::VG_ERR_NOTAUT_FUNC;
    // The script serves one request and is then used up, so the same request sent again gets the
    // normal answer.
    refuse.times = 1;
    dvr->script(peer::vh::kHwInfo, refuse);
    auto refused = Ask(c, hw);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->header.dwResult, Result::VG_ERR_NOTAUT_FUNC);
    EXPECT_TRUE(refused->body.empty());
    auto normal = Ask(c, hw);
    ASSERT_TRUE(normal);
    EXPECT_EQ(normal->header.dwResult, Result::VG_ERR_SUCCESS);

    // Raw bytes in place of the answer, after a delay.
    VeltroHScript raw;
    // The bytes still form a header: id 0xAAAAAAAA, result 1, length 0. With the length at 0,
    // receive returns the odd packet at once and does not wait for a body.
    raw.raw = vhtest::Bytes({0xAA, 0xAA, 0xAA, 0xAA, 0, 0, 0, 1, 0, 0, 0, 0});
    raw.delay = 20ms;
    raw.times = 1;
    dvr->script(peer::vh::kProtoVersion, raw);
    ReqProtoVersion proto;
    auto odd = Ask(c, proto);
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->header.dwID, 0xAAAAAAAAu);

    // A pushed packet arrives on the connection asked for.
    ASSERT_TRUE(dvr->push(1, PacketID::AnsSystemStatus, 1, vhtest::Ascii("RELAY=0\n")));
    // A push follows no request, so it is read with receive alone. Every earlier answer has been
    // taken by now, or it would come out here instead.
    auto pushed = c.receive();
    ASSERT_TRUE(pushed);
    EXPECT_EQ(Decode<AnsSystemStatus>(*pushed).strText, "RELAY=0\n");

    // Closing instead of answering.
    VeltroHScript close;
    close.closeInstead = true;
    dvr->script(peer::vh::kHwInfo, close);
    ASSERT_TRUE(c.send(hw));
    // closedByPeer takes any waiting byte as a sign of life, so this works only because all
    // earlier replies have been read.
    EXPECT_TRUE(c.closedByPeer());
    EXPECT_TRUE(dvr->waitForClosed(1, kWait));
}

// Sends bytes written by hand, since the client's wire code would not build such packets. Every
// bad packet gets an answer with a result code and the connection stays open, which is why all
// cases can share one client.
TEST_F(VeltroHPeerTest, StrictAboutWhatARealDvrRefuses) {
    Start();
    Client c(dvr->port());
    ReqLogin login(true, "admin", "1234", 10);
    ASSERT_TRUE(Ask(c, login));
    expectedFaults = true;

    struct Case {
        const char* name;
        std::vector<uint8_t> packet;
        uint32_t result;
    };
    // Each packet is four bytes of id, four of result and four of length, then the body. The first
    // two differ in one byte: "hi" with length 2 lacks its closing zero, "hi" with length 3 is
    // well formed but says nothing the DVR knows.
    const std::vector<Case> cases = {
        {"bypass without zero byte", vhtest::Bytes({0x0A, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 'h', 'i'}),
         Result::VG_ERR_INVALID_PARAM},
        {"unknown bypass text", vhtest::Bytes({0x0A, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 'h', 'i', 0}),
         Result::VG_ERR_INVALID_PARAM},
        {"unknown id", vhtest::Bytes({0x0A, 0x55, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), Result::VG_ERR_UNKNOWN_PID},
        {"body on an empty request", vhtest::Bytes({0x0B, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0}),
         Result::VG_ERR_INVALID_PARAM},
        {"short preset request", vhtest::Bytes({0x0B, 0x03, 0, 5, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1}),
         Result::VG_ERR_INVALID_PARAM},
    };
    size_t faults = 0;
    for (const auto& k : cases) {
        ASSERT_TRUE(c.sendBytes(k.packet)) << k.name;
        auto r = c.receive();
        ASSERT_TRUE(r) << k.name;
        EXPECT_EQ(r->header.dwResult, k.result) << k.name;
        // The expected number grows by one for each case, so a packet that leaves two faults, or
        // none, is reported under its own name.
        EXPECT_EQ(dvr->faults().size(), ++faults) << k.name;
    }
    // A non-zero result field in a request is a fault even when the request is otherwise good.
    auto hw = vhtest::Bytes({0x0B, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0});
    // Bytes 4 to 7 are the result field, here 1. The id and the empty body are those of a good
    // request, so the field is the one thing that can cause the fault.
    ASSERT_TRUE(c.sendBytes(hw));
    ASSERT_TRUE(c.receive());
    EXPECT_EQ(dvr->faults().size(), faults + 1);
}

// The replies matter little here. The test looks at the values the DVR read from each request, in
// wire order, including those the client left at their defaults.
TEST_F(VeltroHPeerTest, RequestsOfLaterFeaturesAreDecodedAndRecorded) {
    Start();
    Client c(dvr->port());
    ReqLogin login(true, "admin", "1234", 10);
    ASSERT_TRUE(Ask(c, login));
    ReqOpenVODChannel live;
    live.byChannel = 3;
    auto opened = Ask(c, live);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->header.dwID, PacketID::AnsOpenVODChannel);
    ReqMonthlyRecord month;
    // PackDate puts the decimal digits side by side, so year 2015, month 3 and day 0 give
    // 20150300. Day 0 stands for the month as a whole.
    month.dwMonth = PackDate(2015, 3, 0);
    ASSERT_TRUE(Ask(c, month));
    ReqSetPreset preset;
    preset.byChannel = 2;
    preset.byPreset = 5;
    ASSERT_TRUE(Ask(c, preset));
    ReqControlRelay relay;
    relay.byRelay = 1;
    relay.bOn = true;
    ASSERT_TRUE(Ask(c, relay));
    auto r = dvr->requests();
    // The login is entry 0, so the four requests above are entries 1 to 4.
    ASSERT_EQ(r.size(), 5u);
    // Channel 3 is the one value set. The 0 in front of it is the stream kind, which a live
    // request leaves alone and OpenRecorded sets to playback.
    EXPECT_EQ(r[1].fields, (std::vector<uint32_t>{0, 3, 0, 0, 0, 0}));
    EXPECT_EQ(r[2].fields, (std::vector<uint32_t>{20150300, 0xFFFFFFFF}));
    // The third value was not set above; 0xFFFF is what the client sends for it by default.
    EXPECT_EQ(r[3].fields, (std::vector<uint32_t>{2, 5, 0xFFFF}));
    EXPECT_EQ(r[4].fields, (std::vector<uint32_t>{1, 1}));
}

TEST_F(VeltroHPeerTest, RecordCalendarAnswers) {
    // Day d is bit d - 1: day 1 is 0x0001 and day 14 is 0x2000, together 0x2001. The key is the
    // month packed with day 0, the same value that the request carries.
    config.monthDayMasks[PackDate(2015, 3, 0)] = 0x00002001;  // days 1 and 14
    peer::VeltroHDayTable table;
    table.channel = 2;
    table.minutes[61] = 1;
    // A day's tables are kept under the full date, unlike the month masks.
    config.dayTables[PackDate(2015, 3, 14)] = {table};
    Start();
    Client c(dvr->port());
    ReqLogin login(true, "admin", "1234", 10);
    ASSERT_TRUE(Ask(c, login));

    ReqMonthlyRecord month;
    month.dwMonth = PackDate(2015, 3, 0);
    auto m = Ask(c, month);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.dwID, PacketID::AnsMonthlyRecord);
    EXPECT_EQ(Decode<AnsMonthlyRecord>(*m).dwDayMask, 0x00002001u);

    ReqDailyRecord day;
    day.dwDay = PackDate(2015, 3, 14);
    auto d = Ask(c, day);
    ASSERT_TRUE(d);
    auto daily = Decode<AnsDailyRecord>(*d);
    ASSERT_EQ(daily.tables.size(), 1u);
    EXPECT_EQ(daily.tables[0].byChannel, 2);
    EXPECT_EQ(daily.tables[0].byMinutes[61], 1);
    // The neighbour of the marked minute is checked too, so a table that arrives shifted by one
    // place is noticed.
    EXPECT_EQ(daily.tables[0].byMinutes[60], 0);

    day.dwDay = PackDate(2015, 3, 15);
    // A day without tables is still answered, with a body that decodes to an empty list.
    auto empty = Ask(c, day);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(Decode<AnsDailyRecord>(*empty).tables.empty());
}

TEST_F(VeltroHPeerTest, OpeningAChannelTheDvrLacksIsRefused) {
    Start();
    Client c(dvr->port());
    ReqLogin login(true, "admin", "1234", 10);
    ASSERT_TRUE(Ask(c, login));
    ReqOpenVODChannel live;
    // The first number past the last channel, so a limit that is off by one would let it through.
    live.byChannel = 4;  // the DVR has channels 0 to 3
    auto r = Ask(c, live);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header.dwResult, Result::VG_ERR_BEYOND_CHANNEL);
    EXPECT_EQ(dvr->faults().size(), 1u);
    expectedFaults = true;
}

// Pushes one packet of each live kind and takes it apart with the client's own readers. No channel
// is opened first, so everything received comes from the push calls.
TEST_F(VeltroHPeerTest, LiveVideoPushes) {
    Start();
    Client c(dvr->port());
    ReqLogin login(true, "admin", "1234", 10);
    ASSERT_TRUE(Ask(c, login));

    // The arguments are the connection number, the channel and the picture. The bytes are a JPEG
    // start marker followed at once by the end marker.
    ASSERT_TRUE(dvr->pushJpeg(1, 3, vhtest::Bytes({0xFF, 0xD8, 0xFF, 0xD9})));
    auto jpeg = c.receive();
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->header.dwID, PacketID::AnsTransportedVideo);
    auto video = Decode<AnsTransportedVideo>(*jpeg);
    EXPECT_EQ(video.byChannel, 3);
    EXPECT_EQ(video.frame, vhtest::Bytes({0xFF, 0xD8, 0xFF, 0xD9}));

    // A stream header: the 40-byte stream header, then blocks of {u32 id, u32 size} little-endian.
    ASSERT_TRUE(dvr->pushStreamHeader(1, 2, peer::VeltroHStreamDate{}));
    auto header = c.receive();
    ASSERT_TRUE(header);
    auto ssf = Decode<AnsSSF>(*header);
    EXPECT_EQ(ssf.byChannel, 2);
    EXPECT_EQ(ssf.byKind, AnsSSF::kHeaderBlocks);
    CSSFDeserializer r(ssf.data.data(), ssf.data.size());
    // The stream header is 32 bytes of text and two 32-bit numbers, 40 bytes in all. They must be
    // read in this order to reach the first block.
    char text[32];
    uint32_t id = 0, size = 0;
    r / text / id / size;
    EXPECT_EQ(id, 0xFFFF0000u);
    // The size covers the whole of the data, the 40 bytes of this header included.
    EXPECT_EQ(size, ssf.data.size());
    std::vector<uint32_t> blocks;
    // Stops when 16 bytes or fewer are left, so a short tail is not read as another block.
    while (r.RemainedSize() > 16) {
        const uint8_t* at = r.Ptr();
        uint32_t blockId = 0, blockSize = 0;
        r / blockId / blockSize;
        blocks.push_back(blockId);
        if (blockId == 0xFFF10000u) {
            // u8, u64, then the stream date: s16, u16 year, month, day, hour, minute, second.
            CSSFDeserializer date(at + 8 + 9, ssf.data.size() - (static_cast<size_t>(at - ssf.data.data()) + 17));
            // A second reader is used so that r stays right behind the block header for the jump
            // below. It starts 17 bytes into the block, 8 of header and 9 for the u8 and u64, and
            // its length is what remains of the data from there.
            int16_t unused = 0;
            uint16_t year = 0;
            uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
            date / unused / year / month / day / hour / minute / second;
            EXPECT_EQ(year, 2015);
            EXPECT_EQ(month, 3);
            EXPECT_EQ(day, 14);
            EXPECT_EQ(second, 30);
        }
        // The block size includes the 8 bytes of id and size that have just been read, so only the
        // rest is skipped.
        r.Jump(blockSize - 8);
    }
    EXPECT_EQ(blocks, (std::vector<uint32_t>{0xFFF10000u, 0xFFF20000u}));

    ASSERT_TRUE(dvr->pushStreamFrame(1, 2, 61500, vhtest::Bytes({0, 0, 0, 1, 0x67})));
    auto unit = c.receive();
    ASSERT_TRUE(unit);
    auto data = Decode<AnsSSF>(*unit);
    EXPECT_EQ(data.byKind, AnsSSF::kDataUnits);
    CSSFDeserializer u(data.data.data(), data.data.size());
    uint32_t length = 0, stamp = 0;
    uint8_t flags = 0;
    // Starts as true so that the check for false below proves the field was really read.
    bool parameter = true;
    std::vector<uint8_t> unused, payload;
    u / length / flags / stamp / parameter / unused;
    u.TransferRest(payload);
    // The length counts the payload alone, five bytes here, and none of the fields in front of it.
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(stamp, 61500u);
    EXPECT_FALSE(parameter);
    EXPECT_EQ(payload, vhtest::Bytes({0, 0, 0, 1, 0x67}));
}

// Reads replies until one satisfies pred; every reply read is kept in seen.
std::optional<Reply> ReceiveUntil(Client& c, const std::function<bool(const Reply&)>& pred, std::vector<Reply>& seen,
                                  size_t limit = 500, std::chrono::milliseconds wait = kWait) {
    // The limit bounds the number of replies and wait bounds each single one. Without the limit a
    // DVR that goes on streaming without a match would keep the test here for good.
    for (size_t i = 0; i < limit; ++i) {
        auto r = c.receive(wait);
        if (!r) return std::nullopt;
        // Stored before it is tested, so after a match seen.back() is the matching reply. Callers
        // that pass the same list again collect the whole run in order.
        seen.push_back(*r);
        if (pred(*r)) return r;
    }
    return std::nullopt;
}

// The stamp is in milliseconds and counts from the date in the last stream header, so a recording
// time needs both. The channel comes from the packet around the unit.
struct Unit {
    uint8_t channel;
    uint32_t stamp;
    std::vector<uint8_t> payload;
};

// Expects a packet for which IsSSF(r, 1) holds; a stream header has a different layout and would
// be read as nonsense.
Unit ReadUnit(const Reply& r) {
    auto ssf = Decode<AnsSSF>(r);
    CSSFDeserializer u(ssf.data.data(), ssf.data.size());
    uint32_t length = 0, stamp = 0;
    uint8_t flags = 0;
    bool parameter = false;
    std::vector<uint8_t> skipped, payload;
    u / length / flags / stamp / parameter / skipped;
    u.TransferRest(payload);
    EXPECT_EQ(length, payload.size());
    return {ssf.byChannel, stamp, payload};
}

// The stream date of a header packet: year, month, day, hour, minute, second.
std::vector<unsigned> ReadStreamDate(const Reply& r) {
    auto ssf = Decode<AnsSSF>(r);
    // 40-byte stream header, 8-byte block header, u8, u64, s16, then the date fields.
    CSSFDeserializer d(ssf.data.data() + 40 + 8 + 9 + 2, ssf.data.size() - 59);
    uint16_t year = 0;
    uint8_t f[5] = {};
    d / year / f[0] / f[1] / f[2] / f[3] / f[4];
    // Callers use the positions: 3 is the hour, 4 the minute and 5 the second.
    return {year, f[0], f[1], f[2], f[3], f[4]};
}

bool IsSSF(const Reply& r, uint8_t kind) {
    // The body begins with the channel and then the kind, 0 for a stream header and 1 for data
    // units. A result other than 1 reports the end of a file or of the recording. The size test
    // comes before body[1] is read, and callers that go on to body[0] depend on it.
    return r.header.dwID == PacketID::AnsSSF && r.header.dwResult == 1 && r.body.size() >= 2 && r.body[1] == kind;
}

TEST_F(VeltroHPeerTest, LiveChannelsStreamUntilClosed) {
    struct Case {
        peer::VeltroHLiveVideo video;
        uint32_t frameId;
    };
    for (const Case& k : {Case{peer::VeltroHLiveVideo::H264, PacketID::AnsSSF},
                          Case{peer::VeltroHLiveVideo::Jpeg, PacketID::AnsTransportedVideo}}) {
        // Set before Start, so each round gets a DVR that streams the other format.
        config.streaming.live = k.video;
        Start();
        Client c(dvr->port());
        ReqLogin login(true, "admin", "1234", 10);
        ASSERT_TRUE(Ask(c, login));
        ReqOpenVODChannel open;
        open.byChannel = 1;
        ASSERT_TRUE(c.send(open));
        std::vector<Reply> seen;
        int frames = 0;
        ASSERT_TRUE(ReceiveUntil(
            c,
            [&](const Reply& r) {
                // Stream headers and data units share the id AnsSSF, so the kind must be looked at
                // as well, or a header would count as a frame. A JPEG packet is a frame by its id
                // alone.
                if (r.header.dwID == k.frameId && (k.frameId != PacketID::AnsSSF || IsSSF(r, 1))) ++frames;
                return frames == 3;
            },
            seen));
        if (k.video == peer::VeltroHLiveVideo::H264) {
            // The answer to the open request is in seen too, so the first stream packet has to be
            // looked for.
            auto first = std::find_if(seen.begin(), seen.end(),
                                      [](const Reply& r) { return r.header.dwID == PacketID::AnsSSF; });
            ASSERT_NE(first, seen.end());
            EXPECT_TRUE(IsSSF(*first, 0)) << "a stream starts with its header";
            auto unit = ReadUnit(seen.back());
            EXPECT_EQ(unit.channel, 1);
            // First and last byte of the start code 0, 0, 0, 1 that opens an H.264 unit.
            EXPECT_EQ(unit.payload[0], 0);
            EXPECT_EQ(unit.payload[3], 1);
        } else {
            auto video = Decode<AnsTransportedVideo>(seen.back());
            EXPECT_EQ(video.byChannel, 1);
            EXPECT_EQ(video.frame.front(), 0xFF);
        }
        EXPECT_EQ(dvr->streamingChannels(1), (std::vector<uint8_t>{1}));
        ReqCloseSite close(1);
        ASSERT_TRUE(c.send(close));
        // Frames that were already on their way arrive before the answer and are passed over.
        ASSERT_TRUE(ReceiveUntil(
            c, [](const Reply& r) { return r.header.dwID == PacketID::AnsCloseVODChannel; }, seen));
        EXPECT_TRUE(dvr->streamingChannels(1).empty());
        dvr->stop();
        // Looked at before the reset, after which TearDown has no DVR left to ask.
        EXPECT_TRUE(dvr->faults().empty());
        dvr.reset();
    }
}

// The DVR may have frames made ready while the client reads slowly; once it
// has answered a channel's close, nothing more of that channel comes (a frame
// of the closed play would be taken for one of the next).
TEST_F(VeltroHPeerTest, NothingOfAChannelFollowsTheAnswerToItsClose) {
    constexpr uint8_t kChannels = 4;
    // Far more frames than the test can read, so no play ends by itself before its close is
    // handled.
    config.streaming.framesPerFile = 1000000;
    // Frames of 16 KiB fill the socket quickly while nobody reads, which leaves the DVR with
    // frames made ready when the close requests arrive.
    config.streaming.frame = [](uint8_t channel, uint32_t, bool) { return std::vector<uint8_t>(16 * 1024, channel); };
    Start();
    Client c(dvr->port());
    ReqLogin login(true, "admin", "1234", 10);
    ASSERT_TRUE(Ask(c, login));
    for (uint8_t channel = 0; channel < kChannels; ++channel) {
        ASSERT_TRUE(OpenRecorded(c, channel, 9, 5, 3));
    }
    // All four closes go out before a single stream packet is read, so their answers have to find
    // their way between the waiting frames.
    for (uint8_t channel = 0; channel < kChannels; ++channel) {
        ReqCloseSite close(channel);
        ASSERT_TRUE(c.send(close));
    }
    std::vector<bool> closed(kChannels, false);
    int answered = 0;
    // Everything up to the last close's answer, then whatever follows until the DVR is quiet.
    for (int replies = 0; replies < 1000000; ++replies) {
        // Until all four answers are in, a reply is due and gets the full wait. After that silence
        // is the goal, and 300 ms without a packet ends the loop.
        const auto r = c.receive(answered < kChannels ? kWait : 300ms);
        if (!r) break;
        if (r->header.dwID == PacketID::AnsCloseVODChannel) {
            const uint8_t channel = Decode<AnsCloseVODChannel>(*r).byChannel;
            ASSERT_LT(channel, kChannels);
            closed[channel] = true;
            ++answered;
        } else if (IsSSF(*r, 1)) {
            const uint8_t channel = ReadUnit(*r).channel;
            ASSERT_LT(channel, kChannels);
            // Checked for each channel by itself: frames of channels that are still open may well
            // follow the answer to another one's close.
            ASSERT_FALSE(closed[channel]) << "a frame of channel " << int(channel) << " after its close was answered";
        }
    }
    // The loop also ends when the DVR falls silent too early, so the number of answers is checked
    // here.
    EXPECT_EQ(answered, kChannels);
    EXPECT_TRUE(dvr->streamingChannels(1).empty());
}

TEST_F(VeltroHPeerTest, RecordedStreamMovesThroughFilesForwardAndBackward) {
    config.streaming.framesPerFile = 3;
    config.streaming.files = 2;
    struct Case {
        uint8_t direction;
        std::vector<unsigned> firstDate;
        std::vector<uint32_t> firstStamps;
        std::vector<uint32_t> secondStamps;
    };
    // Forward, the header says 09:05:03 and the stamps count up from 0. Backward, the first frame
    // lies 40 ms before that, at 09:05:02.960, so the header says second 2 and the stamps fall
    // from 960. The second file carries the count on and does not start it again.
    for (const Case& k :
         {Case{ReqOpenVODChannel::kForward, {2015, 3, 7, 9, 5, 3}, {0, 40, 80}, {120, 160, 200}},
          Case{ReqOpenVODChannel::kBackward, {2015, 3, 7, 9, 5, 2}, {960, 920, 880}, {840, 800, 760}}}) {
        SCOPED_TRACE(int(k.direction));
        const auto client = PlayRecorded(9, 5, 3, k.direction);
        Client& search = *client;

        for (int file = 0; file < 2; ++file) {
            std::vector<Reply> seen;
            // A file's end is a stream packet whose result is not 1. What was read before it, its
            // header and frames, is in seen.
            auto end = ReceiveUntil(
                search, [](const Reply& r) { return r.header.dwID == PacketID::AnsSSF && r.header.dwResult != 1; },
                seen);
            ASSERT_TRUE(end);
            EXPECT_EQ(end->header.dwResult, Result::VG_ERR_VOD_EOFRAME);
            // The end names its stream as a frame would, with channel 0 and kind 1, but carries no
            // data.
            EXPECT_EQ(end->body, vhtest::Bytes({0, 1}));
            std::vector<uint32_t> stamps;
            for (const auto& r : seen) {
                if (IsSSF(r, 0) && file == 0) {
                    EXPECT_EQ(ReadStreamDate(r), k.firstDate);
                }
                if (IsSSF(r, 1)) stamps.push_back(ReadUnit(r).stamp);
            }
            EXPECT_EQ(stamps, file == 0 ? k.firstStamps : k.secondStamps);
            // The DVR waits at the end of a file until it is asked to go on. With two files set,
            // the request after the second one brings VG_ERR_VOD_NOFILE.
            ReqNextVODFile next;
            next.byChannel = 0;
            ASSERT_TRUE(search.send(next));
        }
        std::vector<Reply> seen;
        auto noFile = ReceiveUntil(
            search, [](const Reply& r) { return r.header.dwID == PacketID::AnsSSF && r.header.dwResult != 1; }, seen);
        ASSERT_TRUE(noFile);
        EXPECT_EQ(noFile->header.dwResult, Result::VG_ERR_VOD_NOFILE);
        dvr->stop();
        dvr.reset();
    }
}

// With its recorded stretches set, a play holds only what they hold: a file
// is cut short at a stretch's end, a gap is passed over to the next stretch
// in the play's direction, and past the last one the recording ends, told
// either by refusing the stream or by refusing the request for the next file.
TEST_F(VeltroHPeerTest, RecordedStreamHoldsOnlyTheRecordedStretches) {
    // Recording time (ms, read as UTC) of 2015-03-07 at hour:minute:second.millisecond.
    const auto at = [](int minute, int second, int ms) {
        // tm counts years from 1900 and months from 0, so 115 and 2 are March 2015. timegm reads
        // the fields as UTC, which keeps the result free of the test machine's time zone.
        std::tm tm{};
        tm.tm_year = 115;
        tm.tm_mon = 2;
        tm.tm_mday = 7;
        tm.tm_hour = 9;
        tm.tm_min = minute;
        tm.tm_sec = second;
        return static_cast<int64_t>(timegm(&tm)) * 1000 + ms;
    };
    config.streaming.timeStampStep = 250;
    config.streaming.framesPerFile = 4;  // a second per file
    // Large enough that the recorded stretches end the play, not the number of files.
    config.streaming.files = 1000;
    // The end of a stretch is not part of it: with a step of 250 ms the last frame of the first
    // one is at 5:02.250, not 5:02.500.
    config.streaming.recorded = {{at(5, 0, 0), at(5, 2, 500)}, {at(10, 0, 0), at(10, 1, 0)}};
    struct Case {
        const char* name;
        uint8_t direction;
        int minute, second;  // where the play starts
        std::vector<int64_t> times;
    };
    // In the first case the file from 5:01 holds four frames. The next would run to 5:03, but the
    // stretch ends at 5:02.500, so it holds 5:02.000 and 5:02.250 alone and the file after it
    // starts at 10:00.
    const Case cases[] = {
        {"forward to the end of a stretch, then the next",
         ReqOpenVODChannel::kForward,
         5,
         1,
         {at(5, 1, 0), at(5, 1, 250), at(5, 1, 500), at(5, 1, 750), at(5, 2, 0), at(5, 2, 250), at(10, 0, 0),
          at(10, 0, 250), at(10, 0, 500), at(10, 0, 750)}},
        {"forward from a gap",
         ReqOpenVODChannel::kForward,
         7,
         0,
         {at(10, 0, 0), at(10, 0, 250), at(10, 0, 500), at(10, 0, 750)}},
        {"backward over the gap to the start",
         ReqOpenVODChannel::kBackward,
         10,
         1,
         {at(10, 0, 750), at(10, 0, 500), at(10, 0, 250), at(10, 0, 0), at(5, 2, 250), at(5, 2, 0), at(5, 1, 750),
          at(5, 1, 500), at(5, 1, 250), at(5, 1, 0), at(5, 0, 750), at(5, 0, 500), at(5, 0, 250), at(5, 0, 0)}},
        {"forward past the last stretch", ReqOpenVODChannel::kForward, 11, 0, {}},
    };
    for (const auto told : {peer::VeltroHRecordingEnd::RefusedStream, peer::VeltroHRecordingEnd::RefusedNextFile}) {
        for (const Case& k : cases) {
            const bool nextFileRefused = told == peer::VeltroHRecordingEnd::RefusedNextFile;
            SCOPED_TRACE(std::string(k.name) + (nextFileRefused ? ", the next file refused" : ", the stream refused"));
            config.streaming.recordingEnd = told;
            const auto client = PlayRecorded(9, static_cast<unsigned>(k.minute), static_cast<unsigned>(k.second),
                                             k.direction);
            Client& search = *client;
            std::vector<int64_t> times;
            // Each round reads one file up to its end and asks for the next. It leaves when the
            // DVR refuses the stream or the request.
            for (;;) {
                std::vector<Reply> seen;
                auto end = ReceiveUntil(
                    search,
                    [](const Reply& r) {
                        // An accepted request for the next file has result 1 and is passed over; a
                        // refused one ends the search just as the end of a stream does.
                        return (r.header.dwID == PacketID::AnsSSF || r.header.dwID == PacketID::AnsNextVODFile) &&
                               r.header.dwResult != 1;
                    },
                    seen);
                ASSERT_TRUE(end);
                if (end->header.dwID == PacketID::AnsNextVODFile) {
                    EXPECT_TRUE(nextFileRefused);
                    EXPECT_EQ(end->header.dwResult, Result::VG_ERR_VOD_NOFILE);
                    EXPECT_EQ(end->body, vhtest::Bytes({0}));
                    // Nothing more of the channel follows.
                    EXPECT_FALSE(ReceiveUntil(
                        search, [](const Reply& r) { return IsSSF(r, 0) || IsSSF(r, 1); }, seen, 500, 300ms));
                    break;
                }
                // Set anew from each file's header, since stamps mean nothing without the date
                // they count from.
                int64_t fileStart = 0;
                for (const auto& r : seen) {
                    if (IsSSF(r, 0)) {
                        const std::vector<unsigned> d = ReadStreamDate(r);
                        ASSERT_EQ(d.size(), 6u);
                        // at() is fixed to hour 9, so any difference in the hour is added apart: a
                        // header with hour 10 adds 3600000 ms.
                        fileStart = at(static_cast<int>(d[4]), static_cast<int>(d[5]), 0) +
                                    (static_cast<int>(d[3]) - 9) * 3600000LL;
                    }
                    if (IsSSF(r, 1)) times.push_back(fileStart + ReadUnit(r).stamp);
                }
                if (end->header.dwResult != Result::VG_ERR_VOD_EOFRAME) {
                    // When the DVR is set to refuse the next file, the stream itself must end with
                    // VG_ERR_VOD_EOFRAME each time. This holds even for the play past the last
                    // stretch, which has no frames at all.
                    EXPECT_FALSE(nextFileRefused);
                    EXPECT_EQ(end->header.dwResult, Result::VG_ERR_VOD_NOFILE);
                    break;
                }
                // Ends the case as soon as too many frames have come. Otherwise a DVR that ignores
                // the stretches would be followed through up to 1000 files.
                ASSERT_LE(times.size(), k.times.size()) << "the play went on past what was recorded";
                ReqNextVODFile next;
                next.byChannel = 0;
                ASSERT_TRUE(search.send(next));
            }
            EXPECT_EQ(times, k.times);
            dvr->stop();
            dvr.reset();
        }
    }
}

// Nothing before a key frame can be decoded: a recording in groups of
// pictures is played from a key frame, forward from the one at or before the
// asked time, backward from the one at or after it. A channel that holds no
// recording has nothing to play.
TEST_F(VeltroHPeerTest, APlayOfARecordingInGroupsOfPicturesStartsAtAKeyFrame) {
    // Recording time (ms, read as UTC) of 2015-03-07 09:05 and the second.
    const auto at = [](int second) {
        std::tm tm{};
        tm.tm_year = 115;
        tm.tm_mon = 2;
        tm.tm_mday = 7;
        tm.tm_hour = 9;
        tm.tm_min = 5;
        tm.tm_sec = second;
        return static_cast<int64_t>(timegm(&tm)) * 1000;
    };
    config.streaming.timeStampStep = 1000;
    config.streaming.framesPerFile = 4;
    config.streaming.keyEveryMs = 6000;
    // With a key frame every 6000 ms from 09:05:00 on, the ones that matter here are at seconds 0,
    // 6 and 12.
    config.streaming.keyOriginMs = at(0);
    // One bit for each channel, the lowest for channel 0, so channel 1 has no recording.
    config.streaming.recordedChannels = 0x1;
    struct Case {
        const char* name;
        uint8_t channel;
        uint8_t direction;
        unsigned second;  // asked for
        std::vector<int64_t> times;
    };
    // Second 9 lies between two key frames: forward goes back to 6, backward goes ahead to 12. A
    // time that is itself a key frame is used in both directions, so backward from 6 starts with
    // the frame at 6.
    const Case cases[] = {
        {"forward between key frames", 0, ReqOpenVODChannel::kForward, 9, {at(6), at(7), at(8), at(9)}},
        {"forward at a key frame", 0, ReqOpenVODChannel::kForward, 12, {at(12), at(13), at(14), at(15)}},
        {"backward between key frames", 0, ReqOpenVODChannel::kBackward, 9, {at(12), at(11), at(10), at(9)}},
        {"backward at a key frame", 0, ReqOpenVODChannel::kBackward, 6, {at(6), at(5), at(4), at(3)}},
        {"a channel without the recording", 1, ReqOpenVODChannel::kForward, 9, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Start();
        Client search(dvr->port());
        ReqLogin login(true, "admin", "1234", 10);
        ASSERT_TRUE(Ask(search, login));
        ASSERT_TRUE(OpenRecorded(search, k.channel, 9, 5, k.second, k.direction));
        std::vector<Reply> seen;
        const auto end = ReceiveUntil(
            search, [](const Reply& r) { return r.header.dwID == PacketID::AnsSSF && r.header.dwResult != 1; }, seen);
        ASSERT_TRUE(end);
        // Only the first file is read. Four frames fill it and it ends as a file; a channel
        // without a recording is refused at once.
        EXPECT_EQ(end->header.dwResult, k.times.empty() ? Result::VG_ERR_VOD_NOFILE : Result::VG_ERR_VOD_EOFRAME);
        std::vector<int64_t> times;
        int64_t fileStart = 0;
        for (const auto& r : seen) {
            if (IsSSF(r, 0)) {
                const std::vector<unsigned> d = ReadStreamDate(r);
                ASSERT_EQ(d.size(), 6u);
                // at() is fixed to 09:05, so a header from another minute or hour is brought in as
                // a difference: 09:04 takes 60000 ms off.
                fileStart = at(static_cast<int>(d[5])) + (static_cast<int64_t>(d[4]) - 5) * 60000 +
                            (static_cast<int64_t>(d[3]) - 9) * 3600000;
            }
            if (IsSSF(r, 1)) times.push_back(fileStart + ReadUnit(r).stamp);
        }
        EXPECT_EQ(times, k.times);
        dvr->stop();
        dvr.reset();
    }
}

TEST_F(VeltroHPeerTest, RecordedStreamPausesAndResumesPerChannel) {
    // Long enough that no file ends during the test, which would stop a channel for another reason
    // than the pause.
    config.streaming.framesPerFile = 100000;
    // Paced, so that the pause answers are not queued behind a socket full of frames.
    config.streaming.recordedFrameInterval = std::chrono::milliseconds(10);
    Start();
    Client search(dvr->port());
    ReqLogin login(true, "admin", "1234", 10);
    ASSERT_TRUE(Ask(search, login));
    for (uint8_t ch : {0, 2}) {
        ASSERT_TRUE(OpenRecorded(search, ch, 9, 5, 3));
    }
    std::vector<Reply> seen;
    // Channel 2 was opened last, so its first frame shows that both streams are running. The same
    // list is passed to every ReceiveUntil here, because the checks at the end need the whole run.
    ASSERT_TRUE(ReceiveUntil(
        search, [](const Reply& r) { return IsSSF(r, 1) && r.body[0] == 2; }, seen));
    EXPECT_EQ(dvr->streamingChannels(1), (std::vector<uint8_t>{0, 2}));

    ReqPauseVODChannel pause;
    pause.byChannel = 2;
    pause.bResume = false;
    ASSERT_TRUE(search.send(pause));
    ASSERT_TRUE(ReceiveUntil(
        search, [](const Reply& r) { return r.header.dwID == PacketID::AnsPauseVODChannel; }, seen));
    // Read after the answer has come, when the DVR must already have applied the pause.
    EXPECT_EQ(dvr->pausedChannels(1), (std::vector<uint8_t>{2}));
    // Channel 0 goes on while channel 2 waits.
    ASSERT_TRUE(ReceiveUntil(
        search, [](const Reply& r) { return IsSSF(r, 1) && r.body[0] == 0; }, seen));

    pause.byChannel = ReqPauseVODChannel::kEveryChannel;
    ASSERT_TRUE(search.send(pause));
    ASSERT_TRUE(ReceiveUntil(
        search, [](const Reply& r) { return r.header.dwID == PacketID::AnsPauseVODChannel; }, seen));
    // The pause for every channel adds channel 0 to channel 2, which was already held. Resuming
    // channel 2 below must then leave channel 0 paused.
    EXPECT_EQ(dvr->pausedChannels(1), (std::vector<uint8_t>{0, 2}));

    pause.byChannel = 2;
    pause.bResume = true;
    ASSERT_TRUE(search.send(pause));
    ASSERT_TRUE(ReceiveUntil(
        search, [](const Reply& r) { return r.header.dwID == PacketID::AnsPauseVODChannel; }, seen));
    EXPECT_EQ(dvr->pausedChannels(1), (std::vector<uint8_t>{0}));
    ASSERT_TRUE(ReceiveUntil(
        search, [](const Reply& r) { return IsSSF(r, 1) && r.body[0] == 2; }, seen));

    // Each answer is 0xAA020008 with the channel asked for as its one byte.
    std::vector<std::vector<uint8_t>> answers;
    for (const Reply& r : seen) {
        if (r.header.dwID != PacketID::AnsPauseVODChannel) continue;
        EXPECT_EQ(r.header.dwResult, Result::VG_ERR_SUCCESS);
        answers.push_back(r.body);
    }
    // The answer repeats the channel byte of the request as sent, so the pause for every channel
    // comes back as 255 and not as one answer for each stream.
    EXPECT_EQ(answers, (std::vector<std::vector<uint8_t>>{{2}, {255}, {2}}));
    // A stream held goes on where it stopped: no frame sent again, none left out.
    std::vector<uint32_t> stamps;
    for (const Reply& r : seen) {
        if (IsSSF(r, 1) && r.body[0] == 2) stamps.push_back(ReadUnit(r).stamp);
    }
    // The stamps span both pauses and the resume. Each must be one step past the one before: a
    // difference of 0 would be a frame sent twice, two steps a frame left out.
    for (size_t i = 1; i < stamps.size(); ++i) {
        EXPECT_EQ(stamps[i] - stamps[i - 1], config.streaming.timeStampStep) << "frame " << i << " of channel 2";
    }
}

// A DVR that paces its recorded streams sends one frame each half step of
// the recording, twice its own rate, until the client asks I-frame play of a
// stream (a fast or backward play), which then goes as fast as it is read.
// Whether it paces is drawn from its seed where the test does not say.
TEST_F(VeltroHPeerTest, APacedDvrSendsAtTwiceTheRecordingsRate) {
    config.streaming.framesPerFile = 100000;
    config.streaming.timeStampStep = 40;
    config.streaming.pacedSending = true;
    auto search = PlayRecorded(9, 5, 3, ReqOpenVODChannel::kForward);
    const auto started = std::chrono::steady_clock::now();
    std::vector<Reply> seen;
    size_t units = 0;
    // Eleven frames have ten gaps between them. Half of the 40 ms step is 20 ms, so they should
    // take 200 ms or more; there is no upper limit, as a busy machine may take longer.
    ASSERT_TRUE(ReceiveUntil(
        *search, [&](const Reply& r) { return IsSSF(r, 1) && ++units == 11; }, seen));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(10 * 20))
        << "ten frames sent faster than one each 20 ms";
    EXPECT_TRUE(dvr->pacesSending());

    bool paced = false, unpaced = false;
    for (uint32_t seed = 1; seed <= 16; ++seed) {
        // pacedSending is left unset here, so the seed decides. These DVRs are built and asked but
        // not started.
        VeltroHPeerConfig drawn;
        drawn.seed = seed;
        (VeltroHPeer(drawn).pacesSending() ? paced : unpaced) = true;
    }
    EXPECT_TRUE(paced && unpaced) << "the seeds draw one way only";
}

// A flooding DVR: a play of one channel sets off frames on every flooded
// channel, each file opened by its header and the recording going on from
// the play's position; pause and close requests are answered and change nothing.
TEST_F(VeltroHPeerTest, AFloodHeedsNoPauseOrCloseAndStreamsEveryFloodedChannel) {
    config.streaming.floodChannels = 3;
    // Four frames of 40 ms make files of 160 ms, so the twelve frames awaited below cross into a
    // second and a third file. No request for a next file is sent; the flood opens them by itself.
    config.streaming.framesPerFile = 4;
    config.streaming.timeStampStep = 40;
    config.maxPiece = 7;
    auto search = PlayRecorded(9, 5, 3, ReqOpenVODChannel::kForward);
    ReqPauseVODChannel pause;
    pause.byChannel = ReqPauseVODChannel::kEveryChannel;
    pause.bResume = false;
    // Both requests go out before anything is read, so their answers must come through in the
    // middle of the flood.
    ASSERT_TRUE(search->send(pause));
    ReqCloseSite close(0);
    ASSERT_TRUE(search->send(close));

    bool paused = false, closed = false;
    std::map<uint8_t, std::vector<int64_t>> times;  // per channel, ms after 09:05:03 of each frame
    // Kept for each channel, because packets of the three channels are mixed and each file start
    // applies to its own channel.
    std::map<uint8_t, int64_t> fileStart;
    // Twelve frames on each of the three channels, and both answers, must have come before the
    // flood is judged.
    auto enough = [&] {
        return paused && closed && times.size() == 3 &&
               std::all_of(times.begin(), times.end(), [](const auto& t) { return t.second.size() >= 12; });
    };
    // The bound ends the test if a channel or an answer stays away while other packets keep
    // coming.
    for (int i = 0; i < 5000 && !enough(); ++i) {
        auto r = search->receive();
        ASSERT_TRUE(r);
        if (r->header.dwID == PacketID::AnsPauseVODChannel) paused = true;
        if (r->header.dwID == PacketID::AnsCloseVODChannel) closed = true;
        if (IsSSF(*r, 0)) {
            const auto d = ReadStreamDate(*r);
            ASSERT_EQ((std::vector<unsigned>{d[0], d[1], d[2], d[3], d[4]}), (std::vector<unsigned>{2015, 3, 7, 9, 5}));
            // The times count from 09:05:03, where the play started, so a header with second 4
            // gives 1000.
            fileStart[r->body[0]] = (static_cast<int64_t>(d[5]) - 3) * 1000;
        } else if (IsSSF(*r, 1)) {
            const Unit unit = ReadUnit(*r);
            ASSERT_TRUE(fileStart.count(unit.channel)) << "a file starts with its header";
            times[unit.channel].push_back(fileStart[unit.channel] + unit.stamp);
        }
    }
    ASSERT_TRUE(enough());
    for (const auto& [channel, t] : times) {
        ASSERT_LT(channel, 3u);
        // Frame n must lie n * 40 ms after the start, across file borders too: frame 4, the first
        // of the second file, is due at 160. A file repeated or left out would break the row.
        for (size_t n = 0; n < t.size(); ++n) EXPECT_EQ(t[n], static_cast<int64_t>(n) * 40) << int{channel};
    }
    // The close was answered long before this point, yet the flood must still be running.
    EXPECT_TRUE(dvr->flooding(1));
    dvr->stopFlood();
    // The flood ends with the packet it is writing, once the client reads it.
    EXPECT_TRUE(test_support::Eventually([&] {
        (void)search->discard(10ms);
        // Asked again after each read, because a DVR blocked on a full socket can finish its
        // packet only when the client makes room. discard is enough, since packet borders no
        // longer matter.
        return !dvr->flooding(1);
    }));
}

}  // namespace
