#pragma once

// The pictures of the Harbex demo DVR's recordings. Each shows its own
// recording time (the DVR's local hh:mm:ss and the frame number within the
// second) in large digits, and the same as a row of black and white cells
// that a script reads back from a screenshot of the client's window.
// Channel 0 is H.264, the others Cubic: a Cubic key frame is the whole
// picture, a delta the JPEG of the part below the channel's band, which
// holds everything that changes from frame to frame. Pictures are made when
// they are asked for and only a few are kept, so that days of recording cost
// no memory.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "simulators/VideoEncoder.h"
#include "simulators/harbex/HarbexPeer.h"

namespace peer::harbex_demo {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr unsigned kFramesPerSecond = 25;
// The channel's band at the top; the rest changes with every frame.
constexpr int kBandHeight = 48;
// The time code: two red cells, the value's bits and its check bits (most
// significant first, white for 1), two red cells; the value is the local
// second of the day times the frame rate plus the frame's place in its
// second, the check the value modulo 13.
constexpr int kCodeValueBits = 22;
constexpr int kCodeCheckBits = 4;
constexpr int kCodeCell = 10;
constexpr int kCodeX = 10;
constexpr int kCodeY = kBandHeight + 134;
constexpr int kCodeHeight = 32;
constexpr uint32_t kCodeCheck = 13;

class Pictures {
public:
    // localOffset: the DVR's local time minus UTC, in seconds; key frames
    // lie keySeconds apart from `from` on (UTC seconds), at the first place
    // of their second.
    Pictures(int64_t localOffset, uint32_t from, unsigned h264KeySeconds, unsigned cubicKeySeconds);
    Pictures(const Pictures&) = delete;
    Pictures& operator=(const Pictures&) = delete;

    // False when FFmpeg lacks an encoder.
    bool ok() const;
    // The recorded frame of a channel; any thread.
    HarbexLiveFrame frame(unsigned channel, uint32_t utc, unsigned place);

private:
    struct Bounded {
        std::map<uint64_t, std::vector<uint8_t>> items;
        std::deque<uint64_t> order;  // oldest first
        size_t bound;
        const std::vector<uint8_t>* find(uint64_t key) const;
        const std::vector<uint8_t>& put(uint64_t key, std::vector<uint8_t> value);
    };

    bool isKey(unsigned channel, uint32_t utc, unsigned place) const;
    std::vector<uint8_t> encodeJpeg(VideoEncoder& encoder, unsigned channel, uint32_t utc, unsigned place, bool whole);
    const std::vector<uint8_t>& h264(uint32_t utc, unsigned place);

    const int64_t m_localOffset;
    const uint32_t m_from;
    const unsigned m_h264Key;
    const unsigned m_cubicKey;
    std::mutex m_mutex;
    // Every member below is used under m_mutex.
    VideoEncoder m_whole;
    VideoEncoder m_changing;
    Bounded m_keys{{}, {}, 64};       // Cubic key pictures by channel and second
    Bounded m_deltas{{}, {}, 2000};   // Cubic deltas by frame (the same on every channel)
    Bounded m_h264Frames{{}, {}, 0};  // H.264 frames by frame, a few groups of pictures
};

}  // namespace peer::harbex_demo
