#include <gtest/gtest.h>

#include "DIRALibrary/src/DIRA_Legacy/util/ClientHolds.h"

using namespace Legacy;

namespace {

struct Client {};

// A client taken from a back-end while operations still use it goes back to
// its pool only when the last of them is done, and exactly once.
TEST(ClientHolds, HandBackWaitsForTheLastHoldAndRunsOnce) {
    ClientHolds holds;
    Client a;
    Client b;
    int handedBack = 0;

    holds.handBack(&a, [&] { ++handedBack; });
    EXPECT_EQ(handedBack, 1) << "a client nobody holds goes back at once";

    {
        Held<Client> first(&holds, &b);
        holds.hold(&b);
        Held<Client> second(&holds, &b);
        holds.hold(&b);
        {
            Held<Client> moved(std::move(second));
            EXPECT_FALSE(second);
            EXPECT_EQ(moved.get(), &b);
            holds.handBack(&b, [&] { ++handedBack; });
            EXPECT_EQ(handedBack, 1);
        }
        EXPECT_EQ(handedBack, 1) << "went back while still held";
    }
    EXPECT_EQ(handedBack, 2);

    // A new hold of the same client after it went back starts afresh.
    holds.hold(&b);
    { Held<Client> again(&holds, &b); }
    EXPECT_EQ(handedBack, 2);
}

}  // namespace
