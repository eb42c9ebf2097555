#pragma once

// Recordings of the demo DVR: a recording calendar around today and recorded
// pictures made on demand, each an H.264 key frame that shows its channel,
// its recording date and time, and which part of its second it is, so that
// pace and direction of a playback can be seen (and read back by tests).

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "simulators/DemoText.h"
#include "simulators/VideoEncoder.h"
#include "simulators/veltroh/VeltroHPeer.h"

namespace peer {

// One recorded stretch of a day: minutes [firstMinute, endMinute) of the date.
struct DemoRecording {
    uint32_t date = 0;  // yyyymmdd
    int firstMinute = 0;
    int endMinute = 0;
};

// The demo's recordings, in the local time of now: today from three hours
// before now up to now, and a few hours on each of the three days before.
std::vector<DemoRecording> DemoRecordingPlan(std::time_t now);

// Where the pictures draw their clock.
namespace demo_picture {
constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFramesPerSecond = 5;
// The clock, "HH:MM:SS", in the middle; every coordinate even.
constexpr int kClockScale = 6;
constexpr int kClockCharacters = 8;
constexpr int kClockX = (kWidth - (kClockCharacters * (kGlyphColumns + 1) - 1) * kClockScale) / 4 * 2;
constexpr int kClockY = 92;
}  // namespace demo_picture

// Encodes the recorded pictures. Any thread; one picture at a time.
class DemoPictures {
public:
    // False from ok() when FFmpeg's H.264 encoder is missing.
    DemoPictures();
    DemoPictures(const DemoPictures&) = delete;
    DemoPictures& operator=(const DemoPictures&) = delete;

    bool ok() const { return m_encoder.ok(); }
    // The picture of a channel at a recording time (ms since 1970 of the
    // DVR's wall clock, read as UTC); empty when the encoder fails.
    std::vector<uint8_t> picture(uint8_t channel, int64_t recordingMs);

private:
    std::mutex m_mutex;
    VideoEncoder m_encoder;  // guarded by m_mutex
};

// Gives the DVR its recordings: the plan as its month masks and minute
// tables (the same for every channel), and recorded pictures at their frame
// rate, sent as fast as the client reads them.
void UseDemoRecordings(VeltroHPeerConfig& config, const std::vector<DemoRecording>& plan,
                       std::shared_ptr<DemoPictures> pictures);

}  // namespace peer
