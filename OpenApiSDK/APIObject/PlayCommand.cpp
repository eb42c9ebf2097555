#include "OpenApiSDK/APIObject/PlayCommand.h"

namespace {

// Codes 1 and 2 play at the recording's pace, each next pair twice as fast.
constexpr unsigned kFirstPlayCommand = 1;
constexpr unsigned kLastPlayCommand = 14;
// The fastest play a command asks for.
constexpr unsigned kFastestFactor = 64;

}  // namespace

std::optional<PlaySpeed> PlaySpeedOfCommand(unsigned command) {
    if (command < kFirstPlayCommand || command > kLastPlayCommand) {
        return std::nullopt;
    }
    const unsigned step = (command - kFirstPlayCommand) / 2;
    return PlaySpeed::Of(command % 2 == 1, 1u << step);
}

unsigned PlayCommandOf(const PlaySpeed& speed) {
    unsigned step = 0;
    while ((2u << step) <= speed.factor() && (2u << step) <= kFastestFactor) {
        ++step;
    }
    return kFirstPlayCommand + 2 * step + (speed.forward() ? 0 : 1);
}
