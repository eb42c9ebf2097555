/*
 * Draws the demo recordings' pictures on request and wraps them as live frames. Pictures::frame()
 * takes the lock, then picks a path: an H.264 frame from a group coded as a whole, a Cubic key
 * picture, or a Cubic delta of the part below the band. Each path looks in its own bounded cache
 * first and encodes only on a miss. PaintChanging() serves whole pictures and deltas alike,
 * shifted by its top argument.
 */
#include "simulators/harbex/HarbexDemoPictures.h"

#include <array>
#include <cstdio>
#include <string>

#include "simulators/DemoText.h"

namespace peer::harbex_demo {

namespace {

constexpr Yuv kWhite = YuvOfRgb(255, 255, 255);
constexpr Yuv kBlack = YuvOfRgb(0, 0, 0);
constexpr Yuv kRed = YuvOfRgb(230, 0, 0);
// Below the band: the same on every channel, so that one delta serves all.
constexpr Yuv kGround = YuvOfRgb(45, 45, 50);
// The bands of the channels: none of them red, which marks the time code.
constexpr std::array<Yuv, 4> kBands = {YuvOfRgb(30, 70, 150), YuvOfRgb(30, 120, 60), YuvOfRgb(120, 60, 140),
                                       YuvOfRgb(140, 110, 20)};
constexpr int kScale = 6;
constexpr int kClockY = 10;   // below the band
constexpr int kNumberY = 62;  // below the band

// Paints what changes from frame to frame, from `top` down.
void PaintChanging(YuvPicture& f, int top, int64_t local, unsigned place) {
    using namespace demo_picture;
    // The second modulo brings a negative local time into the day: -3600 becomes 82800, shown as
    // 23:00:00.
    const int64_t second = ((local % 86400) + 86400) % 86400;
    char clock[16], number[8];
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", int(second / 3600), int(second / 60 % 60), int(second % 60));
    std::snprintf(number, sizeof number, "%02u", place % 100);
    f.fill(0, top, kWidth, kHeight - kBandHeight, kGround);
    // Half the leftover width, rounded down to an even number so that the chroma matches: 222 left
    // over gives x 110.
    DrawText(f, clock, (kWidth - TextWidth(8, kScale)) / 4 * 2, top + kClockY, kScale, kWhite);
    DrawText(f, number, (kWidth - TextWidth(2, kScale)) / 4 * 2, top + kNumberY, kScale, kWhite);

    // The largest value, 86399 * 25 + 24 = 2159999, needs all 22 value bits, and a remainder by 13
    // fits the 4 check bits. Second 3600, place 5 gives 90005 with check 6.
    const uint32_t value = static_cast<uint32_t>(second) * kFramesPerSecond + place;
    const uint64_t code = (uint64_t{value} << kCodeCheckBits) | (value % kCodeCheck);
    constexpr int kBits = kCodeValueBits + kCodeCheckBits;
    // kCodeY counts from the top of the whole picture: y is 182 there and 134 in a delta.
    const int y = top + kCodeY - kBandHeight;
    f.fill(kCodeX, y, 2 * kCodeCell, kCodeHeight, kRed);
    for (int i = 0; i < kBits; ++i) {
        const bool one = (code >> (kBits - 1 - i)) & 1u;
        f.fill(kCodeX + (2 + i) * kCodeCell, y, kCodeCell, kCodeHeight, one ? kWhite : kBlack);
    }
    f.fill(kCodeX + (2 + kBits) * kCodeCell, y, 2 * kCodeCell, kCodeHeight, kRed);
}

void PaintBand(YuvPicture& f, unsigned channel) {
    f.fill(0, 0, kWidth, kBandHeight, kBands[channel % kBands.size()]);
    demo_picture::DrawText(f, "CH" + std::to_string(channel + 1), 12, 10, 4, kWhite);
}

std::vector<uint8_t> Joined(const std::vector<std::vector<uint8_t>>& packets) {
    std::vector<uint8_t> out;
    for (const auto& p : packets) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

const std::vector<uint8_t>* Pictures::Bounded::find(uint64_t key) const {
    const auto it = items.find(key);
    return it == items.end() ? nullptr : &it->second;
}

const std::vector<uint8_t>& Pictures::Bounded::put(uint64_t key, std::vector<uint8_t> value) {
    // Makes room before inserting, in order of insertion; find() does not renew an entry. A bound
    // of 0 means no limit.
    while (bound > 0 && order.size() >= bound) {
        items.erase(order.front());
        order.pop_front();
    }
    const auto [it, added] = items.insert_or_assign(key, std::move(value));
    if (added) order.push_back(key);
    return it->second;
}

// The key distances are divisors later, so 0 becomes 1. With 2 seconds the H.264 cache holds 4 * 2
// * 25 = 200 frames.
Pictures::Pictures(int64_t localOffset, uint32_t from, unsigned h264KeySeconds, unsigned cubicKeySeconds)
    : m_localOffset(localOffset),
      m_from(from),
      m_h264Key(h264KeySeconds > 0 ? h264KeySeconds : 1),
      m_cubicKey(cubicKeySeconds > 0 ? cubicKeySeconds : 1),
      m_whole({.encoder = "mjpeg", .width = kWidth, .height = kHeight}),
      m_changing({.encoder = "mjpeg", .width = kWidth, .height = kHeight - kBandHeight}) {
    // Four groups of pictures of H.264.
    m_h264Frames.bound = 4 * m_h264Key * kFramesPerSecond;
}

bool Pictures::ok() const {
    return m_whole.ok() && m_changing.ok() &&
           VideoEncoder({.width = kWidth, .height = kHeight, .gop = int(m_h264Key * kFramesPerSecond)}).ok();
}

bool Pictures::isKey(unsigned channel, uint32_t utc, unsigned place) const {
    // The comparison with m_from comes before the subtraction, which would wrap around for an
    // earlier second.
    return place == 0 && utc >= m_from && (utc - m_from) % (channel == 0 ? m_h264Key : m_cubicKey) == 0;
}

std::vector<uint8_t> Pictures::encodeJpeg(VideoEncoder& encoder, unsigned channel, uint32_t utc, unsigned place,
                                          bool whole) {
    // The caller pairs the encoder with the flag: m_changing has no rows for the band, so its
    // pictures are painted from row 0.
    return Joined(encoder.encode([&](YuvPicture& f) {
        if (whole) PaintBand(f, channel);
        PaintChanging(f, whole ? kBandHeight : 0, int64_t{utc} + m_localOffset, place);
    }));
}

const std::vector<uint8_t>& Pictures::h264(uint32_t utc, unsigned place) {
    const uint64_t frame = uint64_t{utc} * kFramesPerSecond + place;
    if (const auto* found = m_h264Frames.find(frame)) return *found;
    // The whole group of pictures the frame lies in, from its key frame on,
    // by an encoder of its own so that the group starts with a key frame.
    const uint32_t start = utc - (utc - m_from) % m_h264Key;
    // With m_from 1000 and groups of 2 seconds, second 1003 lies in the group from 1002, and its
    // place 5 is picture n = 30.
    const int frames = static_cast<int>(m_h264Key * kFramesPerSecond);
    VideoEncoder encoder({.width = kWidth, .height = kHeight, .gop = frames});
    const std::vector<uint8_t>* asked = nullptr;
    for (int n = 0; n < frames; ++n) {
        const uint32_t second = start + static_cast<uint32_t>(n) / kFramesPerSecond;
        const unsigned at = static_cast<unsigned>(n) % kFramesPerSecond;
        const auto& coded = m_h264Frames.put(uint64_t{second} * kFramesPerSecond + at,
                                             Joined(encoder.encode([&](YuvPicture& f) {
                                                 PaintBand(f, 0);
                                                 PaintChanging(f, kBandHeight, int64_t{second} + m_localOffset, at);
                                             })));
        // The pointer stays valid through the rest of the loop: map entries do not move, and less
        // than one group is added after it while the cache holds four.
        if (second == utc && at == place) asked = &coded;
    }
    static const std::vector<uint8_t> kNone;
    return asked ? *asked : kNone;
}

HarbexLiveFrame Pictures::frame(unsigned channel, uint32_t utc, unsigned place) {
    // Held while encoding too, since all callers share the encoders and caches.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (utc < m_from) return HarbexLiveFrame::tagged('M', {});
    if (channel == 0) return HarbexLiveFrame::tagged('M', h264(utc, place));
    if (isKey(channel, utc, place)) {
        // Keys are distinct for channels below 64: channel 3 at second 1000 is 64003.
        const uint64_t key = uint64_t{utc} * 64 + channel;
        const auto* found = m_keys.find(key);
        return HarbexLiveFrame::cubicKey(
            found ? *found : m_keys.put(key, encodeJpeg(m_whole, channel, utc, place, true)), kWidth, kHeight);
    }
    // The key leaves the channel out, and the 0 passed to encodeJpeg() as channel goes unused
    // because no band is painted.
    const uint64_t key = uint64_t{utc} * kFramesPerSecond + place;
    const auto* found = m_deltas.find(key);
    // The DVR counts a rectangle's rows from the bottom of the picture: the
    // part below the band starts at its row 0.
    return HarbexLiveFrame::cubicDelta(found ? *found : m_deltas.put(key, encodeJpeg(m_changing, 0, utc, place, false)),
                                       0, 0, kWidth, kHeight - kBandHeight);
}

}  // namespace peer::harbex_demo
