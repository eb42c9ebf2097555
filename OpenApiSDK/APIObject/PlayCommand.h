#pragma once

// The command codes of OpenApi_PlayCommand and the plays they stand for.
// 0 pauses; 1 and 2 play forward and backward at the recording's pace, and
// each next pair twice as fast as the one before, up to 13 and 14 at 64
// times; 15 and 16 step forward and backward; any other code does nothing.

#include <optional>

#include "DIRALibrary/src/DIRAFramework/PlaySpeed.h"

constexpr unsigned kPlayCommandPause = 0;
constexpr unsigned kPlayCommandStepForward = 15;
constexpr unsigned kPlayCommandStepBackward = 16;

// The play of a command; none for a pause, a step or a code of no command.
std::optional<PlaySpeed> PlaySpeedOfCommand(unsigned command);
// The command of a play: the fastest of its direction's plays that is not
// faster than the speed (64 times at most).
unsigned PlayCommandOf(const PlaySpeed& speed);
