/*
 * Builds socket addresses from dotted text, host names and kernel structures and checks the text,
 * host name, port and unresolved state that come out. The mutable address can be set, cleared and
 * set again, while the immutable one is judged by the sockaddr_in it carries. The last tests
 * construct the socket exceptions directly, without any failing call, to check where their message
 * comes from and that it outlives a copy.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>

#include <cstring>

#include "networkkit/socket/SocketAddress.h"
#include "networkkit/socket/SocketException.h"

TEST(SocketAddressTest, DottedTextIsTakenWithoutLookup) {
    SocketAddress address("192.168.0.10", 9000);
    EXPECT_STREQ("192.168.0.10", address.ipAddress());
    EXPECT_STREQ("", address.hostName());
    EXPECT_EQ(9000, address.port());
    EXPECT_FALSE(address.isUnresolved());
}

TEST(SocketAddressTest, ClearedAddressIsUnresolved) {
    SocketAddress address;
    EXPECT_TRUE(address.isUnresolved());
    // Null, not an empty string: an address given as dotted text has "" as its host name, a
    // cleared one has no strings at all, so callers must check before using them as C strings.
    EXPECT_EQ(nullptr, address.ipAddress());
    EXPECT_EQ(nullptr, address.hostName());
    EXPECT_EQ(0, address.port());
    address.setAddress("10.0.0.1", 80);
    address.clear();
    EXPECT_TRUE(address.isUnresolved());
}

TEST(SocketAddressTest, NameFromHostsFileResolves) {
    SocketAddress address("localhost", 8080);
    EXPECT_STREQ("127.0.0.1", address.ipAddress());
}

TEST(SocketAddressTest, PortsAboveSignedRangeTravelAsTheirBitPattern) {
    SocketAddress address("127.0.0.1", static_cast<short>(50000));
    // 50000 does not fit a signed 16-bit value and becomes 50000 - 65536 = -15536; casting back to
    // uint16_t restores 50000. Without the cast the comparison would see the negative number.
    EXPECT_EQ(50000, static_cast<uint16_t>(address.port()));
    sockaddr_in kernel{};
    kernel.sin_family = AF_INET;
    kernel.sin_port = htons(60000);
    kernel.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.setAddress(&kernel);
    EXPECT_EQ(60000, static_cast<uint16_t>(address.port()));
}

TEST(SocketAddressTest, UnknownNameThrowsResolverErrorAndLeavesAddressUnchanged) {
    // An empty name fails inside the resolver without asking any server.
    SocketAddress address;
    try {
        address.setAddress("", 80);
        // FAIL() returns from the test body instead of throwing, so the handler below only sees
        // what setAddress() raised.
        FAIL() << "no exception";
    } catch (const SocketAddressException& e) {
        EXPECT_STREQ("SocketAddressException", e.name());
        // Resolver codes are h_errno values, not errno values, so the matching text comes from
        // hstrerror() and not from strerror().
        EXPECT_EQ(HOST_NOT_FOUND, e.errorCode());
        EXPECT_STREQ(hstrerror(HOST_NOT_FOUND), e.message());
    }
    EXPECT_TRUE(address.isUnresolved());
    EXPECT_EQ(nullptr, address.ipAddress());
}

TEST(SocketAddressTest, KernelAddressReportsUnknownHost) {
    sockaddr_in kernel{};
    kernel.sin_family = AF_INET;
    kernel.sin_port = htons(1234);
    kernel.sin_addr.s_addr = inet_addr("10.1.2.3");
    SocketAddress address;
    address.setAddress(&kernel);
    EXPECT_STREQ("Unknown", address.hostName());
    EXPECT_STREQ("10.1.2.3", address.ipAddress());
    EXPECT_EQ(1234, address.port());
}

TEST(SocketAddressTest, LocalAddressIsMachineNameWithAnyAddress) {
    const SocketAddress* first = SocketAddress::localAddress();
    const SocketAddress* second = SocketAddress::localAddress();
    // Compares pointers, not contents: repeated calls hand out one shared object.
    EXPECT_EQ(first, second);
    char name[65] = {};
    // Passing 64 for a 65-byte zeroed array keeps the last byte zero, so the name is terminated
    // even if gethostname() cuts it.
    ASSERT_EQ(0, gethostname(name, 64));
    EXPECT_STREQ(name, first->hostName());
    EXPECT_STREQ("0.0.0.0", first->ipAddress());
    EXPECT_EQ(0, first->port());

    SocketAddress local;
    local.setLocal(4321);
    EXPECT_STREQ(name, local.hostName());
    EXPECT_STREQ("0.0.0.0", local.ipAddress());
    EXPECT_EQ(4321, local.port());
}

TEST(SocketAddressTest, LinkLocalRange) {
    struct Case {
        const char* text;
        bool linkLocal;
    };
    const Case cases[] = {
        {"169.254.0.0", true},  {"169.254.255.255", true}, {"169.254.10.20", true}, {"169.253.255.255", false},
        {"169.255.0.0", false}, {"no address", false},     {"192.168.0.1", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.linkLocal, SocketAddress::isLinkLocal(c.text)) << c.text;
    }
}

TEST(ImmutableSocketAddressTest, DottedTextAndPort) {
    ImmutableSocketAddress address("127.0.0.1", 40000);
    EXPECT_STREQ("127.0.0.1", address.address());
    // No cast is needed here, unlike with SocketAddress: this port() reports 40000 as a positive
    // number.
    EXPECT_EQ(40000, address.port());
    EXPECT_EQ(AF_INET, address.sockAddr().sin_family);

    ImmutableSocketAddress none;
    EXPECT_EQ(0, none.port());
    EXPECT_STREQ("0.0.0.0", none.address());
}

TEST(ImmutableSocketAddressTest, AllOnesAddressFailsPrecondition) {
    // inet_addr() returns 0xffffffff for unreadable text as well as for the broadcast address, so
    // one precondition turns both away.
    for (const char* text : {"255.255.255.255", "not an address"}) {
        try {
            ImmutableSocketAddress address(text, 80);
            FAIL() << text;
        } catch (const AssertionFailException& e) {
            EXPECT_STREQ("_sockAddr.sin_addr.s_addr != 0xffffffff", e.message()) << text;
        }
    }
}

TEST(SocketExceptionTest, MessagesAreCutAt255AndSurviveCopies) {
    std::string longText(300, 'x');
    SocketException e("SocketException", "f", 1, "fn", 5, longText.c_str());
    EXPECT_EQ(255u, std::strlen(e.message()));
    SocketException copy(e);
    EXPECT_EQ(copy.message(), copy.message());
    // Different pointers show that the copy holds its own text, so it stays readable after the
    // original exception is gone.
    EXPECT_NE(e.message(), copy.message());
    EXPECT_EQ(std::string(255, 'x'), copy.message());
    EXPECT_EQ(5, copy.errorCode());
}

TEST(SocketExceptionTest, DefaultTextsComeFromThePlatformTables) {
    SocketException socketError("SocketException", "f", 1, "fn", ECONNREFUSED);
    EXPECT_STREQ(std::strerror(ECONNREFUSED), socketError.message());

    SocketAddressException resolverError("SocketAddressException", "f", 1, "fn", TRY_AGAIN);
    EXPECT_STREQ(hstrerror(TRY_AGAIN), resolverError.message());

    SocketAddressInfoException infoError("SocketAddressException", "f", 1, "fn", EAI_NONAME);
    EXPECT_STREQ(gai_strerror(EAI_NONAME), infoError.message());
    // The copy has to keep the getaddrinfo text; looking the code up again in the h_errno table of
    // the base class would give another message.
    SocketAddressInfoException infoCopy(infoError);
    EXPECT_STREQ(gai_strerror(EAI_NONAME), infoCopy.message());
    const SocketAddressException& asBase = infoCopy;
    EXPECT_EQ(EAI_NONAME, asBase.errorCode());
}
