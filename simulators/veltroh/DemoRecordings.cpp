/*
 * Lays out a calendar of demo recordings around a given moment and draws the pictures their
 * playback shows. UseDemoRecordings turns one plan into both the day masks with their minute
 * tables and the sorted millisecond ranges, so calendar and playback agree. Local time matters
 * only while the plan is made. After that the wall-clock digits are read as UTC, by timegm here
 * and by gmtime_r in the drawing, and the two must stay paired or the clock in the picture drifts
 * from the calendar. The installed callback shares ownership of the picture maker, which therefore
 * lives as long as the callback.
 */
#include "simulators/veltroh/DemoRecordings.h"

#include <algorithm>
#include <cstdio>

namespace peer {

namespace {

constexpr int kMinutesPerDay = 24 * 60;

// The date of the day `back` days before now's, in local time.
uint32_t LocalDate(std::time_t now, int back) {
    std::tm tm{};
    localtime_r(&now, &tm);
    // May reach zero or below; mktime carries that into the month before. On the 2nd, three days
    // back gives day -1, the last day but one of the previous month.
    tm.tm_mday -= back;
    tm.tm_hour = 12;  // noon: a daylight-saving change cannot move it to another day
    tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    std::time_t day = std::mktime(&tm);
    localtime_r(&day, &tm);
    return static_cast<uint32_t>((tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday);
}

constexpr Yuv kWhite = YuvOfRgb(255, 255, 255);
// Per channel: the background and the unlit cells of the tenths row.
constexpr std::array<std::array<Yuv, 2>, 4> kChannelColours = {{
    {YuvOfRgb(30, 70, 150), YuvOfRgb(20, 40, 90)},
    {YuvOfRgb(30, 120, 60), YuvOfRgb(20, 70, 35)},
    {YuvOfRgb(140, 40, 40), YuvOfRgb(85, 25, 25)},
    {YuvOfRgb(140, 110, 20), YuvOfRgb(85, 65, 10)},
}};

}  // namespace

std::vector<DemoRecording> DemoRecordingPlan(std::time_t now) {
    std::tm tm{};
    localtime_r(&now, &tm);
    // Today's stretch ends one minute later because ends are exclusive, so the current minute is
    // included and the stretch is never empty. At 01:20 the minute is 80 and the stretch runs from
    // 0, not -100, to 81.
    const int minute = tm.tm_hour * 60 + tm.tm_min;
    return {
        {LocalDate(now, 3), 6 * 60 + 30, 9 * 60},   {LocalDate(now, 3), 18 * 60, 20 * 60 + 30},
        {LocalDate(now, 2), 9 * 60, 12 * 60},       {LocalDate(now, 1), 8 * 60, 11 * 60 + 30},
        {LocalDate(now, 1), 13 * 60 + 30, 16 * 60}, {LocalDate(now, 0), std::max(0, minute - 3 * 60), minute + 1},
    };
}

DemoPictures::DemoPictures()
    : m_encoder({.width = demo_picture::kWidth,
                 .height = demo_picture::kHeight,
                 // every picture a key frame: playback may start anywhere and run backward
                 .gop = 1,
                 .framesPerSecond = demo_picture::kFramesPerSecond}) {}

std::vector<uint8_t> DemoPictures::picture(uint8_t channel, int64_t recordingMs) {
    using namespace demo_picture;
    const std::time_t seconds = static_cast<std::time_t>(recordingMs >= 0 ? recordingMs / 1000 : 0);
    // Which fifth of the second this is, from 0 to 4: 400 ms gives 2 and 999 ms gives 4. Times
    // before 1970 are drawn as its first instant.
    const int part = static_cast<int>((recordingMs >= 0 ? recordingMs % 1000 : 0) * kFramesPerSecond / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    // Room for any int the fields may hold, so that no text is ever cut.
    char date[48], clock[48], label[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::snprintf(label, sizeof label, "CH%d", channel + 1);

    const auto& colours = kChannelColours[channel % kChannelColours.size()];
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto packets = m_encoder.encode([&](YuvPicture& f) {
        f.fill(0, 0, kWidth, kHeight, colours[0]);
        DrawText(f, label, 16, 14, 4, kWhite);
        // Ten characters at scale 2. The final + 2 takes back the gap after the last one, so the
        // date ends 16 pixels from the right edge.
        DrawText(f, date, kWidth - 16 - 10 * (kGlyphColumns + 1) * 2 + 2, 22, 2, kWhite);
        DrawText(f, clock, kClockX, kClockY, kClockScale, kWhite);
        // The parts of the second, one per picture: one cell lit, moving on with every picture.
        constexpr int kCell = (kWidth - 32) / kFramesPerSecond / 2 * 2;
        // Halving before doubling keeps the numbers even: 288 / 5 = 57 becomes a cell of 56, and
        // the 40 pixels left over start the row at 20.
        constexpr int kRowX = (kWidth - kFramesPerSecond * kCell) / 4 * 2;
        for (int k = 0; k < kFramesPerSecond; ++k) {
            f.fill(kRowX + k * kCell, 190, kCell - 2, 24, k == part ? kWhite : colours[1]);
        }
    });
    std::vector<uint8_t> out;
    for (const auto& packet : packets) out.insert(out.end(), packet.begin(), packet.end());
    return out;
}

void UseDemoRecordings(VeltroHPeerConfig& config, const std::vector<DemoRecording>& plan,
                       std::shared_ptr<DemoPictures> pictures) {
    for (const DemoRecording& r : plan) {
        // The month's key is the date with its day set to 00, and day 1 is bit 0, so the 5th sets
        // bit 4.
        config.monthDayMasks[r.date / 100 * 100] |= 1u << (r.date % 100 - 1);
        auto& tables = config.dayTables[r.date];
        for (uint8_t c = 0; c < config.channels.size(); ++c) {
            // Adds a table only where the channel has none yet, so a second stretch on the same
            // day marks its minutes in the same table beside the first.
            if (tables.size() <= c) tables.push_back(VeltroHDayTable{c});
            auto& minutes = tables[c].minutes;
            std::fill(minutes.begin() + std::clamp(r.firstMinute, 0, kMinutesPerDay),
                      minutes.begin() + std::clamp(r.endMinute, 0, kMinutesPerDay), 1);
        }
    }
    auto& streaming = config.streaming;
    streaming.timeStampStep = 1000 / demo_picture::kFramesPerSecond;
    streaming.framesPerFile = 60 * demo_picture::kFramesPerSecond;  // a minute per recording file
    streaming.files = UINT32_MAX;
    // A play moves through what the calendar shows, and nothing else.
    streaming.recorded.clear();
    for (const DemoRecording& r : plan) {
        std::tm tm{};
        tm.tm_year = static_cast<int>(r.date / 10000) - 1900;
        tm.tm_mon = static_cast<int>(r.date / 100 % 100) - 1;
        tm.tm_mday = static_cast<int>(r.date % 100);
        // timegm makes each day exactly 24 hours long, with no daylight-saving shift. A stretch
        // from 06:30 starts 390 * 60000 = 23,400,000 ms into its day.
        const int64_t day = static_cast<int64_t>(timegm(&tm)) * 1000;
        const int first = std::clamp(r.firstMinute, 0, kMinutesPerDay);
        const int end = std::clamp(r.endMinute, 0, kMinutesPerDay);
        if (first < end) streaming.recorded.emplace_back(day + first * 60000LL, day + end * 60000LL);
    }
    std::sort(streaming.recorded.begin(), streaming.recorded.end());
    streaming.recordedFrameInterval.reset();
    streaming.recordedFrame = [pictures](uint8_t channel, int64_t recordingMs) {
        return pictures->picture(channel, recordingMs);
    };
}

}  // namespace peer
