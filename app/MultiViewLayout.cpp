#include "app/MultiViewLayout.h"

#include <QLocale>

#include <cstring>

namespace app {

namespace {
// The grid is computed over one point more than the zone in each direction,
// so the outer tiles end on the zone's edges and neighbours keep a gap.
constexpr double kGridWidth = 851.0;
constexpr double kGridHeight = 621.0;
constexpr int32_t kPageBases[kPageCount] = {0, 16, 32, 48, 0, 32};
}  // namespace

LayoutGrid GridOfLayout(int layout) {
    static constexpr int kSides[kLayoutCount] = {1, 2, 3, 4, 6, 8};
    if (layout < 1 || layout > kLayoutCount) return {};
    return {kSides[layout - 1], kSides[layout - 1]};
}

std::vector<sInternalRect> LayoutRects(LayoutGrid grid) {
    std::vector<sInternalRect> rects;
    if (grid.rows <= 0 || grid.columns <= 0) return rects;
    const double w = kGridWidth / grid.columns;
    const double h = kGridHeight / grid.rows;
    for (int r = grid.rows; r >= 1; --r) {
        const auto top = static_cast<int32_t>((r - 1) * h);
        const auto bottom = static_cast<int32_t>(r * h - 1.0);
        for (int j = 0; j < grid.columns; ++j) {
            rects.push_back({static_cast<int32_t>(j * w), top, static_cast<int32_t>((j + 1) * w - 1.0), bottom});
        }
    }
    return rects;
}

QRect FrameYUp(const sInternalRect& r) { return {r.left, r.top, r.right - r.left, r.bottom - r.top}; }

QRect FrameYDown(const sInternalRect& r) {
    const QRect up = FrameYUp(r);
    return {up.x(), kMovieZoneHeight - (up.y() + up.height()), up.width(), up.height()};
}

int32_t PageBase(int32_t page) { return page >= 0 && page < kPageCount ? kPageBases[page] : 0; }

bool sMultiViewChannelMask::test(int channel) const {
    if (channel < 0 || channel >= kMaxChannels) return false;
    return (dwMask[static_cast<size_t>(channel / 32)] >> (channel % 32)) & 1u;
}

sMultiViewChannelMask ChannelMaskOf(int64_t first, int64_t count) {
    sMultiViewChannelMask mask;
    for (int64_t k = std::max<int64_t>(first, 0); k < first + count && k < kMaxChannels; ++k) {
        mask.dwMask[static_cast<size_t>(k / 32)] |= 1u << (k % 32);
    }
    return mask;
}

int ClickCounter::press(const void* target, int64_t timeMs) {
    const bool continues = m_count > 0 && target == m_target && timeMs - m_lastMs <= m_intervalMs && timeMs >= m_lastMs;
    m_count = continues ? m_count + 1 : 1;
    m_target = target;
    m_lastMs = timeMs;
    return m_count;
}

QString ClockText(const QDateTime& time) { return QLocale::c().toString(time, "MM/dd/yyyy\nhh:mm:ss AP"); }

QString CaptionTimeText(const QDateTime& time) { return QLocale::c().toString(time, "yyyy-MM-dd HH:mm:ss"); }

QString ChannelName(const sChannelInfo& channel) {
    return QString::fromUtf8(channel.szName, static_cast<qsizetype>(strnlen(channel.szName, sizeof(channel.szName))));
}

bool HasChannelEntry(int64_t channel) { return channel >= 0 && channel < kMaxChannels; }

}  // namespace app
