// The command codes of OpenApi_PlayCommand and the plays they stand for, both
// ways.

#include <gtest/gtest.h>

#include <optional>

#include "OpenApiSDK/APIObject/PlayCommand.h"

namespace {

TEST(PlayCommandCodes, EachCodeItsPlay) {
    const struct {
        unsigned command;
        std::optional<PlaySpeed> play;
    } cases[] = {
        {0, std::nullopt},
        {1, PlaySpeed::Forward(1)},
        {2, PlaySpeed::Backward(1)},
        {3, PlaySpeed::Forward(2)},
        {4, PlaySpeed::Backward(2)},
        {5, PlaySpeed::Forward(4)},
        {6, PlaySpeed::Backward(4)},
        {7, PlaySpeed::Forward(8)},
        {8, PlaySpeed::Backward(8)},
        {9, PlaySpeed::Forward(16)},
        {10, PlaySpeed::Backward(16)},
        {11, PlaySpeed::Forward(32)},
        {12, PlaySpeed::Backward(32)},
        {13, PlaySpeed::Forward(64)},
        {14, PlaySpeed::Backward(64)},
        {15, std::nullopt},  // steps
        {16, std::nullopt},
        {17, std::nullopt},  // no command
        {0xFFFFFFFFu, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlaySpeedOfCommand(c.command), c.play) << c.command;
        if (c.play) {
            EXPECT_EQ(PlayCommandOf(*c.play), c.command) << "back to the code";
        }
    }
}

// A speed between the commands' takes the slower; above 64 times, 64.
TEST(PlayCommandCodes, ASpeedWithoutItsOwnCodeTakesTheFastestNotAboveIt) {
    const struct {
        unsigned factor;
        unsigned forward;  // the backward code is one above
    } cases[] = {{0, 1}, {1, 1}, {3, 3}, {5, 5}, {63, 11}, {65, 13}, {1000, 13}, {0xFFFFFFFFu, 13}};
    for (const auto& c : cases) {
        EXPECT_EQ(PlayCommandOf(PlaySpeed::Forward(c.factor)), c.forward) << c.factor;
        EXPECT_EQ(PlayCommandOf(PlaySpeed::Backward(c.factor)), c.forward + 1) << c.factor;
    }
}

}  // namespace
