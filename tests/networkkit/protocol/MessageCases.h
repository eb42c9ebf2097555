#pragma once

// Tables of written frames and of received bodies with the hooks they must
// reach (none: dropped).

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "WireBytes.h"

struct ReadCase {
    const char* name;
    int type;
    std::string body;
    std::vector<std::string> hooks;
};

// Hands each body to the facade's analyzer as a received frame (handle -1:
// nothing is answered) and compares the hooks its recording log saw.
template <class Facade>
void expectHooks(Facade& facade, const std::vector<ReadCase>& cases) {
    for (const auto& c : cases) {
        wirebytes::Received frame(c.type, c.body);
        facade.analyzer.analyze(-1, frame.packet(), &facade);
        EXPECT_EQ(facade.log.take(), c.hooks) << c.name;
    }
}

struct WriteCase {
    const char* name;
    std::function<bool(Packet*)> write;
    int type;
    std::string payload;
};

inline void expectWritten(const std::vector<WriteCase>& cases) {
    for (const auto& c : cases) {
        Packet packet;
        ASSERT_TRUE(c.write(&packet)) << c.name;
        const wirebytes::Written w = wirebytes::written(&packet);
        EXPECT_EQ(w.type, c.type) << c.name;
        EXPECT_EQ(wirebytes::hex(w.payload), wirebytes::hex(c.payload)) << c.name;
    }
}
