// A play's speed and the DIRA function set's speed value of its plays: 0 and
// 1 both play at the recording's pace, n at n times it; a speed keeps its
// value, and the recording's pace asked as a factor is the value 0.

#include <gtest/gtest.h>

#include "DIRALibrary/src/DIRAFramework/PlaySpeed.h"

namespace {

TEST(PlaySpeed, DiraValuesBothWays) {
    const struct {
        unsigned value;
        unsigned factor;
        unsigned sentBack;  // the value of that speed
    } cases[] = {{0, 1, 0},    {1, 1, 1},    {2, 2, 2},    {4, 4, 4}, {8, 8, 8},
                 {16, 16, 16}, {32, 32, 32}, {64, 64, 64}, {3, 3, 3}, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}};
    for (const auto& c : cases) {
        for (const bool forward : {true, false}) {
            const PlaySpeed speed = PlaySpeed::FromDiraValue(forward, c.value);
            EXPECT_EQ(speed.forward(), forward) << c.value;
            EXPECT_EQ(speed.factor(), c.factor) << c.value;
            EXPECT_EQ(speed.DiraValue(), c.sentBack) << c.value;
            EXPECT_EQ(speed.Toward(!forward).DiraValue(), c.sentBack) << c.value;
            EXPECT_EQ(PlaySpeed::Of(forward, c.factor).DiraValue(), c.factor == 1 ? 0 : c.factor) << c.value;
        }
    }
}

TEST(PlaySpeed, AFactorIsNeverZero) {
    EXPECT_EQ(PlaySpeed().factor(), 1u);
    EXPECT_TRUE(PlaySpeed().forward());
    EXPECT_EQ(PlaySpeed::Of(false, 0), PlaySpeed::Backward(1));
    EXPECT_EQ(PlaySpeed::Forward(0), PlaySpeed::Forward());
    EXPECT_EQ(PlaySpeed::Forward(8).Toward(false), PlaySpeed::Backward(8));
    EXPECT_NE(PlaySpeed::Forward(8), PlaySpeed::Backward(8));
}

// Two families tell the values 0 and 1 apart (VeltroH's I-frame play,
// Pravik's Speed), so the speeds differ though they pace alike.
TEST(PlaySpeed, TheValueOneIsNotTheRecordingsPace) {
    EXPECT_EQ(PlaySpeed::FromDiraValue(true, 0), PlaySpeed::Forward(1));
    EXPECT_NE(PlaySpeed::FromDiraValue(true, 1), PlaySpeed::Forward(1));
    EXPECT_EQ(PlaySpeed::FromDiraValue(true, 1).factor(), PlaySpeed::Forward(1).factor());
    EXPECT_EQ(PlaySpeed::FromDiraValue(false, 1).Toward(true), PlaySpeed::FromDiraValue(true, 1));
}

}  // namespace
